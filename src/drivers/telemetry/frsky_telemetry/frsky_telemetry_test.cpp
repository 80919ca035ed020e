// frsky_telemetry against the simulated FrSky receivers: the scan finds each S.Port wiring and
// D-type, and a reader of the wire formats (frames, stuffing, checksum, items) decodes the values
// of the published topics; the host parser resyncs after cut, overlong and noisy frames.

#include <gtest/gtest.h>

#include "frsky_data.h"

#include <bus_reset_test.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/serial_model.h>
#include <kav_devices/sim_frsky_rx.h>
#include <kav_os/kav_os.h>
#include <lib/drivers/test_support/driver_test_helpers.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>

#include <cmath>
#include <map>
#include <string>
#include <vector>

extern "C" int frsky_telemetry_main(int argc, char *argv[]);

namespace
{

using kav::devices::SimFrskyRx;
constexpr const char *kPort = "/dev/ttyS6";

// S.Port data frames as the receiver reads them: 0x10, then id (2), value (4) and checksum with
// 0x7D escapes; the checksum adds each byte with its carry and is 0xFF minus the sum.
struct SportReading {
	std::map<uint16_t, std::vector<uint32_t>> values;
	int bad_checksums{0};
	int escapes{0};
};

SportReading read_sport(const std::vector<uint8_t> &wire)
{
	SportReading r;

	for (size_t i = 0; i < wire.size(); i++) {
		if (wire[i] != 0x10) {
			continue;
		}

		uint8_t b[7];
		size_t j = i + 1;
		int n = 0;

		for (; n < 7 && j < wire.size(); n++) {
			if (wire[j] == 0x7D && j + 1 < wire.size()) {
				b[n] = uint8_t(wire[j + 1] ^ 0x20);
				j += 2;
				r.escapes++;

			} else {
				b[n] = wire[j++];
			}
		}

		if (n < 7) {
			break;
		}

		unsigned sum = 0x10;

		for (int k = 0; k < 6; k++) {
			sum += b[k];
			sum = (sum + (sum >> 8)) & 0xFF;
		}

		if (0xFF - sum != b[6]) {
			r.bad_checksums++;
			continue;
		}

		r.values[uint16_t(b[0] | b[1] << 8)].push_back(uint32_t(b[2] | b[3] << 8 | b[4] << 16 | uint32_t(b[5]) << 24));
		i = j - 1;
	}

	return r;
}

// D-type hub items: 0x5E, id, value low and high with 0x5D escapes; a frame ends with one more 0x5E.
struct HubReading {
	std::map<uint8_t, std::vector<uint16_t>> values;
	int frames{0};
	int escapes{0};
};

HubReading read_hub(const std::vector<uint8_t> &wire)
{
	HubReading r;
	size_t i = 0;

	auto next = [&](uint8_t *out) {
		if (i < wire.size() && wire[i] == 0x5D && i + 1 < wire.size()) {
			*out = wire[i + 1] == 0x3E ? 0x5E : 0x5D;
			i += 2;
			r.escapes++;
			return true;
		}

		if (i >= wire.size() || wire[i] == 0x5E) {
			return false;
		}

		*out = wire[i++];
		return true;
	};

	while (i < wire.size()) {
		if (wire[i++] != 0x5E) {
			continue;
		}

		if (i >= wire.size() || wire[i] == 0x5E) {
			r.frames++;
			continue;
		}

		uint8_t id, lo, hi;

		if (next(&id) && next(&lo) && next(&hi)) {
			r.values[id].push_back(uint16_t(lo | hi << 8));
		}
	}

	return r;
}

int command(const std::string &line, std::string *out = nullptr)
{
	return driver_test::command(frsky_telemetry_main, "frsky_telemetry", line, out);
}

// What the vehicle shows while the tests listen.
struct Vehicle {
	battery_status_s bat{};
	vehicle_air_data_s air{};
	sensor_gps_s gps{};
	vehicle_local_position_s lpos{};
	vehicle_global_position_s gpos{};
	vehicle_status_s status{};
	vehicle_acceleration_s acc{};

	Vehicle()
	{
		bat.voltage_v = 9.4f;       // x 10 = 0x5E: escaped in D-type
		bat.current_a = 12.65f;     // x 10 = 0x7E: escaped in S.Port
		bat.remaining = 0.57f;
		air.baro_alt_meter = 123.25f;
		gps.latitude_deg = -47.5;
		gps.longitude_deg = 8.25;
		gps.altitude_msl_m = 488.5;
		gps.fix_type = 3;
		gps.satellites_used = 11;
		gps.time_utc_usec = 1798632245000000ull;   // 2026-12-30 12:04:05 UTC
		lpos.vx = 3.f;
		lpos.vy = 4.f;
		lpos.heading = -0.5f;
		gpos.lat = -47.5;
		gpos.lon = 8.25;
		gpos.alt = 488.5f;
		status.nav_state = 12;
		acc.xyz[0] = 0.1234f;
		acc.xyz[1] = -0.5f;
		acc.xyz[2] = -9.81f;
	}
};

class FrskyTelemetry : public ::testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override
	{
		param_test::reset_store();
		vidi_test::reset_bus();
		ASSERT_EQ(kav::chip::serial_register(kPort, kav::chip::SerialKind::Uart), 0);
		kav::chip::serial_set_noise(kPort, 0.0);
	}

	void TearDown() override
	{
		command("stop");
		kav::chip::serial_unbind(kPort);
		kav::chip::serial_set_noise(kPort, 0.0);
	}

	// Publishes the vehicle every 10 ms for a while.
	void fly(uint64_t us)
	{
		for (uint64_t t = 0; t < us; t += 10000) {
			const hrt_abstime now = hrt_absolute_time();
			_v.bat.timestamp = _v.air.timestamp = _v.gps.timestamp = _v.lpos.timestamp = now;
			_v.gpos.timestamp = _v.status.timestamp = _v.acc.timestamp = now;
			_bat.publish(_v.bat);
			_air.publish(_v.air);
			_gps.publish(_v.gps);
			_lpos.publish(_v.lpos);
			_gpos.publish(_v.gpos);
			_status.publish(_v.status);
			_acc.publish(_v.acc);
			kav_usleep(10000);
		}
	}

	Vehicle _v;
	vIDI::Publication<battery_status_s> _bat{ORB_ID(battery_status)};
	vIDI::Publication<vehicle_air_data_s> _air{ORB_ID(vehicle_air_data)};
	vIDI::Publication<sensor_gps_s> _gps{ORB_ID(vehicle_gps_position)};
	vIDI::Publication<vehicle_local_position_s> _lpos{ORB_ID(vehicle_local_position)};
	vIDI::Publication<vehicle_global_position_s> _gpos{ORB_ID(vehicle_global_position)};
	vIDI::Publication<vehicle_status_s> _status{ORB_ID(vehicle_status)};
	vIDI::Publication<vehicle_acceleration_s> _acc{ORB_ID(vehicle_acceleration)};
};

TEST_F(FrskyTelemetry, ScanFindsEachWiring)
{
	const struct {
		SimFrskyRx::Variant variant;
		const char *status;
		uint32_t baud;
		bool single_wire, inverted;
		uint64_t found_after_us;   // about, from the start of the scan (1 s a silent phase)
	} cases[] = {
		{SimFrskyRx::Variant::Dtype, "running: DTYPE", 9600, false, false, 0},
		// on the same two wires at 9600 baud its polls arrive as framing errors: no D-type, next phase
		{SimFrskyRx::Variant::Sport, "running: SPORT", 57600, false, false, 200000},
		{SimFrskyRx::Variant::SportSingleWire, "running: SPORT (single wire)", 57600, true, false, 2100000},
		{SimFrskyRx::Variant::SportSingleWireInverted, "running: SPORT (single wire, inverted)", 57600, true, true, 3200000},
	};

	for (const auto &c : cases) {
		SimFrskyRx rx(kPort, c.variant);
		ASSERT_EQ(rx.start(), 0);
		const hrt_abstime start = hrt_absolute_time();
		ASSERT_EQ(command("start -d " + std::string(kPort)), 0);
		std::string out;
		hrt_abstime found = 0;

		for (int i = 0; i < 100 && found == 0; i++) {
			fly(100000);
			driver_test::LogLines lines;
			command("status", &out);
			out += lines.text();

			if (!driver_test::contains(out, "SCANNING")) {
				found = hrt_absolute_time() - start;
			}
		}

		EXPECT_TRUE(driver_test::contains(out, c.status)) << out;
		EXPECT_TRUE(driver_test::contains(out, "port: /dev/ttyS6")) << out;
		EXPECT_NEAR(double(found), double(c.found_after_us), 400000.0) << c.status;
		kav::chip::SerialLine line{};
		ASSERT_TRUE(kav::chip::serial_line(kPort, &line));
		EXPECT_EQ(line.baudrate, c.baud) << c.status;
		EXPECT_EQ(line.single_wire, c.single_wire) << c.status;
		EXPECT_EQ(line.inverted_rx && line.inverted_tx, c.inverted) << c.status;

		fly(2000000);
		const std::vector<uint8_t> wire = rx.received();

		if (c.variant == SimFrskyRx::Variant::Dtype) {
			EXPECT_GE(read_hub(wire).frames, 10) << c.status;

		} else {
			const SportReading r = read_sport(wire);
			EXPECT_EQ(r.bad_checksums, 0) << c.status;
			EXPECT_GE(r.values.size(), 8u) << c.status;
		}

		rx.stop();
		command("stop");
	}
}

TEST_F(FrskyTelemetry, SportValues)
{
	SimFrskyRx rx(kPort, SimFrskyRx::Variant::Sport);
	ASSERT_EQ(rx.start(), 0);
	ASSERT_EQ(command("start -d /dev/ttyS6 -m sport"), 0);
	fly(8000000);
	const SportReading r = read_sport(rx.received());
	EXPECT_EQ(r.bad_checksums, 0);
	EXPECT_GT(r.escapes, 0);   // the current, 126

	auto first = [&](uint16_t id) { return r.values.count(id) ? r.values.at(id).front() : 0xDEADBEEFu; };
	EXPECT_EQ(first(0x0210), 939u);                 // 9.4 V (9.3999996 as a float) x 100, truncated
	EXPECT_EQ(first(0x0200), 126u);                 // 12.65 A x 10
	EXPECT_EQ(first(0x0600), 56u);                  // 0.57 x 100, truncated
	EXPECT_EQ(first(0x0100), 12325u);               // 123.25 m x 100
	EXPECT_EQ(first(0x5000), 12u + 128u);           // nav_state + 128
	EXPECT_EQ(first(0x5001), 3u + 110u);            // fix + 10 x satellites
	EXPECT_EQ(first(0x0002), 0xFFFFFFFFu);          // nav_state 12 has no flight mode
	EXPECT_EQ(first(0x0005), 113u);
	EXPECT_EQ(first(0x5002), 50u);                  // 5 m/s in 0.1 m/s

	// the GPS rotation: longitude (bit 31), latitude (south: bit 30), course, altitude, speed, time/date
	ASSERT_GE(r.values.count(0x0800), 1u);
	const std::vector<uint32_t> &pos = r.values.at(0x0800);
	ASSERT_GE(pos.size(), 2u);
	EXPECT_EQ(pos[0], (1u << 31) | uint32_t(8.25e7 * 0.06));
	EXPECT_EQ(pos[1], (1u << 30) | uint32_t(47.5e7 * 0.06));
	EXPECT_EQ(first(0x0840), uint32_t(36000 + int(-0.5 * 18000.0 / M_PI)));
	EXPECT_EQ(first(0x0820), 48850u);
	EXPECT_EQ(first(0x0830), 5u * 1944u);
	ASSERT_GE(r.values.count(0x0850), 1u);
	const std::vector<uint32_t> &time = r.values.at(0x0850);
	ASSERT_GE(time.size(), 2u);
	EXPECT_EQ(time[0], 12u << 24 | 4u << 16 | 5u << 8);
	EXPECT_EQ(time[1], 26u << 24 | 12u << 16 | 30u << 8 | 0xFFu);

	// the vertical speed of a climb at 1 m/s through the filter: about 100 cm/s once settled
	const std::vector<uint32_t> &vspd = r.values.at(0x0110);
	ASSERT_GE(vspd.size(), 3u);

	for (int i = 0; i < 300; i++) {
		_v.air.baro_alt_meter += 0.01f;
		fly(10000);
	}

	const SportReading climb = read_sport(rx.received());
	EXPECT_NEAR(double(int32_t(climb.values.at(0x0110).back())), 100.0, 25.0);

	// values below what unsigned fields hold are sent as 0; a low altitude as a negative number
	_v.bat.current_a = -2.f;
	_v.gps.altitude_msl_m = -10.0;
	_v.air.baro_alt_meter = -5.f;
	const size_t before = rx.received().size();
	fly(4000000);
	const std::vector<uint8_t> all = rx.received();
	const SportReading later = read_sport(std::vector<uint8_t>(all.begin() + long(before), all.end()));
	EXPECT_EQ(later.values.at(0x0200).back(), 0u);
	EXPECT_EQ(later.values.at(0x0820).back(), 0u);
	EXPECT_EQ(int32_t(later.values.at(0x0100).back()), -500);
}

TEST_F(FrskyTelemetry, SportResyncsOnANoisyLine)
{
	// a bit flipped in one received byte in ten: polls whose start or id it hits go unanswered, the
	// next good ones are answered
	SimFrskyRx rx(kPort, SimFrskyRx::Variant::SportSingleWire);
	ASSERT_EQ(rx.start(), 0);
	kav::chip::serial_set_noise(kPort, 0.1);
	ASSERT_EQ(command("start -d /dev/ttyS6 -m sport_single"), 0);
	fly(4000000);
	const SportReading r = read_sport(rx.received());
	EXPECT_EQ(r.bad_checksums, 0);
	EXPECT_GE(r.values.count(0x0210), 1u);
	EXPECT_GE(r.values.count(0x0850), 1u);

	size_t frames = 0;

	for (const auto &v : r.values) { frames += v.second.size(); }

	// 86 answers in these 4 s on a quiet line; most of them here too
	EXPECT_GT(frames, 50u);
}

TEST_F(FrskyTelemetry, DtypeValues)
{
	SimFrskyRx rx(kPort, SimFrskyRx::Variant::Dtype);
	ASSERT_EQ(rx.start(), 0);
	ASSERT_EQ(command("start -d /dev/ttyS6 -m dtype"), 0);
	fly(5500000);
	const HubReading r = read_hub(rx.received());
	EXPECT_GT(r.escapes, 0);   // the voltage, 94
	// frame 1 every 200 ms, frame 2 every second and frame 3 every 5 s, from the first iteration
	EXPECT_NEAR(double(r.frames), 5.5 / 0.2 + 5.5 + 2, 3.0);

	auto first = [&](uint8_t id) { return r.values.count(id) ? r.values.at(id).front() : uint16_t(0xBEEF); };
	EXPECT_EQ(first(0x24), 123);
	EXPECT_EQ(int16_t(first(0x25)), -500);
	EXPECT_EQ(int16_t(first(0x26)), -9810);
	EXPECT_EQ(first(0x10), 123);
	EXPECT_EQ(first(0x21), 25);
	EXPECT_EQ(first(0x39), 94);
	EXPECT_EQ(first(0x28), 126);           // 12.65 A (12.6499996) x 10 rounded
	EXPECT_EQ(first(0x02), 0xFFFF);        // nav_state 12
	EXPECT_EQ(first(0x05), 113);
	const double course = 360.0 - 0.5 * 180.0 / M_PI;
	EXPECT_EQ(first(0x14), uint16_t(course));
	EXPECT_EQ(first(0x1C), uint16_t((course - std::trunc(course)) * 1000.0));
	EXPECT_EQ(first(0x13), 4730);          // 47.5 degrees south as ddmm.mmmm
	EXPECT_EQ(first(0x1B), 0);
	EXPECT_EQ(first(0x23), 'S');
	EXPECT_EQ(first(0x12), 815);
	EXPECT_EQ(first(0x22), 'E');
	EXPECT_EQ(first(0x11), 2);             // 5 m/s x 25 / 46 = 2.717
	EXPECT_EQ(first(0x19), 71);
	EXPECT_EQ(first(0x01), 488);
	EXPECT_EQ(first(0x09), 50);
	EXPECT_EQ(first(0x04), 57);
	EXPECT_EQ(first(0x15), 30);
	EXPECT_EQ(first(0x16), 126);
	EXPECT_EQ(first(0x17), 12 | 4 << 8);
	ASSERT_EQ(r.values.count(0x18), 1u);
	EXPECT_EQ(r.values.at(0x18).front(), 5);   // seconds, in frame 2 and frame 3
}

TEST_F(FrskyTelemetry, BadOptionsStartNothing)
{
	const char *lines[] = {"start -m sbus", "start -t 61", "start -x", "start -t abc"};

	for (const char *line : lines) {
		std::string out;
		driver_test::LogLines log;
		EXPECT_NE(command(line, &out), 0) << line;
		command("status", &out);
		out += log.text();
		EXPECT_TRUE(driver_test::contains(out, "not running")) << line << "\n" << out;
	}

	// a port that does not open ends the task: the start says so and does not wait for ever
	EXPECT_NE(command("start -d /dev/ttyS99"), 0);
	std::string out;
	EXPECT_EQ(command("", &out), -1);
}

TEST(FrskyHostParser, ResyncsAfterBadFrames)
{
	const std::vector<uint8_t> good = {0x7E, 0xFE, 1, 2, 3, 0, 0, 0, 0, 0, 0x7E};
	const struct {
		const char *what;
		std::vector<uint8_t> before;
		uint32_t bad;
	} cases[] = {
		{"nothing", {}, 0},
		{"noise", {0x13, 0x00, 0xFF, 0x5E}, 0},
		{"repeated starts", {0x7E, 0x7E, 0x7E}, 0},
		{"cut frame", {0x7E, 0xFE, 9, 9, 9}, 1},
		{"overlong frame", {0x7E, 0xFD, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, 1},
	};

	for (const auto &c : cases) {
		FrskyHostParser parser;
		std::vector<uint8_t> bytes = c.before;
		bytes.insert(bytes.end(), good.begin(), good.end());
		bytes.insert(bytes.end(), good.begin(), good.end());
		adc_linkquality v{};
		EXPECT_TRUE(parser.parse(bytes.data(), int(bytes.size()), &v)) << c.what;
		EXPECT_EQ(v.ad1, 1) << c.what;
		EXPECT_EQ(v.ad2, 2) << c.what;
		EXPECT_EQ(v.linkq, 3) << c.what;
		EXPECT_GE(parser.bad_frames(), c.bad) << c.what;
	}
}

} // namespace
