// VehicleOpticalFlow: accumulation to the output rate, limits, rotation, the range finder's age, the
// gyro's delta angle over the flow interval, and long accumulations.

#include <gtest/gtest.h>

#include "VehicleOpticalFlow.hpp"
#include "../fake_imu_test_helper.hpp"

#include <kav_os/kav_os.h>
#include <lib/drivers/device/Device.hpp>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using matrix::Vector3f;
using sensors::VehicleOpticalFlow;

namespace
{

// The fake IMU, CAL_GYRO0_ID and the published selection all use this id, which ties the
// calibration to the selected gyro.
const uint32_t kGyroId = device::Device::make_device_id(device::Device::DeviceBusType_SPI, 4, 0, 0x38);

class VehicleOpticalFlowTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		// Keeps the values set by these tests from being saved automatically.
		param_control_autosave(false);
	}

	void SetUp() override { param_reset_all(); }

	void TearDown() override
	{
		if (_flow) { _flow->Stop(); }

		if (_imu) { _imu->stop(); }

		// Both producers are stopped first, then this wait lets work that is already queued finish
		// before the objects are destroyed.
		kav_usleep(20000);
		_flow.reset();
		_imu.reset();
		param_reset_all();
	}

	void start()
	{
		_flow = std::make_unique<VehicleOpticalFlow>();
		ASSERT_TRUE(_flow->Start());
		kav_usleep(10000);
		vehicle_optical_flow_s old{};

		while (_out_sub.update(&old)) {}   // what earlier tests left on the topic
	}

	// n flow messages every interval_us; each() may change the message and act before it is published
	std::vector<vehicle_optical_flow_s> feed(int n, uint32_t interval_us,
			const std::function<void(int, sensor_optical_flow_s &)> &each = nullptr)
	{
		std::vector<vehicle_optical_flow_s> out;

		for (int i = 0; i < n; i++) {
			// Sleeping before the timestamp is taken places timestamp_sample at the end of the
			// interval that integration_timespan_us describes.
			kav_usleep(interval_us);
			sensor_optical_flow_s f{};
			f.timestamp_sample = hrt_absolute_time();
			f.device_id = 0x123;
			f.pixel_flow[0] = 0.01f;
			f.pixel_flow[1] = -0.02f;
			// NAN says the flow sensor has no gyro of its own, so the delta angle in the output
			// has to come from sensor_gyro.
			f.delta_angle[0] = f.delta_angle[1] = f.delta_angle[2] = NAN;
			f.integration_timespan_us = interval_us;
			f.quality = 200;
			// NAN limits mean the sensor states none, which leaves the parameters to supply them
			// unless each() sets a value.
			f.max_flow_rate = NAN;
			f.min_ground_distance = NAN;
			f.max_ground_distance = NAN;

			if (each) { each(i, f); }

			f.timestamp = hrt_absolute_time();
			_flow_pub.publish(f);
			// Gives the work queue time to run. An output that takes longer is collected on the
			// next pass, but one that is late after the last message is lost, so tests with many
			// outputs allow for one missing.
			kav_usleep(100);
			vehicle_optical_flow_s r{};

			while (_out_sub.update(&r)) { out.push_back(r); }
		}

		return out;
	}

	std::unique_ptr<VehicleOpticalFlow> _flow;
	std::unique_ptr<sensors_test::FakeImu> _imu;
	vIDI::Publication<sensor_optical_flow_s> _flow_pub{ORB_ID(sensor_optical_flow)};
	vIDI::Subscription _out_sub{ORB_ID(vehicle_optical_flow)};
};

TEST_F(VehicleOpticalFlowTest, AccumulatesToTheOutputRateWithLimitsAndRotation)
{
	ASSERT_EQ(param_test::set_int("SENS_FLOW_ROT", 2), 0);   // yaw 90
	start();
	const std::vector<vehicle_optical_flow_s> out = feed(20, 10000, [](int, sensor_optical_flow_s & f) {
		f.max_flow_rate = 10.f;
		f.min_ground_distance = 0.05f;
	});

	// 70 Hz needs 14285 us: every second 100 Hz message
	ASSERT_NEAR(double(out.size()), 10.0, 1.0);

	for (const vehicle_optical_flow_s &r : out) {
		EXPECT_EQ(r.integration_timespan_us, 20000u);
		// (0.02, -0.04) turned by 90 degrees of yaw
		EXPECT_NEAR(r.pixel_flow[0], 0.04f, 1e-6f);
		EXPECT_NEAR(r.pixel_flow[1], 0.02f, 1e-6f);
		// The sensor claims 10 and 0.05 m, and the parameters narrow these to 8 and 0.08 m. Its
		// maximum distance stays NAN, so the 100 m comes from the parameter alone.
		EXPECT_FLOAT_EQ(r.max_flow_rate, 8.f);
		EXPECT_FLOAT_EQ(r.min_ground_distance, 0.08f);
		EXPECT_FLOAT_EQ(r.max_ground_distance, 100.f);
		// Quality is averaged over the accumulated messages, not summed: (200 + 200) / 2.
		EXPECT_EQ(r.quality, 200);
		EXPECT_TRUE(std::isnan(r.distance_m));   // no distance known
		EXPECT_EQ(r.device_id, 0x123u);
	}
}

TEST_F(VehicleOpticalFlowTest, RangeSamplesOlderThan100msAreNotUsed)
{
	vIDI::PublicationMulti<distance_sensor_s> range_pub{ORB_ID(distance_sensor)};
	range_pub.advertise();
	ASSERT_EQ(param_test::set_float("SENS_FLOW_RATE", 0.f), 0);   // every message
	start();

	const auto publish_range = [&](hrt_abstime t) {
		distance_sensor_s d{};
		d.timestamp = t;
		d.current_distance = 2.5f;
		d.min_distance = 0.1f;
		d.max_distance = 10.f;
		d.orientation = 25;
		range_pub.publish(d);
	};

	// The first number is both the wait before the flow message and its time span. After 50 ms the
	// buffered range is still below the 100 ms limit; after 120 ms it is too old, and so is the
	// one left from the first pass.
	for (const auto &c : {std::make_pair(50000u, true), std::make_pair(120000u, false)}) {
		// the first sample selects the sensor, the next is buffered
		publish_range(hrt_absolute_time());
		kav_usleep(20000);
		publish_range(hrt_absolute_time());
		const std::vector<vehicle_optical_flow_s> out = feed(1, c.first);
		ASSERT_EQ(out.size(), 1u);
		EXPECT_EQ(std::isfinite(out[0].distance_m), c.second) << c.first;

		if (c.second) {
			EXPECT_FLOAT_EQ(out[0].distance_m, 2.5f);
		}
	}
}

TEST_F(VehicleOpticalFlowTest, DeltaAngleIsTheCalibratedGyroOverTheFlowInterval)
{
	// a biased, rotated gyroscope with its calibration in slot 0
	ASSERT_EQ(param_test::set_int("SENS_BOARD_ROT", ROTATION_ROLL_180), 0);
	ASSERT_EQ(param_test::set_int("CAL_GYRO0_ID", int32_t(kGyroId)), 0);
	ASSERT_EQ(param_test::set_float("CAL_GYRO0_XOFF", 0.05f), 0);
	ASSERT_EQ(param_test::set_float("SENS_FLOW_RATE", 0.f), 0);
	const Vector3f body_rate{0.3f, -0.2f, 0.1f};
	_imu = std::make_unique<sensors_test::FakeImu>(kGyroId, 1250);
	_imu->truth = [&](hrt_abstime, Vector3f & g, Vector3f & a) {
		// roll 180: sensor = (x, -y, -z) of the body, plus the offset
		g = Vector3f{body_rate(0) + 0.05f, -body_rate(1), -body_rate(2)};
		a = Vector3f{0.f, 0.f, 9.81f};
	};
	// The IMU runs before the flow module starts, so gyro data is already being published when the
	// selection names this device.
	_imu->start();
	start();
	kav_usleep(100000);
	vIDI::Publication<sensor_selection_s> selection_pub{ORB_ID(sensor_selection)};
	sensor_selection_s selection{};
	selection.gyro_device_id = selection.accel_device_id = kGyroId;
	selection.timestamp = hrt_absolute_time();
	selection_pub.publish(selection);
	kav_usleep(100000);

	const std::vector<vehicle_optical_flow_s> out = feed(10, 20000);
	ASSERT_GE(out.size(), 9u);

	// The first output is left out because this test has no earlier flow sample to mark where its
	// interval began.
	for (size_t i = 1; i < out.size(); i++) {
		for (int axis = 0; axis < 3; axis++) {
			// For x, 0.3 rad/s over 0.02 s is 0.006 rad. The tolerance of 0.00045 rad equals 1.5
			// ms of timing error at that rate, yet an uncorrected offset of 0.05 rad/s would add
			// 0.001 rad and fail.
			EXPECT_NEAR(out[i].delta_angle[axis], body_rate(axis) * 0.02f, 0.0015f * 0.3f) << i << " " << axis;
		}
	}
}

TEST_F(VehicleOpticalFlowTest, LongAccumulationsKeepAValidQuality)
{
	// At 1 Hz an output needs 1000000 us, which is 400 messages of 2500 us. Message 401 already
	// belongs to the next interval and gives the output one more pass to be collected. The
	// qualities add up to 102000, more than 16 bits can hold, while the expected average is still
	// 255.
	ASSERT_EQ(param_test::set_float("SENS_FLOW_RATE", 1.f), 0);
	start();
	// 400 messages of quality 255 into one output
	const std::vector<vehicle_optical_flow_s> out = feed(401, 2500, [](int, sensor_optical_flow_s & f) { f.quality = 255; });
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0].quality, 255);
	EXPECT_EQ(out[0].integration_timespan_us, 1000000u);
}

} // namespace
