#pragma once
// Simulated rangefinders on a serial port, measuring the world's distance to the ground along the
// body's down axis. A LightWare part answers each "d" with the reading (an ASCII line "12.34\r\n",
// or on the SF30 two bytes: bit 7 set and the high seven bits of the centimetres, then the low
// seven); a TFmini streams 9-byte frames and a uLanding radar 6-byte frames at 100 Hz. Each is heard
// only at its baud rate.

#include <kav_devices/range_measurement.h>
#include <kav_devices/scheduled_peer.h>

#include <vector>

namespace kav::devices
{

class SimSerialRangefinder : public ScheduledPeer
{
public:
	enum class Kind { LightwareAscii, LightwareBinary, Tfmini, Ulanding };

	struct Part {
		const char *name;
		Kind kind;
		uint32_t baudrate;
		RangeModel range;
	};

	// The parts by name (sf02, sf11, sf30, lw20, tfmini, ulanding); nullptr for another name.
	static const Part *find(const char *name);

	SimSerialRangefinder(const char *path, const Part &part);

	void on_tx(const uint8_t *data, size_t len) override;

	// Test hooks (big lock held).
	void set_distance(double m) { _range.set_distance(m); }
	// The next frame or answer carries a wrong checksum (ASCII: a line with one decimal).
	void corrupt_next() { _corrupt = true; }
	uint32_t requests() const { return _requests; }

	// One reading's bytes (big lock held); exposed for the tests of the frame formats.
	std::vector<uint8_t> reading_locked();

private:
	void on_time_locked() override;
	bool heard_locked() const;

	Part _part;
	RangeMeasurement _range;
	bool _corrupt{false};
	uint32_t _requests{0};
};

} // namespace kav::devices
