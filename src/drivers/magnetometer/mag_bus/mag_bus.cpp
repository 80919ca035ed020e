/*
 * Gives magnetometer drivers register reads and writes over I2C or SPI, plus the command-line
 * handling they share. Both bus classes override the same read and write of device::Device, so a
 * driver holding that pointer works on either bus. Their probes go through the same read to
 * compare identity bytes. The calls return 0 on success, otherwise -EIO or the error of the
 * transfer.
 */
#include "mag_bus.hpp"

#include "../register_table/RegisterTableMag.hpp"

#include <kav_platform_common/module_usage.h>

#include <errno.h>
#include <string.h>

namespace mag_bus
{

int check_identity(device::Device &bus, const Identity &identity)
{
	uint8_t bytes[sizeof(identity.bytes)] {};

	// identity.count has to stay within the 3 bytes of Identity::bytes, which is also the size of
	// the local buffer.
	if (bus.read(identity.reg, bytes, identity.count) != 0 || memcmp(bytes, identity.bytes, identity.count) != 0) {
		return -EIO;
	}

	return 0;
}

RegisterI2C::RegisterI2C(const I2CSPIDriverConfig &config, const Identity &identity, uint8_t retries) :
	I2C(config),
	_identity(identity)
{
	_retries = retries;
}

int RegisterI2C::read(unsigned reg, void *data, unsigned count)
{
	const uint8_t cmd = uint8_t(reg);
	const int ret = transfer(&cmd, 1, nullptr, 0);
	// The data is fetched only after the address went through; otherwise the first transfer's
	// error is returned.
	return ret == 0 ? transfer(nullptr, 0, static_cast<uint8_t *>(data), count) : ret;
}

int RegisterI2C::write(unsigned reg, void *data, unsigned count)
{
	if (count + 1 > kMaxTransfer) {
		return -EIO;
	}

	uint8_t buf[kMaxTransfer] {};
	buf[0] = uint8_t(reg);
	memcpy(buf + 1, data, count);
	return transfer(buf, count + 1, nullptr, 0);
}

int RegisterI2C::probe()
{
	if (check_identity(*this, _identity) != 0) {
		return -EIO;
	}

	_retries = 1;
	return 0;
}

RegisterSPI::RegisterSPI(const I2CSPIDriverConfig &config, const Identity &identity) :
	SPI(config),
	_identity(identity)
{
}

int RegisterSPI::read(unsigned reg, void *data, unsigned count)
{
	// The address takes one byte of the buffer, so at most 31 data bytes fit.
	if (count + 1 > kMaxTransfer) {
		return -EIO;
	}

	uint8_t buf[kMaxTransfer] {};
	// Register 0x2F, for example, goes out as 0xEF.
	buf[0] = uint8_t(reg | 0xC0);   // read, address increment
	const int ret = transfer(buf, buf, count + 1);

	if (ret == 0) {
		// The byte clocked in while the address goes out is skipped, and the caller's data stays
		// untouched when the transfer fails.
		memcpy(data, buf + 1, count);
	}

	return ret;
}

int RegisterSPI::write(unsigned reg, void *data, unsigned count)
{
	if (count + 1 > kMaxTransfer) {
		return -EIO;
	}

	uint8_t buf[kMaxTransfer] {};
	buf[0] = uint8_t(reg);
	memcpy(buf + 1, data, count);
	return transfer(buf, nullptr, count + 1);
}

int RegisterSPI::probe()
{
	return check_identity(*this, _identity);
}

void print_usage(const char *name, bool i2c, bool spi, uint8_t i2c_address, void (*extra)())
{
	PRINT_MODULE_USAGE_NAME(name, "driver");
	PRINT_MODULE_USAGE_SUBCATEGORY("magnetometer");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(i2c, spi);

	if (i2c_address != 0) {
		PRINT_MODULE_USAGE_PARAMS_I2C_ADDRESS(i2c_address);
	}

	PRINT_MODULE_USAGE_PARAM_INT('R', 0, 0, 35, "Rotation", true);

	if (extra != nullptr) {
		extra();
	}

	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
}

const char *parse(BusCLIArguments &cli, int argc, char *argv[], const char *options, void (*usage)(),
		  bool (*option)(BusCLIArguments &cli, int ch, const char *arg))
{
	char all[16] = "R:";
	// "R:" and the terminator leave room for 13 more characters; strncat cuts off anything beyond
	// that.
	strncat(all, options, sizeof(all) - strlen(all) - 1);
	int ch;

	while ((ch = cli.getOpt(argc, argv, all)) != -1) {
		// A letter other than R counts as an error when the caller passed no option handler.
		const bool ok = ch == 'R' ? register_table_mag::parse_rotation(cli.optArg(), &cli.rotation) :
				(option != nullptr && option(cli, ch, cli.optArg()));

		if (!ok) {
			usage();
			return nullptr;
		}
	}

	const char *verb = cli.optArg();

	if (verb == nullptr) {
		usage();
	}

	return verb;
}

} // namespace mag_bus
