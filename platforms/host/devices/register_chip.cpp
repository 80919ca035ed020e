/*
 * Gives register-mapped chips their bus side: the first byte written in a transaction selects a
 * register, and the bytes after it read or write from there with auto-increment.
 */
#include <kav_devices/register_chip.h>

namespace kav::devices
{

bool I2cRegisterChip::write(const uint8_t *data, size_t len)
{
	for (size_t i = 0; i < len; ++i) {
		if (!_in_write) {
			_pointer = data[i];
			_in_write = true;

		} else {
			const uint8_t reg = _pointer++;
			write_reg(reg, data[i]);
			written(reg, data[i]);
		}
	}

	return true;
}

bool I2cRegisterChip::read(uint8_t *data, size_t len)
{
	for (size_t i = 0; i < len; ++i) {
		// The hook runs first, so it can refresh the register about to be read.
		reading(_pointer);
		data[i] = regs[_pointer++];
	}

	return true;
}

void SpiRegisterChip::transfer(const kav::chip::SpiSettings &settings, const uint8_t *tx, uint8_t *rx, size_t len)
{
	last_settings = settings;

	for (size_t i = 0; i < len; ++i) {
		if (_first) {
			_first = false;
			// Bit 7 marks a read: 0x8F reads from 0x0F.
			_read = (tx[i] & 0x80) != 0;
			_pointer = tx[i] & 0x7f;
			rx[i] = 0;
			continue;
		}

		// Above the clock limit, reads give zeros and writes are dropped.
		if (settings.frequency > max_frequency) {
			rx[i] = 0;

		} else if (_read) {
			rx[i] = regs[_pointer++];

		} else {
			rx[i] = 0;
			write_reg(_pointer++, tx[i]);
		}
	}
}

} // namespace kav::devices
