// Background gyro calibration on the simulated ICM-20602 with a biased gyroscope: the offsets it
// stores, and what restarts its 5 s of stillness.

#include <gtest/gtest.h>

#include <board_bus/board_bus.h>
#include <chip/stm32_gpio.h>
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

} // namespace
