// The board manifest's FRAM on SPI bus 2: attach with a falling clock, partitions, /fs/mtd_params.

#include <gtest/gtest.h>

#include <kav_platform_common/kav_manifest.h>

#include <board_bus/board_bus.h>
#include <chip/stm32_gpio.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/spi_model.h>
#include <kav_devices/sim_fram.h>
#include <kav_os/kav_os.h>

#include <vector>

namespace
{

constexpr uint32_t kFramCs = GPIO_PORTD | GPIO_PIN10;

// Drives the whole path from board manifest to file access. The clock falls by 1 MHz per attempt
// from 30, so the 10 MHz limit is first met on attempt 21.
TEST(MtdConfig, SlowFramAttachesOnAttempt21AndServesTheParameterPartition)
{
	hrt_init();
	stm32_spiinitialize();   // chip selects configured
	kav::devices::SimFram fram;
	fram.max_frequency = 10000000;   // answers only at 10 MHz and below
	ASSERT_EQ(kav::chip::spi_attach(2, kFramCs, &fram), 0);
	unsigned before = 0;   // instances of the other case, when it ran first
	kav_mtd_get_instances(&before);

	const uint64_t t0 = kav_monotonic_us();
	EXPECT_EQ(kav_mft_configure(board_get_manifest()), 0);
	EXPECT_EQ(kav_monotonic_us() - t0, 20u * 10000u);   // 20 failed attempts, 10 ms apart

	unsigned count = 0;
	mtd_instance_s *inst = kav_mtd_get_instances(&count);
	// The instance table is not emptied between cases, so the count is compared with the one
	// before and the new instance is the last.
	ASSERT_EQ(count, before + 1);
	mtd_instance_s *fram_inst = &inst[count - 1];
	unsigned long blocksize, erasesize, neraseblocks;
	unsigned blkpererase, nblocks, partsize;
	ASSERT_EQ(kav_mtd_get_geometry(fram_inst, &blocksize, &erasesize, &neraseblocks, &blkpererase, &nblocks, &partsize), 0);
	// With a single partition the even share is the whole device: 1024 blocks of 32 bytes each.
	EXPECT_EQ(nblocks, 1024u);
	EXPECT_EQ(kav_mtd_get_partition_size(fram_inst, "/fs/mtd_params"), 32768u);

	// the partition is a character device that reads and writes like a file
	int fd = kav_open("/fs/mtd_params", KAV_O_RDWR);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(kav_lseek(fd, 100, KAV_SEEK_SET), 100);
	EXPECT_EQ(kav_write(fd, "params", 6), 6);
	// The partition is 1024 x 32 = 32768 bytes and cannot grow, so a write at its end is refused.
	EXPECT_EQ(kav_lseek(fd, 0, KAV_SEEK_END), 32768);
	EXPECT_EQ(kav_write(fd, "x", 1), -EFBIG);
	kav_lseek(fd, 100, KAV_SEEK_SET);
	char buf[6];
	EXPECT_EQ(kav_read(fd, buf, 6), 6);
	EXPECT_EQ(std::string(buf, 6), "params");
	kav_close(fd);
	// The partition starts at block 0, so file offset 100 is also offset 100 in the FRAM; checked
	// after the close.
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(&fram.contents()[100]), 6), "params");

	// the driver runs at the clock that worked
	bool saw_10mhz = false;

	for (const auto &e : kav::chip::spi_log()) {
		if (e.kind == kav::chip::SpiLogEntry::Exchange && e.bus == 2) {
			EXPECT_LE(e.settings.frequency, 30000000u);
			saw_10mhz |= e.settings.frequency == 10000000;
		}
	}

	EXPECT_TRUE(saw_10mhz);

	struct Query {
		const char *sub;
		const char *val;
		int result;
	};
	// MTD_CALDATA is a known type without a partition here, hence -ENOENT; MTD_UNKNOWN is not a
	// type at all, hence -EINVAL.
	const Query queries[] = {
		{"MTD_PARAMETERS", "/fs/mtd_params", 0},
		{"MTD_PARAMETERS", "/fs/other", -ENOENT},
		{"MTD_CALDATA", "/fs/mtd_params", -ENOENT},
		{"MTD_UNKNOWN", "/fs/mtd_params", -EINVAL},
	};

	for (const Query &q : queries) {
		EXPECT_EQ(kav_mft_query(board_get_manifest(), MTD, q.sub, q.val), q.result) << q.sub;
	}

	const char *path = nullptr;
	EXPECT_EQ(kav_mtd_query("MTD_PARAMETERS", nullptr, &path), 0);
	EXPECT_STREQ(path, "/fs/mtd_params");
	EXPECT_EQ(kav_mft_query(nullptr, MTD, "MTD_PARAMETERS", nullptr), -EINVAL);
	// The manifest has no MFT entry, so the initial -EINVAL comes back.
	EXPECT_EQ(kav_mft_query(board_get_manifest(), MFT, "x", nullptr), -EINVAL);
	// Leaves the bus empty for the other case, which needs the FRAM missing.
	kav::chip::spi_detach(&fram);
}

TEST(MtdConfig, MissingFramFailsAfterThirtyAttempts)
{
	hrt_init();
	stm32_spiinitialize();
	unsigned before = 0;
	kav_mtd_get_instances(&before);
	const uint64_t t0 = kav_monotonic_us();
	// Null selects the default manifest, whose FRAM is not attached in this case.
	EXPECT_EQ(kav_mtd_config(nullptr), -EIO);
	EXPECT_EQ(kav_monotonic_us() - t0, 30u * 10000u);
	unsigned after = 0;
	mtd_instance_s *inst = kav_mtd_get_instances(&after);
	// The failed device still takes a slot.
	ASSERT_EQ(after, before + 1);
	EXPECT_EQ(inst[after - 1].n_partitions_current, 0u);   // nothing registered for it
}

} // namespace
