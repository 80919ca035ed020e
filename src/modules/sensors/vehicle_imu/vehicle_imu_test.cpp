// VehicleIMU against a stand-in driver: integration interval, calibration, status, clipping warnings,
// parameter limits and bad samples.

#include <gtest/gtest.h>

#include "VehicleIMU.hpp"
#include "../fake_imu_test_helper.hpp"

#include <driver_test_helpers.h>
#include <kav_os/kav_os.h>
#include <lib/drivers/device/Device.hpp>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using matrix::Vector3f;
using sensors::VehicleIMU;
using sensors_test::FakeImu;

namespace
{

// The driver publishes under this id, and the tests write the same id to the CAL_*_ID parameters,
// which is what binds a calibration slot to the sensor.
const uint32_t kDeviceId = device::Device::make_device_id(device::Device::DeviceBusType_SPI, 4, 0, 0x38);

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class VehicleImuTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		// Keeps the many parameter changes of these tests from being saved automatically.
		param_control_autosave(false);
	}

	void SetUp() override
	{
		param_reset_all();
		// One message every 1250 us, or 800 Hz, so the default 5000 us interval holds four
		// messages.
		_imu = std::make_unique<FakeImu>(kDeviceId, 1250);
	}

	void TearDown() override
	{
		// Null when a test ended before start(). The module stops first and the driver second; the
		// wait then lets work already queued finish before either object is destroyed.
		if (_vehicle_imu) {
			_vehicle_imu->Stop();
		}

		_imu->stop();
		kav_usleep(20000);
		_vehicle_imu.reset();
		_imu.reset();
		// the stand-in driver's instances: the next one starts at 0, as calibration slot 0
		driver_test::release_topics({ORB_ID(sensor_accel), ORB_ID(sensor_gyro), ORB_ID(sensor_gyro_fifo)});
		param_reset_all();
	}

	// Call this after setting the parameters the module should see from its beginning. A failed
	// ASSERT in here only leaves this helper, not the test that called it.
	void start()
	{
		_vehicle_imu = std::make_unique<VehicleIMU>(0, uint8_t(_imu->instance()), uint8_t(_imu->instance()),
				kav::wq_configurations::INS0);
		_imu->start();
		ASSERT_TRUE(_vehicle_imu->Start());
	}

	// vehicle_imu records of the next us of virtual time
	std::vector<vehicle_imu_s> collect(uint64_t us)
	{
		std::vector<vehicle_imu_s> out;
		const hrt_abstime end = hrt_absolute_time() + us;

		while (hrt_absolute_time() < end) {
			kav_usleep(1000);
			vehicle_imu_s r{};

			// Drains the queue, because more than one record can arrive during a 1 ms sleep. The
			// subscription outlives the call, so the next collect() carries on after the last
			// record read.
			while (_imu_sub.update(&r)) {
				out.push_back(r);
			}
		}

		return out;
	}

	std::unique_ptr<FakeImu> _imu;
	std::unique_ptr<VehicleIMU> _vehicle_imu;
	vIDI::Subscription _imu_sub{ORB_ID(vehicle_imu), 0};
};

TEST_F(VehicleImuTest, IntegratesFourGyroMessagesPerIntervalWithTheCalibrationApplied)
{
	// a rotated board and a gyro offset in slot 0
	ASSERT_EQ(param_test::set_int("SENS_BOARD_ROT", ROTATION_YAW_90), 0);
	ASSERT_EQ(param_test::set_int("CAL_GYRO0_ID", int32_t(kDeviceId)), 0);
	ASSERT_EQ(param_test::set_float("CAL_GYRO0_XOFF", 0.02f), 0);
	ASSERT_EQ(param_test::set_int("CAL_ACC0_ID", int32_t(kDeviceId)), 0);
	ASSERT_EQ(param_test::set_float("CAL_ACC0_ZOFF", 0.1f), 0);
	// Chosen so that removing the offsets leaves round numbers: gyro x is 0.52 - 0.02 = 0.5 and
	// accel z is -9.9 - 0.1 = -10.
	_imu->truth = [](hrt_abstime, Vector3f & g, Vector3f & a) {
		g = Vector3f{0.52f, -0.3f, 0.1f};
		a = Vector3f{0.f, 0.f, -9.9f};
	};
	start();
	collect(300000);   // configuration
	EXPECT_TRUE(_vehicle_imu->intervals_configured());
	EXPECT_NEAR(double(_vehicle_imu->backup_schedule_timeout_us()), 8750.0, 30.0);   // 7 x 1250

	const std::vector<vehicle_imu_s> out = collect(1000000);
	// One second of 5000 us intervals gives 200 records, with a few to spare for where the window
	// starts and ends.
	EXPECT_NEAR(double(out.size()), 200.0, 3.0);
	ASSERT_FALSE(out.empty());

	// Starts at 1 because each record is compared with the one before it. Equal timestamp steps
	// show that no interval was skipped or integrated twice.
	for (size_t i = 1; i < out.size(); ++i) {
		const vehicle_imu_s &r = out[i];
		ASSERT_EQ(r.delta_angle_dt, 5000u) << i;
		ASSERT_EQ(r.delta_velocity_dt, 5000u) << i;
		EXPECT_EQ(r.timestamp_sample - out[i - 1].timestamp_sample, 5000u) << i;
		// yaw 90: body x = -sensor y, body y = sensor x
		EXPECT_NEAR(r.delta_angle[0], 0.3f * 0.005f, 1e-6f);
		EXPECT_NEAR(r.delta_angle[1], 0.5f * 0.005f, 1e-6f);
		EXPECT_NEAR(r.delta_angle[2], 0.1f * 0.005f, 1e-6f);
		EXPECT_NEAR(r.delta_velocity[2], -10.0f * 0.005f, 1e-5f);
		EXPECT_EQ(r.gyro_device_id, kDeviceId);
		EXPECT_EQ(r.gyro_calibration_count, 1);
	}

	vIDI::Subscription status_sub{ORB_ID(vehicle_imu_status), 0};
	vehicle_imu_status_s status{};
	ASSERT_TRUE(status_sub.copy(&status));
	EXPECT_NEAR(status.gyro_rate_hz, 800.f, 1.f);
	EXPECT_NEAR(status.gyro_raw_rate_hz, 800.f, 1.f);
	EXPECT_NEAR(status.accel_rate_hz, 800.f, 1.f);
	EXPECT_NEAR(status.temperature_gyro, 25.f, 1e-4f);
	// The rotation is applied but the offset is not: sensor x shows up on body y as 0.52, where
	// the calibrated rate is 0.5.
	EXPECT_NEAR(status.mean_gyro[1], 0.52f, 1e-5f);   // raw mean, board frame

	// no sample in flight while the status is read
	_imu->stop();
	kav_usleep(20000);
	const std::string text = param_test::capture([&] { _vehicle_imu->PrintStatus(); });
	EXPECT_TRUE(contains(text, "[vehicle_imu] 0 - Accel: " + std::to_string(kDeviceId) + ", interval: 1250.0 us")) << text;
}

TEST_F(VehicleImuTest, ClippingIsCountedInTheBodyFrameAndAnnouncedOnce)
{
	_imu->gyro_clip = 20;
	start();
	sensors_test::LogLines log;
	const std::vector<vehicle_imu_s> out = collect(1000000);
	ASSERT_FALSE(out.empty());
	// Bit 0 stands for body x. The board rotation is at its default here, so the clipped axis is
	// expected on x alone, in the record as in the status counts.
	EXPECT_EQ(out.back().delta_angle_clipping, 1u);
	EXPECT_EQ(log.count("Gyro 0 clipping, not safe to fly!"), 1u) << log.text();   // 3 s apart
	EXPECT_EQ(log.count("Accel 0 clipping"), 0u);

	vIDI::Subscription status_sub{ORB_ID(vehicle_imu_status), 0};
	vehicle_imu_status_s status{};
	ASSERT_TRUE(status_sub.copy(&status));
	EXPECT_GT(status.gyro_clipping[0], 1000u);
	EXPECT_EQ(status.gyro_clipping[1], 0u);
}

TEST_F(VehicleImuTest, IntegrationRateIsClampedWithAWarning)
{
	// The interval is made of whole 1250 us samples. 1000 Hz asks for 1000 us but needs one full
	// sample, 50 Hz takes 16 samples for 20000 us, and 400 Hz takes two for 2500 us.
	const struct {
		int32_t set;
		int32_t stored;
		uint32_t dt_us;
	} cases[] = {{2000, 1000, 1250}, {10, 50, 20000}, {400, 400, 2500}};

	for (const auto &c : cases) {
		ASSERT_EQ(param_test::set_int("IMU_INTEG_RATE", c.set), 0);
		sensors_test::LogLines log;

		// Only the first case starts the module, with the parameter already set; the later ones
		// change the rate while it is running.
		if (!_vehicle_imu) { start(); }

		// Longer than the one second limit on parameter updates, so the new rate is in force
		// before the records below are collected.
		collect(1200000);
		const std::string text = log.text();
		EXPECT_EQ(param_test::get_int("IMU_INTEG_RATE"), c.stored) << c.set;

		if (c.set != c.stored) {
			EXPECT_TRUE(contains(text, "IMU_INTEG_RATE updated " + std::to_string(c.set) + " -> "
					     + std::to_string(c.stored))) << text;
		}

		const std::vector<vehicle_imu_s> out = collect(200000);
		ASSERT_FALSE(out.empty());
		EXPECT_EQ(out.back().delta_angle_dt, c.dt_us) << c.set;
	}
}

TEST_F(VehicleImuTest, NonFiniteSamplesAreDroppedAndDisabledSensorsPark)
{
	start();
	collect(300000);
	_imu->nan_gyro = true;
	std::vector<vehicle_imu_s> out = collect(200000);

	// Passes on an empty list too: dropping every record is acceptable, publishing a non-finite
	// one is not.
	for (const vehicle_imu_s &r : out) {
		ASSERT_TRUE(std::isfinite(r.delta_angle[0]) && std::isfinite(r.delta_velocity[0]));
	}

	_imu->nan_gyro = false;
	collect(200000);

	// a priority of 0 disables the sensor: nothing is published
	ASSERT_EQ(param_test::set_int("CAL_GYRO0_ID", int32_t(kDeviceId)), 0);
	// The priority takes effect through the slot whose id matches the sensor, hence the id is set
	// first.
	ASSERT_EQ(param_test::set_int("CAL_GYRO0_PRIO", 0), 0);
	// Waits out the parameter update limit and discards what was still published before the sensor
	// was disabled.
	collect(1200000);
	EXPECT_TRUE(collect(500000).empty());
}

TEST_F(VehicleImuTest, EstimatorBiasesAreLearnedAndStoredOnTheGround)
{
	start();
	collect(300000);
	vIDI::PublicationMulti<estimator_sensor_bias_s> bias_pub{ORB_ID(estimator_sensor_bias)};
	const Vector3f gyro_bias{0.01f, -0.02f, 0.005f};
	const Vector3f accel_bias{0.1f, 0.f, -0.2f};
	sensors_test::LogLines log;

	// The id is 0 after the parameter reset, so a non-zero value means the offsets were stored.
	// Gives up after 30 rounds of 100 ms, about 3 s, and the assertion below then fails.
	for (int i = 0; i < 30 && param_test::get_int("CAL_GYRO0_ID") == 0; i++) {
		estimator_sensor_bias_s bias{};
		bias.gyro_device_id = bias.accel_device_id = kDeviceId;
		gyro_bias.copyTo(bias.gyro_bias);
		accel_bias.copyTo(bias.accel_bias);
		// Small variances together with the valid and stable flags let the bias count as
		// converged.
		bias.gyro_bias_variance[0] = bias.gyro_bias_variance[1] = bias.gyro_bias_variance[2] = 1e-6f;
		bias.accel_bias_variance[0] = bias.accel_bias_variance[1] = bias.accel_bias_variance[2] = 1e-4f;
		bias.gyro_bias_valid = bias.gyro_bias_stable = bias.accel_bias_valid = bias.accel_bias_stable = true;
		bias.timestamp = hrt_absolute_time();
		bias_pub.publish(bias);
		collect(100000);
	}

	// Parameters hold signed 32-bit integers, so the id is cast back before the comparison.
	ASSERT_EQ(uint32_t(param_test::get_int("CAL_GYRO0_ID")), kDeviceId);
	// With no earlier offset and no board rotation, the stored offset equals the published bias: 0
	// + 0.01 on x.
	EXPECT_FLOAT_EQ(param_test::get_float("CAL_GYRO0_XOFF"), gyro_bias(0));
	EXPECT_FLOAT_EQ(param_test::get_float("CAL_GYRO0_YOFF"), gyro_bias(1));
	EXPECT_EQ(uint32_t(param_test::get_int("CAL_ACC0_ID")), kDeviceId);
	EXPECT_FLOAT_EQ(param_test::get_float("CAL_ACC0_ZOFF"), accel_bias(2));
	EXPECT_EQ(log.count("GYRO 0 (" + std::to_string(kDeviceId) + ") offset committed"), 1u) << log.text();
}

} // namespace
