// The motors of the world follow the board's PWM outputs: servo pulses set through the timer I/O
// back-end reach the timer model's pins, and the world's motors take their commands from there.

#include <gtest/gtest.h>

#include "motor_outputs.h"

#include <drivers/drv_hrt.h>
#include <kav_arch/pwm_servo.h>
#include <kav_os/kav_os.h>
#include <world/flight_model.h>
#include <world/vehicle.h>
#include <world/world.h>

using kav::world::World;

namespace
{

TEST(MotorOutputs, TheMotorsFollowThePulseWidthsOnTheOutputs)
{
	hrt_init();
	ASSERT_EQ(World::instance().start_flight(*kav::world::vehicle_model("quad_x"), kav::world::Scenario{},
			motor_output_pulses), 0);
	ASSERT_EQ(up_pwm_servo_init(0xf), 0xf);
	ASSERT_EQ(up_pwm_servo_set_rate_group_update(0, 400), 0);
	const uint16_t pulses[4] = {1000, 1250, 1500, 2200};   // the last beyond the motor's range

	for (unsigned i = 0; i < 4; i++) {
		up_pwm_servo_set(i, pulses[i]);
	}

	up_pwm_servo_arm(true, 0xf);
	kav_usleep(100000);
	const kav::world::FlightModel *f = World::instance().flight_model();
	EXPECT_EQ(f->motor(0).command(), 0.0);
	EXPECT_NEAR(f->motor(1).command(), 0.25, 1e-9);
	EXPECT_NEAR(f->motor(2).command(), 0.5, 1e-9);
	EXPECT_EQ(f->motor(3).command(), 1.0);   // clamped

	// outputs that stop pulsing stop their motors
	up_pwm_servo_arm(false, 0xf);
	kav_usleep(50000);

	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(f->motor(i).command(), 0.0) << i;
	}

	World::instance().stop_flight();
}

} // namespace
