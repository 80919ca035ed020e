#pragma once
// The SPI framing of the InvenSense chip models. A transaction's first byte is a register address with
// the read bit (0x80); the bytes after it read or write the registers from there on. Reads of FIFO_R_W
// (two after FIFO_COUNTH) stay on it and empty the FIFO into the rest of the transfer, and a read from
// FIFO_COUNTH goes on into FIFO_R_W, as the drivers' burst reads of the count and the records expect.

#include <cstddef>
#include <cstdint>

namespace kav::devices
{

class InvenSenseSpi
{
public:
	// Chip select: a new transaction starts with the next byte.
	void select(bool active) { _first = active; }

	// Chip provides read_register(reg), write_register(reg, value), on_fifo(reg) (reg is FIFO_R_W and
	// mapped now), fifo_bursts() (a read of FIFO_R_W takes the FIFO whole) and fifo_read(rx, n).
	template<class Chip>
	void transfer(Chip &chip, uint8_t fifo_count_h, const uint8_t *tx, uint8_t *rx, size_t len)
	{
		const uint8_t fifo_r_w = uint8_t(fifo_count_h + 2);

		if (_first && len >= 3 && tx[0] == (fifo_count_h | 0x80) && chip.fifo_bursts() && chip.on_fifo(fifo_r_w)) {
			// the driver's read of the count on into FIFO_R_W, as the bytes one by one below would go
			_first = false;
			_read = true;
			_pointer = fifo_r_w;
			rx[0] = 0;
			rx[1] = chip.read_register(fifo_count_h);
			rx[2] = chip.read_register(uint8_t(fifo_count_h + 1));

			if (len > 3) {
				chip.fifo_read(rx + 3, len - 3);
			}

			return;
		}

		for (size_t i = 0; i < len; ++i) {
			if (_first) {
				_first = false;
				_read = (tx[i] & 0x80) != 0;
				_pointer = tx[i] & 0x7f;
				rx[i] = 0;
				continue;
			}

			const bool on_fifo = chip.on_fifo(_pointer);

			if (_read && on_fifo && chip.fifo_bursts()) {
				// a burst of FIFO_R_W stays on it: the rest of the transfer empties the FIFO
				chip.fifo_read(rx + i, len - i);
				return;
			}

			if (_read) {
				rx[i] = chip.read_register(_pointer);

			} else {
				rx[i] = 0;
				chip.write_register(_pointer, tx[i]);
			}

			if (!on_fifo) {   // reads of FIFO_R_W stay on it
				_pointer = uint8_t((_pointer + 1) & 0x7f);
			}
		}
	}

private:
	bool _first{false};
	bool _read{false};
	uint8_t _pointer{0};
};

} // namespace kav::devices
