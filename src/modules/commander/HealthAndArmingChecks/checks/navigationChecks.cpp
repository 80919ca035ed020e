/*
 * Turns navigation topics, vehicle status fields and parameters into failsafe flags, arming
 * failures, events and operator texts. A pass calls checkAndReport() of a check with the current
 * status in the context, and the results are gathered in the shared report. The geofence check
 * reads the home flag that the home check writes, so home has to come first in a pass for the
 * fence to see the current state. Where a check returns early, its flag may keep the value it had
 * before. Wind and flight time also send warnings straight away and remember them between passes
 * so as not to repeat them.
 */
#include "navigationChecks.hpp"

#include "checkLogLevels.hpp"
#include "operatorText.hpp"

#include <math.h>

namespace
{
using namespace check_levels;
using LL = events::LogLevel;
using LLI = events::LogLevelInternal;
// Shared by the failures here that have no health component of their own.
const HealthComponentIndex kSystem = Report::index(health_component_t::system);

// Texts of warnings sent when they happen, not on the reporting pass.
orb_advert_t g_warning_text_pub{nullptr};
}

void HomePositionChecks::checkAndReport(const Context &, Report &reporter)
{
	home_position_s home;
	// Home counts only when both altitude and horizontal position are valid. The message is not
	// initialised, and the short circuit keeps its fields from being read when the copy fails.
	reporter.failsafeFlags().home_position_invalid = !_home_position_sub.copy(&home) || !(home.valid_alt && home.valid_hpos);
}

void MissionChecks::checkAndReport(const Context &, Report &reporter)
{
	failsafe_flags_s &flags = reporter.failsafeFlags();
	// Both flags are set to the answer for no usable result on each pass, so a result that is
	// absent or invalid leaves them at no failure and mission missing.
	flags.mission_failure = false;
	flags.auto_mission_missing = true;
	mission_result_s result;

	// the topic is queued: read up to the newest result (copy gives it again when nothing is new)
	while (_mission_result_sub.update(&result)) {}

	// An invalid result is ignored entirely: one with the failure bit set and id 7 still gives no
	// mission failure.
	if (_mission_result_sub.copy(&result) && result.valid) {
		flags.mission_failure = result.failure;

		if (flags.mission_failure) {
			reporter.armingCheckFailure(NavModes::All, kSystem, events::ID("check_mission_failure"), kError,
						    "Mission cannot be completed");
			CHECK_TEXT_CRITICAL(reporter, "Mission cannot be completed\t");
		}

		// Id 0 means that no mission is loaded, even in a valid result. A failed mission with id 7
		// is therefore reported as failing but not as missing.
		flags.auto_mission_missing = result.mission_id == 0;
	}
}

RallyPointChecks::RallyPointChecks()
{
	// Looked up once here; if the parameter does not exist, the handle stays invalid and the check
	// does nothing.
	_param_rtl_type_handle = param_find("RTL_TYPE");
}

void RallyPointChecks::checkAndReport(const Context &, Report &reporter)
{
	int32_t rtl_type = 0;

	if (_param_rtl_type_handle == PARAM_INVALID || param_get(_param_rtl_type_handle, &rtl_type) != 0
	    || rtl_type != kRtlTypeSafePoints) {
		// A parameter that is absent or cannot be read counts as no demand for rally points, just
		// like any return type other than 5.
		return;
	}

	rtl_status_s rtl;

	// Index 255 means that no point was chosen, and having no status at all counts the same. Index
	// 2, for example, passes.
	if (!_rtl_status_sub.copy(&rtl) || rtl.safe_point_index == 255) {
		reporter.armingCheckFailure(NavModes::All, kSystem, events::ID("check_rally_point_missing"), kError,
					    "No rally point available");
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: No rally point available\t");
	}
}

void NavigatorChecks::checkAndReport(const Context &context, Report &reporter)
{
	// Zeroed because the result of the copy is not checked, which leaves defined values to compare
	// when nothing was published.
	navigator_status_s status{};
	_navigator_status_sub.copy(&status);

	// a status of another mode than the current one is stale
	if (status.nav_state != context.status().nav_state) {
		// The flag is left as it was: a failure reported for the mission mode stays until a status
		// for the current mode arrives.
		return;
	}

	// Any failure raises the flag, while just the height failure below is also reported as an
	// arming failure.
	reporter.failsafeFlags().navigator_failure = status.failure != navigator_status_s::FAILURE_NONE;

	if (status.failure == navigator_status_s::FAILURE_HAGL) {
		reporter.armingCheckFailure(NavModes::All, kSystem, events::ID("check_navigator_failure_hagl"), kError,
					    "Waypoint above maximum height");
	}
}

void GeofenceChecks::checkAndReport(const Context &, Report &reporter)
{
	failsafe_flags_s &flags = reporter.failsafeFlags();
	// Zeroed so that without a message no limit counts as breached.
	geofence_result_s result{};
	_geofence_result_sub.copy(&result);
	// Set before the action is looked at, so a breach raises the flag even when the fence has no
	// action and nothing is reported.
	flags.geofence_breached = result.geofence_max_dist_triggered || result.geofence_max_alt_triggered
				  || result.geofence_custom_fence_triggered;

	if (result.geofence_action == geofence_result_s::GF_ACTION_NONE) {
		return;
	}

	// The three limits are tested independently; a vehicle both too far out and outside the custom
	// fence gets two failures.
	if (result.geofence_max_dist_triggered) {
		reporter.armingCheckFailure(NavModes::All, kSystem, events::ID("check_gf_violation_max_hor_dist"), kError,
					    "Geofence violation: exceeding maximum distance to Home");
		CHECK_TEXT_CRITICAL(reporter, "Geofence: exceeding maximum distance to Home");
	}

	if (result.geofence_max_alt_triggered) {
		reporter.armingCheckFailure(NavModes::All, kSystem, events::ID("check_gf_violation_max_alt"), kError,
					    "Geofence violation: exceeding maximum altitude above Home");
		CHECK_TEXT_CRITICAL(reporter, "Geofence: exceeding maximum altitude above Home");
	}

	if (result.geofence_custom_fence_triggered) {
		reporter.armingCheckFailure(NavModes::All, kSystem, events::ID("check_gf_violation_custom_gf"), kError,
					    "Geofence violation: approaching or outside geofence");
		CHECK_TEXT_CRITICAL(reporter, "Geofence: approaching or outside geofence");
	}

	// Needs no breach: a fence that would answer with a return cannot do so without home, so
	// arming is withheld beforehand.
	if (result.geofence_action == geofence_result_s::GF_ACTION_RTL && flags.home_position_invalid) {
		reporter.armingCheckFailure(NavModes::All, kSystem, events::ID("check_gf_no_home"), kError,
					    "Geofence RTL requires valid home");
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Geofence RTL requires valid home");
	}
}

void WindChecks::checkAndReport(const Context &context, Report &reporter)
{
	// A limit below this tiny value counts as switched off, which avoids comparing a float
	// parameter with exactly zero.
	constexpr float kEps = 1.1920929e-7f;
	failsafe_flags_s &flags = reporter.failsafeFlags();
	const float max = _param_com_wind_max.get();
	const float warn = _param_com_wind_warn.get();

	if (max < kEps && warn < kEps) {
		// With both limits off a flag raised earlier has to be taken back, since nothing below
		// would do it.
		flags.wind_limit_exceeded = false;
		return;
	}

	wind_s wind;

	if (!_wind_sub.copy(&wind)) {
		// Without a wind sample the flag keeps its earlier value, because it is cleared further
		// down.
		return;
	}

	const hrt_abstime now = hrt_absolute_time();
	// Horizontal speed from the two components: 3 north and 4.5 east give the root of 29.25, about
	// 5.4 m/s.
	const float speed = sqrtf(wind.windspeed_north * wind.windspeed_north + wind.windspeed_east * wind.windspeed_east);
	// Times are in microseconds, so a warning may follow the last one after 60 s; 0 means none was
	// sent yet. Both kinds of warning share this time and hold each other back.
	const bool may_warn = _last_wind_warning == 0 || now > _last_wind_warning + 60000000;
	const bool exceeded = max > kEps && speed > max;
	const uint8_t nav_state = context.status().nav_state;
	// Landing is already under way in these modes, so the advice to land is left out; the failure
	// for action 2 and above is not affected.
	const bool returning_or_landing = nav_state == vehicle_status_s::NAVIGATION_STATE_AUTO_RTL
					  || nav_state == vehicle_status_s::NAVIGATION_STATE_AUTO_LAND;
	flags.wind_limit_exceeded = false;

	// Action 1 just advises: the flag stays clear and arming is untouched. With action 0 an
	// exceeded limit gets no message of its own and falls through to the lower warning threshold.
	if (_param_com_wind_max_act.get() == 1 && exceeded && may_warn && !returning_or_landing) {
		events::send(events::ID("check_above_wind_limits_warning"), kWarning,
			     "Wind speed above limit ({1:.1m/s}), landing advised", speed);
		_last_wind_warning = now;
		return;
	}

	// Neither the 60 s interval nor the mode matters here, so the failure is reported on each pass
	// for as long as the wind is above the limit.
	if (_param_com_wind_max_act.get() >= 2 && exceeded) {
		flags.wind_limit_exceeded = true;
		// Arming is withheld through NavModes::All, although the level is just a warning. The
		// speed is value {3} in this text but {1} in a direct events::send.
		reporter.armingCheckFailure(NavModes::All, kSystem, events::ID("check_wind_too_high"), kWarning,
					    "Wind speed is above limit ({3:.1m/s})", speed);
		return;
	}

	if (warn > kEps && speed > warn && may_warn && !returning_or_landing) {
		events::send(events::ID("check_high_wind_warning"), {LL::Warning, LLI::Info},
			     "High wind speed detected ({1:.1m/s}), landing advised", speed);
		// Stored only when a warning really went out, so one held back by a return or a landing
		// can follow as soon as the mode changes.
		_last_wind_warning = now;
	}
}

void FlightTimeChecks::checkAndReport(const Context &context, Report &reporter)
{
	failsafe_flags_s &flags = reporter.failsafeFlags();
	const int32_t limit = _param_com_flt_time_max.get();
	const hrt_abstime takeoff = context.status().takeoff_time;
	const hrt_abstime now = hrt_absolute_time();
	// The times are unsigned, so a take-off later than now would wrap to a huge difference; it
	// counts as no time flown instead.
	const double flown = takeoff < now ? double(now - takeoff) * 1e-6 : 0.;

	// A limit of 0 or less switches the check off, and a take-off time of 0 means not flying. At
	// exactly the limit the flag is still down.
	flags.flight_time_limit_exceeded = limit > 0 && takeoff != 0 && flown > double(limit);

	if (flags.flight_time_limit_exceeded) {
		CHECK_TEXT_CRITICAL(reporter, "Maximum flight time reached\t");
		reporter.armingCheckFailure(NavModes::All, kSystem, events::ID("check_flight_time_limit"), kError,
					    "Maximum flight time reached");

	} else if (takeoff != 0 && limit > 0) {
		const float remaining = float(double(limit) - flown);

		// Warnings begin in the last tenth of the limit: below 60 s for a limit of 600 s, below
		// 360 s for one of 3600 s.
		if (remaining < 0.1f * float(limit)) {
			const int seconds = int(remaining);

			// Sent only if the window was entered with a minute or less to go, as -1 is gone after
			// the first pass inside it. A limit of 600 s is announced once at 59 s, one of 3600 s
			// never in seconds.
			if (seconds <= 60 && _last_flight_time_warning_sec == -1) {
				events::send(events::ID("commander_max_flight_time_warning_seconds"), kWarning,
					     "Approaching max flight time (system will RTL in {1} seconds)", int16_t(seconds));
				CHECK_EDGE_TEXT(&g_warning_text_pub, warning, "Approaching max flight time (system will RTL in %i seconds)\t",
						seconds);

			} else if (seconds >= 60 && seconds % 60 == 0 && seconds != _last_flight_time_warning_sec) {
				// Reached at full minutes, as 300 s left gives 5. Several passes can fall into the
				// same second, and the comparison with the stored one lets the first of them
				// through. Passes have to come at least once a second to meet each full minute.
				const int minutes = int(remaining / 60.f);
				events::send(events::ID("commander_max_flight_time_warning_minutes"), kWarning,
					     "Approaching max flight time (system will RTL in {1} minutes)", int16_t(minutes));
				CHECK_EDGE_TEXT(&g_warning_text_pub, warning, "Approaching max flight time (system will RTL in %i minutes)\t",
						minutes);
			}

			// Stored on each pass in the window, warned or not, and the return keeps the reset
			// below from wiping it.
			_last_flight_time_warning_sec = seconds;
			return;
		}
	}

	// Outside the window, after landing or past the limit, the warnings are made ready for the
	// next approach.
	_last_flight_time_warning_sec = -1;
}

void TrafficAvoidanceChecks::checkAndReport(const Context &context, Report &reporter)
{
	const int32_t mode = _param_com_arm_traff.get();

	if (mode == 0 || context.status().traffic_avoidance_system_present) {
		return;
	}

	// 2 withholds arming everywhere and 3 in the mission modes; other values, such as 1, block no
	// mode but still send the event and the text.
	const NavModes modes = mode == 2 ? NavModes::All : mode == 3 ? NavModes::Mission : NavModes::None;
	reporter.armingCheckFailure(modes, Report::index(health_component_t::traffic_avoidance),
				    events::ID("check_traffic_avoidance_missing"), kError, "Traffic avoidance system missing");
	CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Traffic avoidance system missing");
}

void OpenDroneIDChecks::checkAndReport(const Context &context, Report &reporter)
{
	const vehicle_status_s &status = context.status();
	// Written before the parameter is looked at, so the flag is current even when remote id is not
	// required for arming.
	reporter.failsafeFlags().remote_id_unhealthy = !status.open_drone_id_system_present
			|| !status.open_drone_id_system_healthy;
	const int32_t mode = _param_com_arm_odid.get();

	if (mode == 0 || !reporter.failsafeFlags().remote_id_unhealthy) {
		return;
	}

	// 1 only warns; 2 and more (error, return, land, terminate) withhold arming
	const NavModes modes = mode >= 2 ? NavModes::All : NavModes::None;
	const events::LogLevels levels = mode >= 2 ? kError : kWarning;
	const HealthComponentIndex component = Report::index(health_component_t::open_drone_id);

	// A missing system is reported as missing only, whatever its healthy bit says, so one cause
	// never gives two failures.
	if (!status.open_drone_id_system_present) {
		reporter.healthFailure(modes, component, events::ID("check_open_drone_id_missing"), levels,
				       "Open Drone ID system missing");
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Open Drone ID system missing");

	} else {
		reporter.healthFailure(modes, component, events::ID("check_open_drone_id_unhealthy"), levels,
				       "Open Drone ID system not ready");
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Open Drone ID system not ready");
	}
}

void VtolChecks::checkAndReport(const Context &, Report &reporter)
{
	vtol_vehicle_status_s status;

	if (!_vtol_vehicle_status_sub.copy(&status)) {
		// Without a VTOL status, as on other vehicles, the flag is not touched.
		return;
	}

	reporter.failsafeFlags().vtol_fixed_wing_system_failure = status.fixed_wing_system_failure;

	if (status.fixed_wing_system_failure) {
		reporter.armingCheckFailure(NavModes::All, kSystem, events::ID("check_vtol_fixed_wing_system_failure"), kError,
					    "VTOL fixed-wing system failure detected. Verify reason for failure, and reboot the vehicle once confirmed safe");

		// The text goes out directly at info level, so the publisher has to be tested for null
		// here.
		if (reporter.mavlink_log_pub() != nullptr) {
			mavlink_log_info(reporter.mavlink_log_pub(), "Preflight Fail: VTOL fixed-wing system failure detected\t");
			KAV_INFO("Preflight Fail: VTOL fixed-wing system failure detected\t");
		}
	}
}

void ParachuteChecks::checkAndReport(const Context &context, Report &reporter)
{
	if (_param_com_parachute.get() <= 0) {
		// Not required: the flag keeps its value and the parachute is not marked as present.
		return;
	}

	const vehicle_status_s &status = context.status();
	const HealthComponentIndex component = Report::index(health_component_t::parachute);
	reporter.failsafeFlags().parachute_unhealthy = !status.parachute_system_present || !status.parachute_system_healthy;

	if (!status.parachute_system_present) {
		reporter.healthFailure(NavModes::All, component, events::ID("check_parachute_missing"), kError,
				       "Parachute system missing");
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Parachute system missing");
		// Leaves before the health test and the present mark, neither of which applies to a
		// parachute that is not there.
		return;
	}

	if (!status.parachute_system_healthy) {
		reporter.healthFailure(NavModes::All, component, events::ID("check_parachute_unhealthy"), kError,
				       "Parachute system not ready");
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Parachute system not ready");
	}

	// Also reached by a parachute that is not ready: it is present, only unhealthy.
	reporter.setIsPresent(health_component_t::parachute);
}
