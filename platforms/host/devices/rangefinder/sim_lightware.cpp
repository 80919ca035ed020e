/*
 * Emulates a laser rangefinder with two protocols. Reads return a bare distance until a three-byte
 * write switches to binary records, which are picked by the register byte. A read takes a fresh
 * measurement while the laser is on.
 */
#include <kav_devices/sim_lightware.h>

#include <algorithm>
#include <cstring>

namespace kav::devices
{

SimLightware::SimLightware(const char *product, double max_m) :
	_product(product), _range(RangeModel{std::strncmp(product, "GRF", 3) == 0 ? 0.1 : 0.01, 0.1, max_m,
					     std::strncmp(product, "GRF", 3) == 0 ? 0.025 : 0.0025, 0x5F11u})
{
}

bool SimLightware::write(const uint8_t *data, size_t len)
{
	if (len == 0) {
		return true;
	}

	// Only the first byte of a transaction names the register; later pieces join the same message,
	// so a command may arrive split.
	if (!_in_write) {
		_in_write = true;
		_writes.emplace_back();
		_register = data[0];
	}

	std::vector<uint8_t> &w = _writes.back();
	w.insert(w.end(), data, data + len);

	if (w.size() == 3 && w[0] == 120 && w[1] == 0xAA && w[2] == 0xAA && !_product.empty()) {
		_binary = true;

	} else if (w.size() == 2 && w[0] == (_binary ? 50 : 5)) {
		_laser = w[1] != 0;
	}

	return true;
}

bool SimLightware::read(uint8_t *data, size_t len)
{
	std::memset(data, 0, len);
	// A laser switched off reads as infinity, the same as no target.
	const double d = _laser ? _range.measure() : std::numeric_limits<double>::infinity();

	if (!_binary) {
		// Infinity becomes 0xFFFF. The high byte goes first here, unlike in the binary records.
		const uint32_t cm = _range.counts(d, 0xFFFF);

		if (len >= 2) {
			data[0] = uint8_t(cm >> 8);
			data[1] = uint8_t(cm);
		}

		return true;
	}

	uint8_t record[16] {};

	if (_register == 0) {
		std::memcpy(record, _product.data(), std::min(_product.size(), sizeof(record)));

	} else if (_register == 44 && grf()) {
		const uint32_t dm = _range.counts(d, 0xFFFF);
		record[0] = uint8_t(dm);
		record[1] = uint8_t(dm >> 8);

	} else if (_register == 44) {
		// out of range: -1 cm and no signal
		const bool seen = std::isfinite(d);
		const uint16_t cm = seen ? uint16_t(_range.counts(d, 0x7FFF)) : uint16_t(0xFFFF);
		record[4] = uint8_t(cm);
		record[5] = uint8_t(cm >> 8);
		record[8] = seen ? 100 : 0;
	}

	std::memcpy(data, record, std::min(len, sizeof(record)));
	return true;
}

} // namespace kav::devices
