// fw_mode_manager: the cycle, the mode choice, the polls and the simple modes.

#include "FixedWingModeManager.hpp"

#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>
#include <lib/geo/geo.h>
#include <mathlib/mathlib.h>

#include <math.h>

using matrix::Dcmf;
using matrix::Eulerf;
using matrix::Quatf;
using matrix::Vector2f;
using matrix::Vector3f;

namespace
{

// Gravity in m/s²; the fixed-bank modes multiply it by the tangent of the bank angle to get a
// lateral acceleration.
constexpr float kGravity = 9.80665f;
// In microseconds, so airspeed counts as stale one second after the last sample's timestamp.
constexpr hrt_abstime kAirspeedTimeoutUs = 1000000;
constexpr float kDescendRate = -0.5f;   // m/s, without a position estimate
constexpr float kSwitchLookahead = 500.f;

float radians(float deg) { return deg * matrix::pi<float> / 180.f; }

// Demands all three coordinates: a setpoint with a good latitude and longitude but a NaN altitude
// is invalid as a whole.
bool setpointValid(const position_setpoint_s &sp)
{
	return isfinite(sp.lat) && isfinite(sp.lon) && isfinite(sp.alt);
}

} // namespace

// Uses r = v² / a_n, where a_n is the acceleration across the velocity. Velocity (20, 0) with
// acceleration (3, 4) leaves a normal part of (0, 4), so the result is 400 / 4 = +100 m, a
// clockwise turn.
float fw_offboard_loiter_radius(const Vector2f &velocity, const Vector2f &acceleration)
{
	const float speed = velocity.norm();

	// The negated comparison also catches a NaN speed, which a plain "speed <= FLT_EPSILON" would
	// let through to the division below.
	if (!(speed > FLT_EPSILON) || !acceleration.isAllFinite()) {
		return NAN;
	}

	const Vector2f u = velocity / speed;
	// Removes the part along the velocity, which changes only the speed and does not bend the
	// path.
	const Vector2f a_normal = acceleration - u * acceleration.dot(u);
	const float a_n = a_normal.norm();

	// A straight path has no finite radius, so it gives NaN rather than a division by nearly zero.
	if (!(a_n > FLT_EPSILON)) {
		return NAN;
	}

	const Vector2f n = a_normal / a_n;
	// Positive for a clockwise turn (acceleration to the right of the velocity, NED).
	return (u(0) * n(1) - u(1) * n(0)) * speed * speed / a_n;
}

// The flag is unnamed and ignored; the modes learn whether the vehicle is a VTOL from
// vehicle_status at run time.
FixedWingModeManager::FixedWingModeManager(bool) :
	Controller(kav::wq_configurations::nav_and_controllers)
{
	// Spaces the position callbacks that drive Run() at least 20 ms apart, so the loop runs at no
	// more than about 50 Hz.
	_local_pos_sub.set_interval_ms(20);
	updateParams();
	parameters_update();

	_landing_gear_pub.advertise();
	_flaps_setpoint_pub.advertise();
	_spoilers_setpoint_pub.advertise();
	_fixed_wing_lateral_guidance_status_pub.advertise();
	_launch_detection_status_pub.advertise();
	_pos_ctrl_landing_status_pub.advertise();
	_fixed_wing_runway_control_pub.advertise();
}

// Passes the guidance parameters on with lower bounds, so a zero or negative period, damping,
// multiplier or safety factor never reaches the guidance. Run() sets the period again each cycle
// with the same bound.
void FixedWingModeManager::parameters_update()
{
	_directional_guidance.setPeriod(fmaxf(_param_npfg_period.get(), 1e-6f));
	_directional_guidance.setDamping(math::constrain(_param_npfg_damping.get(), 1e-6f, 1.f));
	_directional_guidance.enablePeriodLB(_param_npfg_en_period_lb.get() != 0);
	_directional_guidance.enablePeriodUB(_param_npfg_en_period_ub.get() != 0);
	_directional_guidance.setRollTimeConst(_param_npfg_roll_time_const.get());
	_directional_guidance.setSwitchDistanceMultiplier(fmaxf(_param_npfg_switch_distance_multiplier.get(), 0.1f));
	_directional_guidance.setPeriodSafetyFactor(fmaxf(_param_npfg_period_safety_factor.get(), 1.f));
}

// Zero is the broadcast address for both fields, so a command with target 0/0 is accepted, while
// one for this system but another nonzero component is not.
bool FixedWingModeManager::addressedHere(const vehicle_command_s &command) const
{
	const bool system_ok = command.target_system == 0 || command.target_system == _param_mav_sys_id.get();
	const bool component_ok = command.target_component == 0 || command.target_component == _param_mav_comp_id.get();
	return system_ok && component_ok;
}

void FixedWingModeManager::airspeed_poll(hrt_abstime now)
{
	airspeed_validated_s airspeed{};

	// With the parameter at 0 the topic is not read at all, so no new timestamp arrives and the
	// validity below lapses by itself.
	if (_param_fw_use_airspd.get() != 0 && _airspeed_validated_sub.update(&airspeed)) {
		if (isfinite(airspeed.calibrated_airspeed_m_s)
		    && airspeed.airspeed_source != airspeed_validated_s::SOURCE_SYNTHETIC) {
			_airspeed_eas = airspeed.calibrated_airspeed_m_s;
		}

		_time_airspeed_last_valid = airspeed.timestamp;
	}

	// A zero timestamp means no sample has been taken yet. The comparison with now comes before
	// the subtraction because the times are unsigned: a later timestamp would wrap to a huge age.
	_airspeed_valid = _time_airspeed_last_valid != 0 && _time_airspeed_last_valid <= now
			  && now - _time_airspeed_last_valid < kAirspeedTimeoutUs;
}

// Bit 0 of the stick configuration swaps the two roles. The throttle is negated when it commands
// height rate because forward positive descends there: full throttle (+1) becomes -1, a climb.
void FixedWingModeManager::manual_control_setpoint_poll()
{
	_sticks.checkAndUpdateStickInputs();
	const bool swap = (_param_fw_pos_stk_conf.get() & 1) != 0;   // STICK_CONFIG_SWAP_STICKS_BIT
	_manual_control_setpoint_for_height_rate = swap ? -_sticks.getThrottleZeroCentered() : _sticks.getPitch();
	_manual_control_setpoint_for_airspeed = swap ? _sticks.getPitch() : _sticks.getThrottleZeroCentered();
}

void FixedWingModeManager::vehicle_attitude_poll()
{
	vehicle_attitude_s att{};

	if (_vehicle_attitude_sub.update(&att)) {
		vehicle_angular_velocity_s angular_velocity{};
		_vehicle_angular_velocity_sub.copy(&angular_velocity);
		Dcmf R(Quatf(att.q));

		// A tailsitter's hover frame is pitched by 90 degrees against its fixed-wing frame.
		// Rotating first gives yaw and pitch in the flight frame, whose yaw axis is the hover
		// frame's x axis, hence rate index 0.
		if (_vehicle_status.is_vtol_tailsitter) {
			R = R * Dcmf(Eulerf(0.f, matrix::half_pi<float>, 0.f));
			_yawrate = angular_velocity.xyz[0];

		} else {
			_yawrate = angular_velocity.xyz[2];
		}

		const Eulerf euler(R);
		_yaw = euler.psi();
		_pitch = euler.theta();
		const Vector3f body_acceleration = R.transpose() * Vector3f(_local_pos.ax, _local_pos.ay, _local_pos.az);
		_body_acceleration_norm = body_acceleration.norm();
	}

	vehicle_attitude_setpoint_s att_sp{};

	// The throttle is taken from the attitude setpoint, so it is the commanded forward thrust and
	// not a measured one. It keeps its last value while no new setpoint arrives.
	if (_vehicle_attitude_setpoint_sub.update(&att_sp)) {
		_throttle = att_sp.thrust_body[0];
	}
}

void FixedWingModeManager::vehicle_command_poll()
{
	vehicle_command_s command{};

	// Loops until the queue is drained, so several commands that arrived between two cycles are
	// handled in order. Each rejection uses continue, not return, to leave the later ones
	// reachable.
	while (_vehicle_command_sub.update(&command)) {
		if (!addressedHere(command)) {
			continue;   // meant for another vehicle or component
		}

		if (command.command == vehicle_command_s::VEHICLE_CMD_DO_CHANGE_SPEED) {
			const uint8_t speed_type = uint8_t(lroundf(command.param1));

			// Written as a negated "greater than" so that a NaN speed is rejected too.
			if (speed_type != 0 || !(command.param2 > FLT_EPSILON)) {
				continue;   // only airspeed, and only a positive one
			}

			// Writes into the stored triplet, so the new speed holds only until the next triplet
			// replaces it. The mode tested is the one chosen in the previous cycle, because the
			// commands are polled before the mode choice.
			if (_control_mode_current == FW_POSCTRL_MODE_AUTO) {
				_pos_sp_triplet.current.cruising_speed = command.param2;

			} else if (_control_mode_current == FW_POSCTRL_MODE_MANUAL_POSITION
				   || _control_mode_current == FW_POSCTRL_MODE_MANUAL_ALTITUDE) {
				_commanded_manual_airspeed_setpoint = command.param2;
			}
		}

		// A go-around counts only while the active setpoint is a valid landing; in other phases of
		// auto flight the command has no effect here.
		if (command.command == vehicle_command_s::VEHICLE_CMD_DO_GO_AROUND && _control_mode.flag_control_auto_enabled
		    && _position_setpoint_current_valid
		    && _pos_sp_triplet.current.type == position_setpoint_s::SETPOINT_TYPE_LAND) {
			updateLandingAbortStatus(position_controller_landing_status_s::ABORTED_BY_OPERATOR);
		}
	}
}

void FixedWingModeManager::vehicle_control_mode_poll()
{
	if (_control_mode_sub.update(&_control_mode)) {
		// Acts on the change from disarmed to armed, so each new flight starts without takeoff or
		// landing state from the one before, and a vehicle that stays armed is not reset.
		if (_control_mode.flag_armed && !_was_armed) {
			reset_takeoff_state();
			reset_landing_state();
		}

		_was_armed = _control_mode.flag_armed;
	}
}

// Fills the triplet from one of two sources: in offboard control it is rebuilt from the trajectory
// setpoint, otherwise the navigator's is copied. The control mode must be polled first, since its
// offboard flag picks the source.
void FixedWingModeManager::updateSetpoints(hrt_abstime now)
{
	(void)now;

	if (_control_mode.flag_control_offboard_enabled) {
		trajectory_setpoint_s trajectory{};

		// Without a new trajectory setpoint the last triplet and its validity flags stay in force.
		if (!_trajectory_setpoint_sub.update(&trajectory)) {
			return;
		}

		_pos_sp_triplet = position_setpoint_triplet_s{};
		_pos_sp_triplet.timestamp = trajectory.timestamp;
		position_setpoint_s &current = _pos_sp_triplet.current;
		current.timestamp = trajectory.timestamp;
		// Zero initialization would leave usable numbers in unset fields, so they are marked NaN.
		// With vx, vy and vz left at 0, a pure position setpoint would look like a finite velocity
		// and set_control_mode_current() would choose AUTO_PATH.
		current.cruising_speed = NAN;
		current.cruising_throttle = NAN;
		current.vx = current.vy = current.vz = NAN;
		current.alt = NAN;
		current.lat = current.lon = NAN;
		current.loiter_radius = NAN;
		current.acceptance_radius = NAN;
		current.alt_acceptance_radius = NAN;
		current.yaw = NAN;
		current.course = NAN;

		const bool position_finite = isfinite(trajectory.position[0]) && isfinite(trajectory.position[1])
					     && isfinite(trajectory.position[2]);
		const bool velocity_finite = isfinite(trajectory.velocity[0]) && isfinite(trajectory.velocity[1])
					     && isfinite(trajectory.velocity[2]);

		// A local position can be turned into latitude and longitude only once the projection has
		// a reference; without one the coordinates stay NaN.
		if (position_finite && _global_local_proj_ref.isInitialized()) {
			current.type = position_setpoint_s::SETPOINT_TYPE_POSITION;
			_global_local_proj_ref.reproject(trajectory.position[0], trajectory.position[1], current.lat, current.lon);
			// Local z points down: with the reference at 500 m and z = -100 m the altitude is 600
			// m.
			current.alt = _reference_altitude - trajectory.position[2];
		}

		// Not exclusive with the position above: a setpoint with both keeps its coordinates and
		// gains the velocity and the path's curvature.
		if (velocity_finite) {
			current.type = position_setpoint_s::SETPOINT_TYPE_POSITION;
			current.vx = trajectory.velocity[0];
			current.vy = trajectory.velocity[1];
			current.vz = trajectory.velocity[2];
			// NaN for a straight path or an acceleration that is not finite.
			current.loiter_radius = fw_offboard_loiter_radius(Vector2f(trajectory.velocity[0], trajectory.velocity[1]),
						Vector2f(trajectory.acceleration[0], trajectory.acceleration[1]));
		}

		// A velocity alone is enough here, even though latitude, longitude and altitude are then
		// NaN; setpointValid() would refuse such a setpoint.
		_position_setpoint_current_valid = velocity_finite || (position_finite && _global_local_proj_ref.isInitialized());
		current.valid = _position_setpoint_current_valid;
		// The rebuilt triplet has no previous or next setpoint.
		_position_setpoint_previous_valid = false;
		_position_setpoint_next_valid = false;

	} else if (_pos_sp_triplet_sub.update(&_pos_sp_triplet)) {
		_position_setpoint_previous_valid = setpointValid(_pos_sp_triplet.previous);
		_position_setpoint_current_valid = setpointValid(_pos_sp_triplet.current);
		_position_setpoint_next_valid = setpointValid(_pos_sp_triplet.next);
		// The closest approach belongs to the old current setpoint, so it starts again from the
		// largest value with each triplet received.
		_min_current_sp_distance_xy = FLT_MAX;
	}
}

// Returns the type to fly, which can differ from the type received: a position setpoint reached
// horizontally but not vertically becomes a loiter, so the vehicle circles there until its
// altitude fits.
uint8_t FixedWingModeManager::handle_setpoint_type(const position_setpoint_s &current, const position_setpoint_s &next)
{
	// Velocity control without position control overrides whatever type the setpoint carries.
	if (_control_mode.flag_control_velocity_enabled && !_control_mode.flag_control_position_enabled) {
		return position_setpoint_s::SETPOINT_TYPE_VELOCITY;
	}

	if (current.type != position_setpoint_s::SETPOINT_TYPE_POSITION) {
		return current.type;
	}

	// A VTOL whose next setpoint is the landing keeps the position type, so an altitude error does
	// not make it loiter at the last waypoint before it.
	if (_vehicle_status.is_vtol && _position_setpoint_current_valid && _position_setpoint_next_valid
	    && next.type == position_setpoint_s::SETPOINT_TYPE_LAND) {
		return current.type;
	}

	uint8_t type = current.type;
	float dist_xy = -1.f;
	float dist_z = -1.f;
	const float dist = get_distance_to_point_global_wgs84(current.lat, current.lon, current.alt, _current_latitude,
			   _current_longitude, _current_altitude, dist_xy, dist_z);
	// The setpoint's own altitude acceptance wins when it is finite and positive; otherwise the
	// parameter applies.
	const float acceptance = (isfinite(current.alt_acceptance_radius) && current.alt_acceptance_radius > FLT_EPSILON) ?
				 current.alt_acceptance_radius : _param_nav_fw_alt_rad.get();

	if (!_vehicle_status.in_transition_mode && dist >= 0.f && dist_z > acceptance) {
		// With an acceptance of 10 m, a waypoint 40 m off in altitude turns into a loiter inside
		// the switch distance. If the last type was already a loiter, the distance is not tested
		// again, so circling outside that distance does not flip the type back.
		if (dist_xy < _directional_guidance.switchDistance(kSwitchLookahead)
		    || _position_sp_type == position_setpoint_s::SETPOINT_TYPE_LOITER) {
			type = position_setpoint_s::SETPOINT_TYPE_LOITER;   // reached, but not at its altitude
		}
	}

	return type;
}

// Tests the cases from most to least specific and returns at the first match: hover, offboard,
// auto with position, auto without position, then manual. The setpoints, land state and yaw it
// reads must be up to date before the call.
void FixedWingModeManager::set_control_mode_current(hrt_abstime now)
{
	// Kept to detect a mode's first cycle, on which the loiter timer, the events and the heading
	// hold depend.
	const FW_POSCTRL_MODE previous = _control_mode_current;

	if (_vehicle_status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_ROTARY_WING && !_vehicle_status.in_transition_mode) {
		_control_mode_current = FW_POSCTRL_MODE_OTHER;
		return;
	}

	_skipping_takeoff_detection = false;
	const bool backtransition = inBacktransition();
	position_setpoint_s &current = _pos_sp_triplet.current;

	if (_control_mode.flag_control_offboard_enabled && _position_setpoint_current_valid
	    && _control_mode.flag_control_position_enabled) {
		// All three velocity components must be finite for path following; one NaN is enough to
		// fall back to flying the position.
		_control_mode_current = (isfinite(current.vx) && isfinite(current.vy) && isfinite(current.vz)) ?
					FW_POSCTRL_MODE_AUTO_PATH : FW_POSCTRL_MODE_AUTO;
		return;
	}

	if (_control_mode.flag_control_auto_enabled && _control_mode.flag_control_position_enabled) {
		if (_position_setpoint_current_valid) {
			if (backtransition) {
				_control_mode_current = FW_POSCTRL_MODE_TRANSITION_TO_HOVER_LINE_FOLLOW;

			} else if (current.type == position_setpoint_s::SETPOINT_TYPE_TAKEOFF) {
				if (_vehicle_status.is_vtol && _vehicle_status.in_transition_mode) {
					_control_mode_current = FW_POSCTRL_MODE_AUTO;
					// Changes the stored triplet, not a copy, so the same setpoint is not taken
					// for a takeoff once the transition ends. A later triplet brings its own type.
					current.type = position_setpoint_s::SETPOINT_TYPE_POSITION;

				} else {
					_control_mode_current = _local_pos.xy_valid ? FW_POSCTRL_MODE_AUTO_TAKEOFF :
								FW_POSCTRL_MODE_AUTO_TAKEOFF_NO_NAV;

					// Entering takeoff mode while already airborne leaves no launch or ground roll
					// to wait for. The flag is true only in the entry cycle, since it is cleared
					// on each pass through here.
					if (previous != FW_POSCTRL_MODE_AUTO_TAKEOFF && previous != FW_POSCTRL_MODE_AUTO_TAKEOFF_NO_NAV
					    && !_landed) {
						_skipping_takeoff_detection = true;
					}
				}

			} else if (current.type == position_setpoint_s::SETPOINT_TYPE_LAND) {
				// The straight landing takes the previous setpoint as well as the landing point,
				// so without a valid previous one the circular landing is used.
				_control_mode_current = _position_setpoint_previous_valid ? FW_POSCTRL_MODE_AUTO_LANDING_STRAIGHT :
							FW_POSCTRL_MODE_AUTO_LANDING_CIRCULAR;

			} else {
				_control_mode_current = FW_POSCTRL_MODE_AUTO;
			}

			return;
		}

		// An idle or landing setpoint still selects a mode when its coordinates are invalid. Other
		// invalid types drop through to the manual checks at the end, which give OTHER unless
		// manual control is enabled.
		if (current.type == position_setpoint_s::SETPOINT_TYPE_IDLE) {
			_control_mode_current = backtransition ? FW_POSCTRL_MODE_TRANSITION_TO_HOVER_HEADING_HOLD : FW_POSCTRL_MODE_AUTO;
			return;
		}

		if (current.type == position_setpoint_s::SETPOINT_TYPE_LAND) {
			_control_mode_current = backtransition ? FW_POSCTRL_MODE_TRANSITION_TO_HOVER_HEADING_HOLD :
						FW_POSCTRL_MODE_AUTO_LANDING_CIRCULAR;
			return;
		}

	} else if (_control_mode.flag_control_auto_enabled && _control_mode.flag_control_climb_rate_enabled
		   && _control_mode.flag_armed && !_control_mode.flag_control_position_enabled) {
		// Starts the clock on entry to this pair of modes. Going from the altitude hold to the
		// descent does not restart it, so the descent is not undone a cycle later.
		if (previous != FW_POSCTRL_MODE_AUTO_ALTITUDE && previous != FW_POSCTRL_MODE_AUTO_CLIMBRATE) {
			_time_in_fixed_bank_loiter = now;
		}

		if (backtransition) {
			_control_mode_current = FW_POSCTRL_MODE_TRANSITION_TO_HOVER_HEADING_HOLD;

		} else if (now - _time_in_fixed_bank_loiter >= hrt_abstime(_param_nav_gpsf_lt.get()) * 1000000u) {
			// Sent on entry only; otherwise the message would repeat every cycle of the descent.
			if (previous != FW_POSCTRL_MODE_AUTO_CLIMBRATE && !_vehicle_status.in_transition_mode) {
				events::send(events::ID("fixedwing_position_control_descend"), {events::LogLevel::Critical, events::LogLevelInternal::Critical},
					     "Start descending");
			}

			_control_mode_current = FW_POSCTRL_MODE_AUTO_CLIMBRATE;

		} else if (!_vehicle_status.in_transition_mode) {
			if (previous != FW_POSCTRL_MODE_AUTO_ALTITUDE) {
				events::send(events::ID("fixedwing_position_control_fb_loiter"), {events::LogLevel::Critical, events::LogLevelInternal::Critical},
					     "Start loiter with fixed bank angle");
			}

			_control_mode_current = FW_POSCTRL_MODE_AUTO_ALTITUDE;

		} else {
			_control_mode_current = FW_POSCTRL_MODE_AUTO_CLIMBRATE;
		}

		return;
	}

	if (!_control_mode.flag_control_manual_enabled) {
		_control_mode_current = FW_POSCTRL_MODE_OTHER;

	} else if (_control_mode.flag_control_position_enabled) {
		// On entry the present yaw becomes the hold reference and both hold flags are cleared, so
		// a heading locked during an earlier stay in this mode is not resumed.
		if (previous != FW_POSCTRL_MODE_MANUAL_POSITION) {
			_hdg_hold_yaw = _yaw;
			_hdg_hold_enabled = false;
			_yaw_lock_engaged = false;
		}

		_control_mode_current = FW_POSCTRL_MODE_MANUAL_POSITION;

	} else if (_control_mode.flag_control_altitude_enabled) {
		_control_mode_current = FW_POSCTRL_MODE_MANUAL_ALTITUDE;

	} else {
		_control_mode_current = FW_POSCTRL_MODE_OTHER;
	}
}

// NaN marks a quantity the caller does not command: the bank-angle modes pass NaN for course and
// airspeed direction and give only an acceleration.
void FixedWingModeManager::publishLateral(hrt_abstime now, float course, float airspeed_direction, float lateral_accel)
{
	fixed_wing_lateral_setpoint_s sp{};
	sp.timestamp = now;
	sp.course = course;
	sp.airspeed_direction = airspeed_direction;
	sp.lateral_acceleration = lateral_accel;
	_lateral_ctrl_sp_pub.update(sp);
}

// Follows the same NaN convention: altitude hold gives a height rate of 0 and leaves altitude,
// airspeed, pitch and throttle open, while idle sets pitch and throttle directly.
void FixedWingModeManager::publishLongitudinal(hrt_abstime now, float altitude, float height_rate, float airspeed,
		float pitch, float throttle)
{
	fixed_wing_longitudinal_setpoint_s sp{};
	sp.timestamp = now;
	sp.altitude = altitude;
	sp.height_rate = height_rate;
	sp.equivalent_airspeed = airspeed;
	sp.pitch_direct = pitch;
	sp.throttle_direct = throttle;
	_longitudinal_ctrl_sp_pub.update(sp);
}

void FixedWingModeManager::publishLocalPositionSetpoint()
{
	vehicle_local_position_setpoint_s sp{};
	sp.timestamp = hrt_absolute_time();
	sp.x = _closest_point_on_path(0);
	sp.y = _closest_point_on_path(1);
	// The inverse of the altitude conversion in updateSetpoints(): reference minus altitude gives
	// local z, positive down.
	sp.z = _reference_altitude - _pos_sp_triplet.current.alt;
	sp.vx = sp.vy = sp.vz = NAN;
	sp.acceleration[0] = sp.acceleration[1] = sp.acceleration[2] = NAN;
	sp.yaw = NAN;
	sp.yawspeed = NAN;
	_local_pos_sp_pub.publish(sp);
}

void FixedWingModeManager::publishOrbitStatus(const position_setpoint_s &sp)
{
	orbit_status_s status{};
	status.timestamp = hrt_absolute_time();
	// The sign carries the direction, negative for counter-clockwise: a radius of 80 m with that
	// flag set is reported as -80.
	float radius = sp.loiter_direction_counter_clockwise ? -sp.loiter_radius : sp.loiter_radius;

	// Catches a NaN radius as well as a zero one and falls back to the default loiter radius,
	// whose own sign is then reported.
	if (!(fabsf(radius) >= FLT_EPSILON)) {
		radius = _param_nav_loiter_rad.get();
	}

	status.radius = radius;
	status.frame = orbit_status_s::FRAME_GLOBAL;
	status.x = sp.lat;
	status.y = sp.lon;
	status.z = sp.alt;
	status.yaw_behaviour = orbit_status_s::ORBIT_YAW_BEHAVIOUR_HOLD_FRONT_TANGENT_TO_CIRCLE;
	_orbit_status_pub.publish(status);
}

void FixedWingModeManager::publish_lateral_guidance_status(hrt_abstime now)
{
	fixed_wing_lateral_guidance_status_s status{};
	status.timestamp = now;
	status.course_setpoint = _directional_guidance.getCourseSetpoint();
	status.lateral_acceleration_ff = _directional_guidance.getLateralAccelerationSetpoint();
	status.bearing_feas = _directional_guidance.getBearingFeasibility();
	status.bearing_feas_on_track = _directional_guidance.getBearingFeasibilityOnTrack();
	status.signed_track_error = _directional_guidance.getSignedTrackError();
	status.track_error_bound = _directional_guidance.getTrackErrorBound();
	status.adapted_period = _directional_guidance.getAdaptedPeriod();
	status.wind_est_valid = _wind.valid();
	_fixed_wing_lateral_guidance_status_pub.publish(status);
}

// A cruising speed that is zero, negative or NaN becomes NaN, which leaves the airspeed
// uncommanded.
float FixedWingModeManager::cruisingSpeed(const position_setpoint_s &sp)
{
	return sp.cruising_speed > FLT_EPSILON ? sp.cruising_speed : NAN;
}

// Equal limits of zero pin the throttle shut. The speed weight of 2 replaces the parameter's value
// for this cycle only, because Run() restores it before each mode runs.
void FixedWingModeManager::setGliding(const position_setpoint_s &sp)
{
	if (sp.gliding_enabled) {
		_ctrl_configuration_handler.setThrottleMin(0.f);
		_ctrl_configuration_handler.setThrottleMax(0.f);
		_ctrl_configuration_handler.setSpeedWeight(2.f);
	}
}

void FixedWingModeManager::control_idle(hrt_abstime now)
{
	publishLateral(now, NAN, NAN, 0.f);
	publishLongitudinal(now, NAN, NAN, NAN, 0.f, 0.f);
	_ctrl_configuration_handler.setThrottleMax(0.f);
	_ctrl_configuration_handler.setThrottleMin(0.f);
}

void FixedWingModeManager::control_auto_fixed_bank_alt_hold(hrt_abstime now)
{
	// A level coordinated turn at bank angle phi needs g tan(phi): 15 degrees gives about 2.6
	// m/s². This needs no position estimate.
	publishLateral(now, NAN, NAN, tanf(radians(_param_nav_gpsf_r.get())) * kGravity);
	publishLongitudinal(now, NAN, 0.f, NAN, NAN, NAN);
	// Without a height estimate a height rate of 0 cannot be tracked, so the maximum throttle
	// drops to the minimum; the same holds on the ground.
	const bool no_altitude = _landed || !_local_pos.z_valid || !_local_pos.v_z_valid;
	_ctrl_configuration_handler.setThrottleMax(no_altitude ? _param_fw_thr_min.get() : _param_fw_thr_max.get());
}

void FixedWingModeManager::control_auto_descend(hrt_abstime now)
{
	publishLateral(now, NAN, NAN, tanf(radians(_param_nav_gpsf_r.get())) * kGravity);
	publishLongitudinal(now, NAN, kDescendRate, NAN, NAN, NAN);
	// Unlike the altitude hold this needs only a valid vertical speed, since it follows a sink
	// rate and no altitude.
	const bool no_rate = _landed || !_local_pos.v_z_valid;
	_ctrl_configuration_handler.setThrottleMax(no_rate ? _param_fw_thr_min.get() : _param_fw_thr_max.get());
}

// One control cycle per local position sample: take in the inputs, choose the mode, restore the
// per-cycle defaults, run the mode, then publish the shared outputs. Modes may change the
// defaults, so these must be set before the switch and published after it.
void FixedWingModeManager::Run()
{
	if (exit_if_asked()) {
		return;
	}

	perf_begin(_loop_perf);
	_vehicle_status_sub.update(&_vehicle_status);

	// In the eight external navigation states another source supplies the setpoints, so the cycle
	// ends before anything is published.
	if (_vehicle_status.nav_state >= vehicle_status_s::NAVIGATION_STATE_EXTERNAL1
	    && _vehicle_status.nav_state <= vehicle_status_s::NAVIGATION_STATE_EXTERNAL1 + 7) {
		_ctrl_configuration_handler.resetLastPublishTime();
		perf_end(_loop_perf);
		return;
	}

	if (!_local_pos_sub.update(&_local_pos)) {
		perf_end(_loop_perf);
		return;
	}

	const hrt_abstime now = _local_pos.timestamp;
	// Clamped because the first call, with a last time of 0, would give a huge step: it counts as
	// 0.05 s, and samples 2 ms apart count as 0.01 s.
	const float dt = math::constrain(float(now - _last_time_position_control_called) * 1e-6f, 0.01f, 0.05f);
	_last_time_position_control_called = now;

	take_parameters();

	vehicle_global_position_s global_pos{};

	if (_global_pos_sub.update(&global_pos)) {
		_current_latitude = global_pos.lat;
		_current_longitude = global_pos.lon;
	}

	// Without a global height reference, altitudes are relative to the local origin: z = -50 m
	// then gives 50 m.
	_reference_altitude = (_local_pos.z_global && isfinite(_local_pos.ref_alt)) ? _local_pos.ref_alt : 0.f;
	_current_altitude = _reference_altitude - _local_pos.z;

	if (_control_mode.flag_control_manual_enabled && _control_mode.flag_control_altitude_enabled
	    && _control_mode.flag_control_velocity_enabled && _local_pos.xy_reset_counter != _xy_reset_counter) {
		_hdg_hold_enabled = false;
	}

	// The projection must match the estimator's origin, so it is rebuilt when that origin's
	// timestamp changes or the horizontal position jumps. Without a valid global reference it is
	// still initialized, at latitude and longitude 0.
	if (!_global_local_proj_ref.isInitialized()
	    || _global_local_proj_ref.getProjectionReferenceTimestamp() != _local_pos.ref_timestamp
	    || _local_pos.xy_reset_counter != _xy_reset_counter) {
		const bool ref_valid = _local_pos.xy_global && isfinite(_local_pos.ref_lat) && isfinite(_local_pos.ref_lon);
		_global_local_proj_ref.initReference(ref_valid ? _local_pos.ref_lat : 0., ref_valid ? _local_pos.ref_lon : 0.,
						     _local_pos.ref_timestamp);
	}

	vehicle_control_mode_poll();
	updateSetpoints(now);
	airspeed_poll(now);
	manual_control_setpoint_poll();
	vehicle_attitude_poll();
	// Polled after updateSetpoints(), so a speed change lands in the newest triplet and is not
	// overwritten by it in the same cycle.
	vehicle_command_poll();
	_wind.update(now);

	vehicle_land_detected_s land_detected{};

	// Read before the mode choice, which uses the land state to decide whether takeoff detection
	// is skipped.
	if (_vehicle_land_detected_sub.update(&land_detected)) {
		_landed = land_detected.landed;
	}

	// NaN means no back-transition has been recorded, so the start point and heading of an earlier
	// one cannot carry over into the next.
	if (!_vehicle_status.in_transition_mode) {
		_lpos_where_backtrans_started = Vector2f(NAN, NAN);
		_backtrans_heading = NAN;
	}

	_local_position_xy = Vector2f(_local_pos.x, _local_pos.y);
	_ground_speed = Vector2f(_local_pos.vx, _local_pos.vy);

	set_control_mode_current(now);

	if (_landed) {
		_completed_manual_takeoff = false;
	}

	// Defaults for this cycle: a mode that wants another period, flap or spoiler position or speed
	// weight must set it each time, and its choice ends with the mode.
	_directional_guidance.setPeriod(fmaxf(_param_npfg_period.get(), 1e-6f));
	_flaps_setpoint = 0.f;
	_spoilers_setpoint = 0.f;
	_ctrl_configuration_handler.setSpeedWeight(_param_t_spdweight.get());
	// Done in every cycle outside the two landing modes, so an interrupted landing starts afresh;
	// switching between the straight and the circular landing does not reset it.
	if (_control_mode_current != FW_POSCTRL_MODE_AUTO_LANDING_STRAIGHT
	    && _control_mode_current != FW_POSCTRL_MODE_AUTO_LANDING_CIRCULAR) {
		reset_landing_state();
	}

	bool runway_climbout_left = false;

	if (_control_mode_current != FW_POSCTRL_MODE_AUTO_TAKEOFF && _control_mode_current != FW_POSCTRL_MODE_AUTO_TAKEOFF_NO_NAV) {
		// the navigator may end the takeoff at the clearance altitude a cycle before the runway takeoff
		// sees it: the climb-out is over all the same (the gear goes up)
		runway_climbout_left = runwayClimboutEndedByNavigator();
		// The climb-out query above must come before this reset, as it asks about the takeoff that
		// is being given up.
		reset_takeoff_state();
	}

	_previous_landing_gear_position = _new_landing_gear_position;
	_new_landing_gear_position = landing_gear_s::GEAR_KEEP;

	// Must follow the reset to GEAR_KEEP just above, which would otherwise wipe the request. The
	// mode run below can still set another position.
	if (runway_climbout_left) {
		_new_landing_gear_position = landing_gear_s::GEAR_UP;
		publishRunwayControl(now, runwaytakeoff::FLYING, 0.f);
	}

	switch (_control_mode_current) {
	case FW_POSCTRL_MODE_AUTO: control_auto(now); break;

	case FW_POSCTRL_MODE_AUTO_ALTITUDE: control_auto_fixed_bank_alt_hold(now); break;

	case FW_POSCTRL_MODE_AUTO_CLIMBRATE: control_auto_descend(now); break;

	case FW_POSCTRL_MODE_AUTO_TAKEOFF: control_auto_takeoff(now, dt, _pos_sp_triplet.current); break;

	case FW_POSCTRL_MODE_AUTO_TAKEOFF_NO_NAV: control_auto_takeoff_no_nav(now, dt, _pos_sp_triplet.current.alt); break;

	case FW_POSCTRL_MODE_AUTO_LANDING_STRAIGHT:
		control_auto_landing_straight(now, dt, _pos_sp_triplet.previous, _pos_sp_triplet.current);
		break;

	case FW_POSCTRL_MODE_AUTO_LANDING_CIRCULAR: control_auto_landing_circular(now, _pos_sp_triplet.current); break;

	case FW_POSCTRL_MODE_AUTO_PATH: control_auto_path(now, _pos_sp_triplet.current); break;

	case FW_POSCTRL_MODE_MANUAL_POSITION: control_manual_position(now); break;

	case FW_POSCTRL_MODE_MANUAL_ALTITUDE: control_manual_altitude(now); break;

	case FW_POSCTRL_MODE_TRANSITION_TO_HOVER_LINE_FOLLOW:
		control_backtransition_line_follow(now, _pos_sp_triplet.current);
		break;

	case FW_POSCTRL_MODE_TRANSITION_TO_HOVER_HEADING_HOLD: control_backtransition_heading_hold(now); break;

	default:
		break;   // FW_POSCTRL_MODE_OTHER: nothing is published
	}

	// OTHER leaves the controller configuration unpublished too, so this module does not interfere
	// while something else flies.
	if (_control_mode_current != FW_POSCTRL_MODE_OTHER) {
		_ctrl_configuration_handler.update(now);
	}

	if (_vehicle_status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_FIXED_WING || _vehicle_status.in_transition_mode) {
		publish_lateral_guidance_status(now);
	}

	// Publishes a gear command only when it differs from the previous cycle's: KEEP, UP, UP sends
	// one message, on the second cycle.
	if (_new_landing_gear_position != landing_gear_s::GEAR_KEEP
	    && _new_landing_gear_position != _previous_landing_gear_position) {
		landing_gear_s gear{};
		gear.landing_gear = _new_landing_gear_position;
		gear.timestamp = now;
		_landing_gear_pub.publish(gear);
	}

	// Flaps and spoilers are published only in auto fixed-wing flight, and in each such cycle, so
	// the zero defaults retract them once a mode stops asking for them.
	if (_control_mode.flag_control_auto_enabled && _vehicle_status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_FIXED_WING) {
		normalized_unsigned_setpoint_s flaps{};
		flaps.timestamp = now;
		flaps.normalized_setpoint = _flaps_setpoint;
		_flaps_setpoint_pub.publish(flaps);
		normalized_unsigned_setpoint_s spoilers{};
		spoilers.timestamp = now;
		spoilers.normalized_setpoint = _spoilers_setpoint;
		_spoilers_setpoint_pub.publish(spoilers);
	}

	// Stored last because the heading hold and the projection checks both compare against the old
	// value. Cycles that return early leave it unchanged, so a reset is still noticed by the next
	// full one.
	_xy_reset_counter = _local_pos.xy_reset_counter;
	perf_end(_loop_perf);
}

extern "C" int fw_mode_manager_main(int argc, char *argv[])
{
	return ModuleBase::main(FixedWingModeManager::desc, argc, argv);
}
