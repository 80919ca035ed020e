/*
 * Projects the world's beacons onto a 320 by 200 pixel image and hands the result out as a stream
 * of 16-bit words. read() drives it all: when a frame is due it has take_frame() refill _stream,
 * from _fixed if that is set or else through beacon_block(), and then copies bytes out from _pos
 * onwards.
 */
#include <kav_devices/sim_irlock.h>

#include <kav_host/lockstep.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kav::devices
{

namespace
{
constexpr double kTanPerPixelX = 0.0036084391;
constexpr double kTanPerPixelY = 0.003152988;
constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr double kBeaconSizeM = 0.1;   // the lit part of a beacon
// a master that pauses this long between reads has ended its frame
constexpr uint64_t kPauseUs = 1000;

// Low byte first; bits above 16 are dropped, so the 32-bit sum of a block goes out modulo 65536.
void put_word(std::vector<uint8_t> &out, uint32_t w)
{
	out.push_back(uint8_t(w));
	out.push_back(uint8_t(w >> 8));
}
} // namespace

bool SimIrlock::beacon_block(const kav::world::Truth &t, const kav::world::WorldBeacon &beacon, Block &out)
{
	const Eigen::Vector3d body = t.attitude.conjugate() * (beacon.position_ned - t.position_ned);
	// camera axes: x to the body's right, y to its rear, z down
	const Eigen::Vector3d cam(body.y(), -body.x(), body.z());

	// Beacons behind or level with the camera have no image, and the divisions by z below need it
	// positive.
	if (cam.z() <= 1e-3) {
		return false;
	}

	// A beacon 1 m to the right and 10 m below gives 160 + 0.1 / 0.0036084391 = 187.7, so column
	// 188.
	const double px = std::round(kWidth / 2 + cam.x() / cam.z() / kTanPerPixelX);
	const double py = std::round(kHeight / 2 + cam.y() / cam.z() / kTanPerPixelY);

	if (px < 0 || px >= kWidth || py < 0 || py >= kHeight) {
		return false;
	}

	const double range = cam.norm();
	out.signature = beacon.signature;
	out.x = uint16_t(px);
	out.y = uint16_t(py);
	out.width = uint16_t(std::clamp(std::round(kBeaconSizeM / range / kTanPerPixelX), 1.0, double(kWidth)));
	out.height = uint16_t(std::clamp(std::round(kBeaconSizeM / range / kTanPerPixelY), 1.0, double(kHeight)));
	return true;
}

void SimIrlock::take_frame(uint64_t now)
{
	std::vector<Block> blocks;

	if (_fixed) {
		blocks = *_fixed;

	} else {
		const kav::world::World &world = kav::world::World::instance();
		const std::vector<kav::world::WorldBeacon> beacons = world.beacons();

		if (!beacons.empty()) {
			const kav::world::Truth t = world.truth(now);

			for (const kav::world::WorldBeacon &b : beacons) {
				Block block{};

				if (beacon_block(t, b, block)) {
					blocks.push_back(block);
				}
			}
		}
	}

	_stream.clear();
	_pos = 0;

	if (!blocks.empty()) {
		if (_fault == Fault::OneByteLate) {
			_stream.push_back(0x00);
		}

		// One extra sync word opens the frame, so two in a row mark its start and a single one the
		// next block.
		put_word(_stream, 0xAA55);

		for (const Block &b : blocks) {
			const uint32_t sum = uint32_t(b.signature) + b.x + b.y + b.width + b.height;
			put_word(_stream, 0xAA55);
			put_word(_stream, sum + (_fault == Fault::BadChecksum ? 1 : 0));
			put_word(_stream, b.signature);
			put_word(_stream, b.x);
			put_word(_stream, b.y);
			put_word(_stream, b.width);
			put_word(_stream, b.height);
		}
	}

	_frames++;
	_next_frame_us = (now / kFrameUs + 1) * kFrameUs;
}

bool SimIrlock::read(uint8_t *data, size_t len)
{
	const uint64_t now = kav::host::now();

	// A frame still being read is not replaced until it is used up or the reader has paused.
	if (now >= _next_frame_us && (_pos >= _stream.size() || now - _last_read_us >= kPauseUs)) {
		take_frame(now);
	}

	_last_read_us = now;
	const size_t n = std::min(len, _stream.size() - _pos);
	std::memcpy(data, _stream.data() + _pos, n);
	std::memset(data + n, 0, len - n);
	_pos += n;
	return true;
}

} // namespace kav::devices
