// navigator: the commands it handles and answers.

#include "navigator.h"

#include "navigator_text.h"
#include "navigator_vehicle_commands.h"

#include <mathlib/math/Limits.hpp>
#include <matrix/math.hpp>

#include <cfloat>
#include <cmath>


using namespace navigator_cmd;

// Writes position, heading, timestamp and validity only. Type, loiter shape and speed keep what
// the setpoint held before, so a caller that needs them has to set them itself.
void Navigator::setToCurrentPosition(position_setpoint_s &sp)
{
	sp.yaw = _local_pos.heading;
	sp.lat = _global_pos.lat;
	sp.lon = _global_pos.lon;
	sp.alt = _global_pos.alt;
	sp.timestamp = hrt_absolute_time();
	sp.valid = true;
}

// A next setpoint left from an earlier target would no longer fit the new one, so it is made
// invalid. Clearing the breach time ends the hold that followed a fence breach, as the new target
// takes its place.
void Navigator::stamp_reposition()
{
	_reposition_triplet.current.timestamp = hrt_absolute_time();
	_reposition_triplet.current.valid = true;
	_reposition_triplet.next.valid = false;
	_time_loitering_after_gf_breach = 0;
}

// Handles three forms of the command: a full position, only an altitude or yaw, and neither, which
// means stop here. It sends no acknowledgement itself.
void Navigator::handle_reposition(const vehicle_command_s &cmd)
{
	_wait_for_vehicle_status_timestamp = hrt_absolute_time();
	// Both coordinates are needed. If only one is finite, neither is used and the command counts
	// as one without a position.
	const bool position_given = std::isfinite(cmd.param5) && std::isfinite(cmd.param6);
	vehicle_global_position_s target = _global_pos;

	if (position_given) {
		target.lat = cmd.param5;
		target.lon = cmd.param6;
	}

	target.alt = std::isfinite(cmd.param7) ? cmd.param7 : _global_pos.alt;

	// Checked before the triplet is touched, so a refused command leaves an earlier reposition
	// target intact.
	if (!geofence_allows_position(target)) {
		nav_critical(this, "Reposition is outside geofence\t");
		events::send(events::ID("navigator_reposition_outside_geofence"), kNavError, "Reposition is outside geofence");
		return;
	}

	position_setpoint_s &prev = _reposition_triplet.previous;
	position_setpoint_s &curr = _reposition_triplet.current;
	const position_setpoint_s &now_sp = _pos_sp_triplet.current;

	setToCurrentPosition(prev);

	curr.type = position_setpoint_s::SETPOINT_TYPE_LOITER;
	// A speed that is missing, zero or negative keeps the current override only if the vehicle is
	// already loitering. From another mode it becomes -1, so a mission speed is not carried into
	// the hold: param1 = 12 gives 12, param1 = -1 during a mission gives -1.
	curr.cruising_speed = (std::isfinite(cmd.param1) && cmd.param1 > 0.f) ? cmd.param1 :
			      (_navigation_mode == &_loiter ? _cruising_speed_current_mode : -1.f);
	curr.cruising_throttle = get_cruising_throttle();
	curr.acceptance_radius = get_acceptance_radius();
	// Also turns an infinite value into NAN, which leaves one marker for "no yaw requested".
	curr.yaw = std::isfinite(cmd.param4) ? cmd.param4 : NAN;
	curr.loiter_pattern = position_setpoint_s::LOITER_TYPE_ORBIT;

	if (position_given) {
		curr.lat = cmd.param5;
		curr.lon = cmd.param6;
		curr.alt = target.alt;
		curr.loiter_radius = fabsf(_param_nav_loiter_rad.get());
		curr.loiter_direction_counter_clockwise = _param_nav_loiter_rad.get() < 0.f;

	} else if (std::isfinite(cmd.param7) || std::isfinite(cmd.param4)) {
		// Only altitude or yaw was given, so the vehicle keeps the centre, radius and direction of
		// the loiter it is flying. Using its own position would shift the circle, because a
		// circling vehicle is on the edge and not at the centre.
		const bool have_sp = now_sp.valid && std::isfinite(now_sp.lat) && std::isfinite(now_sp.lon);
		curr.lat = have_sp ? now_sp.lat : _global_pos.lat;
		curr.lon = have_sp ? now_sp.lon : _global_pos.lon;
		curr.alt = target.alt;
		curr.loiter_radius = (std::isfinite(now_sp.loiter_radius) && now_sp.loiter_radius > 0.f) ? now_sp.loiter_radius :
				     fabsf(_param_nav_loiter_rad.get());
		// A minor radius belongs to patterns other than a plain circle. If the flown setpoint has
		// none, NAN and a zero orientation keep values from an older reposition out.
		curr.loiter_minor_radius = (std::isfinite(now_sp.loiter_minor_radius) && now_sp.loiter_minor_radius > 0.f) ?
					   now_sp.loiter_minor_radius : NAN;
		curr.loiter_orientation = (std::isfinite(now_sp.loiter_minor_radius) && now_sp.loiter_minor_radius > 0.f) ?
					  now_sp.loiter_orientation : 0.f;
		curr.loiter_direction_counter_clockwise = now_sp.loiter_direction_counter_clockwise;
		// Replaces the orbit pattern set above, so a pattern with two radii survives a change of
		// altitude.
		curr.loiter_pattern = now_sp.loiter_pattern;

	} else {
		curr.alt = _global_pos.alt;

		// A moving multicopter cannot stop on the spot, so it gets a point ahead that it can reach
		// while braking. During takeoff and for other vehicle types the present position is used.
		if (is_rotary_wing() && now_sp.type != position_setpoint_s::SETPOINT_TYPE_TAKEOFF) {
			preproject_stop_point(curr.lat, curr.lon);

		} else {
			curr.lat = _global_pos.lat;
			curr.lon = _global_pos.lon;
		}

		curr.loiter_radius = fabsf(_param_nav_loiter_rad.get());
	}

	stamp_reposition();
}

// In course mode the altitude goes straight to that mode. Otherwise the command becomes a loiter
// target around the centre now being flown, with the new height.
void Navigator::handle_change_altitude(const vehicle_command_s &cmd)
{
	vehicle_global_position_s target = _global_pos;
	target.alt = std::isfinite(cmd.param1) ? cmd.param1 : _global_pos.alt;

	// Returns before the wait timestamp and the triplet are touched, since the mode keeps running
	// and no switch to loiter is needed.
	if (_navigation_mode == &_course) {
		if (geofence_allows_position(target)) {
			_course.set_altitude(target.alt);

		} else {
			events::send(events::ID("navigator_course_change_altitude_outside_geofence"), kNavError,
				     "Altitude change is outside geofence");
		}

		return;
	}

	_wait_for_vehicle_status_timestamp = hrt_absolute_time();

	if (!geofence_allows_position(target)) {
		nav_critical(this, "Altitude change is outside geofence\t");
		events::send(events::ID("navigator_change_altitude_outside_geofence"), kNavError,
			     "Altitude change is outside geofence");
		return;
	}

	const position_setpoint_s &now_sp = _pos_sp_triplet.current;
	position_setpoint_s &prev = _reposition_triplet.previous;
	position_setpoint_s &curr = _reposition_triplet.current;
	setToCurrentPosition(prev);

	const bool have_sp = now_sp.valid && std::isfinite(now_sp.lat) && std::isfinite(now_sp.lon);
	curr.type = position_setpoint_s::SETPOINT_TYPE_LOITER;
	curr.lat = have_sp ? now_sp.lat : _global_pos.lat;
	curr.lon = have_sp ? now_sp.lon : _global_pos.lon;
	curr.alt = target.alt;
	curr.acceptance_radius = get_acceptance_radius();
	// No heading is requested, so a yaw from an earlier reposition must not stay in the triplet.
	curr.yaw = NAN;
	curr.loiter_radius = (std::isfinite(now_sp.loiter_radius) && now_sp.loiter_radius > 0.f) ? now_sp.loiter_radius :
			     fabsf(_param_nav_loiter_rad.get());
	curr.loiter_direction_counter_clockwise = now_sp.loiter_direction_counter_clockwise;
	curr.cruising_speed = _navigation_mode == &_loiter ? _cruising_speed_current_mode : -1.f;
	curr.cruising_throttle = get_cruising_throttle();
	stamp_reposition();
}

// Each missing coordinate is filled on its own from the current position, unlike a reposition,
// which needs latitude and longitude together.
void Navigator::handle_orbit(const vehicle_command_s &cmd)
{
	vehicle_global_position_s centre = _global_pos;

	if (std::isfinite(cmd.param5)) { centre.lat = cmd.param5; }

	if (std::isfinite(cmd.param6)) { centre.lon = cmd.param6; }

	if (std::isfinite(cmd.param7)) { centre.alt = cmd.param7; }

	_wait_for_vehicle_status_timestamp = hrt_absolute_time();

	if (!geofence_allows_position(centre)) {
		mavlink_log_critical(&_mavlink_log_pub, "Orbit is outside geofence");
		KAV_WARN("Orbit is outside geofence");
		return;
	}

	position_setpoint_s &curr = _reposition_triplet.current;
	curr.type = position_setpoint_s::SETPOINT_TYPE_LOITER;
	// The sign of param1 gives the direction: -50 becomes a radius of 50 flown counter-clockwise.
	// Zero or a missing value falls back to the loiter radius parameter.
	curr.loiter_radius = std::isfinite(cmd.param1) && fabsf(cmd.param1) > FLT_EPSILON ? fabsf(cmd.param1) :
			     fabsf(_param_nav_loiter_rad.get());
	curr.loiter_direction_counter_clockwise = cmd.param1 < 0.f;
	curr.loiter_orientation = 0.f;
	curr.loiter_pattern = position_setpoint_s::LOITER_TYPE_ORBIT;
	curr.cruising_throttle = get_cruising_throttle();
	curr.cruising_speed = _navigation_mode == &_loiter ? _cruising_speed_current_mode : -1.f;
	curr.lat = centre.lat;
	curr.lon = centre.lon;
	curr.alt = centre.alt;
	stamp_reposition();
}

// A command gets an answer only where its case calls publish_vehicle_command_ack(); the other
// cases act, or ignore the command, without one.
void Navigator::handle_vehicle_command(const vehicle_command_s &cmd)
{
	using ack = vehicle_command_ack_s;

	switch (cmd.command) {
	case CMD_NAV_TAKEOFF: {
			position_setpoint_s &prev = _takeoff_triplet.previous;
			position_setpoint_s &curr = _takeoff_triplet.current;

			if (home_global_position_valid()) {
				setToCurrentPosition(prev);
			}

			curr.type = position_setpoint_s::SETPOINT_TYPE_TAKEOFF;
			curr.loiter_radius = fabsf(_param_nav_loiter_rad.get());
			curr.loiter_direction_counter_clockwise = _param_nav_loiter_rad.get() < 0.f;
			curr.cruising_speed = -1.f;
			curr.yaw = NAN;
			const bool position = std::isfinite(cmd.param5) && std::isfinite(cmd.param6);
			curr.lat = position ? cmd.param5 : _global_pos.lat;
			curr.lon = position ? cmd.param6 : _global_pos.lon;
			curr.alt = cmd.param7;
			curr.timestamp = hrt_absolute_time();
			curr.valid = true;
			_takeoff_triplet.next.valid = false;
			// Gets the parameters as they came and not the fallback above, so the takeoff mode
			// sees NAN when no position was given.
			_takeoff.setLoiterPosition(cmd.param5, cmd.param6);
			_takeoff.setLoiterAltitudeAmsl(cmd.param7);
			break;
		}

	case CMD_DO_ORBIT:
		if (is_fixed_wing()) {
			handle_orbit(cmd);
		}

		break;

	case CMD_NAV_ROI:
	case CMD_DO_SET_ROI:
	case CMD_DO_SET_ROI_LOCATION:
	case CMD_DO_SET_ROI_WPNEXT_OFFSET:
	case CMD_DO_SET_ROI_NONE:
		// Starts from an empty struct, so that offsets or coordinates of an earlier region of
		// interest do not remain beside the new mode.
		_vroi = vehicle_roi_s{};

		if (cmd.command == CMD_DO_SET_ROI_LOCATION) {
			_vroi.mode = vehicle_roi_s::ROI_LOCATION;
			_vroi.lat = cmd.param5;
			_vroi.lon = cmd.param6;
			_vroi.alt = cmd.param7;

		} else if (cmd.command == CMD_DO_SET_ROI_WPNEXT_OFFSET) {
			_vroi.mode = vehicle_roi_s::ROI_WPNEXT;
			// The offsets arrive in degrees: 90 becomes about 1.571 rad.
			_vroi.pitch_offset = math::radians(float(cmd.param5));
			_vroi.roll_offset = math::radians(float(cmd.param6));
			_vroi.yaw_offset = math::radians(cmd.param7);

		} else if (cmd.command == CMD_DO_SET_ROI_NONE) {
			_vroi.mode = vehicle_roi_s::ROI_NONE;

		} else {
			// The two older commands carry the mode itself in param1.
			_vroi.mode = uint8_t(int(cmd.param1));
		}

		publish_vehicle_roi();
		publish_vehicle_command_ack(cmd, ack::VEHICLE_CMD_RESULT_ACCEPTED);
		break;

	case CMD_DO_GO_AROUND:
		publish_vehicle_command_ack(cmd, ack::VEHICLE_CMD_RESULT_ACCEPTED);
		break;

	case CMD_DO_CHANGE_SPEED:
		// A positive speed leaves the throttle override alone. Without one the speed override is
		// dropped and param3 is read as a percentage: 60 gives 0.6, while zero or less gives NAN,
		// which removes the throttle override.
		if (cmd.param2 > FLT_EPSILON) {
			_cruising_speed_current_mode = cmd.param2;

		} else {
			_cruising_speed_current_mode = -1.f;
			_mission_throttle = cmd.param3 > FLT_EPSILON ? cmd.param3 / 100.f : NAN;
		}

		publish_vehicle_command_ack(cmd, ack::VEHICLE_CMD_RESULT_ACCEPTED);
		break;

	case CMD_DO_CHANGE_ALTITUDE:
		if (is_armed()) {
			handle_change_altitude(cmd);
		}

		break;

	case CMD_DO_LAND_START:
		// Does not jump by itself: it sends a mission start command with the index of the landing
		// section as its start item.
		if (_mission.hasMissionLandStart()) {
			vehicle_command_s start{};
			start.command = CMD_MISSION_START;
			start.param1 = _mission.get_land_start_index();
			publish_vehicle_command(start);
			publish_vehicle_command_ack(cmd, ack::VEHICLE_CMD_RESULT_ACCEPTED);

		} else {
			KAV_WARN("planned mission landing not available");
			publish_vehicle_command_ack(cmd, ack::VEHICLE_CMD_RESULT_CANCELLED);
		}

		break;

	case CMD_DO_REPOSITION:
		if (is_armed()) {
			handle_reposition(cmd);
		}

		break;

	case CMD_DO_AUTOTUNE_ENABLE:
		// Only checks the input and warns. The value is rounded first, so 1.2 still counts as 1.
		if (int(lroundf(cmd.param1)) != 1) {
			events::send(events::ID("navigator_autotune_unsupported_input"), kNavWarning,
				     "Provided autotune command is not supported. To enable autotune in mission, set param1 to 1");

		} else if (fabsf(cmd.param2) > FLT_EPSILON) {
			events::send(events::ID("navigator_autotune_unsupported_ax"), kNavWarning,
				     "Autotune axis selection not supported through Mission. Use FW_AT_AXES to set axes for fixed-wing vehicles");
		}

		break;

	case CMD_MISSION_START:
		// The range check has to come before the cast, because converting a negative float to an
		// unsigned type is undefined. A fraction is cut off: 3.7 selects item 3.
		if (_mission_result.valid && std::isfinite(cmd.param1) && cmd.param1 >= 0.f) {
			if (!_mission.set_current_mission_index(uint16_t(cmd.param1))) {
				KAV_WARN("CMD_MISSION_START failed");
			}
		}

		break;

	case CMD_DO_VTOL_TRANSITION:
		// Overrides chosen before a transition may not suit the other flight state, so they are
		// dropped, except during a VTOL takeoff.
		if (_vstatus.nav_state != vehicle_status_s::NAVIGATION_STATE_AUTO_VTOL_TAKEOFF) {
			reset_cruising_speed();
			reset_mission_throttle();
		}

		break;

	case CMD_GUIDED_CHANGE_HEADING:
		if (is_armed()) {
			// set_course() changes the mode, so it stands last: the && chain calls it only once
			// vehicle type, active mode, heading type and value have passed. A failed test gives a
			// denied answer.
			const bool taken = is_fixed_wing() && _navigation_mode == &_course && lroundf(cmd.param1) == 0
					   && std::isfinite(cmd.param2) && _course.set_course(math::radians(cmd.param2));
			publish_vehicle_command_ack(cmd, taken ? ack::VEHICLE_CMD_RESULT_ACCEPTED : ack::VEHICLE_CMD_RESULT_DENIED);
		}

		break;

	default:
		break;
	}
}
