#include "SMBus.hpp"

#include <string.h>

SMBus::SMBus(uint8_t device_type, int bus, uint16_t address) :
	I2C(device_type, "drivers__smbus", bus, address, 100000),
	_interface_errors(perf_alloc(PC_COUNT, "drivers__smbus: errors"))
{
}

SMBus::~SMBus()
{
	perf_free(_interface_errors);
}

uint8_t SMBus::get_pec(const uint8_t *buffer, uint8_t length)
{
	uint8_t crc = 0;

	for (uint8_t i = 0; i < length; ++i) {
		crc ^= buffer[i];

		for (int bit = 0; bit < 8; ++bit) {
			crc = (crc & 0x80) ? uint8_t((crc << 1) ^ 0x07) : uint8_t(crc << 1);
		}
	}

	return crc;
}

int SMBus::read_word(uint8_t cmd, uint16_t &data)
{
	uint8_t buf[3] {};
	int ret = transfer(&cmd, 1, buf, 3);

	if (ret == 0) {
		data = uint16_t(buf[0] | (buf[1] << 8));
		const uint8_t covered[5] = {write_address(), cmd, read_address(), buf[0], buf[1]};

		if (get_pec(covered, 5) != buf[2]) {
			ret = -EINVAL;
		}
	}

	if (ret != 0) {
		perf_count(_interface_errors);
	}

	return ret;
}

int SMBus::write_word(uint8_t cmd, uint16_t data)
{
	// The PEC covers the address byte with the write bit, as the SMBus standard has it.
	uint8_t buf[5] = {write_address(), cmd, uint8_t(data & 0xff), uint8_t(data >> 8), 0};
	buf[4] = get_pec(buf, 4);
	const int ret = transfer(buf + 1, 4, nullptr, 0);

	if (ret != 0) {
		perf_count(_interface_errors);
	}

	return ret;
}

int SMBus::block_write(uint8_t cmd, const void *data, uint8_t byte_count, bool use_pec)
{
	if (byte_count > kBlockMax || (byte_count > 0 && data == nullptr)) {
		return -EINVAL;
	}

	// address, command, count, data, PEC
	uint8_t buf[1 + 2 + kBlockMax + 1];
	buf[0] = write_address();
	buf[1] = cmd;
	buf[2] = byte_count;

	if (byte_count > 0) {
		memcpy(&buf[3], data, byte_count);
	}

	unsigned len = 2u + byte_count;

	if (use_pec) {
		buf[1 + len] = get_pec(buf, uint8_t(1 + len));
		len++;
	}

	for (int attempt = 0; attempt < 10; ++attempt) {
		if (transfer(buf + 1, len, nullptr, 0) == 0) {
			return 0;
		}

		perf_count(_interface_errors);
	}

	return -EINVAL;
}

int SMBus::block_read(uint8_t cmd, void *data, uint8_t length, bool use_pec)
{
	if (length > kBlockMax || (length > 0 && data == nullptr)) {
		return -EINVAL;
	}

	// address (write), command, address (read), then what the device sends: count, data, PEC
	uint8_t buf[3 + 1 + kBlockMax + 1] {};
	buf[0] = write_address();
	buf[1] = cmd;
	buf[2] = read_address();
	uint8_t *rx = &buf[3];
	int ret = transfer(&cmd, 1, rx, length + 2u);

	if (ret == 0) {
		const uint8_t n = rx[0] < kBlockMax ? rx[0] : kBlockMax;
		memcpy(data, &rx[1], n < length ? n : length);

		if (use_pec) {
			// The PEC follows the n data bytes; when the device sends more than was read it was
			// never received, which fails the check.
			const bool received = 1u + n < length + 2u;

			if (!received || get_pec(buf, uint8_t(4 + n)) != rx[1 + n]) {
				ret = -EIO;
			}
		}
	}

	if (ret != 0) {
		perf_count(_interface_errors);
	}

	return ret;
}
