/*
 * Polls the camera at a fixed interval and turns its byte stream into target positions. RunImpl()
 * calls read_device(), which finds the start of a frame with sync_device() and then takes blocks
 * through read_block() and decode_block() until one is missing or bad. The reads carry no register
 * address, so the position in the stream depends on the bytes already taken, and the order and
 * length of the transfers matter.
 */
#include "IRLOCK.hpp"

#include <kav_platform_common/log.h>

#include <errno.h>
#include <inttypes.h>

namespace
{
constexpr uint16_t kSync = 0xAA55;
constexpr uint16_t kSyncLate = 0x5500;   // the frame's first byte came one read late
constexpr uint8_t kSyncLateSecond = 0xAA;
constexpr int kMaxTargets = 5;
constexpr float kCentreX = 160.f;
constexpr float kCentreY = 100.f;
// tangent per pixel of the camera's two axes
constexpr float kTanPerPixelX = 0.0036084391f;
constexpr float kTanPerPixelY = 0.003152988f;

uint16_t word_at(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
} // namespace

namespace irlock
{

// Leaves target untouched when it returns false. A block of zeros passes, as 0 equals the sum of
// zeros.
bool decode_block(const uint8_t (&block)[kBlockBytes], irlock_target_s &target)
{
	const uint16_t checksum = word_at(&block[0]);
	const uint16_t signature = word_at(&block[2]);
	const uint16_t x = word_at(&block[4]);
	const uint16_t y = word_at(&block[6]);
	const uint16_t width = word_at(&block[8]);
	const uint16_t height = word_at(&block[10]);

	// the sum as a whole number: a sum beyond 16 bits never matches
	if (uint32_t(checksum) != uint32_t(signature) + x + y + width + height) {
		return false;
	}

	target.signature = signature;
	// Positions count from the picture centre: x = 200 gives 40 * 0.0036084391 = 0.1443 and y = 80
	// gives -20 * 0.003152988 = -0.0631. Sizes are only scaled.
	target.pos_x = (float(x) - kCentreX) * kTanPerPixelX;
	target.pos_y = (float(y) - kCentreY) * kTanPerPixelY;
	target.size_x = float(width) * kTanPerPixelX;
	target.size_y = float(height) * kTanPerPixelY;
	return true;
}

} // namespace irlock

IRLOCK::IRLOCK(const I2CSPIDriverConfig &config) :
	I2C(config),
	I2CSPIDriver(config)
{
	set_device_type(kDeviceType);
}

int IRLOCK::init()
{
	const int ret = I2C::init();

	if (ret != 0) {
		return ret;
	}

	ScheduleOnInterval(kIntervalUs);
	return 0;
}

// One byte of any value is enough; the camera's identity is not checked.
int IRLOCK::probe()
{
	uint8_t byte = 0;
	return transfer(nullptr, 0, &byte, 1);
}

void IRLOCK::RunImpl()
{
	irlock_s report{};

	if (read_device(report) != 0 || report.num_targets == 0) {
		return;
	}

	const irlock_target_s &first = report.targets[0];
	irlock_report_s out{};
	out.timestamp = report.timestamp;
	out.signature = first.signature;
	out.pos_x = first.pos_x;
	out.pos_y = first.pos_y;
	out.size_x = first.size_x;
	out.size_y = first.size_y;
	_irlock_report_topic.publish(out);
}

int IRLOCK::sync_device()
{
	uint8_t word[2] {};

	if (transfer(nullptr, 0, word, 2) != 0) {
		return -EIO;
	}

	const uint16_t value = word_at(word);

	if (value == kSync) {
		return 0;
	}

	// The bytes 00 55 AA read as 0x5500 with AA still to come. Taking that one byte puts the next
	// transfer at the start of what follows the sync word.
	if (value == kSyncLate) {
		uint8_t next = 0;

		if (transfer(nullptr, 0, &next, 1) == 0 && next == kSyncLateSecond) {
			return 0;
		}
	}

	return -EAGAIN;
}

int IRLOCK::read_block(irlock_target_s &target)
{
	uint8_t block[irlock::kBlockBytes] {};

	if (transfer(nullptr, 0, block, sizeof(block)) != 0) {
		return -EIO;
	}

	if (!irlock::decode_block(block, target)) {
		// Counts checksum mismatches only; a failed transfer returns above without being counted.
		_read_failures++;
		return -EPROTO;
	}

	return 0;
}

int IRLOCK::read_device(irlock_s &report)
{
	const int ret = sync_device();

	if (ret != 0) {
		return ret;
	}

	report.timestamp = hrt_absolute_time();
	report.num_targets = 0;

	// The frame's own sync word is consumed above, and each block has another in front of it. A
	// block that fails ends the loop uncounted, while the targets before it are kept.
	while (report.num_targets < kMaxTargets) {
		if (sync_device() != 0 || read_block(report.targets[report.num_targets]) != 0) {
			break;
		}

		report.num_targets++;
	}

	return 0;
}

void IRLOCK::print_status()
{
	I2CSPIDriverBase::print_status();
	KAV_INFO_RAW("read errors: %lu\n", (unsigned long)_read_failures);
}
