// The MS5611 on SPI: one-byte commands, the 24-bit result after 0x00, PROM words after 0xa0 + 2n.

#include "ms5611.h"

#include <kav_os/time.h>
#include <lib/drivers/device/SPI.hpp>

#include <errno.h>
#include <new>

namespace ms5611
{
namespace
{

class MS5611_SPI : public device::SPI
{
public:
	MS5611_SPI(prom_u &prom_buf, uint32_t devid, int bus, int bus_frequency, enum spi_mode_e spi_mode) :
		SPI(kDeviceTypeMs5611, "ms5611", bus, devid, spi_mode, uint32_t(bus_frequency)), _prom(&prom_buf) {}

	int init() override;
	using cdev::CDev::read;   // the device-file forms stay visible beside the bus forms
	using device::CDev::ioctl;
	int read(unsigned offset, void *data, unsigned count) override;
	int ioctl(unsigned operation, unsigned &arg) override;

private:
	int command(uint8_t cmd);
	int read_prom();

	prom_u *_prom;   // filled by init() only
};

int MS5611_SPI::init()
{
	int ret = SPI::init();

	if (ret != 0) {
		return ret;
	}

	for (int attempt = 0; attempt < 3; attempt++) {
		ret = command(ADDR_RESET_CMD);

		if (ret == 0) {
			ret = read_prom();
		}

		if (ret == 0) {
			break;
		}
	}

	_prom = nullptr;
	return ret;
}

int MS5611_SPI::read(unsigned offset, void *data, unsigned count)
{
	(void)offset;

	if (count < sizeof(uint32_t)) {
		return -EINVAL;
	}

	uint8_t buf[4] {ADDR_DATA, 0, 0, 0};
	const int ret = transfer(buf, buf, sizeof(buf));

	if (ret != 0) {
		return ret;
	}

	// the result as a little-endian 32-bit word
	uint8_t *out = static_cast<uint8_t *>(data);
	out[0] = buf[3];
	out[1] = buf[2];
	out[2] = buf[1];
	out[3] = 0;
	return int(sizeof(uint32_t));
}

int MS5611_SPI::ioctl(unsigned operation, unsigned &arg)
{
	switch (operation) {
	case IOCTL_RESET:
		return command(ADDR_RESET_CMD);

	case IOCTL_MEASURE:
		return command(uint8_t(arg));

	default:
		return -EINVAL;
	}
}

int MS5611_SPI::command(uint8_t cmd)
{
	return transfer(&cmd, nullptr, 1);
}

int MS5611_SPI::read_prom()
{
	kav_usleep(3000);   // the chip reloads its PROM after a reset
	bool all_zero = true;

	for (int i = 0; i < 8; i++) {
		uint8_t buf[3] {uint8_t(ADDR_PROM_SETUP + 2 * i), 0, 0};

		if (transfer(buf, buf, sizeof(buf)) != 0) {
			return -EIO;
		}

		_prom->c[i] = uint16_t((buf[1] << 8) | buf[2]);
		all_zero = all_zero && _prom->c[i] == 0;
	}

	return (!all_zero && crc4(_prom->c)) ? 0 : -EIO;
}

} // namespace

device::Device *MS5611_spi_interface(prom_u &prom_buf, uint32_t devid, int bus, int bus_frequency,
				     enum spi_mode_e spi_mode)
{
	return new (std::nothrow) MS5611_SPI(prom_buf, devid, bus, bus_frequency, spi_mode);
}

} // namespace ms5611
