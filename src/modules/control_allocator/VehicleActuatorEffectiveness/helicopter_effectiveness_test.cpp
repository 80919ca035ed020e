// Helicopter models: actuators and trims, the throttle and pitch curves, the spool-up after arming,
// the tail's yaw and its compensation, swash-plate mixing and linearization, the engage switch and
// the saturation report, for the single-rotor and the coaxial model.

#include <gtest/gtest.h>

#include "ActuatorEffectivenessHelicopter.hpp"
#include "ActuatorEffectivenessHelicopterCoaxial.hpp"

#include <drivers/drv_hrt.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/topics/manual_control_switches.h>
#include <vidi/topics/vehicle_status.h>

#include <cmath>

using Config = ActuatorEffectiveness::Configuration;
using Vector = ActuatorEffectiveness::ActuatorVector;
using Control = matrix::Vector<float, ActuatorEffectiveness::NUM_AXES>;

namespace
{

// The models take a parent for their parameters. This one has no parent itself, and the fixture's
// single instance serves all models that a test builds.
struct Parent : public ModuleParams {
	Parent() : ModuleParams(nullptr) {}
};

// roll, pitch, yaw torque and the collective demand (-thrust z)
Control control(float roll, float pitch, float yaw, float collective)
{
	Control c;
	c(0) = roll;
	c(1) = pitch;
	c(2) = yaw;
	// A collective of 0.5 goes in as -0.5. Without the minus the curves would see a demand below 0
	// and return their lower end values.
	c(5) = -collective;
	return c;
}

} // namespace

class HelicopterTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		hrt_init();
		param_test::start();
	}

	void SetUp() override
	{
		// motor 0, tail 1 (motor 0..1), servos 2.. at -1..1
		for (int i = 0; i < ActuatorEffectiveness::NUM_ACTUATORS; i++) {
			// Indices 0 and 1 have the range 0..1, which fits a tail motor as well as the second
			// coaxial rotor. The case with a tail servo only reads the configuration and never
			// uses these limits.
			_min(i) = i < 2 ? 0.f : -1.f;
			_max(i) = 1.f;
		}

		// The throttle ramp depends on the last published arming state, so a test starts disarmed
		// and sees the full curve value unless it arms the vehicle itself.
		publishStatus(false, 0);
	}

	void TearDown() override
	{
		// Published messages outlive the fixture object, so arming state and switch position are
		// put back here along with the parameters. The engage test, for one, ends with the switch
		// at OFF, which would stop the main motor in a later test.
		publishStatus(false, 0);
		manual_control_switches_s s{};
		s.timestamp = hrt_absolute_time();
		_switches_pub.publish(s);
		param_test::reset_store();
	}

	void publishStatus(bool armed, hrt_abstime armed_time)
	{
		vehicle_status_s s{};
		s.timestamp = hrt_absolute_time();
		s.arming_state = armed ? vehicle_status_s::ARMING_STATE_ARMED : vehicle_status_s::ARMING_STATE_DISARMED;
		s.armed_time = armed_time;
		_status_pub.publish(s);
	}

	void engageSwitch(uint8_t position)
	{
		manual_control_switches_s s{};
		s.timestamp = hrt_absolute_time();
		s.engage_main_motor_switch = position;
		_switches_pub.publish(s);
	}

	template<class Model>
	Vector run(Model &model, const Control &c)
	{
		Config config{};
		// EXPECT is used because a fatal gtest assertion needs a function that returns void. A
		// failure here is recorded and the setpoint is still computed.
		EXPECT_TRUE(model.getEffectivenessMatrix(config, EffectivenessUpdateReason::CONFIGURATION_UPDATE));
		Vector sp;
		model.updateSetpoint(c, 0, sp, _min, _max);
		return sp;
	}

	// The model keeps the saturation found by its last updateSetpoint(), so run() has to come
	// before this call and the result belongs to that run.
	template<class Model>
	control_allocator_status_s saturation(Model &model)
	{
		control_allocator_status_s status{};
		status.unallocated_thrust[0] = 0.25f;   // left as computed
		model.getUnallocatedControl(0, status);
		return status;
	}

	Parent _parent;
	Vector _min, _max;
	vIDI::Publication<vehicle_status_s> _status_pub{ORB_ID(vehicle_status)};
	vIDI::Publication<manual_control_switches_s> _switches_pub{ORB_ID(manual_control_switches)};
};

TEST_F(HelicopterTest, ActuatorsTrimsAndZeroColumns)
{
	// Set before the models are built, because the constructor already reads the parameters.
	param_test::set_float("CA_SV_CS1_TRIM", 0.1f);
	struct Case {
		ActuatorType tail;
		int motors, servos;
	} const cases[] = {{ActuatorType::MOTORS, 2, 3}, {ActuatorType::SERVOS, 1, 4}};

	for (const Case &c : cases) {
		ActuatorEffectivenessHelicopter heli(&_parent, c.tail);
		EXPECT_STREQ(heli.name(), "Helicopter");
		Config config{};
		// Without an external update the call returns false even on a new model, so a caller has
		// to ask with CONFIGURATION_UPDATE to get a configuration.
		EXPECT_FALSE(heli.getEffectivenessMatrix(config, EffectivenessUpdateReason::NO_EXTERNAL_UPDATE));
		ASSERT_TRUE(heli.getEffectivenessMatrix(config, EffectivenessUpdateReason::CONFIGURATION_UPDATE));
		EXPECT_EQ(config.num_actuators[(int)ActuatorType::MOTORS], c.motors);
		EXPECT_EQ(config.num_actuators[(int)ActuatorType::SERVOS], c.servos);
		EXPECT_EQ(config.num_actuators_matrix[0], 5);
		// The index is the same for both tails: one motor and a tail servo, or two motors, fill 0
		// and 1, so servo 0 is at 2 and servo 1 at 3.
		EXPECT_FLOAT_EQ(config.trim[0](3), 0.1f);   // swash-plate servo 1 follows motor and tail

		// The matrix stays zero over all five actuators, since the outputs come from
		// updateSetpoint() and not from a linear allocation.
		for (int a = 0; a < ActuatorEffectiveness::NUM_AXES; a++) {
			for (int k = 0; k < 5; k++) {
				EXPECT_FLOAT_EQ(config.effectiveness_matrices[0](a, k), 0.f);
			}
		}
	}
}

TEST_F(HelicopterTest, CurvesAndSpoolUp)
{
	ActuatorEffectivenessHelicopter heli(&_parent, ActuatorType::MOTORS);
	// disarmed: no spool-up
	Vector sp = run(heli, control(0.f, 0.f, 0.f, 0.5f));
	EXPECT_FLOAT_EQ(sp(0), 1.f);
	EXPECT_FLOAT_EQ(sp(2), 0.2f);
	sp = run(heli, control(0.f, 0.f, 0.f, 0.125f));
	// A straight line from -0.05 at demand 0 to 0.2 at demand 0.5 would give 0.0125 here, so
	// 0.01125 shows that a curve point in between takes part.
	EXPECT_FLOAT_EQ(sp(2), 0.01125f);
	EXPECT_FLOAT_EQ(sp(3), 0.01125f);
	// outside 0..1 the end values
	EXPECT_FLOAT_EQ(run(heli, control(0.f, 0.f, 0.f, 1.5f))(2), 0.45f);
	EXPECT_FLOAT_EQ(run(heli, control(0.f, 0.f, 0.f, -0.5f))(2), -0.05f);

	// one second after arming with a 2 s spool-up: half the curve's throttle; the pitch is not ramped
	param_test::set_float("COM_SPOOLUP_TIME", 2.f);
	param_test::set_float("CA_HELI_THR_C2", 0.8f);
	// A new model is needed to pick up both parameters. The changed point is the one at demand
	// 0.5, where the throttle was 1 before.
	ActuatorEffectivenessHelicopter spooling(&_parent, ActuatorType::MOTORS);
	publishStatus(true, hrt_absolute_time());
	kav_usleep(1000000);
	sp = run(spooling, control(0.f, 0.f, 0.f, 0.5f));
	// The ramp runs on the real clock: 0.8 * 1 s / 2 s = 0.4. It rises by 0.4 per second, so the
	// tolerance of 1e-3 leaves about 2.5 ms for a late wake-up.
	EXPECT_NEAR(sp(0), 0.4f, 1e-3f);
	EXPECT_FLOAT_EQ(sp(2), 0.2f);
	// Together with the first sleep this makes 2.1 s, past the end of the ramp, so the throttle is
	// the exact curve value again.
	kav_usleep(1100000);
	EXPECT_FLOAT_EQ(run(spooling, control(0.f, 0.f, 0.f, 0.5f))(0), 0.8f);
	// Disarmed, the ramp does not apply although the spool-up time is still 2 s.
	publishStatus(false, 0);
	EXPECT_FLOAT_EQ(run(spooling, control(0.f, 0.f, 0.f, 0.5f))(0), 0.8f);
}

// The tail gets the yaw demand plus a compensation of 0.25. CA_HELI_YAW_CCW flips the sign of the
// demand only: yaw 0.3 gives 0.25 + 0.3 = 0.55 with 0 and 0.25 - 0.3 = -0.05 with 1.
TEST_F(HelicopterTest, TailYawCompensationAndItsSaturation)
{
	param_test::set_float("CA_HELI_YAW_CP_S", 0.5f);
	param_test::set_float("CA_HELI_YAW_CP_O", 0.1f);
	param_test::set_float("CA_HELI_YAW_TH_S", 0.2f);
	struct Case {
		int ccw;
		float yaw;
		float tail;
		bool yaw_pos, yaw_neg;
	} const cases[] = {
		// collective 0.2 at demand 0.5: |0.2 - 0.1| * 0.5 + 0.2 * throttle 1 = 0.25
		{0, 0.3f, 0.55f, false, false},
		{1, 0.3f, -0.05f, true, false},    // below the motor's 0: more yaw is impossible the other way
		{0, -0.3f, -0.05f, false, true},
		{0, 0.9f, 1.15f, true, false},
		{1, -0.9f, 1.15f, false, true},
	};

	for (const Case &c : cases) {
		param_test::set_int("CA_HELI_YAW_CCW", c.ccw);
		ActuatorEffectivenessHelicopter heli(&_parent, ActuatorType::MOTORS);
		const Vector sp = run(heli, control(0.f, 0.f, c.yaw, 0.5f));
		// The setpoint is not limited to the motor's range: -0.05 and 1.15 come back as computed,
		// and the excess shows only in the saturation report.
		EXPECT_NEAR(sp(1), c.tail, 1e-6f) << c.ccw << " " << c.yaw;
		const control_allocator_status_s s = saturation(heli);
		EXPECT_FLOAT_EQ(s.unallocated_torque[2], c.yaw_pos ? 1.f : (c.yaw_neg ? -1.f : 0.f)) << c.ccw << " " << c.yaw;
		EXPECT_FLOAT_EQ(s.unallocated_torque[0], 0.f);
		EXPECT_FLOAT_EQ(s.unallocated_thrust[2], 0.f);
		// The value that saturation() put in beforehand must survive, which shows that the model
		// leaves this thrust axis alone.
		EXPECT_FLOAT_EQ(s.unallocated_thrust[0], 0.25f);
	}
}

TEST_F(HelicopterTest, SwashPlateMixingAndSaturation)
{
	ActuatorEffectivenessHelicopter heli(&_parent, ActuatorType::MOTORS);
	// Cosine and sine of 140 degrees. Servos 1 and 2 share the pitch coefficient -0.766 and have
	// opposite roll coefficients of 0.643. With pitch 0.4 both get 0.2 - 0.306 = -0.106, while
	// servo 0 has a pitch coefficient of 1 and no roll.
	const float c140 = -0.76604444f, s140 = 0.64278761f;
	struct Case {
		float roll, pitch;
		float servo[3];
		float roll_sat, pitch_sat;
	} const cases[] = {
		// collective 0.2 at demand 0.5 under every servo
		{0.f, 0.4f, {0.6f, 0.2f + c140 * 0.4f, 0.2f + c140 * 0.4f}, 0.f, 0.f},
		{0.4f, 0.f, {0.2f, 0.2f - s140 * 0.4f, 0.2f + s140 * 0.4f}, 0.f, 0.f},
		// servo 0 past its maximum (pitch coefficient > 0): pitch saturated positive
		{0.f, 0.9f, {1.1f, 0.2f + c140 * 0.9f, 0.2f + c140 * 0.9f}, 0.f, 1.f},
		// a servo past a limit flags both axes its geometry moves (positive wins where both are set):
		// servo 1 below (roll_pos, pitch_pos), servo 2 above (roll_pos, pitch_neg)
		{2.f, 0.f, {0.2f, 0.2f - s140 * 2.f, 0.2f + s140 * 2.f}, 1.f, 1.f},
		// servo 1 above (roll_neg, pitch_neg), servo 2 below (roll_neg, pitch_pos)
		{-2.f, 0.f, {0.2f, 0.2f + s140 * 2.f, 0.2f - s140 * 2.f}, -1.f, 1.f},
		// servo 0 below (pitch_neg), servos 1 and 2 above (roll_neg and roll_pos, pitch_neg)
		{0.f, -2.f, {-1.8f, 0.2f - c140 * 2.f, 0.2f - c140 * 2.f}, 1.f, -1.f},
	};

	for (const Case &c : cases) {
		// One model serves all cases, so the flags must be cleared on each run. A positive roll
		// flag kept from roll 2 would win over the negative one at roll -2 and hide the expected
		// -1.
		const Vector sp = run(heli, control(c.roll, c.pitch, 0.f, 0.5f));

		for (int i = 0; i < 3; i++) {
			EXPECT_NEAR(sp(2 + i), c.servo[i], 1e-5f) << c.roll << " " << c.pitch << " servo " << i;
		}

		const control_allocator_status_s s = saturation(heli);
		EXPECT_FLOAT_EQ(s.unallocated_torque[0], c.roll_sat) << c.roll << " " << c.pitch;
		EXPECT_FLOAT_EQ(s.unallocated_torque[1], c.pitch_sat) << c.roll << " " << c.pitch;
	}
}

TEST_F(HelicopterTest, ServoThrowLinearization)
{
	param_test::set_float("CA_MAX_SVO_THROW", 30.f);
	// Takes the collective out of the servos at demand 0.5, so servo 0 carries the pitch demand
	// alone.
	param_test::set_float("CA_HELI_PITCH_C2", 0.f);
	ActuatorEffectivenessHelicopter heli(&_parent, ActuatorType::MOTORS);
	EXPECT_EQ(heli.geometry().linearize_servos, 1);
	EXPECT_NEAR(run(heli, control(0.f, 1.f, 0.f, 0.5f))(2), 1.f, 1e-5f);
	// The servo angle is asin(0.5 * sin 30 deg) = 14.48 deg, and divided by the 30 deg throw this
	// gives about 0.4826. Full deflection still maps to 1.
	EXPECT_NEAR(run(heli, control(0.f, 0.5f, 0.f, 0.5f))(2), 0.48255f, 1e-4f);
	// Unclamped, 3 * sin 30 deg = 1.5 lies outside the domain of the arc sine and the result would
	// be NaN.
	EXPECT_NEAR(run(heli, control(0.f, 3.f, 0.f, 0.5f))(2), 1.f, 1e-5f);   // clamped before the arc sine

	// A throw of 0 switches the linearization off, and the pitch demand reaches servo 0 unchanged.
	param_test::set_float("CA_MAX_SVO_THROW", 0.f);
	ActuatorEffectivenessHelicopter linear(&_parent, ActuatorType::MOTORS);
	EXPECT_EQ(linear.geometry().linearize_servos, 0);
	EXPECT_FLOAT_EQ(run(linear, control(0.f, 0.5f, 0.f, 0.5f))(2), 0.5f);
}

TEST_F(HelicopterTest, ServoCountLimits)
{
	// The count is limited to 3..4 for the single rotor and 2..4 for the coaxial model, so 2
	// becomes 3 for the first and stays 2 for the second.
	struct Case {
		int32_t count;
		int heli, coaxial;
	} const cases[] = {{2, 3, 2}, {1, 3, 2}, {3, 3, 3}, {4, 4, 4}, {7, 4, 4}};

	for (const Case &c : cases) {
		param_test::set_int("CA_SP0_COUNT", c.count);
		ActuatorEffectivenessHelicopter heli(&_parent, ActuatorType::MOTORS);
		ActuatorEffectivenessHelicopterCoaxial coaxial(&_parent);
		EXPECT_EQ(heli.geometry().num_swash_plate_servos, c.heli) << c.count;
		EXPECT_EQ(coaxial.geometry().num_swash_plate_servos, c.coaxial) << c.count;
		Config config{};
		ASSERT_TRUE(coaxial.getEffectivenessMatrix(config, EffectivenessUpdateReason::CONFIGURATION_UPDATE));
		// Both motors are rotors here and there is no tail, so the servo count is that of the
		// swash plate alone.
		EXPECT_EQ(config.num_actuators[(int)ActuatorType::MOTORS], 2);
		EXPECT_EQ(config.num_actuators[(int)ActuatorType::SERVOS], c.coaxial);
	}
}

TEST_F(HelicopterTest, EngageSwitchStopsOnlyTheMainMotor)
{
	ActuatorEffectivenessHelicopter heli(&_parent, ActuatorType::MOTORS);
	struct Case {
		uint8_t position;
		bool engaged;
	} const cases[] = {
		{manual_control_switches_s::SWITCH_POS_MIDDLE, false},
		{manual_control_switches_s::SWITCH_POS_ON, true},
		{manual_control_switches_s::SWITCH_POS_OFF, false},
		{manual_control_switches_s::SWITCH_POS_NONE, true},
	};

	for (const Case &c : cases) {
		engageSwitch(c.position);
		const Vector sp = run(heli, control(0.f, 0.4f, 0.3f, 0.5f));
		// NaN marks the stopped motor. Tail and swash plate must keep their values in every
		// position: yaw 0.3 passes through, and servo 0 gets 0.2 + 0.4 = 0.6.
		EXPECT_EQ(std::isnan(sp(0)), !c.engaged) << int(c.position);
		EXPECT_FLOAT_EQ(sp(1), 0.3f) << int(c.position);
		EXPECT_FLOAT_EQ(sp(2), 0.6f) << int(c.position);
	}

	// the state holds without new switch data
	engageSwitch(manual_control_switches_s::SWITCH_POS_OFF);
	// This run takes in the OFF message. The next one finds nothing new and must still keep the
	// motor stopped.
	run(heli, control(0.f, 0.f, 0.f, 0.5f));
	EXPECT_TRUE(std::isnan(run(heli, control(0.f, 0.f, 0.f, 0.5f))(0)));
}

TEST_F(HelicopterTest, CoaxialRotorsYawAndSpoolUp)
{
	param_test::set_int("CA_SP0_COUNT", 2);
	param_test::set_float("CA_SP0_ANG1", 90.f);
	// Has no effect on the first cases, because SetUp() left the vehicle disarmed; it counts only
	// for the ramp at the end.
	param_test::set_float("COM_SPOOLUP_TIME", 2.f);
	ActuatorEffectivenessHelicopterCoaxial coaxial(&_parent);
	struct Case {
		float yaw, collective;
		float m0, m1;
		float yaw_sat;
	} const cases[] = {
		{0.1f, 0.5f, 0.4f, 0.6f, 0.f},
		{0.6f, 0.5f, -0.1f, 1.1f, -1.f},
		{-0.6f, 0.5f, 1.1f, -0.1f, 1.f},
		{0.2f, 0.1f, -0.1f, 0.3f, -1.f},
	};

	for (const Case &c : cases) {
		// Yaw is taken from rotor 0 and added to rotor 1, around a throttle equal to the demand:
		// 0.5 and 0.1 give 0.4 and 0.6. In the last case only rotor 0 leaves its range, at -0.1,
		// and that is enough to report saturation.
		const Vector sp = run(coaxial, control(0.f, 0.f, c.yaw, c.collective));
		EXPECT_NEAR(sp(0), c.m0, 1e-6f) << c.yaw;
		EXPECT_NEAR(sp(1), c.m1, 1e-6f) << c.yaw;
		EXPECT_FLOAT_EQ(saturation(coaxial).unallocated_torque[2], c.yaw_sat) << c.yaw;
	}

	// servos without collective: 0 at 0 deg (pitch), 1 at 90 deg (roll, negative)
	const Vector sp = run(coaxial, control(0.3f, 0.2f, 0.f, 0.5f));
	EXPECT_NEAR(sp(2), 0.2f, 1e-6f);
	EXPECT_NEAR(sp(3), -0.3f, 1e-6f);

	// both rotors ramp over the spool-up
	publishStatus(true, hrt_absolute_time());
	kav_usleep(500000);
	const Vector ramp = run(coaxial, control(0.f, 0.f, 0.1f, 0.8f));
	// After 0.5 s of 2 s the throttle is 0.8 * 0.25 = 0.2. The yaw share is not ramped, so the
	// rotors get 0.1 and 0.3.
	EXPECT_NEAR(ramp(0), 0.8f * 0.25f - 0.1f, 1e-3f);
	EXPECT_NEAR(ramp(1), 0.8f * 0.25f + 0.1f, 1e-3f);
}
