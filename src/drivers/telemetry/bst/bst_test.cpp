// bst against the simulated BST device: the probe's request and its refusals, and the frames read back
// by a reader of the frame tables (big-endian fields, CRC-8 0xD5 by the device model's own code) to
// the published topics' values.

#include <gtest/gtest.h>

#include "bst.h"

#include <driver_test_helpers.h>
#include <kav_chip/i2c_model.h>
#include <kav_devices/crc8_d5.h>
#include <kav_devices/sim_bst.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>

#include <Eigen/Geometry>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

extern "C" int bst_main(int argc, char *argv[]);

using driver_test::contains;
using kav::devices::SimBst;

namespace
{

// A frame as the tables give it: length (bytes after it), type, payload, CRC over type and payload.
struct Frame {
	uint8_t type{0};
	std::vector<uint8_t> payload;

	// Reads size big-endian bytes from offset at; at() throws if they run past the payload.
	int64_t field(size_t at, size_t size, bool is_signed) const
	{
		uint64_t v = 0;

		for (size_t i = 0; i < size; i++) { v = v << 8 | payload.at(at + i); }

		// With the top bit set, two's complement takes off 2 to the power of the width: 0xEC78 is
		// 60536, less 65536 gives -5000.
		if (is_signed && (v >> (8 * size - 1)) != 0) { return int64_t(v) - (int64_t(1) << (8 * size)); }

		return int64_t(v);
	}
};

Frame read_frame(const std::vector<uint8_t> &bytes)
{
	Frame f;
	EXPECT_GE(bytes.size(), 3u);

	// EXPECT does not stop the test, so a short frame has to return here before its bytes are
	// indexed; its type stays 0, which no caller looks for.
	if (bytes.size() < 3) { return f; }

	EXPECT_EQ(size_t(bytes[0]), bytes.size() - 1);
	// Summed by the device model's code and not by frame_crc(), so that an error in the driver's
	// CRC cannot cancel itself out.
	EXPECT_EQ(bytes.back(), kav::devices::crc8_d5(&bytes[1], bytes.size() - 2));
	f.type = bytes[1];
	f.payload.assign(bytes.begin() + 2, bytes.end() - 1);
	return f;
}

struct Attitude {
	int64_t pitch, roll, yaw;
};

struct Battery {
	int64_t voltage, current, capacity;
};

struct Gps {
	int64_t lat, lon, gs, heading, alt, sats;
};

// Runs f while holding the host's big lock, for access to the chip model's frame list, which a
// running driver adds to.
template <typename F>
void locked(F &&f)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	f();
}

class BstTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void TearDown() override
	{
		// The driver is stopped before its chip is detached and freed. A test may also call
		// TearDown() itself between cases, so a second call with no chip left has to work.
		command("stop");

		if (_chip) {
			kav::chip::i2c_detach(_chip.get());
			_chip.reset();
		}

		driver_test::release_topics({ORB_ID(vehicle_attitude), ORB_ID(battery_status), ORB_ID(vehicle_gps_position)});
		param_test::reset_store();
	}

	int command(const std::string &line, std::string *out = nullptr)
	{
		return driver_test::command(bst_main, "bst", line, out);
	}

	// Returns the command's output followed by the log lines, since the probe's refusals are
	// reported through the log.
	std::string run(const std::string &line, int *ret)
	{
		std::string out;
		driver_test::LogLines lines;
		*ret = command(line, &out);
		return out + lines.text();
	}

	// Has to come before the start command, whose probe already talks to the chip. The bus gets a
	// plain pointer while _chip keeps ownership, so an earlier chip must be detached before this
	// is called again.
	void place(SimBst::Reply reply = SimBst::Reply::Good)
	{
		_chip = std::make_unique<SimBst>();
		_chip->set_reply(reply);
		ASSERT_EQ(kav::chip::i2c_attach(1, SimBst::kAddress, _chip.get()), 0);
	}

	void start()
	{
		place();
		ASSERT_EQ(command("-X -b 1 start"), 0);
		// Longer than one 100 ms cycle, so the first pass is over; clearing then leaves only
		// frames caused by the test's own samples.
		kav_usleep(150000);
		locked([&] { _chip->clear_frames(); });
	}

	// The frames written since the last call.
	std::vector<Frame> frames()
	{
		std::vector<std::vector<uint8_t>> raw;
		// Copied and cleared under one lock, so that no frame written in between is lost.
		locked([&] { raw = _chip->frames(); _chip->clear_frames(); });
		std::vector<Frame> out;

		for (const std::vector<uint8_t> &r : raw) { out.push_back(read_frame(r)); }

		return out;
	}

	// The one frame of a type among the frames since the last call.
	Frame only(uint8_t type, size_t payload_size)
	{
		Frame found;
		int count = 0;

		for (const Frame &f : frames()) {
			if (f.type == type) {
				found = f;
				count++;
			}
		}

		// A wrong count does not end the test: with no match an empty frame is returned, so
		// callers check the payload size before they read fields.
		EXPECT_EQ(count, 1) << int(type);
		EXPECT_EQ(found.payload.size(), payload_size) << int(type);
		return found;
	}

	Attitude attitude_after(double roll, double pitch, double yaw)
	{
		// Yaw, then pitch, then roll about the body axes, the order in which the driver's Euler
		// angles take the quaternion apart again.
		const Eigen::Quaterniond q = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ())
					     * Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY())
					     * Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX());
		vehicle_attitude_s att{};
		att.timestamp = hrt_absolute_time();
		att.q[0] = float(q.w());
		att.q[1] = float(q.x());
		att.q[2] = float(q.y());
		att.q[3] = float(q.z());
		_att_pub.publish(att);
		// The wait spans at least one 100 ms cycle. A sample is taken by update() once, so a
		// second cycle within the wait adds no frame and only() can ask for exactly one.
		kav_usleep(150000);
		const Frame f = only(0x1E, 6);
		// The offsets follow the wire order, pitch, roll, yaw, which is also the member order of
		// Attitude but not the order of this method's arguments.
		return f.payload.size() == 6 ? Attitude{f.field(0, 2, true), f.field(2, 2, true), f.field(4, 2, true)}
		: Attitude{};
	}

	Battery battery_after(float voltage_v, float current_a, float discharged_mah)
	{
		battery_status_s b{};
		b.timestamp = hrt_absolute_time();
		b.voltage_v = voltage_v;
		b.current_a = current_a;
		b.discharged_mah = discharged_mah;
		_battery_pub.publish(b);
		kav_usleep(150000);
		const Frame f = only(0x08, 7);
		return f.payload.size() == 7 ? Battery{f.field(0, 2, false), f.field(2, 2, false), f.field(4, 3, false)}
		: Battery{};
	}

	void publish_gps(const sensor_gps_s &gps)
	{
		// Works on a copy, so the caller's sample can be reused for several cases and still get a
		// fresh timestamp each time.
		sensor_gps_s g = gps;
		g.timestamp = hrt_absolute_time();
		_gps_pub.publish(g);
		kav_usleep(150000);
	}

	std::unique_ptr<SimBst> _chip;
	vIDI::Publication<vehicle_attitude_s> _att_pub{ORB_ID(vehicle_attitude)};
	vIDI::Publication<battery_status_s> _battery_pub{ORB_ID(battery_status)};
	vIDI::Publication<sensor_gps_s> _gps_pub{ORB_ID(vehicle_gps_position)};
};

TEST_F(BstTest, TheProbeAsksForTheDeviceInfoAt100kHz)
{
	place();
	kav::chip::i2c_log_clear();
	ASSERT_EQ(command("-X -b 1 start"), 0);
	const std::vector<kav::chip::I2cLogEntry> log = kav::chip::i2c_log();
	ASSERT_FALSE(log.empty());
	// The probe is the first transfer after the log was cleared, so the front entry is the one to
	// check.
	const kav::chip::I2cLogEntry &probe = log.front();
	EXPECT_EQ(probe.addr, 0x76);
	EXPECT_EQ(probe.frequency, 100000u);
	const uint8_t type_and_cmd[2] {0x0A, 0x04};
	// Length 3 counts the type, the command and the CRC that follow it.
	EXPECT_EQ(probe.written, (std::vector<uint8_t> {3, 0x0A, 0x04, kav::devices::crc8_d5(type_and_cmd, 2)}));
	EXPECT_EQ(probe.read.size(), 42u);
	// over the type and command only
	EXPECT_EQ(kav::bst::frame_crc(type_and_cmd, 2), kav::devices::crc8_d5(type_and_cmd, 2));
	// The usual check string for CRCs ties both implementations to a known result; comparing them
	// only with each other would miss an error they share.
	const uint8_t *check = reinterpret_cast<const uint8_t *>("123456789");
	EXPECT_EQ(kav::devices::crc8_d5(check, 9), 0xBC);
	EXPECT_EQ(kav::bst::frame_crc(check, 9), 0xBC);

	int ret = 0;
	const std::string text = run("status", &ret);
	EXPECT_EQ(ret, 0);
	EXPECT_TRUE(contains(text, "Running on I2C Bus 1, Address 0x76")) << text;
}

TEST_F(BstTest, RefusedRepliesStartNothing)
{
	char bad_crc[64];
	{
		// A separate, unattached model gives the good reply, from which the expected message is
		// built: the BadCrc case should deliver the last byte xor 0x5A, while the driver computes
		// the unchanged one.
		SimBst model;
		const uint8_t type_and_cmd[2] {0x0A, 0x04};
		const uint8_t request[4] {3, 0x0A, 0x04, kav::devices::crc8_d5(type_and_cmd, 2)};
		uint8_t reply[SimBst::kReplySize];
		model.write(request, sizeof(request));
		model.read(reply, sizeof(reply));
		snprintf(bad_crc, sizeof(bad_crc), "CRC error: got %02x, should be %02x", unsigned(reply[41] ^ 0x5A),
			 unsigned(reply[41]));
	}
	const struct {
		SimBst::Reply reply;
		const char *address;
		const char *text;
	} cases[] = {
		{SimBst::Reply::WrongType, "", "no devices found"},
		{SimBst::Reply::LengthTooLong, "", "invalid reply length: 42"},
		{SimBst::Reply::LengthZero, "", "invalid reply length: 0"},
		{SimBst::Reply::BadCrc, "", bad_crc},
		{SimBst::Reply::Good, "-a 0x77 ", "no devices found"},   // nothing at that address
	};

	// Each case gets a new chip and ends with TearDown(), so nothing carries over. The failing
	// status command shows that the refused start left no instance behind.
	for (const auto &c : cases) {
		place(c.reply);
		int ret = 0;
		const std::string text = run(std::string("-X -b 1 ") + c.address + "start", &ret);
		EXPECT_NE(ret, 0) << c.text;
		EXPECT_TRUE(contains(text, c.text)) << text;
		EXPECT_NE(command("status"), 0) << c.text;
		TearDown();
	}

	int ret = 0;
	// Without a verb the command prints its usage and returns -1; an unknown verb has to fail as
	// well.
	EXPECT_NE(command(""), 0);
	EXPECT_NE(command("bogus"), 0);
	const std::string usage = run("bogus", &ret);
	EXPECT_TRUE(contains(usage, "bst")) << usage;
}

TEST_F(BstTest, AttitudeFramesCarryTheEulerAnglesTimes10000)
{
	start();
	// Roll alone, and negative, shows a swap of pitch and roll as well as a lost sign.
	const Attitude a = attitude_after(-0.5, 0.0, 0.0);
	EXPECT_EQ(a.roll, -5000);   // 0xEC78
	EXPECT_EQ(a.pitch, 0);
	EXPECT_EQ(a.yaw, 0);

	const struct {
		// Pitch stays within pi/2 and yaw within pi either way, where the angles survive the trip
		// through the quaternion without turning into another equivalent set.
		double roll, pitch, yaw;
	} cases[] = {{0.12345, -0.2468, 2.50003}, {-1.23456, 0.7777, -3.1}, {0.0, 1.2345, 0.05}};

	for (const auto &c : cases) {
		const Attitude got = attitude_after(c.roll, c.pitch, c.yaw);
		// The driver cuts off decimals, and the float quaternion can move a value across a whole
		// number, so one count of difference is allowed.
		EXPECT_NEAR(double(got.roll), std::trunc(c.roll * 10000.0), 1.0) << c.roll;
		EXPECT_NEAR(double(got.pitch), std::trunc(c.pitch * 10000.0), 1.0) << c.pitch;
		EXPECT_NEAR(double(got.yaw), std::trunc(c.yaw * 10000.0), 1.0) << c.yaw;
	}

	// no new sample, no frame
	kav_usleep(500000);
	// About five cycles have passed, so an old sample being repeated would show here.
	EXPECT_TRUE(frames().empty());
}

TEST_F(BstTest, BatteryFramesInTenthsAndMilliampHoursClampedToTheirFields)
{
	start();
	const struct {
		float voltage_v, current_a, discharged_mah;
		Battery sent;
	} cases[] = {
		{15.83f, 12.37f, 1234.7f, {158, 123, 1234}},
		{25.2f, -3.f, 0.f, {252, 0, 0}},              // charging: no negative field
		{NAN, 7000.f, 2.e7f, {0, 65535, 16777215}},  // unknown, and beyond the fields
	};

	// Tenths are cut, not rounded: 12.37 A is 123.7 and is sent as 123. 7000 A would be 70000 and
	// stops at 65535, and 2e7 mAh stops at the 24-bit limit.
	for (const auto &c : cases) {
		const Battery b = battery_after(c.voltage_v, c.current_a, c.discharged_mah);
		EXPECT_EQ(b.voltage, c.sent.voltage) << c.voltage_v;
		EXPECT_EQ(b.current, c.sent.current) << c.current_a;
		EXPECT_EQ(b.capacity, c.sent.capacity) << c.discharged_mah;
	}
}

TEST_F(BstTest, GpsFramesOnlyFromA3dFixBetterThan50m)
{
	start();
	sensor_gps_s gps{};
	gps.latitude_deg = 47.3977419;
	gps.longitude_deg = -8.5455938;
	gps.altitude_msl_m = 488.6;
	gps.vel_m_s = 5.05f;
	gps.cog_rad = -1.f;
	gps.satellites_used = 12;

	// The limits themselves are refused: an eph of exactly 50 m and a fix type of 2 send nothing,
	// while fix types above 3 pass.
	const struct {
		uint8_t fix_type;
		float eph;
		bool sent;
	} cases[] = {{3, 1.2f, true}, {3, 49.9f, true}, {3, 50.f, false}, {2, 1.f, false}, {6, 0.02f, true}};

	for (const auto &c : cases) {
		gps.fix_type = c.fix_type;
		gps.eph = c.eph;
		publish_gps(gps);
		const std::vector<Frame> got = frames();

		if (!c.sent) {
			EXPECT_TRUE(got.empty()) << int(c.fix_type) << " " << c.eph;
			continue;
		}

		// Exactly one frame also shows that positions refused in earlier cases are not sent late.
		ASSERT_EQ(got.size(), 1u) << int(c.fix_type) << " " << c.eph;
		const Frame &f = got[0];
		ASSERT_EQ(f.type, 0x02);
		ASSERT_EQ(f.payload.size(), 15u);
		EXPECT_EQ(f.field(0, 4, true), 473977419);
		EXPECT_EQ(f.field(4, 4, true), -85455938);
		EXPECT_EQ(f.field(8, 2, false), 1818);     // 5.05 m/s in 0.01 km/h
		EXPECT_EQ(f.field(10, 2, true), -5729);    // -1 rad in 0.01 deg
		EXPECT_EQ(f.field(12, 2, false), 1489);    // 489 m + 1000
		EXPECT_EQ(f.field(14, 1, false), 12);
	}
}

} // namespace
