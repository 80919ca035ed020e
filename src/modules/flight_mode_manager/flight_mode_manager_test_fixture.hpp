/*
 * Runs the real module through its command entry and its topics, and reads back what it publishes
 * and logs. A test sets parameters, calls start() or fly(), publishes mode, sticks and takeoff
 * state, and then repeats cycle(), whose estimate makes the manager run. Error lines arrive
 * through the log mirror in a list shared under a mutex. The module instance, the parameters and
 * queued commands outlive a test object, so TearDown() resets them.
 */
#pragma once
// The flight mode manager in a test: its inputs published the way the commander, the estimator and
// the sticks would, one 20 ms cycle at a time, and its outputs and log lines read back.

#include <gtest/gtest.h>

#include "FlightModeManager.hpp"
#include "test_geo.hpp"

#include <driver_test_helpers.h>
#include <kav_os/time.h>
#include <kav_platform_common/log.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <module_command.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/manual_control_setpoint.h>
#include <vidi/topics/position_setpoint_triplet.h>
#include <vidi/topics/takeoff_status.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_status.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

extern "C" int flight_mode_manager_main(int argc, char *argv[]);

namespace fmm_test
{

// A static inside an inline function is one object for all source files that include this header,
// created on first use.
inline std::mutex &logMutex()
{
	static std::mutex m;
	return m;
}

// To be touched only with logMutex() held, as the module may log from its own thread while a test
// reads.
inline std::vector<std::string> &errors()
{
	static std::vector<std::string> e;
	return e;
}

// Called for each log line; severities other than error are dropped here and never counted.
inline void mirror(uint8_t severity, const char *text)
{
	if (severity == kav_log_severity(_KAV_LOG_LEVEL_ERROR)) {
		std::lock_guard<std::mutex> lock(logMutex());
		errors().push_back(text);
	}
}

// Matches a part of the line, so a short text such as "Matching flight task" counts the error for
// whatever state and task it names.
inline size_t countErrors(const std::string &text)
{
	std::lock_guard<std::mutex> lock(logMutex());
	size_t n = 0;

	for (const std::string &e : errors()) {
		if (e.find(text) != std::string::npos) { n++; }
	}

	return n;
}

inline int fmm(std::vector<std::string> args)
{
	return mc_model::runCommand(flight_mode_manager_main, "flight_mode_manager", args);
}

// The value is handed over by address without its type, so the overload must fit the parameter: a
// float written to an integer parameter would store the wrong bits. No notification is sent, so
// call it before the module starts.
inline void setParam(const char *name, float value) { param_set_no_notification(param_find(name), &value); }
inline void setParam(const char *name, int32_t value) { param_set_no_notification(param_find(name), &value); }

// Vehicle state of the estimator as the tasks read it.
struct State {
	// Local NED in metres: z of -10 is 10 m above the origin.
	float x{0.f}, y{0.f}, z{0.f};
	float vx{0.f}, vy{0.f}, vz{0.f};
	float heading{0.f};
	bool xy_valid{true}, z_valid{true}, v_xy_valid{true}, v_z_valid{true};
	// NAN means no distance to the ground; cycle() derives the matching valid flag from it.
	float dist_bottom{NAN};
	float vxy_max{NAN};
	// When false, the reference timestamp is published as 0 and the global flags are cleared,
	// though the reference coordinates are still filled in.
	bool global{false};   // origin below
	double ref_lat{kOriginLat};
	double ref_lon{kOriginLon};
	float ref_alt{kOriginAlt};
};

// The defaults describe an armed rotary-wing vehicle in position mode, so a test sets just the
// fields it is about.
struct Mode {
	uint8_t nav_state{vehicle_status_s::NAVIGATION_STATE_POSCTL};
	uint8_t vehicle_type{vehicle_status_s::VEHICLE_TYPE_ROTARY_WING};
	bool armed{true};
	bool in_transition{false};
	bool in_transition_to_fw{false};
};

class FlightModeManagerTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		kav_log_set_mirror(mirror);
	}

	void SetUp() override
	{
		// The list is shared by all tests in the process; clearing it makes countErrors() start
		// from zero in each.
		std::lock_guard<std::mutex> lock(logMutex());
		errors().clear();
	}

	void TearDown() override
	{
		// Stopped before the topics and the store are reset, so the module no longer uses them.
		// The exit code is not checked, as some tests have already stopped it themselves.
		param_test::capture([] { fmm({"stop"}); });
		driver_test::release_topics({ORB_ID(vehicle_command)});   // no queued command for the next case
		param_test::reset_store();
	}

	void start()
	{
		param_test::capture([] { ASSERT_EQ(fmm({"start"}), 0); });
	}

	// Started in flight in the given navigation state, sticks centred.
	void fly(uint8_t nav_state, int32_t pos_mode = 4)
	{
		// The parameter goes in before the start because the module is not told of later changes
		// made through setParam().
		setParam("MPC_POS_MODE", pos_mode);
		start();
		publishTakeoffState(takeoff_status_s::TAKEOFF_STATE_FLIGHT);
		Mode mode;
		mode.nav_state = nav_state;
		publishMode(mode);
		publishSticks(0.f, 0.f, 0.f, 0.f);
	}

	// The instance exists only between a start and the following stop, so neither this pointer nor
	// task() may be used after a stop.
	FlightModeManager *manager() { return ModuleBase::get_instance<FlightModeManager>(FlightModeManager::desc); }
	FlightTaskIndex task() { return manager()->currentTaskIndex(); }

	// Publishes the navigation state and the control flags that go with it, since the manager
	// reads both and would otherwise see a state that contradicts its flags.
	void publishMode(const Mode &mode)
	{
		vehicle_status_s status{};
		status.timestamp = hrt_absolute_time();
		status.nav_state = mode.nav_state;
		status.vehicle_type = mode.vehicle_type;
		status.in_transition_mode = mode.in_transition;
		status.in_transition_to_fw = mode.in_transition_to_fw;
		_status_pub.publish(status);

		// the commander's control-mode flags of that state
		const uint8_t n = mode.nav_state;
		// Descend is counted among the automatic states. External modes and offboard are not.
		const bool auto_state = n == vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION
					|| n == vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER
					|| n == vehicle_status_s::NAVIGATION_STATE_AUTO_RTL
					|| n == vehicle_status_s::NAVIGATION_STATE_AUTO_TAKEOFF
					|| n == vehicle_status_s::NAVIGATION_STATE_AUTO_LAND
					|| n == vehicle_status_s::NAVIGATION_STATE_AUTO_PRECLAND
					|| n == vehicle_status_s::NAVIGATION_STATE_DESCEND;
		vehicle_control_mode_s control{};
		control.timestamp = status.timestamp;
		control.flag_armed = mode.armed;
		control.flag_control_auto_enabled = auto_state;
		// On in all states except manual, acro and stabilised.
		control.flag_control_altitude_enabled = n != vehicle_status_s::NAVIGATION_STATE_MANUAL
							&& n != vehicle_status_s::NAVIGATION_STATE_ACRO
							&& n != vehicle_status_s::NAVIGATION_STATE_STAB;
		_control_pub.publish(control);
	}

	// Zero is the centred position for throttle as well, neither climbing nor sinking. With valid
	// set to false the message still arrives but stands for lost sticks.
	void publishSticks(float roll, float pitch, float yaw, float throttle, bool valid = true)
	{
		manual_control_setpoint_s sticks{};
		sticks.timestamp = sticks.timestamp_sample = hrt_absolute_time();
		sticks.valid = valid;
		sticks.roll = roll;
		sticks.pitch = pitch;
		sticks.yaw = yaw;
		sticks.throttle = throttle;
		sticks.aux1 = sticks.aux2 = sticks.aux3 = sticks.aux4 = sticks.aux5 = sticks.aux6 = NAN;
		_sticks_pub.publish(sticks);
	}

	void publishTakeoffState(uint8_t state)
	{
		takeoff_status_s takeoff{};
		takeoff.timestamp = hrt_absolute_time();
		takeoff.takeoff_state = state;
		takeoff.tilt_limit = 0.6f;
		_takeoff_pub.publish(takeoff);
	}

	// Taken by value, so the time stamp is set on the copy and the caller can reuse its command.
	void publishCommand(vehicle_command_s command)
	{
		command.timestamp = hrt_absolute_time();
		_command_pub.publish(command);
	}

	// One cycle: the estimate is published, the manager runs, the clock moves on by 20 ms.
	void cycle(const State &s)
	{
		vehicle_local_position_s lpos{};
		lpos.timestamp = lpos.timestamp_sample = hrt_absolute_time();
		lpos.x = s.x;
		lpos.y = s.y;
		lpos.z = s.z;
		lpos.vx = s.vx;
		lpos.vy = s.vy;
		lpos.vz = s.vz;
		lpos.heading = s.heading;
		lpos.unaided_heading = NAN;
		lpos.heading_good_for_control = true;
		lpos.xy_valid = s.xy_valid;
		lpos.z_valid = s.z_valid;
		lpos.v_xy_valid = s.v_xy_valid;
		lpos.v_z_valid = s.v_z_valid;
		lpos.dist_bottom = s.dist_bottom;
		// Derived from the distance itself, so a finite value can never be published as invalid.
		lpos.dist_bottom_valid = std::isfinite(s.dist_bottom);
		lpos.vxy_max = s.vxy_max;
		lpos.hagl_min = lpos.hagl_max_z = lpos.hagl_max_xy = NAN;
		lpos.eph = lpos.epv = 0.5f;
		lpos.xy_global = lpos.z_global = s.global;
		lpos.ref_lat = s.ref_lat;
		lpos.ref_lon = s.ref_lon;
		lpos.ref_alt = s.ref_alt;
		// Non-zero marks the reference as set, 0 as not yet available.
		lpos.ref_timestamp = s.global ? 1 : 0;
		_lpos_pub.publish(lpos);
		// Lets the manager, scheduled by the publication above, finish its run before the test
		// looks at the outputs.
		kav_usleep(20000);
	}

	void cycles(const State &s, int n)
	{
		for (int i = 0; i < n; i++) { cycle(s); }
	}

	trajectory_setpoint_s setpoint() { return mc_model::latest<trajectory_setpoint_s>(ORB_ID(trajectory_setpoint)); }
	vehicle_constraints_s constraints() { return mc_model::latest<vehicle_constraints_s>(ORB_ID(vehicle_constraints)); }

	vIDI::Publication<vehicle_status_s> _status_pub{ORB_ID(vehicle_status)};
	vIDI::Publication<vehicle_control_mode_s> _control_pub{ORB_ID(vehicle_control_mode)};
	vIDI::Publication<vehicle_local_position_s> _lpos_pub{ORB_ID(vehicle_local_position)};
	vIDI::Publication<manual_control_setpoint_s> _sticks_pub{ORB_ID(manual_control_setpoint)};
	vIDI::Publication<takeoff_status_s> _takeoff_pub{ORB_ID(takeoff_status)};
	vIDI::Publication<vehicle_command_s> _command_pub{ORB_ID(vehicle_command)};
};

} // namespace fmm_test
