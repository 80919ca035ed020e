#pragma once
// SHA-256 (FIPS 180-4), incremental.

#include <cstddef>
#include <cstdint>

namespace mav
{

class Sha256
{
public:
	Sha256();
	void update(const uint8_t *data, size_t len);
	// Writes the 32-byte digest; the object must be reset before it is used again.
	void finish(uint8_t digest[32]);
	void reset();

private:
	void block(const uint8_t *p);

	uint32_t _state[8];
	uint8_t _buf[64];
	uint64_t _total{0};
	unsigned _fill{0};
};

} // namespace mav
