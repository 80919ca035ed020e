// MTD configuration from the board manifest: the FRAM on its SPI bus, its partitions as block devices
// and the character devices (such as /fs/mtd_params) over them.

#include <kav_platform_common/kav_manifest.h>

#include <board_bus/board_bus.h>
#include <chip/spi.h>
#include <kav_os/mtd.h>
#include <kav_os/time.h>
#include <kav_platform_common/log.h>

#include <errno.h>
#include <new>
#include <stdio.h>
#include <string.h>

namespace
{

constexpr int kMaxAttempts = 30;

// Slots below g_num_instances are in use, including one whose device failed to attach.
mtd_instance_s g_instances[KAV_MTD_MAX_INSTANCES];
unsigned g_num_instances = 0;
int g_total_blocks = 0;   // block devices created so far (their minor numbers)

// Used when the manifest names no configuration: one FRAM on SPI with a single partition of 1024
// blocks.
const kav_mft_device_t kSpiFram = {SPI, KAV_SPIDEV_ID(KAV_SPIDEVTYPE_FLASH, 0)};
const kav_mtd_entry_t kDefaultFram = {&kSpiFram, 1, {{MTD_PARAMETERS, "/fs/mtd_params", 1024}}};
const kav_mtd_entry_t *const kDefaultEntries[] = {&kDefaultFram};
const kav_mtd_manifest_t kDefaultManifest = {1, kDefaultEntries};

const char *type_name(int type)
{
	switch (type) {
	case MTD_PARAMETERS: return "MTD_PARAMETERS";
	case MTD_WAYPOINTS: return "MTD_WAYPOINTS";
	case MTD_CALDATA: return "MTD_CALDATA";
	case MTD_MFT_VER: return "MTD_MFT_VER";
	case MTD_MFT_REV: return "MTD_MFT_REV";
	case MTD_ID: return "MTD_ID";
	case MTD_NET: return "MTD_NET";
	default: return nullptr;
	}
}

// Finds a type by its name among MTD_PARAMETERS to MTD_NET; each value in that range needs a name
// in type_name, because strcmp must not get null. A null or unknown sub gives -1.
int type_of(const char *sub)
{
	for (int t = MTD_PARAMETERS; t <= MTD_NET; t++) {
		if (sub && strcmp(sub, type_name(t)) == 0) {
			return t;
		}
	}

	return -1;
}

// Attaches the FRAM driver with a falling clock: 30 MHz down to 1 MHz.
int attach_spi(mtd_instance_s &instance)
{
	const int bus = kav_find_spi_bus(instance.devid);

	if (bus < 0) {
		KAV_ERR("failed to locate spi bus");
		return -ENXIO;
	}

	spi_dev_s *spi = stm32_spibus_initialize(bus);

	for (int attempt = 1; attempt <= kMaxAttempts; attempt++) {
		// Attempt 1 runs at 30 MHz, attempt 21 at 30 + 1 - 21 = 10 MHz and attempt 30 at 1 MHz.
		const uint32_t frequency = uint32_t(kMaxAttempts + 1 - attempt) * 1000000u;
		// The bus is locked while its settings change and released before ramtron_initialize.
		SPI_LOCK(spi, true);
		SPI_SETFREQUENCY(spi, frequency);
		SPI_SETBITS(spi, 8);
		SPI_SETMODE(spi, SPIDEV_MODE3);
		SPI_SELECT(spi, instance.devid, false);
		SPI_LOCK(spi, false);
		instance.mtd_dev = ramtron_initialize(spi, instance.devid);

		if (instance.mtd_dev != nullptr) {
			if (attempt > 1) {
				KAV_WARN("mtd needed %d attempts to attach", attempt);
			}

			// Asks the driver to stay at the clock that worked; a refusal is only logged, and the
			// attach still succeeds.
			if (ramtron_setspeed(instance.mtd_dev, frequency) != 0) {
				KAV_WARN("failed to set bus speed");
			}

			return 0;
		}

		// Also follows the last failure, so a missing device costs 30 x 10 ms = 300 ms.
		kav_usleep(10000);
	}

	KAV_ERR("failed to initialize mtd driver");
	return -EIO;
}

// Lays the partitions end to end from block 0 and gives each a block device and, over it, a
// character device. The first failure ends it; partitions made before stay registered.
int create_partitions(mtd_instance_s &instance, uint32_t npart)
{
	unsigned long blocksize, erasesize, neraseblocks;
	unsigned blkpererase, nblocks, partsize;
	int ret = kav_mtd_get_geometry(&instance, &blocksize, &erasesize, &neraseblocks, &blkpererase, &nblocks,
				       &partsize);

	if (ret != 0) {
		return ret;
	}

	uint32_t offset = 0;

	for (uint32_t i = 0; i < npart; i++) {
		const uint32_t n = uint32_t(instance.partition_block_counts[i]);
		instance.part_dev[i] = mtd_partition(instance.mtd_dev, offset, n);

		if (instance.part_dev[i] == nullptr) {
			KAV_ERR("mtd_partition failed. offset=%lu nblocks=%u", (unsigned long)offset, unsigned(n));
			return -ENOSPC;
		}

		instance.n_partitions_current++;
		char blockname[32];
		snprintf(blockname, sizeof(blockname), "/dev/mtdblock%d", g_total_blocks);
		ret = ftl_initialize(g_total_blocks, instance.part_dev[i]);

		if (ret < 0) {
			KAV_ERR("ftl_initialize %s failed: %d", blockname, ret);
			return ret;
		}

		// Grows across instances, so every block device gets its own number; a failed
		// ftl_initialize uses none up.
		g_total_blocks++;
		// The false asks for a writable device.
		ret = bchdev_register(blockname, instance.partition_names[i], false);

		if (ret < 0) {
			KAV_ERR("bchdev_register %s failed: %d", instance.partition_names[i], ret);
			return ret;
		}

		offset += n;
	}

	return 0;
}

} // namespace

extern "C" {

// The null entry makes kav_mtd_config fall back to its default manifest.
const kav_mft_s *board_get_manifest(void)
{
	static const kav_mft_entry_s mtd_mft = {MTD, nullptr};
	static const kav_mft_entry_s *const mfts[] = {&mtd_mft};
	static const kav_mft_s mft = {1, mfts};
	return &mft;
}

int kav_mft_configure(const kav_mft_s *mft)
{
	if (mft == nullptr) {
		return -EINVAL;
	}

	for (uint32_t i = 0; i < mft->nmft; i++) {
		if (mft->mfts[i]->type == MTD) {
			kav_mtd_config(static_cast<const kav_mtd_manifest_t *>(mft->mfts[i]->pentry));
		}
	}

	return 0;
}

// Looks for an entry of the asked type. MTD is answered from all configured instances, not from
// the entry itself; an MFT entry's pentry is a function to call. With no entry of the type the
// result is -EINVAL.
int kav_mft_query(const kav_mft_s *mft, kav_manifest_types_e type, const char *sub, const char *val)
{
	int ret = -EINVAL;

	if (mft == nullptr) {
		return ret;
	}

	for (uint32_t i = 0; i < mft->nmft; i++) {
		const kav_mft_entry_s *e = mft->mfts[i];

		if (e->type != type) {
			continue;
		}

		switch (type) {
		case MTD:
			return kav_mtd_query(sub, val, nullptr);

		case MFT:
			if (e->pentry) {
				return reinterpret_cast<kav_mft_query_t>(const_cast<void *>(e->pentry))(sub, val, type);
			}

			break;

		default:
			ret = -ENODATA;
			break;
		}
	}

	return ret;
}

int kav_mtd_config(const kav_mtd_manifest_t *mft_mtd)
{
	const kav_mtd_manifest_t *m = mft_mtd ? mft_mtd : &kDefaultManifest;

	if (m->nconfigs == 0) {
		return 0;
	}

	// Checked for the whole manifest before any slot is filled, so a refused one changes nothing.
	if (m->nconfigs + g_num_instances > KAV_MTD_MAX_INSTANCES - 1) {
		KAV_ERR("reached limit of max %u mtd instances", KAV_MTD_MAX_INSTANCES);
		return -ENOMEM;
	}

	int rv = 0;
	const kav_mtd_entry_t *failed = nullptr;

	for (uint32_t c = 0; c < m->nconfigs && rv == 0; c++) {
		const kav_mtd_entry_t *entry = m->entries[c];
		mtd_instance_s &inst = g_instances[g_num_instances];
		const uint32_t npart = entry->npart;
		inst.partition_block_counts = new (std::nothrow) int[npart];
		inst.partition_types = new (std::nothrow) int[npart];
		inst.partition_names = new (std::nothrow) const char *[npart];
		inst.part_dev = new (std::nothrow) mtd_dev_s *[npart];

		if (!inst.partition_block_counts || !inst.partition_types || !inst.partition_names || !inst.part_dev) {
			KAV_ERR("failed to allocate memory!");
			return -ENOMEM;
		}

		for (uint32_t p = 0; p < npart; p++) {
			inst.partition_block_counts[p] = int(entry->partitions[p].nblocks);
			inst.partition_types[p] = entry->partitions[p].type;
			// Only the pointer is kept, so the manifest's path strings must outlive the instance.
			inst.partition_names[p] = entry->partitions[p].path;
			inst.part_dev[p] = nullptr;
		}

		inst.devid = entry->device->devid;
		inst.n_partitions_current = 0;
		// Counted before the attach, so a device that fails to attach keeps its slot, with no
		// partitions.
		g_num_instances++;

		switch (entry->device->bus_type) {
		case SPI:
			rv = attach_spi(inst);

			if (rv == 0) {
				rv = create_partitions(inst, npart);
			}

			break;

		case ONCHIP:
			// No driver or block device is set up here; the partitions count at once so that
			// queries find them.
			inst.n_partitions_current = npart;
			break;

		default:
			rv = -ENODEV;   // an I2C device is not configured on this board
			break;
		}

		if (rv != 0) {
			failed = entry;
		}
	}

	if (rv != 0 && failed) {
		// The bus is taken from the device id above bit 15, the address from its low 16 bits.
		KAV_ERR("mtd failure: %d bus %ld address %ld class %d", rv, long(failed->device->devid >> 16),
			long(failed->device->devid & 0xffff), failed->partitions[0].type);
	}

	return rv;
}

// With get and no val, stores the path of the first partition of the type; with val, tells whether
// a partition of that type has that path. An unknown type gives -EINVAL, no match -ENOENT.
int kav_mtd_query(const char *sub, const char *val, const char **get)
{
	const int type = type_of(sub);

	if (type < 0) {
		return -EINVAL;
	}

	for (unsigned i = 0; i < g_num_instances; i++) {
		const mtd_instance_s &inst = g_instances[i];

		for (unsigned p = 0; p < inst.n_partitions_current; p++) {
			if (inst.partition_types[p] != type) {
				continue;
			}

			if (get != nullptr && val == nullptr) {
				*get = inst.partition_names[p];
				return 0;
			}

			if (val != nullptr && strcmp(val, inst.partition_names[p]) == 0) {
				return 0;
			}
		}
	}

	return -ENOENT;
}

mtd_instance_s *kav_mtd_get_instances(unsigned int *count)
{
	*count = g_num_instances;
	return g_instances;
}

// Asks the driver for the geometry and derives the rest. nblocks is an even share of the device,
// not a partition's configured size: 1024 blocks and 3 partitions give 341 each, rounded down.
int kav_mtd_get_geometry(const mtd_instance_s *instance, unsigned long *blocksize, unsigned long *erasesize,
			 unsigned long *neraseblocks, unsigned *blkpererase, unsigned *nblocks, unsigned *partsize)
{
	mtd_geometry_s geo{};
	const int ret = instance->mtd_dev->ops->ioctl(instance->mtd_dev, MTDIOC_GEOMETRY, reinterpret_cast<unsigned long>(&geo));

	if (ret != 0) {
		KAV_ERR("mtd->ioctl failed: %d", ret);
		return ret;
	}

	*blocksize = geo.blocksize;
	*erasesize = geo.erasesize;
	*neraseblocks = geo.neraseblocks;
	*blkpererase = geo.blocksize ? geo.erasesize / geo.blocksize : 0;
	// No partition exists yet when create_partitions calls, so the divisor is then 1.
	const unsigned parts = instance->n_partitions_current ? instance->n_partitions_current : 1;
	*nblocks = (*blkpererase * geo.neraseblocks) / parts;
	*partsize = *nblocks * geo.blocksize;
	return 0;
}

// Computes a partition's bytes from its own block count rather than the even share: 1024 blocks of
// 32 bytes are 32768. Returns 0 when the geometry cannot be read.
unsigned long kav_mtd_get_partition_size(const mtd_instance_s *instance, const char *partname)
{
	unsigned long blocksize, erasesize, neraseblocks;
	unsigned blkpererase, nblocks, partsize = 0;

	if (kav_mtd_get_geometry(instance, &blocksize, &erasesize, &neraseblocks, &blkpererase, &nblocks, &partsize) != 0) {
		KAV_ERR("Failed to get geometry");
		return 0;
	}

	unsigned n = 0;

	for (unsigned p = 0; p < instance->n_partitions_current; p++) {
		if (partname && strcmp(instance->partition_names[p], partname) == 0) {
			n = p;
			break;
		}
	}

	return blocksize * unsigned(instance->partition_block_counts[n]);
}

} // extern "C"
