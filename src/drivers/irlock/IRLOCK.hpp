#pragma once
// IR-LOCK beacon camera on I2C: every 20 ms the frame's beacon blocks (up to five) are read after
// their sync words and the first one is published on irlock_report as tangents of the angles from
// the optical axis.

#include <drivers/drv_hrt.h>
#include <lib/drivers/device/I2C.hpp>
#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>
#include <vidi/Publication.hpp>
#include <vidi/topics/irlock_report.h>

struct irlock_target_s {
	uint16_t signature;
	float pos_x;    // tangent of the angle from the optical axis
	float pos_y;
	float size_x;
	float size_y;
};

struct irlock_s {
	hrt_abstime timestamp;
	uint8_t num_targets;
	irlock_target_s targets[5];
};

namespace irlock
{
constexpr int kBlockBytes = 12;

// One beacon block (six little-endian words: checksum, signature, x, y, width, height) into a
// target; false when the checksum is not the sum of the other five words.
bool decode_block(const uint8_t (&block)[kBlockBytes], irlock_target_s &target);
} // namespace irlock

class IRLOCK : public device::I2C, public I2CSPIDriver<IRLOCK>
{
public:
	static constexpr uint8_t kDefaultAddress = 0x54;
	static constexpr uint8_t kDeviceType = 0x7D;
	static constexpr hrt_abstime kIntervalUs = 20000;

	explicit IRLOCK(const I2CSPIDriverConfig &config);
	~IRLOCK() override = default;

	static void print_usage();

	int init() override;
	void print_status() override;
	void RunImpl();

	uint32_t read_failures() const { return _read_failures; }

protected:
	int probe() override;

private:
	// Reads up to a frame's targets; 0 when synced (even with no target), else a negative errno.
	int read_device(irlock_s &report);
	// Waits for the sync word 0xAA55, also one byte late (0x5500 then 0xAA): 0 when synced.
	int sync_device();
	int read_block(irlock_target_s &target);

	uint32_t _read_failures{0};
	vIDI::Publication<irlock_report_s> _irlock_report_topic{ORB_ID(irlock_report)};
};
