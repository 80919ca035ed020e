#pragma once
// Register bus objects of the measure/collect magnetometer drivers: one driver class talks to its chip
// through these on I2C or SPI. I2C: the register address in one transfer, the data read in a second;
// SPI: one full-duplex transfer with the register address (read and auto-increment bits on reads).
// The probe checks the chip's identity bytes.

#include <lib/drivers/device/I2C.hpp>
#include <lib/drivers/device/SPI.hpp>
#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>

#include <new>
#include <stdint.h>

namespace mag_bus
{

constexpr unsigned kMaxTransfer = 32;   // address byte included

// The identity a probe reads: count bytes from reg.
struct Identity {
	uint8_t reg;
	uint8_t count;
	uint8_t bytes[3];
};

class RegisterI2C : public device::I2C
{
public:
	// retries: the retry count while probing (1 once the chip answered).
	RegisterI2C(const I2CSPIDriverConfig &config, const Identity &identity, uint8_t retries = 0);

	using cdev::CDev::read;   // the device-file forms stay visible beside the bus forms
	using cdev::CDev::write;
	int read(unsigned reg, void *data, unsigned count) override;
	int write(unsigned reg, void *data, unsigned count) override;

protected:
	int probe() override;

private:
	const Identity &_identity;
};

class RegisterSPI : public device::SPI
{
public:
	RegisterSPI(const I2CSPIDriverConfig &config, const Identity &identity);

	using cdev::CDev::read;
	using cdev::CDev::write;
	int read(unsigned reg, void *data, unsigned count) override;
	int write(unsigned reg, void *data, unsigned count) override;

protected:
	int probe() override;

private:
	const Identity &_identity;
};

// Reads the identity through a bus object: 0 when it matches, else -EIO.
int check_identity(device::Device &bus, const Identity &identity);

// The bus object for the configuration's bus type (null when its allocation failed), then the driver T
// on it (see I2CSPIDriver::instantiate_on_interface).
template<class T, class I2CBus, class SPIBus>
I2CSPIDriverBase *instantiate(const I2CSPIDriverConfig &config)
{
	device::Device *interface = nullptr;

	if (config.bus_type == BOARD_I2C_BUS) {
		interface = new (std::nothrow) I2CBus(config);

	} else {
		interface = new (std::nothrow) SPIBus(config);
	}

	return T::instantiate_on_interface(interface, config);
}

// The usage lines every command shares: start, the bus options, -R and the default verbs; extra()
// adds a command's own between them.
void print_usage(const char *name, bool i2c, bool spi, uint8_t i2c_address, void (*extra)() = nullptr);

// The common options and the verb. Parses -R and the bus options, hands any other option letter in
// options to option(ch, arg) (false: usage). The verb, or null after printing the usage.
const char *parse(BusCLIArguments &cli, int argc, char *argv[], const char *options, void (*usage)(),
		  bool (*option)(BusCLIArguments &cli, int ch, const char *arg) = nullptr);

} // namespace mag_bus
