// lightware_laser_i2c against the simulated LightWare parts: the model table, the protocols and
// their configuration, emission control on a VTOL, and bad input.

#include <gtest/gtest.h>

#include <kav_devices/sim_lightware.h>
#include <kav_os/kav_os.h>
#include <vidi/Publication.hpp>
#include <vidi/topics/distance_sensor_mode_change_request.h>
#include <vidi/topics/vehicle_status.h>

#include "../test_support/range_test_helpers.h"

#include <string>
#include <vector>

extern "C" int lightware_laser_i2c_main(int argc, char *argv[]);

using driver_test::contains;
using kav::devices::SimLightware;
using range_test::latest;
using range_test::locked;

namespace
{

constexpr uint8_t kAddr = SimLightware::kAddress;
using Bytes = std::vector<uint8_t>;

class LightwareTest : public range_test::DriverTest<SimLightware>
{
protected:
	LightwareTest() : DriverTest(lightware_laser_i2c_main, "lightware_laser_i2c",
	{ORB_ID(vehicle_status), ORB_ID(distance_sensor_mode_change_request)}) {}

	// A part (product "" for a legacy one) at a distance, with the model and mode parameters.
	void place(const char *product, double distance, int model, int mode = 1)
	{
		DriverTest::place(kAddr, distance, product, 120.0);
		param_test::set_int("SENS_EN_SF1XX", model);
		param_test::set_int("SF1XX_MODE", mode);
	}

	int writes_of(const Bytes &bytes)
	{
		int n = 0;
		locked([&] {
			for (const Bytes &w : _chip->writes()) {
				n += w == bytes ? 1 : 0;
			}
		});
		return n;
	}

	// The time between two publications.
	hrt_abstime interval()
	{
		hrt_abstime stamps[3] {};

		for (hrt_abstime &s : stamps) {
			const hrt_abstime last = latest().timestamp;

			for (int i = 0; i < 1000 && latest().timestamp == last; i++) {
				kav_usleep(100);
			}

			s = latest().timestamp;
		}

		return stamps[2] - stamps[1];
	}
};

TEST_F(LightwareTest, ModelsReadTheDistanceInTheirProtocol)
{
	const struct {
		const char *product;
		int model;
		double distance;
		float min, max;
		hrt_abstime interval;
		int8_t quality;
	} cases[] = {
		// the legacy protocol: bytes 0x01 0x2C are 300 cm
		{"", 4, 3.00, 0.2f, 120.f, 50000, -1},
		{"", 1, 17.25, 0.01f, 25.f, 31250, -1},
		{"", 3, 0.5, 0.01f, 100.f, 62500, -1},
		{"LW20", 6, 12.34, 0.2f, 100.f, 20834, 100},
		{"SF30", 7, 3.21, 0.2f, 200.f, 25641, 100},
	};

	for (const auto &c : cases) {
		place(c.product, c.distance, c.model);
		std::string out;
		ASSERT_EQ(command("-X -b 1 start", &out), 0) << c.model << out;
		kav_usleep(500000);
		const distance_sensor_s d = latest();
		EXPECT_NEAR(d.current_distance, c.distance, 0.006) << c.model;
		EXPECT_EQ(d.min_distance, c.min) << c.model;
		EXPECT_EQ(d.max_distance, c.max) << c.model;
		EXPECT_EQ(d.signal_quality, c.quality) << c.model;
		EXPECT_EQ(d.mode, distance_sensor_s::MODE_ENABLED);
		EXPECT_EQ(d.orientation, distance_sensor_s::ROTATION_DOWNWARD_FACING);
		EXPECT_EQ((d.device_id >> 16) & 0xFF, 0x73u);
		EXPECT_EQ(interval(), c.interval) << c.model;
		TearDown();
	}
}

TEST_F(LightwareTest, TheLw20IsConfiguredInItsBinaryProtocol)
{
	place("LW20", 8.0, 6);
	ASSERT_EQ(command("-X -b 1 start"), 0);
	kav_usleep(200000);
	std::vector<Bytes> writes;
	locked([&] { writes = _chip->writes(); });
	const std::vector<Bytes> expected = {
		{120, 0xAA, 0xAA}, {0},   // probe
		{120, 0xAA, 0xAA}, {0}, {121, 0x00}, {94, 0, 0, 0, 0}, {93, 0x01}, {27, 0xB4, 0x06, 0x00, 0x00},
		{95, 0, 0, 0, 0}, {50, 1}, {44},
	};
	ASSERT_GE(writes.size(), expected.size());
	EXPECT_EQ(std::vector<Bytes>(writes.begin(), writes.begin() + long(expected.size())), expected);
	EXPECT_TRUE(_chip->binary());
}

TEST_F(LightwareTest, AWrongProductIsNotStarted)
{
	place("SF30", 8.0, 6);   // an SF30 where an LW20 is configured
	EXPECT_NE(command("-X -b 1 -q start"), 0);
	EXPECT_NE(command("status"), 0);
}

TEST_F(LightwareTest, ModelsOutsideTheTableStartNothing)
{
	const struct {
		int model;
		const char *text;
	} cases[] = {{0, "[lightware_laser_i2c] disabled."}, {10, "[lightware_laser_i2c] invalid HW model 10."},
		{-1, "[lightware_laser_i2c] invalid HW model -1."}};

	for (const auto &c : cases) {
		place("", 3.0, c.model);
		int ret = 0;
		const std::string text = run("-X -b 1 start", &ret);
		EXPECT_NE(ret, 0) << c.model;
		EXPECT_TRUE(contains(text, c.text)) << c.model << ": " << text;
		EXPECT_NE(command("status"), 0);
		TearDown();
	}
}

TEST_F(LightwareTest, EmissionControlOnAVtol)
{
	place("LW20", 6.0, 6, 2);
	vIDI::Publication<vehicle_status_s> status_pub{ORB_ID(vehicle_status)};
	vIDI::Publication<distance_sensor_mode_change_request_s> request_pub{ORB_ID(distance_sensor_mode_change_request)};
	ASSERT_EQ(command("-X -b 1 start"), 0);
	kav_usleep(300000);

	enum Action { FixedWing, Multicopter, RequestOn, RequestOff };
	const struct {
		Action action;
		bool laser;
		const char *text;   // logged by the change, nullptr: none
	} steps[] = {
		{FixedWing, false, "Emission Control: disabling sensor!"},
		{RequestOn, true, "Emission Control: enabling sensor!"},
		{RequestOff, false, "Emission Control: disabling sensor!"},
		{Multicopter, true, "Emission Control: enabling sensor!"},
		{RequestOff, true, nullptr},   // in multicopter flight the laser stays on
		{FixedWing, false, "Emission Control: disabling sensor!"},
	};

	for (const auto &s : steps) {
		driver_test::LogLines lines;
		const hrt_abstime before = hrt_absolute_time();

		if (s.action == FixedWing || s.action == Multicopter) {
			vehicle_status_s status{};
			status.timestamp = hrt_absolute_time();
			status.vehicle_type = s.action == FixedWing ? vehicle_status_s::VEHICLE_TYPE_FIXED_WING :
					      vehicle_status_s::VEHICLE_TYPE_ROTARY_WING;
			status_pub.publish(status);

		} else {
			distance_sensor_mode_change_request_s request{};
			request.timestamp = hrt_absolute_time();
			request.request_on_off = s.action == RequestOn ? 1 : 0;
			request_pub.publish(request);
		}

		kav_usleep(100000);
		bool laser = false;
		locked([&] { laser = _chip->laser_on(); });
		EXPECT_EQ(laser, s.laser) << int(s.action);
		const distance_sensor_s d = latest();

		if (s.text != nullptr) {
			EXPECT_TRUE(contains(lines.text(), s.text)) << int(s.action) << ": " << lines.text();

		} else {
			EXPECT_FALSE(contains(lines.text(), "Emission Control")) << lines.text();
		}

		if (s.laser) {
			EXPECT_EQ(d.mode, distance_sensor_s::MODE_ENABLED);
			EXPECT_NEAR(d.current_distance, 6.0, 0.006);
			EXPECT_GT(d.timestamp, hrt_absolute_time() - 25000);

		} else {
			// one sample of -1 m, then nothing while off
			EXPECT_EQ(d.current_distance, -1.f);
			EXPECT_EQ(d.signal_quality, 0);
			EXPECT_EQ(d.mode, distance_sensor_s::MODE_DISABLED);
			EXPECT_GT(d.timestamp, before);
			EXPECT_LT(d.timestamp, before + 25000);
		}
	}
}

TEST_F(LightwareTest, ModeZeroKeepsTheLaserOff)
{
	place("", 3.0, 4, 0);
	driver_test::LogLines lines;
	ASSERT_EQ(command("-X -b 1 start"), 0);
	kav_usleep(300000);
	EXPECT_TRUE(contains(lines.text(), "Emission Control: disabling sensor!")) << lines.text();
	EXPECT_EQ(writes_of({5, 0}), 2);   // switched off, and so configured
	EXPECT_EQ(writes_of({5, 1}), 0);
	// off before it ran: nothing measured, nothing published
	EXPECT_EQ(latest().timestamp, 0u);
}

TEST_F(LightwareTest, FailedReadingsAreCountedAndOnlyFourInARowReconfigure)
{
	place("LW20", 5.0, 6);
	ASSERT_EQ(command("-X -b 1 start"), 0);
	kav_usleep(200000);
	const int configured = writes_of({93, 0x01});
	ASSERT_EQ(configured, 1);

	// three failed readings, a good one, three again: counted, nothing stale, no reconfiguration
	for (int round = 0; round < 2; round++) {
		nack(3);
		const hrt_abstime since = hrt_absolute_time();
		kav_usleep(3 * 20834 - 1000);
		EXPECT_LE(latest().timestamp, since);
		kav_usleep(2 * 20834);
		EXPECT_GT(latest().timestamp, since);
	}

	EXPECT_EQ(driver_test::counter("lightware_laser_i2c: com err"), 6u);
	EXPECT_EQ(writes_of({93, 0x01}), configured);

	// four in a row: configured again
	nack(4);
	kav_usleep(500000);
	EXPECT_EQ(writes_of({93, 0x01}), configured + 1);
	EXPECT_NEAR(latest().current_distance, 5.0, 0.006);
	EXPECT_GT(latest().timestamp, hrt_absolute_time() - 25000);
}

} // namespace
