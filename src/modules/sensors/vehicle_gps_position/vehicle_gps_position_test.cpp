// VehicleGPSPosition: the accuracy-weighted blend of two 5 Hz receivers against a closed-form weighted
// mean computed with GeographicLib, the slow move after an accuracy step, the loss of one receiver,
// and the delay of a single receiver.

#include <gtest/gtest.h>

#include "VehicleGPSPosition.hpp"

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/LocalCartesian.hpp>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

constexpr double kLat = 47.397742, kLon = 8.545594;

struct Accuracy {
	float eph, epv, spd;
};

class VehicleGPSPositionTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		param_control_autosave(false);
	}

	void SetUp() override { param_reset_all(); }

	void TearDown() override
	{
		if (_gps) { _gps->Stop(); }

		kav_usleep(20000);
		_gps.reset();
		param_reset_all();
	}

	void start()
	{
		_gps = std::make_unique<sensors::VehicleGPSPosition>();
		ASSERT_TRUE(_gps->Start());
	}

	// Receiver i at east/north/up (m) from the field, with its accuracies.
	void publish(int i, const double (&enu)[3], const Accuracy &a)
	{
		sensor_gps_s g{};
		_local.Reverse(enu[0], enu[1], enu[2], g.latitude_deg, g.longitude_deg, g.altitude_msl_m);

		if (i == 0 && _bad_first) { g.latitude_deg = NAN; }

		g.device_id = 0x100 + uint32_t(i);
		g.eph = a.eph;
		g.epv = a.epv;
		g.s_variance_m_s = a.spd;
		g.fix_type = 3;
		g.satellites_used = 12;
		g.heading = NAN;
		g.timestamp = hrt_absolute_time();
		_pub[i].publish(g);
	}

	// Both receivers at 5 Hz, the second offset_us after the first; outputs recorded.
	void run(int cycles, const Accuracy &a0, const Accuracy &a1, bool first_silent = false, hrt_abstime offset_us = 20000)
	{
		for (int n = 0; n < cycles; n++) {
			if (!first_silent) { publish(0, kEnu0, a0); }

			kav_usleep(offset_us);
			publish(1, kEnu1, a1);
			kav_usleep(200000 - offset_us);
			sensor_gps_s out{};

			while (_out_sub.update(&out)) { _outputs.push_back(out); }
		}
	}

	// The weighted mean of the two positions in local metres, weights as the blend defines them.
	static void expected(const Accuracy &a0, const Accuracy &a1, double (&enu)[3])
	{
		const auto normalised = [](float x0, float x1) { return (1.0 / (x0 * x0)) / (1.0 / (x0 * x0) + 1.0 / (x1 * x1)); };
		const double w0 = (normalised(a0.eph, a1.eph) + normalised(a0.epv, a1.epv) + normalised(a0.spd, a1.spd)) / 3.0;

		for (int k = 0; k < 3; k++) { enu[k] = w0 * kEnu0[k] + (1.0 - w0) * kEnu1[k]; }
	}

	double distance_to(const sensor_gps_s &g, const double (&enu)[3], double *vertical = nullptr)
	{
		double lat = 0, lon = 0, alt = 0, s12 = 0;
		_local.Reverse(enu[0], enu[1], enu[2], lat, lon, alt);
		GeographicLib::Geodesic::WGS84().Inverse(lat, lon, g.latitude_deg, g.longitude_deg, s12);

		if (vertical) { *vertical = g.altitude_msl_m - alt; }

		return s12;
	}

	static constexpr double kEnu0[3] {0.0, 0.0, 0.0};
	static constexpr double kEnu1[3] {1.2, 1.6, 2.0};

	GeographicLib::LocalCartesian _local{kLat, kLon, 488.0, GeographicLib::Geocentric::WGS84()};
	std::unique_ptr<sensors::VehicleGPSPosition> _gps;
	vIDI::PublicationMulti<sensor_gps_s> _pub[2] {
		vIDI::PublicationMulti<sensor_gps_s>{ORB_ID(sensor_gps)},
		vIDI::PublicationMulti<sensor_gps_s>{ORB_ID(sensor_gps)},
	};
	vIDI::Subscription _out_sub{ORB_ID(vehicle_gps_position)};
	std::vector<sensor_gps_s> _outputs;
	bool _bad_first{false};
};

constexpr double VehicleGPSPositionTest::kEnu0[3];
constexpr double VehicleGPSPositionTest::kEnu1[3];

TEST_F(VehicleGPSPositionTest, BlendIsTheAccuracyWeightedMeanAndMovesSlowlyAfterAStep)
{
	start();
	const Accuracy good{0.5f, 0.8f, 0.1f}, poor{1.5f, 2.0f, 0.4f};
	run(250, good, poor);   // 50 s: the offsets have settled (5 time constants)
	ASSERT_GT(_outputs.size(), 200u);
	double enu[3];
	expected(good, poor, enu);
	double vertical = 0;

	for (size_t n = 5; n < _outputs.size(); n++) {
		EXPECT_EQ(_outputs[n].device_id, 0u);   // blended
		EXPECT_LT(distance_to(_outputs[n], enu, &vertical), 0.01) << n;
		EXPECT_LT(std::fabs(vertical), 0.01) << n;
		EXPECT_FLOAT_EQ(_outputs[n].eph, 0.5f);
	}

	// the receivers swap accuracies: no jump, then the output follows with the time constant (10 s)
	const sensor_gps_s before = _outputs.back();
	_outputs.clear();
	run(50, poor, good);   // 10 s
	double old_enu[3];
	_local.Forward(before.latitude_deg, before.longitude_deg, before.altitude_msl_m, old_enu[0], old_enu[1], old_enu[2]);
	double new_enu[3];
	expected(poor, good, new_enu);
	const double step = std::hypot(new_enu[0] - old_enu[0], new_enu[1] - old_enu[1]);
	ASSERT_GT(step, 0.5);
	EXPECT_LT(distance_to(_outputs.front(), old_enu), 0.03 * step + 0.01);   // one filter step of 0.2 s / 10 s
	const double left = distance_to(_outputs.back(), new_enu);   // after 10 s
	EXPECT_NEAR(left / step, std::exp(-1.0), 0.08);

	for (size_t n = 1; n < _outputs.size(); n++) {
		double a[3];
		_local.Forward(_outputs[n - 1].latitude_deg, _outputs[n - 1].longitude_deg, _outputs[n - 1].altitude_msl_m,
			       a[0], a[1], a[2]);
		EXPECT_LT(distance_to(_outputs[n], a), 0.05 * step + 0.005) << n;   // never a jump
	}
}

// Two 5 Hz receivers are blended when the newer message is less than half an interval (100 ms) after the
// older one: 80 ms apart, once a period at the second receiver's message; 120 ms apart, at the first's
// (80 ms after the second), never at both. Equal weights: the blend's time is the mean of the two.
TEST_F(VehicleGPSPositionTest, BlendedOnlyWithinHalfAnIntervalOfEachOther)
{
	for (const hrt_abstime offset : {80000u, 120000u}) {
		start();
		const Accuracy a{0.5f, 0.8f, 0.1f};
		run(20, a, a, false, offset);
		_outputs.clear();
		const hrt_abstime t0 = hrt_absolute_time();
		run(20, a, a, false, offset);
		ASSERT_NEAR(double(_outputs.size()), 20.0, 1.0) << offset;

		for (const sensor_gps_s &g : _outputs) {
			EXPECT_EQ(g.device_id, 0u) << offset;   // blended
			// 80 ms: the messages at 0 and 80 ms of the period; 120 ms: those at 120 and 200 ms
			const hrt_abstime phase = (g.timestamp + 200000 - t0) % 200000;   // the first may precede t0
			EXPECT_NEAR(double(phase), offset < 100000 ? 40000.0 : 160000.0, 2000.0) << offset;
		}

		_gps->Stop();
		kav_usleep(20000);
		_gps.reset();
		_outputs.clear();
		kav_usleep(1000000);   // the receivers time out between the runs
	}
}

TEST_F(VehicleGPSPositionTest, SilentReceiverLeavesTheOther)
{
	start();
	const Accuracy good{0.5f, 0.8f, 0.1f}, poor{1.5f, 2.0f, 0.4f};
	run(20, good, poor);
	_outputs.clear();
	run(15, good, poor, true);   // receiver 0 silent for 3 s
	ASSERT_FALSE(_outputs.empty());
	EXPECT_EQ(_outputs.back().device_id, 0x101u);
	EXPECT_LT(distance_to(_outputs.back(), kEnu1), 0.01);
	EXPECT_GE(_outputs.front().timestamp, _outputs.front().timestamp_sample);
}

TEST_F(VehicleGPSPositionTest, NonFinitePositionIsNeverBlended)
{
	start();
	_bad_first = true;
	run(10, Accuracy{0.5f, 0.8f, 0.1f}, Accuracy{1.5f, 2.0f, 0.4f});
	ASSERT_FALSE(_outputs.empty());

	for (const sensor_gps_s &g : _outputs) {
		EXPECT_EQ(g.device_id, 0x101u);
		EXPECT_TRUE(std::isfinite(g.latitude_deg));
	}
}

TEST_F(VehicleGPSPositionTest, SingleReceiverPassesWithDelayAndAntennaOffset)
{
	ASSERT_EQ(param_test::set_float("SENS_GPS0_OFFX", 0.3f), 0);
	ASSERT_EQ(param_test::set_int("SENS_GPS0_DELAY", 80), 0);
	start();

	for (int n = 0; n < 5; n++) {
		publish(0, kEnu1, Accuracy{0.5f, 0.8f, 0.1f});
		kav_usleep(200000);
	}

	sensor_gps_s out{};
	ASSERT_TRUE(_out_sub.copy(&out));
	EXPECT_EQ(out.device_id, 0x100u);
	EXPECT_EQ(out.timestamp - out.timestamp_sample, 80000u);
	EXPECT_FLOAT_EQ(out.antenna_offset_x, 0.3f);
	EXPECT_LT(distance_to(out, kEnu1), 0.001);
}

TEST_F(VehicleGPSPositionTest, WithoutMaskTheBetterFixWins)
{
	ASSERT_EQ(param_test::set_int("SENS_GPS_MASK", 0), 0);
	start();
	run(10, Accuracy{0.5f, 0.8f, 0.1f}, Accuracy{1.5f, 2.0f, 0.4f});
	ASSERT_FALSE(_outputs.empty());

	for (const sensor_gps_s &g : _outputs) { EXPECT_EQ(g.device_id, 0x100u); }   // full tie: receiver 0
}

} // namespace
