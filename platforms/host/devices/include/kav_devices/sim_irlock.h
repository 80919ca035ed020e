#pragma once
// A simulated IR-LOCK beacon camera on I2C (address 0x54), looking down with its x axis along the
// body's right and its y axis to the rear. Every 20 ms it takes a frame of the world's lit beacons
// in view (320 x 200 pixels, 0.0036084391 and 0.003152988 tangent per pixel from the centre 160, 100)
// and streams it to the master's reads: the sync word 0xAA55 (bytes 0x55, 0xAA), then per beacon
// the sync word and a block of six little-endian words (checksum = sum of the others, signature, x,
// y, width, height); zeros after the frame and while nothing is in view. A new frame replaces the
// old one at the first read after its time once the old one is read out or the master paused.

#include <kav_chip/i2c_model.h>
#include <world/world.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kav::devices
{

class SimIrlock : public kav::chip::I2cDevice
{
public:
	static constexpr uint8_t kAddress = 0x54;
	static constexpr uint64_t kFrameUs = 20000;

	struct Block {
		uint16_t signature;
		uint16_t x;
		uint16_t y;
		uint16_t width;
		uint16_t height;
	};

	enum class Fault {
		None,
		BadChecksum,   // every block's checksum one off
		OneByteLate,   // a 0x00 before each frame: the master reads 0x5500 first
	};

	bool write(const uint8_t *, size_t) override { return true; }
	bool read(uint8_t *data, size_t len) override;

	// The block of a beacon seen from the vehicle's truth; false when it is not in view.
	static bool beacon_block(const kav::world::Truth &t, const kav::world::WorldBeacon &beacon, Block &out);

	// Test hooks (big lock held): the blocks of every frame from now on instead of the world's beacons
	// (nullopt: the world's again); a fault of the frames from the next one on.
	void set_blocks(std::optional<std::vector<Block>> blocks) { _fixed = std::move(blocks); }
	void set_fault(Fault fault) { _fault = fault; }
	uint32_t frames() const { return _frames; }

private:
	void take_frame(uint64_t now);

	std::optional<std::vector<Block>> _fixed;
	Fault _fault{Fault::None};
	std::vector<uint8_t> _stream;
	size_t _pos{0};
	uint64_t _next_frame_us{0};
	uint64_t _last_read_us{0};
	uint32_t _frames{0};
};

} // namespace kav::devices
