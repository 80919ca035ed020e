// mtd: geometry of the storage, read and read-write tests and the erase of its partitions.

#include <kav_os/fs.h>
#include <kav_platform_common/cli.h>
#include <kav_platform_common/getopt.h>
#include <kav_platform_common/kav_manifest.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>

namespace
{

// Size in bytes of one transfer in readtest, rwtest and erase; rwtest also compares contents piece
// by piece with it.
constexpr size_t kPiece = 32;

int usage()
{
	PRINT_MODULE_USAGE_NAME("mtd", "command");
	PRINT_MODULE_USAGE_COMMAND_DESCR("status", "Print status information");
	PRINT_MODULE_USAGE_COMMAND_DESCR("readtest", "Perform read test");
	PRINT_MODULE_USAGE_COMMAND_DESCR("rwtest", "Perform read-write test");
	PRINT_MODULE_USAGE_COMMAND_DESCR("erase", "Erase partition(s)");
	PRINT_MODULE_USAGE_PARAM_COMMENT("The commands 'readtest' and 'rwtest' have an optional instance index:");
	PRINT_MODULE_USAGE_PARAM_INT('i', 0, 0, 4, "storage index (if the board has multiple storages)", true);
	PRINT_MODULE_USAGE_PARAM_COMMENT("The commands 'readtest', 'rwtest' and 'erase' have an optional parameter:");
	PRINT_MODULE_USAGE_ARG("<partition_name1> [<partition_name2> ...]",
			       "Partition names (eg. /fs/mtd_params), use system default if not provided", true);
	return 1;
}

struct Geometry {
	unsigned long blocksize, erasesize, neraseblocks;
	unsigned blkpererase, nblocks, partsize;
};

bool geometry(const mtd_instance_s &instance, Geometry &g)
{
	return kav_mtd_get_geometry(&instance, &g.blocksize, &g.erasesize, &g.neraseblocks, &g.blkpererase, &g.nblocks,
				    &g.partsize) == 0;
}

// Walks over all instances and ignores the -i index. Succeeds when at least one of them reports a
// geometry.
int status(const mtd_instance_s *instances, unsigned count)
{
	bool any = false;

	for (unsigned i = 0; i < count; i++) {
		const mtd_instance_s &inst = instances[i];
		Geometry g{};

		// An instance without a device or a readable geometry is passed over, so one dead storage
		// does not hide the others.
		if (inst.mtd_dev == nullptr || !geometry(inst, g)) {
			continue;
		}

		any = true;
		KAV_INFO("Flash Geometry of instance %i:", int(i));
		KAV_INFO_RAW("  blocksize:      %lu\n", g.blocksize);
		KAV_INFO_RAW("  erasesize:      %lu\n", g.erasesize);
		KAV_INFO_RAW("  neraseblocks:   %lu\n", g.neraseblocks);
		KAV_INFO_RAW("  No. partitions: %u\n", inst.n_partitions_current);

		for (unsigned p = 0; p < inst.n_partitions_current; p++) {
			const unsigned long blocks = (unsigned long)inst.partition_block_counts[p];
			KAV_INFO_RAW("    partition: %u:\n", p);
			KAV_INFO_RAW("     name:   %s\n", inst.partition_names[p]);
			// With 1024 blocks of 32 bytes this prints 32768 bytes.
			KAV_INFO_RAW("     blocks: %lu (%lu bytes)\n", blocks, blocks * g.blocksize);
		}

		const unsigned device_blocks = unsigned(g.neraseblocks) * g.blkpererase;
		const unsigned device_bytes = unsigned(g.neraseblocks * g.erasesize);
		KAV_INFO_RAW("  Device size: %u Blocks (%u bytes)\n", device_blocks, device_bytes);
		KAV_INFO_RAW("  TOTAL SIZE: %u KiB\n", device_bytes / 1024);
	}

	if (!any) {
		KAV_INFO("MTD driver not started");
		return 1;
	}

	return 0;
}

int readtest(const mtd_instance_s &inst)
{
	for (unsigned p = 0; p < inst.n_partitions_current; p++) {
		const char *name = inst.partition_names[p];
		const kav_ssize_t expected = kav_ssize_t(kav_mtd_get_partition_size(&inst, name));

		// Without this check a size of 0 would equal the 0 bytes read from an empty partition and
		// the test would pass.
		if (expected == 0) {
			KAV_ERR("Failed partition size is 0");
			return 1;
		}

		KAV_INFO("reading %s expecting %zd bytes", name, size_t(expected));
		const int fd = kav_open(name, KAV_O_RDONLY);

		if (fd < 0) {
			KAV_ERR("Failed to open partition");
			return 1;
		}

		char buf[kPiece];
		kav_ssize_t count = 0;
		kav_ssize_t n;

		// Whole pieces keep the loop going; a short read, the end or an error stops it. For 100
		// bytes it counts 96 here and the last 4 below.
		while ((n = kav_read(fd, buf, sizeof(buf))) == kav_ssize_t(sizeof(buf))) {
			count += n;
		}

		// A negative n is an error code and must not be subtracted from the count.
		count += n > 0 ? n : 0;
		kav_close(fd);

		if (count != expected) {
			KAV_ERR("Failed to read partition - got %zd/%zd bytes", size_t(count), size_t(expected));
			return 1;
		}
	}

	KAV_INFO("readtest OK");
	return 0;
}

// Reads the piece at offset, writes it back, then reads it again through a new descriptor.
int rewrite_piece(const char *name, kav_off_t offset)
{
	// The first buffer is both the data written back and the reference for the comparison, so a
	// successful pass leaves the partition as it was.
	char before[kPiece];
	char after[kPiece];
	int fd = kav_open(name, KAV_O_RDWR);

	if (fd < 0) {
		KAV_ERR("Failed to open partition");
		return 1;
	}

	const char *failure = nullptr;

	// Each step runs just when the ones before it succeeded, and failure keeps the first error.
	// The second seek is needed because the read has moved the position on by 32 bytes.
	if (kav_lseek(fd, offset, KAV_SEEK_SET) != offset) {
		failure = "seek failed";

	} else if (kav_read(fd, before, kPiece) != kav_ssize_t(kPiece)) {
		failure = "read failed";

	} else if (kav_lseek(fd, offset, KAV_SEEK_SET) != offset) {
		failure = "seek failed";

	} else if (kav_write(fd, before, kPiece) != kav_ssize_t(kPiece)) {
		failure = "write failed";

	} else if (kav_fsync(fd) != 0) {
		failure = "Failed to fsync";
	}

	// The close stands first in the condition so that it runs whatever happened before; its error
	// counts just when nothing failed earlier and cannot mask the first cause.
	if (kav_close(fd) != 0 && failure == nullptr) {
		failure = "Failed to close partition";
	}

	if (failure == nullptr) {
		fd = kav_open(name, KAV_O_RDONLY);

		if (fd < 0) {
			failure = "Failed to open partition";

		} else {
			if (kav_lseek(fd, offset, KAV_SEEK_SET) != offset) {
				failure = "seek failed";

			} else if (kav_read(fd, after, kPiece) != kav_ssize_t(kPiece)) {
				failure = "read failed";

			} else if (memcmp(before, after, kPiece) != 0) {
				failure = "memcmp failed";
			}

			kav_close(fd);
		}
	}

	if (failure != nullptr) {
		KAV_ERR("%s", failure);
		return 1;
	}

	return 0;
}

int rwtest(const mtd_instance_s &inst)
{
	for (unsigned p = 0; p < inst.n_partitions_current; p++) {
		const char *name = inst.partition_names[p];
		const size_t size = kav_mtd_get_partition_size(&inst, name);
		KAV_INFO("rwtest %s testing %zd bytes", name, size);

		// 32768 bytes give 1024 pieces. The condition keeps each piece inside the partition, so a
		// size of 100 tests offsets 0, 32 and 64 and leaves the last 4 bytes alone.
		for (size_t offset = 0; offset + kPiece <= size; offset += kPiece) {
			if (rewrite_piece(name, kav_off_t(offset)) != 0) {
				return 1;
			}
		}
	}

	KAV_INFO("rwtest OK");
	return 0;
}

int erase(const mtd_instance_s &inst)
{
	char ff[kPiece];
	memset(ff, 0xff, sizeof(ff));

	for (unsigned p = 0; p < inst.n_partitions_current; p++) {
		const char *name = inst.partition_names[p];
		KAV_INFO("Erasing %s", name);
		const int fd = kav_open(name, KAV_O_WRONLY);

		if (fd < 0) {
			KAV_ERR("Failed to open partition");
			return 1;
		}

		unsigned long count = 0;

		// No size is asked for: writing 0xff goes on until a write does not take a whole piece,
		// and count holds whole pieces alone. On 32768 bytes that is 1024 writes.
		while (kav_write(fd, ff, sizeof(ff)) == kav_ssize_t(sizeof(ff))) {
			count += sizeof(ff);
		}

		kav_close(fd);
		KAV_INFO("Erased %lu bytes", count);
	}

	return 0;
}

} // namespace

// Returns the verb's own result, 1 with the usage text for a missing or unknown verb, and -1 for a
// bad option, a missing driver or an index out of range.
extern "C" int mtd_main(int argc, char *argv[])
{
	int index = 0;
	int myoptind = 1;
	const char *myoptarg = nullptr;
	int ch;

	while ((ch = kav_getopt(argc, argv, "i:", &myoptind, &myoptarg)) != -1) {
		long long n = 0;

		// The full int range is accepted here so that -1 gets the message about an invalid
		// instance below, while a word such as zero gets the usage text.
		if (ch == 'i' && kav_cli_read_number(myoptarg, (long long)INT_MIN, (long long)INT_MAX, n) == 0) {
			index = int(n);

		} else {
			usage();
			return -1;
		}
	}

	if (myoptind >= argc) {
		return usage();
	}

	unsigned count = 0;
	mtd_instance_s *instances = kav_mtd_get_instances(&count);

	if (instances == nullptr || count == 0) {
		KAV_ERR("Driver not running");
		return -1;
	}

	// Checked before the verb is known, so a wrong index makes status fail too, although status
	// does not use it.
	if (index < 0 || unsigned(index) >= count) {
		KAV_ERR("invalid instance");
		return -1;
	}

	const char *verb = argv[myoptind];

	if (strcmp(verb, "status") == 0) {
		return status(instances, count);
	}

	if (strcmp(verb, "readtest") == 0) {
		return readtest(instances[index]);
	}

	if (strcmp(verb, "rwtest") == 0) {
		return rwtest(instances[index]);
	}

	if (strcmp(verb, "erase") == 0) {
		return erase(instances[index]);
	}

	return usage();
}
