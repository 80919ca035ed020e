// fw_mode_manager: the landing modes (a straight approach on a glide slope and a descending circle),
// the flare, the lateral nudging of the touchdown point, the terrain estimate and the landing aborts.

#include "FixedWingModeManager.hpp"

#include <kav_platform_common/events.h>
#include <mathlib/mathlib.h>

#include <math.h>

using matrix::Vector2f;

namespace
{
constexpr hrt_abstime kTerrainTimeoutUs = 1000000;        // a measurement lost this long aborts
constexpr hrt_abstime kTerrainNotFoundUs = 10000000;      // no measurement this long into the landing aborts
constexpr float kNudgeDeadzone = 0.15f;
constexpr float kNudgeRate = 4.f;                         // m/s of offset at full yaw stick
// Bits tested against the landing abort parameter, so 1 enables only the not-found abort, 2 only
// the timeout and 3 both.
constexpr uint8_t kAbortTerrainNotFoundBit = 1;           // FW_LND_ABORT
constexpr uint8_t kAbortTerrainTimeoutBit = 2;
constexpr events::LogLevels kInfo{events::LogLevel::Info, events::LogLevelInternal::Info};
constexpr events::LogLevels kWarning{events::LogLevel::Warning, events::LogLevelInternal::Warning};
constexpr events::LogLevels kCritical{events::LogLevel::Critical, events::LogLevelInternal::Critical};

// Any positive value lets the yaw stick move the touchdown point. Value 1 pivots the approach line
// about its fixed entrance, while other positive values shift the whole line sideways in parallel.
enum LandingNudgingOption : int32_t {
	kNudgingDisabled = 0,
	kNudgeApproachAngle = 1,
	kNudgeApproachPath = 2,
};

// Value 1 uses the terrain estimate only for the flare height. Value 2 also uses it as the base of
// the straight approach's glide slope.
enum TerrainEstimateUseOnLanding : int32_t {
	kDisableTerrainEstimation = 0,
	kTriggerFlareWithTerrainEstimate = 1,
	kFollowTerrainRelativeLandingGlideSlope = 2,
};

// Sink rate (m/s) along a slope of the given tangent at an airspeed.
float slopeSinkRate(float airspeed, float slope)
{
	// The airspeed is taken along the slope, so its vertical part is the sine of the slope angle:
	// 15 m/s at a slope of 0.1 sinks at about 1.49 m/s.
	return airspeed * slope / sqrtf(1.f + slope * slope);
}
} // namespace

// Returns the entrance's height above the land point and the horizontal vector from the land point
// to the entrance. If the given entrance is too close for its height, it is moved outward and the
// height is kept. With a maximum slope of 0.1, a height of 40 m and a distance of 300 m, the
// distance grows to 400 m.
FwLandingApproach fw_landing_approach(const Vector2f &entrance, float entrance_height, const Vector2f &land_point,
				      float max_angle, float yaw)
{
	FwLandingApproach approach{};
	// Kept above zero even if the entrance lies at or below the land point, so the slope derived
	// from it never turns upward.
	approach.rel_alt = fmaxf(entrance_height, FLT_EPSILON);
	const Vector2f to_entrance = entrance - land_point;
	float distance = to_entrance.norm();
	const float max_slope = tanf(max_angle);

	if (max_slope > FLT_EPSILON && max_slope * distance < approach.rel_alt) {
		distance = approach.rel_alt / max_slope;   // back along the line: not steeper than the maximum
	}

	// An entrance on top of the land point has no direction to normalize, so the current yaw
	// supplies one.
	approach.offset = to_entrance.norm_squared() > FLT_EPSILON ? to_entrance.normalized() * distance :
			  Vector2f(cosf(yaw), sinf(yaw)) * distance;
	return approach;
}

// Height of the slope above its base; along_track is negative before the touchdown point. For an
// entrance 40 m up and 400 m out, -200 gives 20 m, -600 stays capped at 40 m, and +50 gives -5 m,
// so the slope continues downward past the touchdown point.
float fw_glide_slope_height(float along_track, float entrance_rel_alt, float approach_length)
{
	const float slope = approach_length > FLT_EPSILON ? entrance_rel_alt / approach_length : 0.f;
	return fminf(-along_track * slope, entrance_rel_alt);
}

// vz is positive downward, so a faster descent flares higher: 2 m/s with a 1 s flare time gives 2
// m. In level flight or a climb the minimum height applies.
float fw_flare_height(float vz, float flare_time, float min_height)
{
	return fmaxf(vz * flare_time, min_height);
}

float fw_nudged_touchdown_offset(float offset, float yaw_stick, float dt, float max_offset)
{
	if (fabsf(yaw_stick) > kNudgeDeadzone) {
		// Subtracting the dead zone makes the rate start from zero at its edge rather than jump. A
		// stick at 0.65 moves the offset at 2 m/s, and full stick at 3.4 m/s. Letting go keeps the
		// offset reached.
		offset += kNudgeRate * (yaw_stick - copysignf(kNudgeDeadzone, yaw_stick)) * dt;
	}

	return math::constrain(offset, -fabsf(max_offset), fabsf(max_offset));
}

// Blends from the state captured at flare start to the final flare values. The square root makes
// the change quickest at the beginning: a quarter of the way through the flare time, s is already
// 0.5.
FwFlareSetpoints fw_flare_blend(const FwFlareStates &flare, float seconds, const FwFlareParameters &p)
{
	// A flare time of zero jumps straight to the final values and avoids the division.
	const float fraction = p.time > FLT_EPSILON ? math::constrain(seconds / p.time, 0.f, 1.f) : 1.f;
	const float s = sqrtf(fraction);
	FwFlareSetpoints out{};
	// Height rate is positive upward and sink_rate positive downward, hence the minus sign. From
	// -1.5 m/s towards a sink rate of 0.3 m/s, s = 0.5 gives -0.9 m/s.
	out.height_rate = (1.f - s) * flare.initial_height_rate_setpoint - s * p.sink_rate;
	// Both pitch limits start at the pitch held when the flare began, so the allowed range opens
	// gradually from zero width and the attitude doesn't step.
	out.pitch_min = (1.f - s) * flare.initial_pitch + s * p.pitch_min;
	out.pitch_max = (1.f - s) * flare.initial_pitch + s * p.pitch_max;

	if (p.touchdown_time > FLT_EPSILON) {
		// the nose lowers to the runway attitude within half a second after the touchdown time
		const float w = math::constrain(2.f * (seconds - fmaxf(p.touchdown_time, p.time)), 0.f, 1.f);
		// The later of touchdown time and flare time is used, so the nose is not lowered before
		// the flare blend has finished. At w = 1 both limits equal the runway pitch and fix the
		// attitude.
		out.pitch_min = (1.f - w) * out.pitch_min + w * p.runway_pitch;
		out.pitch_max = (1.f - w) * out.pitch_max + w * p.runway_pitch;
	}

	out.throttle_max = (1.f - s) * flare.initial_throttle + s * p.idle_throttle;
	return out;
}

bool fw_landing_abort_next(uint8_t requested, bool flaring, uint8_t &next)
{
	// During the flare only the operator's abort is accepted. Even clearing the status is refused,
	// and next is then left untouched.
	if (flaring && requested != position_controller_landing_status_s::ABORTED_BY_OPERATOR) {
		return false;
	}

	// Codes beyond the known range are folded into the unknown criterion.
	next = requested > position_controller_landing_status_s::UNKNOWN_ABORT_CRITERION ?
	       position_controller_landing_status_s::UNKNOWN_ABORT_CRITERION : requested;
	return true;
}

float FixedWingModeManager::landingAirspeed() const
{
	// A landing airspeed that is not set to a positive value falls back to the minimum airspeed.
	return _param_fw_lnd_airspd.get() > FLT_EPSILON ? _param_fw_lnd_airspd.get() : _param_fw_airspd_min.get();
}

int FixedWingModeManager::terrainEstimateUse()
{
	// Without a distance sensor there is never a terrain measurement: the landing flies on the land
	// point's altitude (an abort for a measurement never found would end every landing).
	return _param_sys_has_num_dist.get() > 0 ? _param_fw_lnd_useter.get() : int(kDisableTerrainEstimation);
}

void FixedWingModeManager::reset_landing_state()
{
	_time_started_landing = 0;
	// Must be cleared before the abort status below, because a clear request is refused while the
	// flaring flag is still set.
	_flare_states = FwFlareStates{};
	// NAN marks the centre as not chosen yet; the circular landing picks one when it sees this.
	_local_landing_orbit_center = Vector2f(NAN, NAN);
	_lateral_touchdown_position_offset = 0.f;
	// Zero means that this landing has had no terrain measurement, which selects the not-found
	// check rather than the timeout.
	_last_time_terrain_alt_was_valid = 0;

	// an abort lasts through the abort loiter
	const bool abort_loiter = _pos_sp_triplet.current.type == position_setpoint_s::SETPOINT_TYPE_LOITER
				  && _param_fw_lnd_abort.get() != 0;

	if (_landing_abort_status != position_controller_landing_status_s::NOT_ABORTED && !abort_loiter) {
		updateLandingAbortStatus(position_controller_landing_status_s::NOT_ABORTED);
	}
}

void FixedWingModeManager::landing_status_publish()
{
	position_controller_landing_status_s status{};
	status.timestamp = hrt_absolute_time();
	status.lateral_touchdown_offset = _lateral_touchdown_position_offset;
	status.flaring = _flare_states.flaring;
	status.abort_status = _landing_abort_status;
	_pos_ctrl_landing_status_pub.publish(status);
}

void FixedWingModeManager::updateLandingAbortStatus(uint8_t new_abort_status)
{
	uint8_t next = 0;

	if (!fw_landing_abort_next(new_abort_status, _flare_states.flaring, next)) {
		return;
	}

	// The criteria can be reported again on every cycle, so the event is sent only when the status
	// changes to a new abort. The status itself is stored and published each time.
	if (next != position_controller_landing_status_s::NOT_ABORTED && next != _landing_abort_status) {
		switch (next) {
		case position_controller_landing_status_s::TERRAIN_NOT_FOUND:
			events::send(events::ID("fixedwing_position_control_landing_abort_terrain"), kCritical,
				     "Landing aborted: terrain measurement not found");
			break;

		case position_controller_landing_status_s::TERRAIN_TIMEOUT:
			events::send(events::ID("fixedwing_position_control_landing_abort_terrain_timeout"), kCritical,
				     "Landing aborted: terrain estimate timed out");
			break;

		case position_controller_landing_status_s::ABORTED_BY_OPERATOR:
			events::send(events::ID("fixedwing_position_control_landing_abort_operator"), kCritical,
				     "Landing aborted by operator");
			break;

		default:
			events::send(events::ID("fixedwing_position_control_landing_abort_unknown"), kCritical,
				     "Landing aborted: unknown criterion");
			break;
		}
	}

	_landing_abort_status = next;
	landing_status_publish();
}

// Returns the measured terrain altitude, otherwise the last measured one, otherwise the land
// point's altitude. An altitude is returned even when an abort is raised, so the caller can finish
// its cycle.
float FixedWingModeManager::getLandingTerrainAltitudeEstimate(hrt_abstime now, float land_point_altitude,
		bool abort_on_terrain_measurement_timeout, bool abort_on_terrain_timeout)
{
	if (terrainEstimateUse() <= kDisableTerrainEstimation) {
		return land_point_altitude;
	}

	if (_local_pos.dist_bottom_valid) {
		// z is positive downward. With a reference altitude of 500 m, z = -30 and 28 m to the
		// ground, the terrain is at 502 m.
		_last_valid_terrain_alt_estimate = _reference_altitude - _local_pos.z - _local_pos.dist_bottom;
		_last_time_terrain_alt_was_valid = now;
		return _last_valid_terrain_alt_estimate;
	}

	if (_last_time_terrain_alt_was_valid != 0) {
		// The times are unsigned, so the first comparison keeps the subtraction from wrapping to a
		// huge age when now is not later than the measurement.
		if (abort_on_terrain_timeout && now > _last_time_terrain_alt_was_valid
		    && now - _last_time_terrain_alt_was_valid > kTerrainTimeoutUs) {
			updateLandingAbortStatus(position_controller_landing_status_s::TERRAIN_TIMEOUT);
		}

		return _last_valid_terrain_alt_estimate;
	}

	// Reached only while no measurement has arrived since the landing started; the time is counted
	// from that start.
	if (abort_on_terrain_measurement_timeout && now > _time_started_landing
	    && now - _time_started_landing > kTerrainNotFoundUs) {
		updateLandingAbortStatus(position_controller_landing_status_s::TERRAIN_NOT_FOUND);
	}

	return land_point_altitude;
}

void FixedWingModeManager::initializeAutoLanding(hrt_abstime now, const position_setpoint_s &previous,
		float land_point_altitude, const Vector2f &local_land_point)
{
	// Called every cycle, but the approach geometry is fixed on the first one. Later changes of
	// position or waypoint therefore don't move the entrance until the landing state is reset.
	if (_time_started_landing != 0) {
		return;
	}

	Vector2f entrance = _local_position_xy;
	float height = _current_altitude - land_point_altitude;

	// The previous waypoint is the entrance if it is valid; otherwise the approach starts from the
	// aircraft's present position and altitude.
	if (_position_setpoint_previous_valid) {
		entrance = _global_local_proj_ref.project(previous.lat, previous.lon);
		height = previous.alt - land_point_altitude;
	}

	const FwLandingApproach approach = fw_landing_approach(entrance, height, local_land_point,
					   math::radians(_param_fw_lnd_ang.get()), _yaw);
	_landing_approach_entrance_rel_alt = approach.rel_alt;
	_landing_approach_entrance_offset_vector = approach.offset;
	startLanding(now);
}

void FixedWingModeManager::startLanding(hrt_abstime now)
{
	// The reset zeroes the start time, so it has to come before the new time is stored. It leaves
	// the approach geometry alone, which is why that can be computed beforehand.
	reset_landing_state();
	_time_started_landing = now;

	// Compares the configured use with the effective one, so the warning appears once per landing
	// and only if terrain use was asked for but no sensor is configured.
	if (_param_fw_lnd_useter.get() > kDisableTerrainEstimation && terrainEstimateUse() == kDisableTerrainEstimation) {
		events::send(events::ID("fixedwing_position_control_landing_no_terrain"), kWarning,
			     "Landing without a distance sensor: terrain estimate not used");
	}
}

Vector2f FixedWingModeManager::touchdownNormal() const
{
	const float length = _landing_approach_entrance_offset_vector.norm();

	// Written as a negation so that a NAN length is caught too. The zero normal then makes the
	// lateral offset have no effect.
	if (!(length > FLT_EPSILON)) {
		return Vector2f(0.f, 0.f);
	}

	const Vector2f approach_direction = -_landing_approach_entrance_offset_vector / length;
	// In north-east axes, an approach heading north (1, 0) gives (0, 1), which is east, so a
	// positive offset moves the touchdown point to the right.
	return Vector2f(-approach_direction(1), approach_direction(0));   // to the right of the approach
}

Vector2f FixedWingModeManager::calculateTouchdownPosition(float dt, const Vector2f &local_land_point)
{
	// The offset is frozen once the flare begins but is still applied below, so the touchdown
	// point doesn't jump back.
	if (_param_fw_lnd_nudge.get() > kNudgingDisabled && !_flare_states.flaring) {
		_lateral_touchdown_position_offset = fw_nudged_touchdown_offset(_lateral_touchdown_position_offset,
						     _sticks.getYaw(), dt, _param_fw_lnd_td_off.get());
	}

	return local_land_point + touchdownNormal() * _lateral_touchdown_position_offset;
}

// The line flown starts at the touchdown point minus this vector. For an entrance 400 m south and
// an offset of 10 m east, angle nudging gives (400, 10) and the start stays at (-400, 0).
// Otherwise the vector stays (400, 0) and the start moves to (-400, 10).
Vector2f FixedWingModeManager::calculateLandingApproachVector() const
{
	Vector2f approach = -_landing_approach_entrance_offset_vector;

	if (_param_fw_lnd_nudge.get() == kNudgeApproachAngle) {
		approach += touchdownNormal() * _lateral_touchdown_position_offset;   // from the fixed entrance
	}

	return approach;
}

void FixedWingModeManager::updateFlare(hrt_abstime now, float terrain_altitude)
{
	// The flare latches: once begun it lasts until the landing state is reset, even if the
	// aircraft balloons back above the flare altitude.
	if (_flare_states.flaring) {
		return;
	}

	const float flare_altitude = terrain_altitude + fw_flare_height(_local_pos.vz, _param_fw_lnd_fl_time.get(),
				     _param_fw_lnd_flalt.get());

	if (_current_altitude < flare_altitude) {
		_flare_states.flaring = true;
		_flare_states.start_time = now;
		// These values are captured once as the starting point of the blend, so the setpoints
		// continue from the current motion.
		_flare_states.initial_height_rate_setpoint = -_local_pos.vz;
		_flare_states.initial_pitch = _pitch;
		_flare_states.initial_throttle = fminf(_throttle, _param_fw_thr_max.get());
		events::send(events::ID("fixedwing_position_control_landing_flaring"), kInfo, "Landing, flaring");
	}
}

// Besides returning the height rate, this sets the pitch and throttle limits for the cycle, so it
// must run on every cycle of the flare.
float FixedWingModeManager::flareHeightRate(hrt_abstime now)
{
	FwFlareParameters p{};
	p.time = _param_fw_lnd_fl_time.get();
	p.sink_rate = _param_fw_lnd_fl_sink.get();
	p.pitch_min = math::radians(_param_fw_lnd_fl_pmin.get());
	p.pitch_max = math::radians(_param_fw_lnd_fl_pmax.get());
	p.touchdown_time = _param_fw_lnd_td_time.get();
	p.runway_pitch = math::radians(_param_rwto_psp.get());
	p.idle_throttle = _param_fw_thr_idle.get();
	const float seconds = now > _flare_states.start_time ? float(now - _flare_states.start_time) * 1e-6f : 0.f;
	const FwFlareSetpoints flare = fw_flare_blend(_flare_states, seconds, p);
	_ctrl_configuration_handler.setPitchMin(flare.pitch_min);
	_ctrl_configuration_handler.setPitchMax(flare.pitch_max);
	_ctrl_configuration_handler.setThrottleMax(flare.throttle_max);
	_ctrl_configuration_handler.setThrottleMin(_param_fw_thr_idle.get());
	_ctrl_configuration_handler.setDisableUnderspeedProtection(true);
	return flare.height_rate;
}

void FixedWingModeManager::landingConfiguration(float sink_rate)
{
	_ctrl_configuration_handler.setThrottleMin(_param_fw_thr_idle.get());
	// Once landed, the upper limit equals the idle lower limit, which pins the throttle at idle.
	_ctrl_configuration_handler.setThrottleMax(_landed ? _param_fw_thr_idle.get() : NAN);
	// The target is raised when the slope needs more sink than the parameter gives, and never
	// lowered below the parameter.
	_ctrl_configuration_handler.setSinkRateTarget(fmaxf(sink_rate, _param_sinkrate_target.get()));
}

void FixedWingModeManager::landingOutputs(hrt_abstime now, float terrain_altitude)
{
	setLateralAccelLimitNearGround(terrain_altitude);
	_ctrl_configuration_handler.setEnforceLowHeightCondition(true);
	publishRunwayControl(now, fixed_wing_runway_control_s::STATE_FLYING,
			     _param_fw_lnd_nudge.get() > kNudgingDisabled ? _sticks.getYaw() : 0.f);
	_flaps_setpoint = _param_fw_flaps_lnd_scl.get();
	_spoilers_setpoint = _param_fw_spoilers_lnd.get();

	if (!(_vehicle_status.in_transition_mode && _vehicle_status.in_transition_to_fw)) {
		publishLocalPositionSetpoint();
	}

	landing_status_publish();
}

void FixedWingModeManager::control_auto_landing_straight(hrt_abstime now, float dt, const position_setpoint_s &previous,
		const position_setpoint_s &current)
{
	const Vector2f local_land_point = _global_local_proj_ref.project(current.lat, current.lon);
	// Has to come first, since the touchdown point and the approach vector are both built from the
	// entrance offset it stores.
	initializeAutoLanding(now, previous, current.alt, local_land_point);
	const Vector2f touchdown = calculateTouchdownPosition(dt, local_land_point);
	const Vector2f approach = calculateLandingApproachVector();
	const float approach_length = approach.norm();
	// Distance along the approach measured from the nudged touchdown point, negative while it is
	// still ahead. A zero-length approach counts as being at the touchdown point.
	const float along_track = approach_length > FLT_EPSILON ?
				  (approach / approach_length).dot(_local_position_xy - touchdown) : 0.f;
	// The slope uses the unnudged approach length, so nudging the angle doesn't change its
	// steepness.
	const float glide_height = fw_glide_slope_height(along_track, _landing_approach_entrance_rel_alt,
				   _landing_approach_entrance_offset_vector.norm());

	const int32_t abort_criteria = _param_fw_lnd_abort.get();
	const float terrain_altitude = getLandingTerrainAltitudeEstimate(now, current.alt,
				       (abort_criteria & kAbortTerrainNotFoundBit) != 0, (abort_criteria & kAbortTerrainTimeoutBit) != 0);
	// Following the terrain moves the whole slope with the measured ground; in the other modes the
	// slope stays tied to the land point's altitude.
	const float reference = terrainEstimateUse() == kFollowTerrainRelativeLandingGlideSlope ? terrain_altitude :
				current.alt;
	// never climb on the approach: below the slope it flies level until it meets it
	const float altitude_setpoint = fminf(reference + glide_height, _current_altitude);
	// Runs before the setpoints are chosen, so the flare takes effect in the same cycle that it
	// triggers.
	updateFlare(now, terrain_altitude);

	const Guidance g = navigateLine(touchdown - approach, touchdown);
	publishLateral(now, g.course, NAN, g.lateral_accel_ff);
	const float airspeed = landingAirspeed();

	if (_flare_states.flaring) {
		publishLongitudinal(now, altitude_setpoint, flareHeightRate(now), airspeed, NAN, NAN);

	} else {
		publishLongitudinal(now, altitude_setpoint, NAN, airspeed, NAN, NAN);
		const float slope = _landing_approach_entrance_rel_alt / fmaxf(_landing_approach_entrance_offset_vector.norm(),
				    FLT_EPSILON);
		// Called only outside the flare, because it would overwrite the throttle limit that the
		// flare is lowering.
		landingConfiguration(slopeSinkRate(airspeed, slope));
	}

	_new_landing_gear_position = landing_gear_s::GEAR_DOWN;
	landingOutputs(now, terrain_altitude);
}

void FixedWingModeManager::control_auto_landing_circular(hrt_abstime now, const position_setpoint_s &current)
{
	// There is no entrance or touchdown line to work out here, so only the common landing state is
	// started.
	if (_time_started_landing == 0) {
		startLanding(now);
	}

	// Comes after the start, which resets the centre to NAN. The centre is then held for the whole
	// descent, so the circle doesn't drift with later setpoints or with the aircraft's own
	// position.
	if (!_local_landing_orbit_center.isAllFinite()) {
		_local_landing_orbit_center = _position_setpoint_current_valid ?
					      _global_local_proj_ref.project(current.lat, current.lon) : _local_position_xy;
	}

	// A measurement that is never found does not abort this landing; the flare then uses the land
	// point's altitude. Losing one that was found can still abort.
	const float terrain_altitude = getLandingTerrainAltitudeEstimate(now, current.alt, false,
				       (_param_fw_lnd_abort.get() & kAbortTerrainTimeoutBit) != 0);
	float radius = 0.f;
	bool ccw = false;
	loiterRadius(current, radius, ccw);
	updateFlare(now, terrain_altitude);

	const Guidance g = navigateLoiter(_local_landing_orbit_center, radius, ccw);
	publishLateral(now, g.course, NAN, g.lateral_accel_ff);
	const float airspeed = landingAirspeed();

	if (_flare_states.flaring) {
		publishLongitudinal(now, NAN, flareHeightRate(now), airspeed, NAN, NAN);

	} else {
		const float sink_rate = slopeSinkRate(airspeed, math::radians(_param_fw_lnd_ang.get()));
		// The descent is commanded as a height rate with no altitude setpoint, negative because
		// height rate is positive upward.
		publishLongitudinal(now, NAN, -sink_rate, airspeed, NAN, NAN);
		landingConfiguration(sink_rate);
	}

	landingOutputs(now, terrain_altitude);
	publishOrbitStatus(current);
}
