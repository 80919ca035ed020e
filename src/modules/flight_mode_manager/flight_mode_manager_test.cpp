// flight_mode_manager: the task chosen for each navigation state, vehicle type, position mode and
// failing task; the error once per failing episode; what is published; commands; switches without a step.

#include "flight_mode_manager_test_fixture.hpp"

#include <vidi/topics/landing_gear.h>

using namespace fmm_test;

namespace
{
// Past the takeoff phase, in which the task would be activated anew on each cycle.
constexpr uint8_t kFlight = takeoff_status_s::TAKEOFF_STATE_FLIGHT;
}

// Each row runs a new instance for three cycles and compares the task it ends up with. Where the
// wanted task cannot run, the row expects the fallback: position mode without a horizontal
// estimate ends in ManualAltitude, and without valid sticks in Descend.
TEST_F(FlightModeManagerTest, TaskSelectionTable)
{
	struct Case {
		const char *name;
		uint8_t nav_state;
		// 1 is a rotary-wing vehicle and 2 a fixed-wing one.
		uint8_t vehicle_type;
		// Value for MPC_POS_MODE: 0 selects the direct tasks and 4 the acceleration-based or
		// smoothed ones; 3 is not accepted and leads to the same task as 4.
		int32_t pos_mode;
		bool sticks_valid;
		bool xy_valid;
		bool in_transition;
		FlightTaskIndex expected;
	} cases[] = {
		{"position, direct velocity", vehicle_status_s::NAVIGATION_STATE_POSCTL, 1, 0, true, true, false, FlightTaskIndex::ManualPosition},
		{"position, acceleration based", vehicle_status_s::NAVIGATION_STATE_POSCTL, 1, 4, true, true, false, FlightTaskIndex::ManualAcceleration},
		{"position, invalid mode", vehicle_status_s::NAVIGATION_STATE_POSCTL, 1, 3, true, true, false, FlightTaskIndex::ManualAcceleration},
		{"position slow", vehicle_status_s::NAVIGATION_STATE_POSITION_SLOW, 1, 4, true, true, false, FlightTaskIndex::ManualAccelerationSlow},
		{"altitude, direct velocity", vehicle_status_s::NAVIGATION_STATE_ALTCTL, 1, 0, true, true, false, FlightTaskIndex::ManualAltitude},
		{"altitude, acceleration based", vehicle_status_s::NAVIGATION_STATE_ALTCTL, 1, 4, true, true, false, FlightTaskIndex::ManualAltitudeSmoothVel},
		{"altitude cruise", vehicle_status_s::NAVIGATION_STATE_ALTITUDE_CRUISE, 1, 4, true, true, false, FlightTaskIndex::AltitudeCruise},
		{"altitude cruise without sticks", vehicle_status_s::NAVIGATION_STATE_ALTITUDE_CRUISE, 1, 4, false, true, false, FlightTaskIndex::AltitudeCruise},
		{"descend", vehicle_status_s::NAVIGATION_STATE_DESCEND, 1, 4, true, true, false, FlightTaskIndex::Descend},
		{"position without horizontal estimate", vehicle_status_s::NAVIGATION_STATE_POSCTL, 1, 0, true, false, false, FlightTaskIndex::ManualAltitude},
		{"position without sticks", vehicle_status_s::NAVIGATION_STATE_POSCTL, 1, 0, false, true, false, FlightTaskIndex::Descend},
		{"altitude without sticks", vehicle_status_s::NAVIGATION_STATE_ALTCTL, 1, 0, false, true, false, FlightTaskIndex::Descend},
		{"transition", vehicle_status_s::NAVIGATION_STATE_POSCTL, 1, 0, true, true, true, FlightTaskIndex::Transition},
		{"fixed-wing", vehicle_status_s::NAVIGATION_STATE_POSCTL, 2, 0, true, true, false, FlightTaskIndex::None},
		{"external mode", vehicle_status_s::NAVIGATION_STATE_EXTERNAL3, 1, 0, true, true, false, FlightTaskIndex::None},
		{"manual", vehicle_status_s::NAVIGATION_STATE_MANUAL, 1, 0, true, true, false, FlightTaskIndex::None},
		{"offboard", vehicle_status_s::NAVIGATION_STATE_OFFBOARD, 1, 0, true, true, false, FlightTaskIndex::None},
		{"mission", vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION, 1, 4, true, true, false, FlightTaskIndex::Auto},
		{"loiter without sticks", vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER, 1, 4, false, true, false, FlightTaskIndex::Auto},
		{"loiter without horizontal estimate", vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER, 1, 4, true, false, false, FlightTaskIndex::ManualAcceleration},
		{"loiter without horizontal estimate, direct", vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER, 1, 0, true, false, false, FlightTaskIndex::ManualAltitude},
		{"follow target without a home altitude", vehicle_status_s::NAVIGATION_STATE_AUTO_FOLLOW_TARGET, 1, 0, true, true, false, FlightTaskIndex::ManualPosition},
	};

	for (const Case &c : cases) {
		// Set before the start because setParam() sends no notification; the new instance reads
		// the value as it comes up.
		setParam("MPC_POS_MODE", c.pos_mode);
		start();
		publishTakeoffState(kFlight);
		Mode mode;
		mode.nav_state = c.nav_state;
		mode.vehicle_type = c.vehicle_type;
		mode.in_transition = c.in_transition;
		publishMode(mode);
		publishSticks(0.f, 0.f, 0.f, 0.f, c.sticks_valid);
		State s;
		s.z = -10.f;
		s.xy_valid = c.xy_valid;
		cycles(s, 3);
		// Compared as integers so that a mismatch prints the index numbers.
		EXPECT_EQ(int(task()), int(c.expected)) << c.name;
		param_test::capture([] { fmm({"stop"}); });
	}
}

TEST_F(FlightModeManagerTest, NothingPublishedWithoutATask)
{
	// Two separate reasons for having no task: a fixed-wing vehicle in position mode, and a
	// rotary-wing vehicle in an external mode.
	for (uint8_t vehicle_type : {uint8_t(2), uint8_t(1)}) {
		start();
		Mode mode;
		mode.vehicle_type = vehicle_type;
		mode.nav_state = vehicle_type == 2 ? vehicle_status_s::NAVIGATION_STATE_POSCTL :
				 vehicle_status_s::NAVIGATION_STATE_EXTERNAL1;
		publishMode(mode);
		publishSticks(0.f, 0.f, 0.f, 0.f);
		vIDI::Subscription sp_sub{ORB_ID(trajectory_setpoint)};
		vIDI::Subscription constraints_sub{ORB_ID(vehicle_constraints)};
		trajectory_setpoint_s sp;
		sp_sub.update(&sp);
		constraints_sub.update(&sp);
		cycles(State{}, 5);
		EXPECT_FALSE(sp_sub.updated());
		EXPECT_FALSE(constraints_sub.updated());
		// Having no task in these states is intended, so it must not be reported as a failed
		// selection.
		EXPECT_EQ(countErrors("Matching flight task"), 0u);
		param_test::capture([] { fmm({"stop"}); });
	}
}

TEST_F(FlightModeManagerTest, ErrorOncePerFailingEpisodeAndOnlyArmed)
{
	// position mode entered without a horizontal estimate: the position task cannot activate
	setParam("MPC_POS_MODE", int32_t(0));
	start();
	publishTakeoffState(kFlight);
	publishSticks(0.f, 0.f, 0.f, 0.f);
	Mode altitude;
	altitude.nav_state = vehicle_status_s::NAVIGATION_STATE_ALTCTL;
	Mode position;
	State no_xy;
	no_xy.xy_valid = false;

	// Altitude mode comes first because its task runs without a horizontal estimate, and that
	// success closes the previous episode. Position mode then fails and falls back to
	// ManualAltitude; ten cycles in that condition would expose an error printed on every cycle.
	auto episode = [&](bool armed) {
		altitude.armed = position.armed = armed;
		publishMode(altitude);
		cycles(no_xy, 3);
		publishMode(position);
		cycles(no_xy, 10);
		EXPECT_EQ(task(), FlightTaskIndex::ManualAltitude);
	};

	episode(false);
	EXPECT_EQ(countErrors("Matching flight task"), 0u) << "disarmed";

	// armed: one line for the episode, however long it lasts
	episode(true);
	// The text names the task running after the fallback: 5 is ManualAltitude, while the position
	// task that failed has index 7.
	EXPECT_EQ(countErrors("Matching flight task was not able to run, Nav state: 2, Task: 5"), 1u);

	// a successful selection ends the episode; the next failure is reported again
	episode(true);
	EXPECT_EQ(countErrors("Matching flight task"), 2u);
}

TEST_F(FlightModeManagerTest, InvalidPositionModeIsRewritten)
{
	// Mode 3 is the invalid value under test; it is in the store before the module starts.
	fly(vehicle_status_s::NAVIGATION_STATE_POSCTL, 3);
	cycles(State{}, 5);
	// Five cycles but a single line: once the parameter holds 4, the next cycle finds nothing to
	// reset.
	EXPECT_EQ(countErrors("MPC_POS_MODE 3 invalid, resetting"), 1u);
	int32_t value = 0;
	// Read back from the parameter store, which shows that the stored value itself was replaced
	// and not just the module's own copy.
	param_get(param_find("MPC_POS_MODE"), &value);
	EXPECT_EQ(value, 4);
	EXPECT_EQ(task(), FlightTaskIndex::ManualAcceleration);
}

TEST_F(FlightModeManagerTest, SwitchWithTheRunningIndexDoesNotReactivate)
{
	fly(vehicle_status_s::NAVIGATION_STATE_ALTCTL, 0);
	// Full throttle with the other sticks centred asks for a climb.
	publishSticks(0.f, 0.f, 0.f, 1.f);
	State s;
	s.z = -20.f;
	cycles(s, 20);
	// climbing: the altitude lock is released
	EXPECT_TRUE(std::isnan(setpoint().position[2]));
	// A re-activation would lock the altitude at the present estimate and make position z finite.
	// That it is still NAN after one more cycle shows the call left the running task alone.
	EXPECT_EQ(manager()->switchTask(FlightTaskIndex::ManualAltitude), FlightTaskError::NoError);
	cycle(s);
	EXPECT_TRUE(std::isnan(setpoint().position[2]));
	// Count is one past the last task. The refused switch also ends the task that was running,
	// hence None below.
	EXPECT_EQ(manager()->switchTask(FlightTaskIndex::Count), FlightTaskError::InvalidTask);
	EXPECT_EQ(task(), FlightTaskIndex::None);
}

TEST_F(FlightModeManagerTest, ReactivatedUntilReadyForTakeoffIsPassed)
{
	setParam("MPC_POS_MODE", int32_t(0));
	start();
	// Up to and including this state the manager activates the task again on each cycle, so that
	// it starts from the estimate at the moment of takeoff.
	publishTakeoffState(takeoff_status_s::TAKEOFF_STATE_READY_FOR_TAKEOFF);
	Mode mode;
	mode.nav_state = vehicle_status_s::NAVIGATION_STATE_ALTCTL;
	publishMode(mode);
	publishSticks(0.f, 0.f, 0.f, 0.f);
	State s;
	cycles(s, 3);
	// re-activation locks the altitude at the present estimate every cycle
	s.z = -0.5f;
	// The estimate has moved from 0 to -0.5 with the sticks centred. A task activated just once
	// would still hold 0.
	cycle(s);
	cycle(s);
	EXPECT_FLOAT_EQ(setpoint().position[2], -0.5f);

	publishTakeoffState(kFlight);
	// One cycle in flight at the old height, before the estimate moves. After that the setpoint
	// has to stay at -0.5 while the estimate goes to -1.5.
	cycle(s);
	s.z = -1.5f;
	cycles(s, 3);
	EXPECT_FLOAT_EQ(setpoint().position[2], -0.5f) << "held once in flight";
}

TEST_F(FlightModeManagerTest, LandingGearPublishedOnChangeOnly)
{
	// The descend task asks for the gear down, which differs from the initial GEAR_KEEP, so one
	// message is due and the remaining cycles add none.
	fly(vehicle_status_s::NAVIGATION_STATE_DESCEND);
	vIDI::Subscription gear_sub{ORB_ID(landing_gear)};
	cycles(State{}, 10);
	landing_gear_s gear{};
	ASSERT_TRUE(gear_sub.update(&gear));
	EXPECT_EQ(gear.landing_gear, landing_gear_s::GEAR_DOWN);
	EXPECT_FALSE(gear_sub.updated()) << "published once";
}

TEST_F(FlightModeManagerTest, StatusNamesTheTask)
{
	fly(vehicle_status_s::NAVIGATION_STATE_DESCEND);
	cycles(State{}, 3);
	const std::string out = param_test::capture([] { fmm({"status"}); });
	// 1 is the index of Descend; the status prints the number and not the name.
	EXPECT_NE(out.find("Running, active flight task: 1"), std::string::npos) << out;
	EXPECT_NE(out.find("flight_mode_manager: cycle"), std::string::npos) << out;
	// An unknown argument ends in the usage text, with the reason printed along with it.
	const std::string usage = param_test::capture([] { fmm({"bogus"}); });
	EXPECT_NE(usage.find("unknown command"), std::string::npos) << usage;
}
