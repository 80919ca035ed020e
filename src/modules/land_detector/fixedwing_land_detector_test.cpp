// land_detector fixedwing: landed after LNDFW_TRIG_TIME of low speeds, not in flight, held while
// waiting for a launch, the horizontal-acceleration filter's 0.9 settling on each side of the limit,
// and landed without a position.

#include <gtest/gtest.h>

#include "LandDetector.h"

#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <module_command.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/actuator_armed.h>
#include <vidi/topics/airspeed_validated.h>
#include <vidi/topics/launch_detection_status.h>
#include <vidi/topics/vehicle_acceleration.h>
#include <vidi/topics/vehicle_angular_velocity.h>
#include <vidi/topics/vehicle_land_detected.h>
#include <vidi/topics/vehicle_local_position.h>

#include <string>
#include <vector>

// Drives a running fixed-wing land detector over the message bus and checks the landed flag it
// publishes. A test sets the fixture's inputs, run() sends them as sensor and estimator messages
// for a stretch of time and returns the latest landed flag. Inputs and detector state carry over
// from one run() to the next within a test, so the order of the calls is part of the scenario.
extern "C" int land_detector_main(int argc, char *argv[]);

namespace
{

int ld(std::vector<std::string> args) { return mc_model::runCommand(land_detector_main, "land_detector", args); }

struct FwInputs {
	bool armed{true};
	float ground_speed{0.f};
	float airspeed{0.f};
	float accel_x{0.f};
	bool waiting_for_launch{false};
	bool publish_lpos{true};
};

class FwLandDetectorTest : public testing::Test, public FwInputs
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	// ASSERT_EQ returns from the function around it, here the lambda, which therefore has to
	// return void. A failed start is still a fatal failure inside SetUp, so GoogleTest skips the
	// test body but runs TearDown.
	void SetUp() override { param_test::capture([] { ASSERT_EQ(ld({"start", "fixedwing"}), 0); }); }

	void TearDown() override
	{
		param_test::capture([] { ld({"stop"}); });
		param_test::reset_store();
	}

	// Publishes the inputs at 100 Hz for seconds; the last landed state.
	bool run(double seconds)
	{
		for (int i = 0; i < int(seconds * 100); i++) {
			const hrt_abstime now = hrt_absolute_time();
			actuator_armed_s a{};
			a.armed = armed;
			a.timestamp = now;
			_armed_pub.publish(a);

			if (publish_lpos) {
				vehicle_local_position_s l{};
				l.v_xy_valid = l.v_z_valid = true;
				l.vx = ground_speed;
				l.timestamp = now;
				_lpos_pub.publish(l);
			}

			airspeed_validated_s s{};
			s.true_airspeed_m_s = airspeed;
			// The source matters as much as the value: with a ground-minus-wind source the
			// airspeed would not count and the ground speed limit would drop from 5 to 3.5 m/s.
			s.airspeed_source = airspeed_validated_s::SOURCE_SENSOR_1;
			s.timestamp = now;
			_airspeed_pub.publish(s);

			vehicle_acceleration_s acc{};
			acc.xyz[0] = accel_x;
			// Body z points down, so the reaction to gravity is negative on a level vehicle and
			// accel_x alone is the horizontal part.
			acc.xyz[2] = -9.81f;
			acc.timestamp = now;
			_accel_pub.publish(acc);

			vehicle_angular_velocity_s w{};
			w.timestamp = w.timestamp_sample = now;
			_gyro_pub.publish(w);

			if (waiting_for_launch) {
				launch_detection_status_s l{};
				l.launch_detection_state = launch_detection_status_s::STATE_WAITING_FOR_LAUNCH;
				l.timestamp = now;
				_launch_pub.publish(l);
			}

			kav_usleep(10000);
		}

		return mc_model::latest<vehicle_land_detected_s>(ORB_ID(vehicle_land_detected)).landed;
	}

	vIDI::Publication<actuator_armed_s> _armed_pub{ORB_ID(actuator_armed)};
	vIDI::Publication<vehicle_local_position_s> _lpos_pub{ORB_ID(vehicle_local_position)};
	vIDI::Publication<airspeed_validated_s> _airspeed_pub{ORB_ID(airspeed_validated)};
	vIDI::Publication<vehicle_acceleration_s> _accel_pub{ORB_ID(vehicle_acceleration)};
	vIDI::Publication<vehicle_angular_velocity_s> _gyro_pub{ORB_ID(vehicle_angular_velocity)};
	vIDI::Publication<launch_detection_status_s> _launch_pub{ORB_ID(launch_detection_status)};
};

} // namespace

TEST_F(FwLandDetectorTest, FlyingIsNotLandedAndSlowingDownLandsAfterTheTriggerTime)
{
	ground_speed = 15.f;
	airspeed = 15.f;
	EXPECT_FALSE(run(3.0));
	ground_speed = 0.f;
	airspeed = 0.f;
	// the airspeed filter falls below 6 m/s within about a second, then 2 s of hold
	EXPECT_FALSE(run(2.0));
	EXPECT_TRUE(run(3.0));
}

TEST_F(FwLandDetectorTest, WaitingForALaunchStaysLandedWhileMoving)
{
	EXPECT_TRUE(run(3.0));
	waiting_for_launch = true;
	ground_speed = 15.f;
	airspeed = 15.f;
	EXPECT_TRUE(run(3.0));
	// No message withdraws the wait; the reports just end. The last one counts for 0.5 s more,
	// then the airspeed filter has to pass 6 m/s, which fits into the 1 s below.
	waiting_for_launch = false;
	EXPECT_FALSE(run(1.0));
}

TEST_F(FwLandDetectorTest, HorizontalAccelerationSettlesAtNineTenthsOfItsInput)
{
	// 9 m/s^2 settles at 8.1, above the limit of 8; 8.8 at 7.92, below it
	accel_x = 9.f;
	EXPECT_FALSE(run(6.0));
	// The filter runs on from 8.1 towards 7.92 and passes 8 on the way, so the 4 s have to cover
	// that settling and the 2 s hold. The speeds stay zero throughout.
	accel_x = 8.8f;
	EXPECT_TRUE(run(4.0));
}

TEST_F(FwLandDetectorTest, WithoutAPositionOrDisarmedItIsLanded)
{
	ground_speed = 15.f;
	airspeed = 15.f;
	EXPECT_FALSE(run(3.0));
	publish_lpos = false;
	EXPECT_TRUE(run(3.5));
	publish_lpos = true;
	EXPECT_FALSE(run(1.0));
	armed = false;
	EXPECT_TRUE(run(2.5));
}
