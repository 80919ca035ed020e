// Throw launch: the motors start only after a throw faster than the limit, once the vehicle falls.

#include <gtest/gtest.h>

#include "MulticopterThrowLaunch.hpp"

#include <drivers/drv_hrt.h>
#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>

// Drives a fresh MulticopterThrowLaunch with published velocities and checks the state it reaches.
// A sample has no effect until the next update() call reads it. SetUp enables the feature, yet the
// state still starts as DISABLED, so a test reaches ARMED only through a disarmed call followed by
// an armed one.
class ThrowLaunchTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override
	{
		param_test::set_int("COM_THROW_EN", 1);
		_launch = new MulticopterThrowLaunch(nullptr);
		// update() reads the parameter members of the object, so a changed store has to be loaded
		// into them first.
		_launch->updateParams();
	}

	void TearDown() override
	{
		delete _launch;
		param_test::reset_store();
	}

	void velocity(float vx, float vz)
	{
		vehicle_local_position_s p{};
		p.vx = vx;
		p.vz = vz;
		p.timestamp = hrt_absolute_time();
		_pub.publish(p);
		kav_usleep(1000);
	}

	MulticopterThrowLaunch *_launch{nullptr};
	vIDI::Publication<vehicle_local_position_s> _pub{ORB_ID(vehicle_local_position)};
};

TEST_F(ThrowLaunchTest, SlowThrowNeverStartsTheMotors)
{
	_launch->update(false);
	EXPECT_EQ(_launch->state(), ThrowLaunchState::IDLE);
	_launch->update(true);
	EXPECT_EQ(_launch->state(), ThrowLaunchState::ARMED);
	EXPECT_TRUE(_launch->isThrowLaunchInProgress());
	// The squared speed is 16 + 1 = 17, which has to stay within the squared limit.
	velocity(4.f, -1.f);
	_launch->update(true);
	// Falling alone must not count: the sign of z is tested only in UNSAFE, which was never
	// reached.
	velocity(0.f, 2.f);
	_launch->update(true);
	EXPECT_EQ(_launch->state(), ThrowLaunchState::ARMED);
}

TEST_F(ThrowLaunchTest, FastThrowStartsTheMotorsWhenFalling)
{
	_launch->update(false);
	_launch->update(true);
	// 36 + 4 = 40 exceeds the squared limit, while the negative z means the vehicle is climbing.
	velocity(6.f, -2.f);
	_launch->update(true);
	EXPECT_EQ(_launch->state(), ThrowLaunchState::UNSAFE);
	velocity(5.f, -0.5f); // still rising
	_launch->update(true);
	EXPECT_EQ(_launch->state(), ThrowLaunchState::UNSAFE);
	velocity(4.f, 0.3f);
	_launch->update(true);
	EXPECT_EQ(_launch->state(), ThrowLaunchState::FLYING);
	EXPECT_FALSE(_launch->isThrowLaunchInProgress());
	_launch->update(false);
	EXPECT_EQ(_launch->state(), ThrowLaunchState::IDLE);
}

TEST_F(ThrowLaunchTest, DisabledByParameter)
{
	param_test::set_int("COM_THROW_EN", 0);
	_launch->updateParams();
	_launch->update(true);
	EXPECT_EQ(_launch->state(), ThrowLaunchState::DISABLED);
	EXPECT_FALSE(_launch->isThrowLaunchInProgress());
}

TEST_F(ThrowLaunchTest, EnabledWhileArmedKeepsTheMotorsRunning)
{
	// the parameter set in flight: no lockdown until the vehicle has been disarmed
	_launch->update(true);
	// A second armed call shows that DISABLED is held, not just passed through.
	_launch->update(true);
	EXPECT_EQ(_launch->state(), ThrowLaunchState::DISABLED);
	EXPECT_FALSE(_launch->isThrowLaunchInProgress());
	_launch->update(false);
	EXPECT_EQ(_launch->state(), ThrowLaunchState::IDLE);
	_launch->update(true);
	EXPECT_EQ(_launch->state(), ThrowLaunchState::ARMED);
}
