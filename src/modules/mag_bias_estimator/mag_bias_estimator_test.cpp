// mag_bias_estimator: the hard iron of a magnetometer on a turned vehicle against the truth of an Eigen
// rotation, validity and stability, nothing learnt at rest, over long gaps or for a small bias, and
// the first calibration it gives the magnetometer aggregation.

#include <gtest/gtest.h>

#include "../sensors/vehicle_magnetometer/VehicleMagnetometer.hpp"

#include <Eigen/Geometry>
#include <driver_test_helpers.h>
#include <drivers/drv_hrt.h>
#include <kav_os/kav_os.h>
#include <lib/drivers/device/Device.hpp>
#include <lib/parameters/param.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/magnetometer_bias_estimate.h>
#include <vidi/topics/sensor_mag.h>
#include <vidi/topics/vehicle_angular_velocity.h>
#include <vidi/topics/vehicle_magnetometer.h>

#include <cmath>
#include <memory>
#include <ostream>

extern "C" int mag_bias_estimator_main(int argc, char *argv[]);

namespace
{

const uint32_t kMagId = device::Device::make_device_id(device::Device::DeviceBusType_SPI, 1, 0x20, 0x40);
const Eigen::Vector3d kEarthField{0.21, 0.02, 0.42};   // Gauss, north-east-down

int command(const char *verb)
{
	char name[] = "mag_bias_estimator";
	char word[16];
	snprintf(word, sizeof(word), "%s", verb);
	char *argv[] {name, word, nullptr};
	return mag_bias_estimator_main(2, argv);
}

struct Case {
	const char *name;
	bool turning;
	uint32_t interval_us;
	Eigen::Vector3d hard_iron;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class MagBiasEstimatorTest : public testing::TestWithParam<Case>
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
		command("stop");
		kav_usleep(50000);
		driver_test::release_topics({ORB_ID(sensor_mag)});   // the stand-in magnetometer's instance
		param_reset_all();
	}

	// Turns the vehicle (or holds it) for duration_us, publishing the rates and the field with its
	// hard iron every interval_us; the attitude is integrated exactly over each step.
	void fly(hrt_abstime duration_us, bool turning, uint32_t interval_us, const Eigen::Vector3d &hard_iron,
		 const std::function<void()> &each = nullptr)
	{
		const hrt_abstime end = hrt_absolute_time() + duration_us;

		while (hrt_absolute_time() < end) {
			const double t = double(hrt_absolute_time()) * 1e-6;
			const Eigen::Vector3d rate = turning ? Eigen::Vector3d{0.9 * std::sin(0.5 * t), 0.8 * std::cos(0.3 * t), 0.7}
						     : Eigen::Vector3d::Zero();
			const Eigen::Vector3d field = _attitude.conjugate() * kEarthField + hard_iron;

			vehicle_angular_velocity_s w{};
			w.timestamp_sample = hrt_absolute_time();

			for (int k = 0; k < 3; k++) { w.xyz[k] = float(rate(k)); }

			w.timestamp = hrt_absolute_time();
			_rate_pub.publish(w);

			sensor_mag_s m{};
			m.timestamp_sample = hrt_absolute_time();
			m.device_id = kMagId;
			m.x = float(field(0));
			m.y = float(field(1));
			m.z = float(field(2));
			m.timestamp = hrt_absolute_time();
			_mag_pub.publish(m);

			if (each) { each(); }

			kav_usleep(interval_us);
			const double dt = interval_us * 1e-6;

			if (rate.norm() > 0.0) {
				_attitude = (_attitude * Eigen::Quaterniond(Eigen::AngleAxisd(rate.norm() * dt, rate.normalized())))
					    .normalized();
			}
		}
	}

	Eigen::Quaterniond _attitude{Eigen::Quaterniond::Identity()};
	vIDI::Publication<vehicle_angular_velocity_s> _rate_pub{ORB_ID(vehicle_angular_velocity)};
	vIDI::PublicationMulti<sensor_mag_s> _mag_pub{ORB_ID(sensor_mag)};
	vIDI::Subscription _estimate_sub{ORB_ID(magnetometer_bias_estimate)};
};

TEST_F(MagBiasEstimatorTest, LearnsTheHardIronWhileTurnedAndHandsItToTheAggregation)
{
	const Eigen::Vector3d hard_iron{0.24, -0.12, 0.12};   // 0.29 G
	auto mag = std::make_unique<sensors::VehicleMagnetometer>();
	ASSERT_TRUE(mag->Start());
	ASSERT_EQ(command("start"), 0);
	magnetometer_bias_estimate_s estimate{};
	hrt_abstime valid_since = 0;
	hrt_abstime stable_at = 0;

	fly(40000000, true, 20000, hard_iron, [&] {
		if (_estimate_sub.update(&estimate)) {
			if (estimate.valid[0] && valid_since == 0) { valid_since = estimate.timestamp; }

			if (estimate.stable[0] && stable_at == 0) { stable_at = estimate.timestamp; }
		}
	});

	ASSERT_NE(valid_since, 0u);
	ASSERT_NE(stable_at, 0u);
	EXPECT_GT(stable_at - valid_since, 30000000u);
	EXPECT_LT(stable_at - valid_since, 30100000u);

	// the stable estimate became the first calibration, and the output is free of it
	for (int k = 0; k < 3; k++) {
		const char *names[] {"CAL_MAG0_XOFF", "CAL_MAG0_YOFF", "CAL_MAG0_ZOFF"};
		EXPECT_NEAR(param_test::get_float(names[k]), hard_iron(k), 0.01) << names[k];
	}

	vIDI::Subscription out_sub{ORB_ID(vehicle_magnetometer)};
	vehicle_magnetometer_s out{};
	fly(1000000, false, 20000, hard_iron);   // held still: the average is of one attitude
	ASSERT_TRUE(out_sub.copy(&out));
	const Eigen::Vector3d truth = _attitude.conjugate() * kEarthField;

	for (int k = 0; k < 3; k++) { EXPECT_NEAR(out.magnetometer_ga[k], truth(k), 0.01) << k; }

	command("stop");
	kav_usleep(50000);
	mag->Stop();
	kav_usleep(20000);
}

TEST_P(MagBiasEstimatorTest, NothingValid)
{
	const Case &c = GetParam();
	ASSERT_EQ(command("start"), 0);
	bool any_valid = false;
	bool any_estimate = false;
	magnetometer_bias_estimate_s estimate{};

	fly(15000000, c.turning, c.interval_us, c.hard_iron, [&] {
		while (_estimate_sub.update(&estimate)) {
			any_estimate = true;
			any_valid |= estimate.valid[0];
		}
	});

	EXPECT_TRUE(any_estimate);
	EXPECT_FALSE(any_valid);
}

INSTANTIATE_TEST_SUITE_P(Cases, MagBiasEstimatorTest, testing::Values(
				 Case{"AtRest", false, 20000, Eigen::Vector3d{0.3, 0.0, 0.0}},
				 Case{"Samples300MsApart", true, 300000, Eigen::Vector3d{0.3, 0.0, 0.0}},
				 Case{"SmallBias", true, 20000, Eigen::Vector3d{0.03, 0.0, 0.0}}),
			 [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// A bias is valid only above 0.04 G: turned for 15 s with a hard iron of 0.035 G it never is, with
// 0.045 G it becomes valid.
TEST_F(MagBiasEstimatorTest, ValidOnlyAboveFourHundredthsOfAGauss)
{
	for (const double x : {0.035, 0.045}) {
		ASSERT_EQ(command("start"), 0);
		bool any_valid = false;
		magnetometer_bias_estimate_s estimate{};
		fly(15000000, true, 20000, Eigen::Vector3d{x, 0.0, 0.0}, [&] {
			while (_estimate_sub.update(&estimate)) { any_valid |= estimate.valid[0]; }
		});
		EXPECT_EQ(any_valid, x > 0.04) << x;
		if (x > 0.04) { EXPECT_NEAR(estimate.bias_x[0], x, 0.003); }
		command("stop");
		kav_usleep(50000);
	}
}

TEST_F(MagBiasEstimatorTest, UnknownVerbPrintsUsage)
{
	command("bogus");
	EXPECT_NE(command("status"), 0);   // an unknown verb starts nothing
}

} // namespace
