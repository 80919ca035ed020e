// Effectiveness building blocks and models: rotor columns, tilted axes, tilt torque signs, control
// surfaces with flaps, spoilers, launch lock and centre checks, and the models' motor stopping.

#include <gtest/gtest.h>

#include "ActuatorEffectivenessControlSurfaces.hpp"
#include "ActuatorEffectivenessMCTilt.hpp"
#include "ActuatorEffectivenessRotors.hpp"
#include "ActuatorEffectivenessStandardVTOL.hpp"
#include "ActuatorEffectivenessTailsitterVTOL.hpp"
#include "ActuatorEffectivenessTilts.hpp"

#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>

#include <cmath>
#include <string>

using matrix::Vector3f;
using Rotors = ActuatorEffectivenessRotors;
using Config = ActuatorEffectiveness::Configuration;

namespace
{

// Four upright rotors on the corners of a 0.5 wide square. Diagonal pairs share the sign of the
// moment ratio, so rotors 0 and 1 yaw against rotors 2 and 3. The -1 at the end means no tilt
// servo.
Rotors::Geometry quadXGeometry()
{
	Rotors::Geometry g{};
	const float px[4] {0.25f, -0.25f, 0.25f, -0.25f};
	const float py[4] {0.25f, -0.25f, -0.25f, 0.25f};
	const float km[4] {0.05f, 0.05f, -0.05f, -0.05f};
	g.num_rotors = 4;

	for (int i = 0; i < 4; i++) {
		g.rotors[i] = {Vector3f(px[i], py[i], 0.f), Vector3f(0.f, 0.f, -1.f), 6.5f, km[i], -1};
	}

	return g;
}

// Writes the geometry to the parameter store, so it has to be called before the model under test
// is constructed and reads it.
void setRotor(int n, float px, float py, float ax, float ay, float az)
{
	const std::string p = "CA_ROTOR" + std::to_string(n) + "_";
	param_test::set_float((p + "PX").c_str(), px);
	param_test::set_float((p + "PY").c_str(), py);
	param_test::set_float((p + "AX").c_str(), ax);
	param_test::set_float((p + "AY").c_str(), ay);
	param_test::set_float((p + "AZ").c_str(), az);
}

// A parameter parent for building blocks under test.
struct Parent : public ModuleParams {
	Parent() : ModuleParams(nullptr) {}
};

} // namespace

// Starts the parameter system once for the suite and resets the store after each test, so a test
// sees only the values it sets itself. The parent is new for each test and outlives the models
// created in it.
class EffectivenessTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }
	void TearDown() override { param_test::reset_store(); }
	Parent parent;
};

// Checks one column by hand. Rows 0 to 2 are roll, pitch and yaw torque, rows 3 to 5 thrust along
// x, y and z, with z pointing down. Rotor 0 pushes with -6.5 along z at (0.25, 0.25), which gives
// roll 0.25 * -6.5 = -1.625, pitch 1.625 and a propeller torque of 6.5 * 0.05 = 0.325.
TEST_F(EffectivenessTest, QuadXColumns)
{
	Rotors::Geometry g = quadXGeometry();
	Rotors::EffectivenessMatrix m;
	ASSERT_EQ(Rotors::computeEffectivenessMatrix(g, m, 0), 4);

	for (int i = 0; i < 4; i++) {
		EXPECT_FLOAT_EQ(m(5, i), -6.5f);
		EXPECT_NEAR(fabsf(m(2, i)), 0.325f, 1e-6f);
	}

	EXPECT_NEAR(m(0, 0), -1.625f, 1e-6f);
	EXPECT_NEAR(m(1, 0), 1.625f, 1e-6f);
	EXPECT_NEAR(m(2, 0), 0.325f, 1e-6f);   // counter-clockwise: positive yaw

	// The axis length does not matter.
	g.rotors[0].axis = Vector3f(0.f, 0.f, -2.f);
	Rotors::EffectivenessMatrix m2;
	Rotors::computeEffectivenessMatrix(g, m2, 0);
	EXPECT_TRUE(matrix::isEqual(m, m2));

	// 12 rotors from column 10 fill columns 10..15.
	g.num_rotors = 12;
	// Six of the 12 rotors fit into the 16 columns. Rotors 4 and 5 are still zeroed here and count
	// all the same. Starting at 16 leaves no room, so the result is 0.
	EXPECT_EQ(Rotors::computeEffectivenessMatrix(g, m2, 10), 6);
	EXPECT_EQ(Rotors::computeEffectivenessMatrix(g, m2, 16), 0);
}

TEST_F(EffectivenessTest, RotorFlags)
{
	Rotors::Geometry g{};
	g.num_rotors = 2;
	// Both rotors sit at the origin, so there is no lever arm and any torque in the matrix comes
	// from the propeller alone. For the upward rotor that is 2 * 0.1 = 0.2.
	g.rotors[0] = {Vector3f(0.f, 0.f, 0.f), Vector3f(1.f, 0.f, 0.f), 2.f, 0.1f, -1};
	g.rotors[1] = {Vector3f(0.f, 0.f, 0.f), Vector3f(0.f, 0.f, -1.f), 2.f, 0.1f, -1};
	g.propeller_torque_disabled_non_upwards = true;
	Rotors::EffectivenessMatrix m;
	Rotors::computeEffectivenessMatrix(g, m, 0);
	EXPECT_FLOAT_EQ(m(0, 0), 0.f);     // forward rotor: no propeller torque
	EXPECT_FLOAT_EQ(m(2, 1), 0.2f);    // upward rotor keeps it

	// Without three-dimensional thrust a tilted rotor still gives its full thrust along z.
	Rotors::Geometry t{};
	t.num_rotors = 1;
	// With a tilt of 0.5 rad the true components would be about 1.44 along x and -2.63 along z;
	// the flag turns them into 0 and the full -3.
	t.rotors[0] = {Vector3f(0.f, 0.f, 0.f), Rotors::tiltedAxis(0.5f, 0.f), 3.f, 0.f, -1};
	t.three_dimensional_thrust_disabled = true;
	Rotors::computeEffectivenessMatrix(t, m, 0);
	EXPECT_FLOAT_EQ(m(3, 0), 0.f);
	EXPECT_FLOAT_EQ(m(5, 0), -3.f);

	// Zero thrust coefficient: the column stays zero but counts.
	t.rotors[0].thrust_coef = 0.f;
	Rotors::EffectivenessMatrix z;
	EXPECT_EQ(Rotors::computeEffectivenessMatrix(t, z, 0), 1);
	EXPECT_FLOAT_EQ(z(5, 0), 0.f);
}

// The first argument is the tilt from upright and the second the direction it tilts to, both in
// radians. At a quarter turn the axis lies flat; the tolerance absorbs the rounding of pi / 2.
TEST_F(EffectivenessTest, TiltedAxis)
{
	const Vector3f front = Rotors::tiltedAxis((float)M_PI_2, 0.f);
	const Vector3f right = Rotors::tiltedAxis((float)M_PI_2, (float)M_PI_2);
	EXPECT_TRUE(matrix::isEqual(front, Vector3f(1.f, 0.f, 0.f), 1e-6f));
	EXPECT_TRUE(matrix::isEqual(right, Vector3f(0.f, 1.f, 0.f), 1e-6f));
}

TEST_F(EffectivenessTest, RotorCountClampedAndTiltIndexChecked)
{
	param_test::set_int("CA_ROTOR_COUNT", 14);
	Rotors many(&parent);
	// 14 rotors are limited to 12, which shows as twelve set bits.
	EXPECT_EQ(many.getMotors(), 0xfffu);

	param_test::set_int("CA_ROTOR_COUNT", 2);
	// The tilt parameter is 1-based: 1 selects tilt 0.
	param_test::set_int("CA_ROTOR0_TILT", 1);
	param_test::set_int("CA_ROTOR1_TILT", 4);    // tilt 3 (0-based), only two configured
	param_test::set_int("CA_SV_TL_COUNT", 2);
	Rotors rotors(&parent, Rotors::AxisConfiguration::Configurable, true);
	ActuatorEffectivenessTilts tilts(&parent);
	// A control of 1 moves a tilt to its maximum angle, which turns rotor 0 fully forward. The
	// result has a bit for a rotor without a usable tilt, so only bit 1 is set and rotor 1 keeps
	// its upright axis.
	const uint32_t untilted = rotors.updateAxisFromTilts(tilts, 1.f);
	EXPECT_EQ(untilted, 0x2u);
	EXPECT_TRUE(matrix::isEqual(rotors.geometry().rotors[0].axis, Vector3f(1.f, 0.f, 0.f), 1e-6f));
	EXPECT_TRUE(matrix::isEqual(rotors.geometry().rotors[1].axis, Vector3f(0.f, 0.f, -1.f), 1e-6f));
}

// Covers the refusals of addActuator, which answers -1: a motor after a servo, a motor on matrix
// 1, and an actuator beyond the 16 that fit. Models depend on this order when they add rotors
// first.
TEST_F(EffectivenessTest, ActuatorOrderRules)
{
	Config config{};
	EXPECT_EQ(config.addActuator(ActuatorType::SERVOS, Vector3f(), Vector3f()), 0);
	EXPECT_EQ(config.addActuator(ActuatorType::MOTORS, Vector3f(), Vector3f()), -1);

	Config second{};
	second.selected_matrix = 1;
	EXPECT_EQ(second.addActuator(ActuatorType::MOTORS, Vector3f(), Vector3f()), -1);

	param_test::set_int("CA_ROTOR_COUNT", 4);
	Rotors rotors(&parent);
	// The configuration still holds the servo from the first check, so the rotors are refused as
	// motors and the failure reaches the caller.
	EXPECT_FALSE(rotors.addActuators(config));   // servos already there

	Config full{};

	for (int i = 0; i < 16; i++) {
		ASSERT_EQ(full.addActuator(ActuatorType::SERVOS, Vector3f(), Vector3f()), i);
	}

	EXPECT_EQ(full.addActuator(ActuatorType::SERVOS, Vector3f(), Vector3f()), -1);
}

// Walks through the sign rules of updateTorqueSign with one rotor on tilt 0. The control values
// are 1 for yaw and 2 for pitch, and the direction is in degrees.
TEST_F(EffectivenessTest, TiltTorqueSigns)
{
	struct Case {
		float y;
		int control;
		int direction;
		float yaw;
		float pitch;
	};
	const Case cases[] {
		{-0.3f, 1, 0, 1.f, 0.f},      // left rotor tilting forward: positive yaw
		{0.3f, 1, 0, -1.f, 0.f},
		{0.f, 1, 0, 0.f, 0.f},        // on the centre line: unchanged
		{0.3f, 2, 90, 0.f, 1.f},
		{0.3f, 2, 0, 0.f, -1.f},
	};

	for (const Case &c : cases) {
		param_test::set_int("CA_SV_TL_COUNT", 1);
		param_test::set_int("CA_SV_TL0_CT", c.control);
		param_test::set_int("CA_SV_TL0_TD", c.direction);
		// Built inside the loop so that it reads the parameters of this case and starts with zero
		// torque; otherwise the centre line case would keep the sign of the case before it.
		ActuatorEffectivenessTilts tilts(&parent);
		Rotors::Geometry g{};
		g.num_rotors = 1;
		g.rotors[0] = {Vector3f(0.f, c.y, 0.f), Vector3f(0.f, 0.f, -1.f), 6.5f, 0.f, 0};
		// disable_pitch keeps its default of false here, unlike in the tiltrotor model, so the
		// pitch cases can produce a sign.
		tilts.updateTorqueSign(g);
		Config config{};
		tilts.addActuators(config);
		// The tilt is the only actuator, so its torque is in column 0: row 2 is yaw and row 1
		// pitch.
		EXPECT_FLOAT_EQ(config.effectiveness_matrices[0](2, 0), c.yaw) << c.y << " " << c.control;
		EXPECT_FLOAT_EQ(config.effectiveness_matrices[0](1, 0), c.pitch) << c.y << " " << c.control;
	}
}

// Runs one flap, one aileron and one spoiler through the same object. The order of the calls
// matters, because the flap setpoint is slew limited and continues from the previous call.
TEST_F(EffectivenessTest, FlapsSpoilersAndLaunchLock)
{
	param_test::set_int("CA_SV_CS_COUNT", 3);
	param_test::set_int("CA_SV_CS0_TYPE", 9);      // left flap
	param_test::set_float("CA_SV_CS0_TRQ_R", 0.5f); // ignored for a flap
	param_test::set_float("CA_SV_CS0_FLAP", 0.5f);
	param_test::set_int("CA_SV_CS1_TYPE", 1);      // left aileron
	param_test::set_float("CA_SV_CS1_TRQ_R", -0.5f);
	param_test::set_float("CA_SV_CS1_FLAP", 0.5f);
	param_test::set_int("CA_SV_CS2_TYPE", 17);     // left spoiler
	param_test::set_float("CA_SV_CS2_SPOIL", 1.f);
	param_test::set_int("CA_CS_LAUN_LK", 1);
	ActuatorEffectivenessControlSurfaces surfaces(&parent);

	Config config{};
	surfaces.addActuators(config);
	EXPECT_FLOAT_EQ(config.effectiveness_matrices[0](0, 0), 0.f);
	EXPECT_FLOAT_EQ(config.effectiveness_matrices[0](0, 1), -0.5f);

	// Flap setpoint 0 puts a flap at -scale, an aileron stays.
	ActuatorEffectiveness::ActuatorVector sp;
	surfaces.applyFlaps(0.f, 0, 0.01f, sp);
	EXPECT_FLOAT_EQ(sp(0), -0.5f);
	EXPECT_FLOAT_EQ(sp(1), 0.f);

	// A step to 1 moves 0.005 per 10 ms cycle at the default 0.5/s.
	ActuatorEffectiveness::ActuatorVector step;
	surfaces.applyFlaps(1.f, 0, 0.01f, step);
	// The flap maps 0..1 to -1..1 before scaling, so 0.005 gives 0.5 * -0.99 = -0.495. The aileron
	// only adds the scaled value, 0.0025.
	EXPECT_NEAR(step(0), 0.5f * (2.f * 0.005f - 1.f), 1e-6f);
	EXPECT_NEAR(step(1), 0.5f * 0.005f, 1e-6f);

	ActuatorEffectiveness::ActuatorVector spoil;
	surfaces.applySpoilers(0.f, 0, 0.01f, spoil);
	// A spoiler follows the same mapping as a flap: setpoint 0 with scale 1 gives -1.
	EXPECT_FLOAT_EQ(spoil(2), -1.f);

	ActuatorEffectiveness::ActuatorVector lock;
	surfaces.applyLaunchLock(0, lock);
	// The lock sets the flap to NaN, while the aileron keeps its value of 0.
	EXPECT_TRUE(std::isnan(lock(0)));
	EXPECT_FLOAT_EQ(lock(1), 0.f);
}

// Constructing the surfaces has side effects on the parameter store: the centre of 700 is written
// back as 800, and the trim of 0.2 is reset to 0 because an output centre is set.
TEST_F(EffectivenessTest, OutputCentreResetsTrimAndIsClamped)
{
	param_test::set_int("PWM_MAIN_CENT1", 700);
	param_test::set_int("CA_SV_CS_COUNT", 1);
	param_test::set_int("CA_SV_CS0_TYPE", 1);
	param_test::set_float("CA_SV_CS0_TRIM", 0.2f);
	// The object lives only inside the lambda; its constructor does the work, and the log output
	// is captured as text.
	std::string out = param_test::capture([&] { ActuatorEffectivenessControlSurfaces surfaces(&parent); });
	EXPECT_NE(out.find("PWM_MAIN_CENT1 (700) out of range, clamping to 800"), std::string::npos) << out;
	EXPECT_EQ(param_test::get_int("PWM_MAIN_CENT1"), 800);
	EXPECT_FLOAT_EQ(param_test::get_float("CA_SV_CS0_TRIM"), 0.f);
}

// The arrays hold eight surfaces and four tilts, so 9 and 5 have to be cut down with a warning
// instead of indexing past the end.
TEST_F(EffectivenessTest, CountsAboveTheArraysAreClamped)
{
	param_test::set_int("CA_SV_CS_COUNT", 9);
	param_test::set_int("CA_SV_TL_COUNT", 5);
	std::string out = param_test::capture([&] {
		ActuatorEffectivenessControlSurfaces surfaces(&parent);
		ActuatorEffectivenessTilts tilts(&parent);
		EXPECT_EQ(surfaces.count(), 8);
		EXPECT_EQ(tilts.count(), 4);
	});
	EXPECT_NE(out.find("CA_SV_CS_COUNT (9) out of range"), std::string::npos) << out;
	EXPECT_NE(out.find("CA_SV_TL_COUNT (5) out of range"), std::string::npos) << out;
}

TEST_F(EffectivenessTest, StandardVtolStopsHoverMotorsInForwardFlight)
{
	param_test::set_int("CA_ROTOR_COUNT", 5);

	// Places rotors 0 and 1 in front and 2 and 3 behind, alternating left and right, with their
	// axes upright.
	for (int i = 0; i < 4; i++) { setRotor(i, i < 2 ? 0.3f : -0.3f, (i % 2) ? 0.3f : -0.3f, 0.f, 0.f, -1.f); }

	setRotor(4, -0.5f, 0.f, 1.f, 0.f, 0.f);        // pusher
	ActuatorEffectivenessStandardVTOL vtol(&parent);
	Config config{};
	// Must come before the phase change, since it fills the motor masks that setFlightPhase and
	// updateSetpoint use.
	ASSERT_TRUE(vtol.getEffectivenessMatrix(config, EffectivenessUpdateReason::CONFIGURATION_UPDATE));

	vtol.setFlightPhase(ActuatorEffectiveness::FlightPhase::FORWARD_FLIGHT);
	// Bits 0 to 3 are the hover rotors; the pusher is bit 4 and is not stopped by the phase alone.
	EXPECT_EQ(vtol.getStoppedMotors(), 0xfu);
	vtol.setFlightPhase(ActuatorEffectiveness::FlightPhase::TRANSITION_FF_TO_HF);
	EXPECT_EQ(vtol.getStoppedMotors(), 0u);

	ActuatorEffectiveness::ActuatorVector sp;
	// A setpoint of 0.01 is small enough to count as zero thrust and stops the pusher, giving
	// 0x10; 0.5 starts it again. The limits are passed empty because this model ignores them.
	sp(4) = 0.01f;
	vtol.updateSetpoint({}, 0, sp, {}, {});
	EXPECT_EQ(vtol.getStoppedMotors(), 0x10u);
	sp(4) = 0.5f;
	vtol.updateSetpoint({}, 0, sp, {}, {});
	EXPECT_EQ(vtol.getStoppedMotors(), 0u);
}

// The two rotors sit at y = 0.3 and -0.3. With yaw by differential thrust off, their yaw entries
// are exactly zero, while the lever arm still gives roll.
TEST_F(EffectivenessTest, TailsitterWithTwoRotorsHasNoYawByThrust)
{
	param_test::set_int("CA_ROTOR_COUNT", 2);
	setRotor(0, 0.f, 0.3f, 0.f, 0.f, -1.f);
	setRotor(1, 0.f, -0.3f, 0.f, 0.f, -1.f);
	ActuatorEffectivenessTailsitterVTOL tailsitter(&parent);
	Config config{};
	ASSERT_TRUE(tailsitter.getEffectivenessMatrix(config, EffectivenessUpdateReason::CONFIGURATION_UPDATE));
	EXPECT_FLOAT_EQ(config.effectiveness_matrices[0](2, 0), 0.f);
	EXPECT_FLOAT_EQ(config.effectiveness_matrices[0](2, 1), 0.f);
	EXPECT_NE(config.effectiveness_matrices[0](0, 0), 0.f);
}

// The offset is the servo value at which the tilt angle is zero, -1 - 2 * min / (max - min). For
// -45..45 that is -1 + 90 / 90 = 0; for 0..90 the upright position is the lower end, so it is -1.
TEST_F(EffectivenessTest, McTiltOffsets)
{
	struct Case {
		float min_deg;
		float max_deg;
		float offset;
	};
	const Case cases[] {{-45.f, 45.f, 0.f}, {0.f, 90.f, -1.f}};

	for (const Case &c : cases) {
		param_test::set_int("CA_ROTOR_COUNT", 1);
		param_test::set_int("CA_SV_TL_COUNT", 1);
		param_test::set_float("CA_SV_TL0_MINA", c.min_deg);
		param_test::set_float("CA_SV_TL0_MAXA", c.max_deg);
		ActuatorEffectivenessMCTilt model(&parent);
		Config config{};
		ASSERT_TRUE(model.getEffectivenessMatrix(config, EffectivenessUpdateReason::CONFIGURATION_UPDATE));
		// Index 1 is the tilt servo, because the single motor takes index 0.
		EXPECT_NEAR(model.tiltOffsets()(1), c.offset, 1e-5f) << c.min_deg;
	}
}
