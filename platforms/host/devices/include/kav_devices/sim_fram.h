#pragma once
// A simulated SPI FRAM (Cypress FM25V02A, 32 KiB) whose contents live in a host file of fixed size.

#include <kav_chip/spi_model.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kav::devices
{

class SimFram : public kav::chip::SpiDevice
{
public:
	static constexpr size_t kSize = 32768;

	// Backed by the file (created zero-filled when missing, never truncated); empty path: memory only.
	explicit SimFram(const std::string &backing_file = "");
	~SimFram() override;

	void select(bool active) override;
	void transfer(const kav::chip::SpiSettings &settings, const uint8_t *tx, uint8_t *rx, size_t len) override;

	// Fastest clock the chip follows; faster transfers read as zeros.
	uint32_t max_frequency{40000000};

	const std::vector<uint8_t> &contents() const { return _mem; }
	// Fills the whole array (e.g. 0xff for an erased part) and writes it back.
	void fill(uint8_t value);

private:
	void persist(size_t offset, size_t len);

	std::vector<uint8_t> _mem;
	int _fd{-1};
	bool _first{false};
	uint8_t _cmd{0};
	size_t _pos{0};          // bytes of the current command seen
	uint32_t _address{0};
	bool _write_enabled{false};
	size_t _dirty_from{0}, _dirty_to{0};
};

} // namespace kav::devices
