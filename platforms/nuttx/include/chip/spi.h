#pragma once
// SPI masters of the chip behind the operating system's SPI interface. The board provides the
// chip-select hooks stm32_spi<n>select and status hooks stm32_spi<n>status.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum spi_mode_e {
	SPIDEV_MODE0 = 0,   // CPOL 0, CPHA 0
	SPIDEV_MODE1 = 1,   // CPOL 0, CPHA 1
	SPIDEV_MODE2 = 2,   // CPOL 1, CPHA 0
	SPIDEV_MODE3 = 3,   // CPOL 1, CPHA 1
};

#define SPI_STATUS_PRESENT 0x01

struct spi_dev_s;

struct spi_ops_s {
	int (*lock)(struct spi_dev_s *dev, bool lock);
	void (*select)(struct spi_dev_s *dev, uint32_t devid, bool selected);
	uint32_t (*setfrequency)(struct spi_dev_s *dev, uint32_t frequency);
	void (*setmode)(struct spi_dev_s *dev, enum spi_mode_e mode);
	void (*setbits)(struct spi_dev_s *dev, int nbits);
	uint8_t (*status)(struct spi_dev_s *dev, uint32_t devid);
	void (*exchange)(struct spi_dev_s *dev, const void *txbuffer, void *rxbuffer, size_t nwords);
};

struct spi_dev_s {
	const struct spi_ops_s *ops;
};

#define SPI_LOCK(d, l)          ((d)->ops->lock(d, l))
#define SPI_SELECT(d, id, s)    ((d)->ops->select(d, id, s))
#define SPI_SETFREQUENCY(d, f)  ((d)->ops->setfrequency(d, f))
#define SPI_SETMODE(d, m)       do { if ((d)->ops->setmode) { (d)->ops->setmode(d, m); } } while (0)
#define SPI_SETBITS(d, b)       do { if ((d)->ops->setbits) { (d)->ops->setbits(d, b); } } while (0)
#define SPI_STATUS(d, id)       ((d)->ops->status(d, id))
#define SPI_EXCHANGE(d, t, r, n) ((d)->ops->exchange(d, t, r, n))

#define KAV_SPI_NBUSES 6

// The master of bus 1..6 (null for another number); the same object on every call.
struct spi_dev_s *stm32_spibus_initialize(int bus);

// Board hooks (the chip driver calls them when they are linked in).
void stm32_spi1select(struct spi_dev_s *dev, uint32_t devid, bool selected);
void stm32_spi2select(struct spi_dev_s *dev, uint32_t devid, bool selected);
void stm32_spi3select(struct spi_dev_s *dev, uint32_t devid, bool selected);
void stm32_spi4select(struct spi_dev_s *dev, uint32_t devid, bool selected);
void stm32_spi5select(struct spi_dev_s *dev, uint32_t devid, bool selected);
void stm32_spi6select(struct spi_dev_s *dev, uint32_t devid, bool selected);
uint8_t stm32_spi1status(struct spi_dev_s *dev, uint32_t devid);
uint8_t stm32_spi2status(struct spi_dev_s *dev, uint32_t devid);
uint8_t stm32_spi3status(struct spi_dev_s *dev, uint32_t devid);
uint8_t stm32_spi4status(struct spi_dev_s *dev, uint32_t devid);
uint8_t stm32_spi5status(struct spi_dev_s *dev, uint32_t devid);
uint8_t stm32_spi6status(struct spi_dev_s *dev, uint32_t devid);

#ifdef __cplusplus
}
#endif
