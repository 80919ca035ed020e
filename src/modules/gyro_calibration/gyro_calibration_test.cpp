// Background gyro calibration on the simulated ICM-20602 with a biased gyroscope: the offsets it
// stores, and what restarts its 5 s of stillness.

#include <gtest/gtest.h>

#include <board_bus/board_bus.h>
#include <chip/stm32_gpio.h>
#include <driver_test_helpers.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/spi_model.h>
#include <kav_devices/sim_icm20602.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <modules/sensors/fake_imu_test_helper.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/sensor_gyro.h>
#include <vidi/topics/vehicle_status.h>
#include <world/matrix_test.h>
#include <world/world.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern "C" int icm20602_main(int argc, char *argv[]);
extern "C" int gyro_calibration_main(int argc, char *argv[]);

using kav::devices::SimIcm20602;
using kav::world::World;

namespace
{

constexpr uint32_t kCs = GPIO_PORTC | GPIO_PIN13;
constexpr double kBias = 0.02;   // rad/s on every chip axis
const uint32_t kDeviceId = 0x380022;   // an SPI device on bus 4

using sensors_test::run;

kav::world::ImuErrorModel biased()
{
	kav::world::ImuErrorModel e = SimIcm20602::datasheet_errors();
	e.gyro_bias = Eigen::Vector3d{kBias, kBias, kBias};
	e.self_heating = 0.0;
	return e;
}

class GyroCalibrationTest : public testing::Test
{
public:
	static void SetUpTestSuite()
	{
		param_test::start();
		param_control_autosave(false);
		stm32_spiinitialize();
	}

	void SetUp() override
	{
		param_reset_all();
		World::instance().set_at_rest();
		_chip = new SimIcm20602(biased(), SimIcm20602::board_mounting());
		ASSERT_EQ(kav::chip::spi_attach(4, kCs, _chip), 0);
		std::string out;
		ASSERT_EQ(run(icm20602_main, "icm20602 -s -b 4 -R 0 start", &out), 0) << out;
		kav_usleep(200000);
		ASSERT_EQ(run(gyro_calibration_main, "gyro_calibration start", &out), 0) << out;
		_start = hrt_absolute_time();
	}

	void TearDown() override
	{
		run(gyro_calibration_main, "gyro_calibration stop");
		run(icm20602_main, "icm20602 stop");
		kav::chip::spi_detach(_chip);
		delete _chip;
		World::instance().set_at_rest();
		param_reset_all();
	}

	// Runs until the time since the start, calling each() every 10 ms with that time; returns the time
	// (since the start) at which CAL_GYRO0_ID was first written, 0 when never.
	hrt_abstime run_until(hrt_abstime since_start, const std::function<void(hrt_abstime)> &each = nullptr)
	{
		hrt_abstime stored = 0;

		while (hrt_absolute_time() < _start + since_start) {
			kav_usleep(10000);
			const hrt_abstime t = hrt_absolute_time() - _start;

			if (each) { each(t); }

			gyro_sub.update(&last_gyro);

			if (stored == 0 && param_test::get_int("CAL_GYRO0_ID") != 0) {
				stored = t;
			}
		}

		return stored;
	}

	void with_chip(const std::function<void(SimIcm20602 &)> &fn)
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		fn(*_chip);
	}

	void publish_armed(bool armed)
	{
		vehicle_status_s status{};
		status.arming_state = armed ? 2 : 1;
		status.timestamp = hrt_absolute_time();
		_status_pub.publish(status);
	}

	SimIcm20602 *_chip{nullptr};
	hrt_abstime _start{0};
	vIDI::Subscription gyro_sub{ORB_ID(sensor_gyro), 0};
	sensor_gyro_s last_gyro{};
	vIDI::Publication<vehicle_status_s> _status_pub{ORB_ID(vehicle_status)};
};

TEST_F(GyroCalibrationTest, StillnessStoresTheBiasWithinItsStatisticalError)
{
	// the spread of one published sample, to judge the mean of the calibration by
	vIDI::Subscription sub{ORB_ID(sensor_gyro), 0};
	std::vector<double> x;
	const hrt_abstime stored = run_until(7000000, [&](hrt_abstime) {
		sensor_gyro_s g{};

		while (sub.update(&g)) { x.push_back(g.x); }
	});

	// 5 s of stillness after the start-up's restarts (first sample, first parameter_update)
	ASSERT_GT(stored, 5000000u);
	EXPECT_LT(stored, 6000000u);

	double mean = 0, sq = 0;

	for (double v : x) { mean += v; }

	mean /= double(x.size());

	for (double v : x) { sq += (v - mean) * (v - mean); }

	const double sigma = std::sqrt(sq / double(x.size() - 1));
	const double n = 5.0 * double(x.size()) / 7.0;   // samples in the 5 s window
	const double tolerance = 3.0 * sigma / std::sqrt(n);
	ASSERT_GT(sigma, 0.0);

	// chip x forward, y left, z up: in the board frame the bias is (+, -, -)
	EXPECT_NEAR(param_test::get_float("CAL_GYRO0_XOFF"), kBias, tolerance);
	EXPECT_NEAR(param_test::get_float("CAL_GYRO0_YOFF"), -kBias, tolerance);
	EXPECT_NEAR(param_test::get_float("CAL_GYRO0_ZOFF"), -kBias, tolerance);
	EXPECT_EQ(uint32_t(param_test::get_int("CAL_GYRO0_ID")), last_gyro.device_id);

	std::string out;
	ASSERT_EQ(run(gyro_calibration_main, "gyro_calibration status", &out), 0);
	EXPECT_NE(out.find("gyro_calibration: calibration updated: 1 events"), std::string::npos) << out;
}

TEST_F(GyroCalibrationTest, MotionTemperatureAndArmingRestartTheCollection)
{
	const struct {
		const char *name;
		std::function<void(GyroCalibrationTest &, hrt_abstime)> disturb;   // called every 10 ms
		hrt_abstime earliest;   // the collection restarted at earliest - 5 s
	} cases[] = {
		{"carried by hand", [](GyroCalibrationTest &, hrt_abstime t) {
				if (t >= 3000000 && t < 3010000) {
					World::instance().set_motion(Eigen::Quaterniond::Identity(), {{1000000, {0.0, 0.6, 0.2}}}, false,
								     kav::host::now());
				}
			}, 9000000},
		{"1 degree warmer", [](GyroCalibrationTest &c, hrt_abstime t) {
				if (t >= 3000000 && t < 3010000) {
					kav::world::ImuErrorModel e = biased();
					e.ambient_temperature += 1.5;
					c.with_chip([&](SimIcm20602 &chip) { chip.set_errors(e); });
				}
			}, 8000000},
		{"armed for 2 s", [](GyroCalibrationTest &c, hrt_abstime t) {
				if (t >= 3000000 && t < 3010000) { c.publish_armed(true); }

				if (t >= 5000000 && t < 5010000) { c.publish_armed(false); }
			}, 10000000},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		TearDown();
		SetUp();
		// a window spoiled by the motion's last samples fails its variance test and restarts once more;
		// while armed the module looks at the state only every 10 s
		const hrt_abstime stored = run_until(c.earliest + 10000000, [&](hrt_abstime t) { c.disturb(*this, t); });
		EXPECT_GT(stored, c.earliest - 200000) << c.name;
		EXPECT_NE(stored, 0u) << c.name;
	}
}

// The restart rules at their edges, on a stand-in IMU at 800 Hz with a gyro bias: an accelerometer
// step of 0.5 m/s^2, a specific force of 1.3 g, a variance vector of length 0.001 (rad/s)^2 and a gap of
// 100 ms in the gyro's samples. Without a restart the offsets are stored 5 to 6 s after the start; a
// restart at 2 s stores them after 7 s; a rule that holds throughout stores nothing.
class GyroCalibrationEdgeTest : public testing::Test
{
public:
	static void SetUpTestSuite()
	{
		param_test::start();
		param_control_autosave(false);
	}

	void SetUp() override { param_reset_all(); }

	void TearDown() override
	{
		run(gyro_calibration_main, "gyro_calibration stop");
		_imu.reset();
		driver_test::release_topics({ORB_ID(sensor_accel), ORB_ID(sensor_gyro)});
		param_reset_all();
	}

	std::unique_ptr<sensors_test::FakeImu> _imu;
};

TEST_F(GyroCalibrationEdgeTest, RestartRulesOnEachSideOfTheirEdges)
{
	constexpr float kG = 9.80665f;
	// equal random signs on every axis: the variance vector is sqrt(3) a^2 long
	const float a_below = std::sqrt(0.00095f / std::sqrt(3.f)), a_above = std::sqrt(0.00105f / std::sqrt(3.f));
	const struct {
		const char *name;
		float step;          // m/s^2 added to x from 2 s on
		float g;             // specific force, in g
		float noise;         // rad/s, random sign per sample
		hrt_abstime gap;     // us without gyro samples from 2 s on
		hrt_abstime lo, hi;  // when the offsets are stored (0, 0: never within 9 s)
	} cases[] = {
		{"accelerometer steps by 0.49", 0.49f, 1.f, 0.f, 0, 5000000, 6500000},
		{"accelerometer steps by 0.51", 0.51f, 1.f, 0.f, 0, 7000000, 7600000},
		{"1.29 g", 0.f, 1.29f, 0.f, 0, 5000000, 6500000},
		{"1.31 g", 0.f, 1.31f, 0.f, 0, 0, 0},
		{"variance vector 0.00095", 0.f, 1.f, a_below, 0, 5000000, 6500000},
		{"variance vector 0.00105", 0.f, 1.f, a_above, 0, 0, 0},
		// the module looks every 20 ms: a gap that outlasts 100 ms by more is always seen
		{"gyro silent for 90 ms", 0.f, 1.f, 0.f, 90000, 5000000, 6500000},
		{"gyro silent for 125 ms", 0.f, 1.f, 0.f, 125000, 7000000, 7700000},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		param_reset_all();
		const hrt_abstime start = hrt_absolute_time();
		_imu = std::make_unique<sensors_test::FakeImu>(kDeviceId, 1250);
		_imu->truth = [&c, start](hrt_abstime t, matrix::Vector3f & gyro, matrix::Vector3f & accel) {
			const uint32_t hash = uint32_t(t / 1250) * 2654435761u;
			const float sign = (hash >> 15) & 1 ? 1.f : -1.f;
			gyro = matrix::Vector3f{0.01f, -0.02f, 0.005f} + matrix::Vector3f{1.f, 1.f, 1.f} * (sign * c.noise);
			accel = matrix::Vector3f{t >= start + 2000000 ? c.step : 0.f, 0.f, -c.g * kG};
		};
		_imu->start();
		std::string out;
		ASSERT_EQ(run(gyro_calibration_main, "gyro_calibration start", &out), 0) << out;
		hrt_abstime stored = 0;

		while (hrt_absolute_time() < start + 9000000 && stored == 0) {
			kav_usleep(10000);
			const hrt_abstime t = hrt_absolute_time() - start;
			_imu->silent = c.gap > 0 && t >= 2000000 && t < 2000000 + c.gap;

			if (param_test::get_int("CAL_GYRO0_ID") != 0) { stored = t; }
		}

		if (c.hi == 0) {
			EXPECT_EQ(stored, 0u);

		} else {
			EXPECT_GE(stored, c.lo);
			EXPECT_LE(stored, c.hi);
			EXPECT_NEAR(param_test::get_float("CAL_GYRO0_YOFF"), -0.02f, 1e-4f);
		}

		TearDown();
	}
}

} // namespace
