#pragma once
// Memory technology devices of the operating system: the FRAM driver on an SPI bus, partitions, the
// flash translation layer that makes a partition a block device, and the character driver over a
// block device. Calls return 0 or a negative errno.

#include <stddef.h>
#include <stdint.h>

#include <chip/spi.h>

#ifdef __cplusplus
extern "C" {
#endif

struct mtd_geometry_s {
	uint32_t blocksize;     // bytes per read/write block
	uint32_t erasesize;     // bytes per erase block
	uint32_t neraseblocks;  // erase blocks of the device
};

#define MTDIOC_GEOMETRY  0x0d01
#define MTDIOC_SETSPEED  0x0d02

struct mtd_dev_s;

struct mtd_ops_s {
	int (*erase)(struct mtd_dev_s *dev, uint32_t startblock, size_t nblocks);
	int (*bread)(struct mtd_dev_s *dev, uint32_t startblock, size_t nblocks, uint8_t *buf);
	int (*bwrite)(struct mtd_dev_s *dev, uint32_t startblock, size_t nblocks, const uint8_t *buf);
	int (*read)(struct mtd_dev_s *dev, uint32_t offset, size_t nbytes, uint8_t *buf);
	int (*write)(struct mtd_dev_s *dev, uint32_t offset, size_t nbytes, const uint8_t *buf);
	int (*ioctl)(struct mtd_dev_s *dev, int cmd, unsigned long arg);
};

struct mtd_dev_s {
	const struct mtd_ops_s *ops;
};

// The FRAM on an SPI bus (chip select by the devid given); null when no known chip answers.
struct mtd_dev_s *ramtron_initialize(struct spi_dev_s *dev, uint32_t devid);
// Sets the SPI clock of the driver's transfers.
int ramtron_setspeed(struct mtd_dev_s *dev, uint32_t frequency);

// A view of nblocks blocks (of the read/write size) from firstblock; null on bad bounds.
struct mtd_dev_s *mtd_partition(struct mtd_dev_s *mtd, uint32_t firstblock, uint32_t nblocks);

// Registers the partition as the block device /dev/mtdblock<minor>.
int ftl_initialize(int minor, struct mtd_dev_s *mtd);
// A character driver at chardev over the block device (read, write, seek by bytes).
int bchdev_register(const char *blockdev, const char *chardev, bool readonly);

#ifdef __cplusplus
}
#endif
