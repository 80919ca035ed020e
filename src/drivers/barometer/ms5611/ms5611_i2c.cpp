// The MS5611 on I2C at 0x76 or 0x77: a written command, then the result or a PROM word read back.

#include "ms5611.h"

#include <kav_os/time.h>
#include <lib/drivers/device/I2C.hpp>

#include <errno.h>
#include <new>

namespace ms5611
{
namespace
{

constexpr uint8_t kAddresses[] = {0x76, 0x77};

class MS5611_I2C : public device::I2C
{
public:
	MS5611_I2C(prom_u &prom_buf, int bus, int bus_frequency) :
		I2C(kDeviceTypeMs5611, "ms5611", bus, kAddresses[0], uint32_t(bus_frequency)), _prom(&prom_buf) {}

	int init() override
	{
		const int ret = I2C::init();
		_prom = nullptr;
		return ret;
	}
	using cdev::CDev::read;   // the device-file forms stay visible beside the bus forms
	using device::CDev::ioctl;
	int read(unsigned offset, void *data, unsigned count) override;
	int ioctl(unsigned operation, unsigned &arg) override;

protected:
	int probe() override;

private:
	int command(uint8_t cmd) { return transfer(&cmd, 1, nullptr, 0); }
	int reset();
	int read_prom();

	prom_u *_prom;   // filled by init() only
};

int MS5611_I2C::probe()
{
	for (uint8_t address : kAddresses) {
		set_device_address(address);

		if (reset() == 0 && read_prom() == 0) {
			return 0;
		}
	}

	_retries = 1;
	return -EIO;
}

int MS5611_I2C::read(unsigned offset, void *data, unsigned count)
{
	(void)offset;

	if (count < sizeof(uint32_t)) {
		return -EINVAL;
	}

	const uint8_t cmd = ADDR_DATA;
	uint8_t buf[3] {};
	const int ret = transfer(&cmd, 1, buf, sizeof(buf));

	if (ret != 0) {
		return ret;
	}

	uint8_t *out = static_cast<uint8_t *>(data);
	out[0] = buf[2];
	out[1] = buf[1];
	out[2] = buf[0];
	out[3] = 0;
	return int(sizeof(uint32_t));
}

int MS5611_I2C::ioctl(unsigned operation, unsigned &arg)
{
	switch (operation) {
	case IOCTL_RESET:
		return reset();

	case IOCTL_MEASURE:
		return command(uint8_t(arg));

	default:
		return -EINVAL;
	}
}

int MS5611_I2C::reset()
{
	// the reset gets a few bus retries of its own
	const uint8_t old_retries = _retries;
	_retries = 3;
	const int ret = command(ADDR_RESET_CMD);
	_retries = old_retries;
	return ret;
}

int MS5611_I2C::read_prom()
{
	kav_usleep(3000);   // the chip reloads its PROM after a reset
	bool stuck = true;
	uint8_t first = 0;

	for (int i = 0; i < 8; i++) {
		const uint8_t cmd = uint8_t(ADDR_PROM_SETUP + 2 * i);
		uint8_t buf[2] {};

		if (transfer(&cmd, 1, buf, sizeof(buf)) != 0) {
			return -EIO;
		}

		if (i == 0) {
			first = buf[0];
		}

		// every byte alike: the bus or the chip is stuck
		stuck = stuck && buf[0] == first && buf[1] == first;
		_prom->c[i] = uint16_t((buf[0] << 8) | buf[1]);
	}

	return (!stuck && crc4(_prom->c)) ? 0 : -EIO;
}

} // namespace

device::Device *MS5611_i2c_interface(prom_u &prom_buf, uint32_t devid, int bus, int bus_frequency)
{
	(void)devid;
	return new (std::nothrow) MS5611_I2C(prom_buf, bus, bus_frequency);
}

} // namespace ms5611
