// The RM3100's bus objects: register reads and writes on SPI (address bit 7 set for a read) or I2C.

#include "RM3100.hpp"

#include <lib/drivers/device/I2C.hpp>
#include <lib/drivers/device/SPI.hpp>

#include <errno.h>
#include <new>
#include <string.h>

namespace rm3100
{
namespace
{

class RM3100_SPI : public device::SPI
{
public:
	RM3100_SPI(int bus, uint32_t devid, int bus_frequency, enum spi_mode_e spi_mode) :
		SPI(kDeviceType, "rm3100", bus, devid, spi_mode, uint32_t(bus_frequency)) {}

	// Any failure, whether of the bus or of the revision check, comes back as -EIO. The revision
	// starts at 0, which is not REVID, so a stale value cannot match.
	int init() override
	{
		if (SPI::init() != 0) {
			return -EIO;
		}

		uint8_t revision = 0;
		return (read(ADDR_REVID, &revision, 1) >= 0 && revision == REVID) ? 0 : -EIO;
	}

	using cdev::CDev::read;   // the device-file forms stay visible beside the bus forms
	using cdev::CDev::write;
	int read(unsigned reg, void *data, unsigned count) override
	{
		// The address byte takes one of the 32 bytes, which leaves at most 31 data bytes per call.
		if (count + 1 > kMaxTransfer) {
			return -EIO;
		}

		uint8_t buf[kMaxTransfer] {};
		buf[0] = uint8_t(reg | 0x80);
		// One buffer serves both directions. The byte clocked in while the address goes out
		// carries no data, so the register values start at buf + 1. Reading ADDR_REVID sends 0x36
		// | 0x80 = 0xB6.
		const int ret = transfer(buf, buf, count + 1);

		if (ret == 0) {
			memcpy(data, buf + 1, count);
		}

		return ret;
	}

	int write(unsigned reg, void *data, unsigned count) override
	{
		if (count + 1 > kMaxTransfer) {
			return -EIO;
		}

		uint8_t buf[kMaxTransfer] {};
		buf[0] = uint8_t(reg & 0x7f);
		memcpy(buf + 1, data, count);
		return transfer(buf, nullptr, count + 1);
	}
};

class RM3100_I2C : public device::I2C
{
public:
	RM3100_I2C(int bus, int bus_frequency) : I2C(kDeviceType, "rm3100", bus, kI2cAddress, uint32_t(bus_frequency)) {}

	using cdev::CDev::read;   // the device-file forms stay visible beside the bus forms
	using cdev::CDev::write;
	int read(unsigned reg, void *data, unsigned count) override
	{
		// The register address goes out in its own transfer and the data follow in a second one,
		// which is skipped if the first fails. The bytes land directly in the caller's buffer, so
		// kMaxTransfer does not limit a read here.
		const uint8_t cmd = uint8_t(reg);
		const int ret = transfer(&cmd, 1, nullptr, 0);
		return ret == 0 ? transfer(nullptr, 0, static_cast<uint8_t *>(data), count) : ret;
	}

	int write(unsigned reg, void *data, unsigned count) override
	{
		if (count + 1 > kMaxTransfer) {
			return -EIO;
		}

		uint8_t buf[kMaxTransfer] {};
		buf[0] = uint8_t(reg);
		memcpy(buf + 1, data, count);
		return transfer(buf, count + 1, nullptr, 0);
	}

protected:
	int probe() override
	{
		uint8_t revision = 0;

		if (read(ADDR_REVID, &revision, 1) == 0 && revision == REVID) {
			// Set only after the revision has matched, so the probe's own two transfers still run
			// with the retry count set before it.
			_retries = 1;
			return 0;
		}

		return -EIO;
	}
};

} // namespace

device::Device *RM3100_SPI_interface(int bus, uint32_t devid, int bus_frequency, enum spi_mode_e spi_mode)
{
	return new (std::nothrow) RM3100_SPI(bus, devid, bus_frequency, spi_mode);
}

device::Device *RM3100_I2C_interface(int bus, int bus_frequency)
{
	return new (std::nothrow) RM3100_I2C(bus, bus_frequency);
}

} // namespace rm3100
