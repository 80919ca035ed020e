// fw_mode_manager: the takeoff modes (runway takeoff and launched takeoff, with and without a
// horizontal position) and the bank limit near the ground.

#include "FixedWingModeManager.hpp"

#include <kav_platform_common/events.h>
#include <lib/geo/geo.h>
#include <mathlib/mathlib.h>

#include <math.h>

using matrix::Vector2f;

namespace
{
constexpr float kGravity = 9.80665f;
constexpr float kTakeoffAltitudeBuffer = 10.f;    // m above the takeoff setpoint while on the runway
constexpr float kNoNavClearanceAltitude = 20.f;   // m above the takeoff ground without a setpoint altitude
constexpr float kMinTakeoffLineDistance = 10.f;   // m from the launch point to steer for the setpoint
constexpr events::LogLevels kInfo{events::LogLevel::Info, events::LogLevelInternal::Info};
}

// The bank at which the lower wing tip would reach the ground, capped at roll_limit. At altitude
// 12 m over ground at 10 m, with a wing height of 0.5 m and a span of 6 m, the wing is 1.5 m up
// and the limit is 2 * 1.5 / 6 = 0.5 rad.
float fw_max_roll_near_ground(float altitude, float ground_altitude, float wing_height, float wing_span,
			      float roll_limit)
{
	// Without a known height there is nothing to derive a limit from, so the normal roll limit
	// stands.
	if (!isfinite(altitude) || !isfinite(ground_altitude)) {
		return roll_limit;
	}

	if (wing_span < 0.f) {
		return 0.f;
	}

	// An altitude estimate below the resting wing height counts as zero height, which gives zero
	// bank instead of a negative limit.
	const float height = fmaxf(altitude - (ground_altitude + wing_height), 0.f);
	// the ratio taken as the angle: sin(a) = 2 h / span for the tip to touch, a little less than a
	return fminf(2.f * height / wing_span, roll_limit);
}

// A takeoff airspeed parameter of zero or less means not set, and the minimum airspeed takes its
// place.
float FixedWingModeManager::takeoffAirspeed() const
{
	return _param_fw_tko_airspd.get() > FLT_EPSILON ? _param_fw_tko_airspd.get() : _param_fw_airspd_min.get();
}

float FixedWingModeManager::getMaxRollAngleNearGround(float altitude, float ground_altitude) const
{
	return fw_max_roll_near_ground(altitude, ground_altitude, _param_fw_wing_height.get(), _param_fw_wing_span.get(),
				       math::radians(_param_fw_r_lim.get()));
}

// Turns the bank limit into the lateral acceleration of a level coordinated turn, g * tan(roll):
// 0.5 rad gives about 5.4 m/s2. It reads the current altitude, so it has to be called again each
// cycle as the aircraft climbs.
void FixedWingModeManager::setLateralAccelLimitNearGround(float ground_altitude)
{
	_ctrl_configuration_handler.setLateralAccelMax(tanf(getMaxRollAngleNearGround(_current_altitude, ground_altitude))
			* kGravity);
}

// Both takeoff modes call this on each disarmed cycle, so the ground altitude follows the altitude
// estimate until arming. The start position and yaw are left alone because they are captured again
// before a takeoff uses them.
void FixedWingModeManager::reset_takeoff_state()
{
	_runway_takeoff.reset();
	_launchDetector.reset();
	_launch_detected = false;
	_time_launch_detected = 0;
	_takeoff_ground_alt = _current_altitude;
}

void FixedWingModeManager::updateLaunchDetector(hrt_abstime now, float dt, bool with_position)
{
	if (_skipping_takeoff_detection || _param_fw_laun_detcn_on.get() == 0) {
		// With detection skipped or switched off, the forced state makes the block below record
		// the launch in this same call.
		_launchDetector.forceSetFlyingState();

	} else if (_launchDetector.getLaunchDetected() < launchdetection::STATE_FLYING && _control_mode.flag_armed) {
		_launchDetector.update(dt, _body_acceleration_norm);
	}

	// Runs once per takeoff: the flag latches until reset_takeoff_state(). Capturing again later
	// would move the origin of the takeoff line along with the aircraft.
	if (!_launch_detected && _launchDetector.getLaunchDetected() != launchdetection::STATE_WAITING_FOR_LAUNCH) {
		_launch_detected = true;
		_takeoff_ground_alt = _current_altitude;
		_time_launch_detected = now;

		// The mode without a position steers for zero lateral acceleration and needs no line, so
		// there is no start point to keep.
		if (with_position) {
			_takeoff_init_position[0] = _current_latitude;
			_takeoff_init_position[1] = _current_longitude;
			_launch_current_yaw = _yaw;
		}
	}
}

// The clearance is a height above the takeoff ground, not an altitude, and is compared with the
// height climbed since the start. It is stored as well, for runwayClimboutEndedByNavigator().
void FixedWingModeManager::updateRunwayTakeoff(hrt_abstime now, float clearance_altitude)
{
	if (_skipping_takeoff_detection) {
		_runway_takeoff.forceSetFlyingState();
	}

	_runway_clearance_altitude = clearance_altitude;
	_runway_takeoff.update(now, takeoffAirspeed(), _airspeed_eas, _current_altitude - _takeoff_ground_alt,
			       clearance_altitude);
}

// With a clearance of 20 m this is true above 19 m, provided the climb-out state still holds and
// the aircraft is airborne in an auto mode.
bool FixedWingModeManager::runwayClimboutEndedByNavigator() const
{
	// within a metre of the clearance in an auto mode: the navigator took the takeoff for done a cycle
	// before the runway takeoff saw the altitude itself
	constexpr float kClearanceMargin = 1.f;   // m
	return _runway_takeoff.getState() == runwaytakeoff::CLIMBOUT && !_landed && _control_mode.flag_control_auto_enabled
	       && _current_altitude - _takeoff_ground_alt > _runway_clearance_altitude - kClearanceMargin;
}

void FixedWingModeManager::runwayTakeoffOutputs(hrt_abstime now)
{
	_ctrl_configuration_handler.setPitchMin(_runway_takeoff.getMinPitch(now, math::radians(_param_fw_tko_pitch_min.get()),
						math::radians(_param_fw_p_lim_min.get())));
	_ctrl_configuration_handler.setPitchMax(_runway_takeoff.getMaxPitch(now, math::radians(_param_fw_p_lim_max.get())));
	// The takeoff roll starts from standstill, so an airspeed below the target is expected here.
	_ctrl_configuration_handler.setDisableUnderspeedProtection(true);

	if (_runway_takeoff.getState() == runwaytakeoff::FLYING) {
		_new_landing_gear_position = landing_gear_s::GEAR_UP;
	}

	publishRunwayControl(now, _runway_takeoff.getState(), _param_rwto_nudge.get() != 0 ? _sticks.getYaw() : 0.f);
}

// The two modes pass different conditions for throttle_held. With a position, this runs after the
// launch is detected and holds the throttle just in the disabled-motor state; without one it also
// runs before the launch, so the throttle is held at idle until the detector reports flying.
void FixedWingModeManager::launchClimbConfiguration(bool throttle_held)
{
	_ctrl_configuration_handler.setPitchMin(math::radians(_param_fw_tko_pitch_min.get()));
	_ctrl_configuration_handler.setThrottleMax(throttle_held ? _param_fw_thr_idle.get() : NAN);
	_ctrl_configuration_handler.setClimbRateTarget(_param_fw_t_clmb_max.get());
	_ctrl_configuration_handler.setDisableUnderspeedProtection(true);
}

void FixedWingModeManager::publishLaunchDetectionStatus(hrt_abstime now)
{
	launch_detection_status_s status{};
	status.timestamp = now;
	status.launch_detection_state = _launchDetector.getLaunchDetected();
	// Seconds to microseconds, so 0.5 s becomes 500000. A negative delay counts as none.
	const hrt_abstime lock = hrt_abstime(fmaxf(_param_fw_laun_cs_lk_dy.get(), 0.f) * 1e6f);
	// The surfaces stay locked while no launch time is recorded and until the delay has passed.
	// The comparison with now comes before the subtraction, since an unsigned difference would
	// wrap to a huge value and end the lock early.
	status.selected_control_surface_disarmed = _time_launch_detected == 0 || now < _time_launch_detected
			|| now - _time_launch_detected < lock;
	_launch_detection_status_pub.publish(status);
}

void FixedWingModeManager::publishRunwayControl(hrt_abstime now, uint8_t state, float nudging_rate)
{
	fixed_wing_runway_control_s control{};
	control.timestamp = now;
	control.runway_takeoff_state = state;
	control.wheel_steering_enabled = true;
	control.wheel_steering_nudging_rate = nudging_rate;
	_fixed_wing_runway_control_pub.publish(control);
}

void FixedWingModeManager::control_auto_takeoff(hrt_abstime now, float dt, const position_setpoint_s &current)
{
	if (!_control_mode.flag_armed) {
		reset_takeoff_state();
	}

	const float takeoff_airspeed = takeoffAirspeed();
	const Vector2f setpoint_local = _global_local_proj_ref.project(current.lat, current.lon);

	if (_runway_takeoff.runwayTakeoffEnabled()) {
		// While disarmed the reset above clears the initialisation each cycle, so this block
		// repeats and the start point, heading and ramp start keep moving. Once armed they stay
		// fixed.
		if (!_runway_takeoff.isInitialized()) {
			_runway_takeoff.init(now);
			_takeoff_init_position[0] = _current_latitude;
			_takeoff_init_position[1] = _current_longitude;
			_takeoff_ground_alt = _current_altitude;
			_launch_current_yaw = _yaw;
			events::send(events::ID("fixedwing_position_control_takeoff"), kInfo, "Takeoff on runway");
		}

		// Has to follow the block above, which sets the ground altitude that turns the setpoint
		// altitude into a clearance height.
		updateRunwayTakeoff(now, current.alt - _takeoff_ground_alt);

		const Vector2f start_local = _global_local_proj_ref.project(_takeoff_init_position[0], _takeoff_init_position[1]);
		float bearing = _launch_current_yaw;

		// The line follows the runway heading at the start; in a mission it points from the start
		// to the setpoint instead. The length check keeps the heading when both points coincide,
		// as atan2f(0, 0) would give a bearing of 0.
		if (_vehicle_status.nav_state == vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION
		    && (setpoint_local - start_local).norm() > FLT_EPSILON) {
			bearing = atan2f(setpoint_local(1) - start_local(1), setpoint_local(0) - start_local(0));
		}

		const Guidance g = navigateLine(start_local, bearing);
		publishLateral(now, g.course, NAN, g.lateral_accel_ff);
		setLateralAccelLimitNearGround(_takeoff_ground_alt);
		// The altitude target lies above the setpoint because the climb-out ends just above
		// current.alt; aiming at that altitude itself could level the aircraft off before the
		// state changes.
		publishLongitudinal(now, current.alt + kTakeoffAltitudeBuffer, NAN, takeoff_airspeed, _runway_takeoff.getPitch(),
				    _runway_takeoff.getThrottle(now, _param_fw_thr_idle.get()));
		_ctrl_configuration_handler.setClimbRateTarget(_param_fw_t_clmb_max.get());
		runwayTakeoffOutputs(now);

	} else {
		updateLaunchDetector(now, dt, true);

		if (_launch_detected) {
			const Vector2f launch_local = _global_local_proj_ref.project(_takeoff_init_position[0], _takeoff_init_position[1]);
			float bearing = _launch_current_yaw;

			// A setpoint close to the launch point gives a poor direction, so within 10 m the line
			// keeps the yaw held at launch.
			if (current.type == position_setpoint_s::SETPOINT_TYPE_TAKEOFF
			    && get_distance_to_next_waypoint(_takeoff_init_position[0], _takeoff_init_position[1], current.lat,
							     current.lon) > kMinTakeoffLineDistance
			    && (setpoint_local - launch_local).norm() > FLT_EPSILON) {
				bearing = atan2f(setpoint_local(1) - launch_local(1), setpoint_local(0) - launch_local(0));
			}

			const Guidance g = navigateLine(launch_local, bearing);
			publishLateral(now, g.course, NAN, g.lateral_accel_ff);
			setLateralAccelLimitNearGround(_takeoff_ground_alt);
			// Climbs at a height rate, with no altitude target; pitch and throttle are left open
			// as NAN and bounded by launchClimbConfiguration().
			publishLongitudinal(now, NAN, _param_fw_t_clmb_max.get(), takeoff_airspeed, NAN, NAN);
			launchClimbConfiguration(_launchDetector.getLaunchDetected()
						 == launchdetection::STATE_LAUNCH_DETECTED_DISABLED_MOTOR);

		} else {
			// Waiting for the launch: no turn, a fixed pitch and idle throttle, with no airspeed
			// or altitude to chase.
			publishLateral(now, NAN, NAN, 0.f);
			publishLongitudinal(now, NAN, NAN, NAN, math::radians(_param_fw_tko_pitch_min.get()), _param_fw_thr_idle.get());
		}

		// Sent before the launch too and repeated each cycle, because the rate controller ignores
		// a status older than 100 ms and would then treat the surfaces as unlocked.
		publishLaunchDetectionStatus(now);
	}

	_flaps_setpoint = _param_fw_flaps_to_scl.get();

	if (!(_vehicle_status.in_transition_mode && _vehicle_status.in_transition_to_fw)) {
		publishLocalPositionSetpoint();
	}
}

void FixedWingModeManager::control_auto_takeoff_no_nav(hrt_abstime now, float dt, float setpoint_altitude)
{
	if (!_control_mode.flag_armed) {
		reset_takeoff_state();
	}

	const float takeoff_airspeed = takeoffAirspeed();

	if (_runway_takeoff.runwayTakeoffEnabled()) {
		if (!_runway_takeoff.isInitialized()) {
			_runway_takeoff.init(now);
			_takeoff_ground_alt = _current_altitude;
			_launch_current_yaw = _yaw;
		}

		// the setpoint's altitude above the takeoff ground ends the climb-out, as with a position
		updateRunwayTakeoff(now, isfinite(setpoint_altitude) ? setpoint_altitude - _takeoff_ground_alt :
				    kNoNavClearanceAltitude);
		// With no position there is no line to follow, so zero lateral acceleration is asked for
		// throughout the roll and climb.
		publishLateral(now, NAN, NAN, 0.f);
		publishLongitudinal(now, NAN, _param_fw_t_clmb_max.get(), takeoff_airspeed, _runway_takeoff.getPitch(),
				    _runway_takeoff.getThrottle(now, _param_fw_thr_idle.get()));
		runwayTakeoffOutputs(now);

	} else {
		updateLaunchDetector(now, dt, false);
		publishLateral(now, NAN, NAN, 0.f);
		publishLongitudinal(now, NAN, _param_fw_t_clmb_max.get(), takeoff_airspeed, NAN, NAN);
		launchClimbConfiguration(_launchDetector.getLaunchDetected() != launchdetection::STATE_FLYING);
		publishLaunchDetectionStatus(now);
	}

	_flaps_setpoint = _param_fw_flaps_to_scl.get();
}
