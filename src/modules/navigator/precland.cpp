/*
 * Steers the vehicle onto a landing target by rewriting the current setpoint of the navigator's
 * triplet from a state machine that on_active steps once per call. on_active first refreshes the
 * target pose and its flags, then runs the handler of the current state. check_state_conditions
 * decides both whether a state may be entered and whether it may be kept, and the switch_to_state
 * functions stamp the times the handlers wait on. Losing the target leads back to Start until the
 * search count is used up, then to the fallback landing. on_activation has to run first, since it
 * sets the map reference.
 */
#include "precland.h"

#include "navigator.h"

#include <kav_platform_common/log.h>
#include <lib/geo/geo.h>

#include <math.h>

namespace
{
constexpr const char *kLostTarget = "Lost landing target while landing";
}

PrecLand::PrecLand(Navigator *navigator) :
	MissionBlock(navigator, vehicle_status_s::NAVIGATION_STATE_AUTO_PRECLAND),
	ModuleParams(navigator)
{
	// The handles have to be found before updateParams reads through them. A parameter that is not
	// found leaves its limit at 0, and with an acceleration of 0 slewrate holds the setpoint where
	// it was.
	_handle_param_acceleration_hor = param_find("MPC_ACC_HOR");
	_handle_param_xy_vel_cruise = param_find("MPC_XY_CRUISE");
	updateParams();
}

void PrecLand::updateParams()
{
	ModuleParams::updateParams();

	if (_handle_param_acceleration_hor != PARAM_INVALID) {
		param_get(_handle_param_acceleration_hor, &_param_acceleration_hor);
	}

	if (_handle_param_xy_vel_cruise != PARAM_INVALID) {
		param_get(_handle_param_xy_vel_cruise, &_param_xy_vel_cruise);
	}
}

void PrecLand::on_activation()
{
	_state = PrecLandState::Start;
	// switch_to_state_start raises this to 1 right away. With PLD_MAX_SRCH at 3 the counts 0, 1, 2
	// and 3 pass and 4 does not, so this start and three restarts are possible.
	_search_cnt = 0;
	// 0 makes the next slewrate call take its history from the current setpoint instead of from an
	// earlier landing.
	_last_slewrate_time = 0;

	const vehicle_local_position_s &lpos = *_navigator->get_local_position();

	// Target poses are in the local frame, setpoints in latitude and longitude; this reference
	// links the two in setCurrentToTarget and slewrate.
	if (!_map_ref.isInitialized()) {
		_map_ref.initReference(lpos.ref_lat, lpos.ref_lon);
	}

	position_setpoint_triplet_s &triplet = *_navigator->get_position_setpoint_triplet();
	triplet.previous.valid = false;
	triplet.next.valid = false;

	// Start measures its distance to the current setpoint, so without a valid one the vehicle's
	// own position becomes the start point.
	if (!triplet.current.valid) {
		KAV_WARN("Reset");
		const vehicle_global_position_s &pos = *_navigator->get_global_position();
		triplet.current.lat = pos.lat;
		triplet.current.lon = pos.lon;
		triplet.current.alt = pos.alt;
		triplet.current.valid = true;
		triplet.current.timestamp = hrt_absolute_time();
	}

	switch_to_state_start();
	_is_activated = true;
}

void PrecLand::on_active()
{
	// True only in the cycle in which a sample arrives. Entering an approach or a descent depends
	// on it, so a pose that is merely remembered cannot start one.
	_target_pose_updated = _target_pose_sub.update(&_target_pose);

	if (_target_pose_updated) {
		_target_pose_valid = true;
	}

	// Runs after the update, so even a sample that has just arrived is rejected when its timestamp
	// is older than PLD_BTOUT seconds.
	if (hrt_elapsed_time(&_target_pose.timestamp) / 1e6f > _param_pld_btout.get()) {
		_target_pose_valid = false;
	}

	// Landing detection outranks the states: Done is entered once, and later cycles leave the
	// setpoint alone.
	if (_navigator->get_land_detected()->landed) {
		if (_state != PrecLandState::Done) {
			switch_to_state_done();
		}

		return;
	}

	switch (_state) {
	case PrecLandState::Start: run_state_start(); break;

	case PrecLandState::HorizontalApproach: run_state_horizontal_approach(); break;

	case PrecLandState::DescendAboveTarget: run_state_descend_above_target(); break;

	case PrecLandState::Search: run_state_search(); break;

	default: break;   // the final approach, fall-back and done fly the land setpoint in place
	}
}

void PrecLand::on_inactivation()
{
	position_setpoint_triplet_s &triplet = *_navigator->get_position_setpoint_triplet();
	triplet.current.yaw = NAN;
	_navigator->set_position_setpoint_triplet_updated();
	_is_activated = false;
}

// Tries the approach first in every cycle, so a target seen on the way to the start point is taken
// at once. Without one, Opportunistic falls back in the first cycle, while Required flies on to
// the start point, waits there and then searches.
void PrecLand::run_state_start()
{
	if (switch_to_state_horizontal_approach()) {
		return;
	}

	if (_mode == PrecLandMode::Opportunistic) {
		switch_to_state_fallback();
		return;
	}

	const position_setpoint_s &sp = _navigator->get_position_setpoint_triplet()->current;
	const vehicle_global_position_s &pos = *_navigator->get_global_position();
	const float dist = get_distance_to_next_waypoint(pos.lat, pos.lon, sp.lat, sp.lon);

	if (dist < _navigator->get_acceptance_radius()) {
		const hrt_abstime now = hrt_absolute_time();

		// 0 stands for not reached yet; the first cycle inside the radius starts the clock.
		if (_point_reached_time == 0) {
			_point_reached_time = now;
		}

		if (now - _point_reached_time > kStateHoldUs) {
			if (_param_pld_srch_tout.get() > 0.f) {
				switch_to_state_search();

			} else {
				switch_to_state_fallback();
			}
		}
	}
}

// Stays at the altitude stored on entry while slewrate moves the setpoint toward the target. The
// descent conditions need a fresh sample, so the switch after the 2 s hold falls on a cycle with
// new data.
void PrecLand::run_state_horizontal_approach()
{
	if (!check_state_conditions(PrecLandState::HorizontalApproach)) {
		lostTarget();
		return;
	}

	if (check_state_conditions(PrecLandState::DescendAboveTarget)) {
		const hrt_abstime now = hrt_absolute_time();

		if (_point_reached_time == 0) {
			_point_reached_time = now;
		}

		if (now - _point_reached_time > kStateHoldUs && switch_to_state_descend_above_target()) {
			return;
		}
	}

	float x = _target_pose.x_abs;
	float y = _target_pose.y_abs;
	slewrate(x, y);
	setCurrentToTarget(x, y, _approach_alt, position_setpoint_s::SETPOINT_TYPE_POSITION);
}

void PrecLand::run_state_descend_above_target()
{
	// Fails when the target is out of sight, or when the vehicle is low above it and the pose is
	// more than 0.5 s old. In the second case the pose still counts as seen, so the final approach
	// follows; otherwise the target is lost.
	if (!check_state_conditions(PrecLandState::DescendAboveTarget)) {
		if (!switch_to_state_final_approach()) {
			lostTarget();
		}

		return;
	}

	setCurrentToTarget(_target_pose.x_abs, _target_pose.y_abs, _navigator->get_position_setpoint_triplet()->current.alt,
			   position_setpoint_s::SETPOINT_TYPE_LAND);
}

void PrecLand::run_state_search()
{
	const hrt_abstime now = hrt_absolute_time();

	// From Search this needs a fresh sample: the first one starts the clock, and the approach
	// begins with one that comes more than 1 s later.
	if (check_state_conditions(PrecLandState::HorizontalApproach)) {
		if (_target_acquired_time == 0) {
			_target_acquired_time = now;
			// seen: no further climb
			position_setpoint_s &sp = _navigator->get_position_setpoint_triplet()->current;
			// With the setpoint at 130 m and the vehicle at 112 m this gives 113 m; a setpoint
			// that is already lower stays.
			sp.alt = fminf(sp.alt, _navigator->get_global_position()->alt + 1.f);
			_navigator->set_position_setpoint_triplet_updated();
		}

		if (now - _target_acquired_time > kSearchSightingUs && switch_to_state_horizontal_approach()) {
			return;
		}
	}

	// Also checked while the target is in sight, so a late sighting does not extend the search.
	if (now - _state_start_time > hrt_abstime(_param_pld_srch_tout.get() * 1e6f)) {
		KAV_WARN("Search timed out");
		switch_to_state_fallback();
	}
}

void PrecLand::lostTarget()
{
	KAV_WARN("%s, state: %i", kLostTarget, int(_state));
	position_setpoint_s &sp = _navigator->get_position_setpoint_triplet()->current;
	const vehicle_global_position_s &pos = *_navigator->get_global_position();
	// Replaces the start point: a restarted Start measures its distance from where the target was
	// lost, not from the earlier landing point.
	sp.lat = pos.lat;
	sp.lon = pos.lon;
	sp.alt = pos.alt;
	sp.type = position_setpoint_s::SETPOINT_TYPE_POSITION;
	_navigator->set_position_setpoint_triplet_updated();

	if (!switch_to_state_start()) {
		switch_to_state_fallback();
	}
}

void PrecLand::enter(PrecLandState state)
{
	_state = state;
	_state_start_time = hrt_absolute_time();
}

bool PrecLand::switch_to_state_start()
{
	if (!check_state_conditions(PrecLandState::Start)) {
		return false;
	}

	position_setpoint_s &sp = _navigator->get_position_setpoint_triplet()->current;
	sp.type = position_setpoint_s::SETPOINT_TYPE_POSITION;
	sp.yaw = NAN;
	_navigator->set_position_setpoint_triplet_updated();
	++_search_cnt;
	_point_reached_time = 0;
	enter(PrecLandState::Start);
	return true;
}

bool PrecLand::switch_to_state_horizontal_approach()
{
	if (!check_state_conditions(PrecLandState::HorizontalApproach)) {
		return false;
	}

	KAV_INFO("Precland: switching to %s", "horizontal approach");
	// Stored once, so that the approach stays level even if the vehicle's own altitude drifts.
	_approach_alt = _navigator->get_global_position()->alt;
	_point_reached_time = 0;
	enter(PrecLandState::HorizontalApproach);
	return true;
}

bool PrecLand::switch_to_state_descend_above_target()
{
	if (!check_state_conditions(PrecLandState::DescendAboveTarget)) {
		return false;
	}

	KAV_INFO("Precland: switching to %s", "descend");
	enter(PrecLandState::DescendAboveTarget);
	return true;
}

bool PrecLand::switch_to_state_final_approach()
{
	if (!check_state_conditions(PrecLandState::FinalApproach)) {
		return false;
	}

	KAV_INFO("Precland: switching to %s", "final approach");
	_navigator->get_position_setpoint_triplet()->current.yaw = NAN;
	_navigator->set_position_setpoint_triplet_updated();
	enter(PrecLandState::FinalApproach);
	return true;
}

// Leaves latitude and longitude alone, so the vehicle climbs over the point it was holding. The
// search altitude counts from home, not from the ground below.
void PrecLand::switch_to_state_search()
{
	KAV_INFO("Climbing to search altitude.");
	position_setpoint_s &sp = _navigator->get_position_setpoint_triplet()->current;
	sp.alt = _navigator->get_home_position()->alt + _param_pld_srch_alt.get();
	sp.type = position_setpoint_s::SETPOINT_TYPE_POSITION;
	sp.yaw = NAN;
	_navigator->set_position_setpoint_triplet_updated();
	_target_acquired_time = 0;
	enter(PrecLandState::Search);
}

void PrecLand::switch_to_state_fallback()
{
	KAV_INFO("Precland: switching to %s", "fallback");
	position_setpoint_s &sp = _navigator->get_position_setpoint_triplet()->current;
	const vehicle_global_position_s &pos = *_navigator->get_global_position();
	sp.lat = pos.lat;
	sp.lon = pos.lon;
	sp.alt = pos.alt;
	sp.type = position_setpoint_s::SETPOINT_TYPE_LAND;
	sp.yaw = NAN;
	_navigator->set_position_setpoint_triplet_updated();
	enter(PrecLandState::Fallback);
}

void PrecLand::switch_to_state_done()
{
	_navigator->get_position_setpoint_triplet()->current.yaw = NAN;
	_navigator->set_position_setpoint_triplet_updated();
	enter(PrecLandState::Done);
}

// Tests each axis on its own, so the area is a square: with a radius of 0.2 m, offsets of 0.19 m
// on both axes pass although the distance is 0.27 m.
bool PrecLand::nearTarget() const
{
	const vehicle_local_position_s &lpos = *_navigator->get_local_position();
	return fabsf(_target_pose.x_abs - lpos.x) < _param_pld_hacc_rad.get()
	       && fabsf(_target_pose.y_abs - lpos.y) < _param_pld_hacc_rad.get();
}

// The answer depends on the current state: for an approach or descent already under way it tells
// whether to stay, otherwise whether to enter. Entering needs a sample from this very cycle,
// staying can do with a remembered one.
bool PrecLand::check_state_conditions(PrecLandState state)
{
	const bool seen = _target_pose_valid && _target_pose.abs_pos_valid;

	switch (state) {
	case PrecLandState::Start:
		return _search_cnt <= _param_pld_max_searches.get();

	case PrecLandState::HorizontalApproach:
		if (_state == PrecLandState::HorizontalApproach) {
			// once there without a sighting something has to be done; on the way the last sighting serves
			return nearTarget() ? seen : true;
		}

		return _target_pose_updated && seen;

	case PrecLandState::DescendAboveTarget:
		if (_state == PrecLandState::DescendAboveTarget) {
			if (check_state_conditions(PrecLandState::FinalApproach)) {
				return hrt_elapsed_time(&_target_pose.timestamp) <= kFinalPoseMaxAgeUs;
			}

			return seen;
		}

		return _target_pose_updated && _target_pose.abs_pos_valid && nearTarget();

	case PrecLandState::FinalApproach:
		// Local z points down, so target minus vehicle is the height above the target: 0 - (-3) =
		// 3 m.
		return seen && _target_pose.z_abs - _navigator->get_local_position()->z < _param_pld_fappr_alt.get();

	case PrecLandState::Search:
	case PrecLandState::Fallback:
		return true;

	default:
		return false;
	}
}

void PrecLand::setCurrentToTarget(float x, float y, float alt, uint8_t type)
{
	position_setpoint_s &sp = _navigator->get_position_setpoint_triplet()->current;
	double lat = 0.;
	double lon = 0.;
	_map_ref.reproject(x, y, lat, lon);
	sp.lat = lat;
	sp.lon = lon;
	sp.alt = alt;
	sp.type = type;
	_navigator->set_position_setpoint_triplet_updated();
}

// Builds the next step from its last two outputs: their first difference gives a velocity, the
// second an acceleration. Speed, acceleration and stopping limits follow one another, each on the
// result of the one before, so the stopping limit has the last word.
void PrecLand::slewrate(float &sp_x, float &sp_y)
{
	const matrix::Vector2f target{sp_x, sp_y};
	matrix::Vector2f sp = target;
	const hrt_abstime now = hrt_absolute_time();
	float dt = 0.05f;

	if (_last_slewrate_time == 0) {
		// start from the current setpoint, moving at the vehicle's speed
		const position_setpoint_s &current = _navigator->get_position_setpoint_triplet()->current;
		const vehicle_local_position_s &lpos = *_navigator->get_local_position();
		_map_ref.project(current.lat, current.lon, _sp_pev(0), _sp_pev(1));
		// Puts the older point where the vehicle's velocity would have had it, 0.1 m behind at 2
		// m/s; otherwise the acceleration limit would assume a start from rest.
		_sp_pev_prev = _sp_pev - matrix::Vector2f{lpos.vx, lpos.vy} * dt;

	} else {
		dt = float(now - _last_slewrate_time) * 1e-6f;
	}

	_last_slewrate_time = now;

	// Two calls within the same microsecond give 0, and dt is a divisor below.
	if (dt < 1e-6f) {
		return;
	}

	// speed
	const matrix::Vector2f v = (sp - _sp_pev) / dt;

	if (v.norm() > _param_xy_vel_cruise) {
		sp = _sp_pev + v.unit_or_zero() * _param_xy_vel_cruise * dt;
	}

	// acceleration
	const matrix::Vector2f a = (sp - _sp_pev * 2.f + _sp_pev_prev) / (dt * dt);

	if (a.norm() > _param_acceleration_hor) {
		// Twice the last point minus the older one is where unchanged velocity would lead. The
		// step may stray from there by acceleration times dt squared: 0.0075 m for 3 m/s² and 0.05
		// s.
		sp = _sp_pev * 2.f - _sp_pev_prev + a.unit_or_zero() * _param_acceleration_hor * (dt * dt);
	}

	// slow enough to stop at the target
	const float stop_speed = sqrtf(_param_acceleration_hor * (target - _sp_pev).norm());
	const matrix::Vector2f v_stop = (sp - _sp_pev) / dt;

	if (v_stop.norm() > stop_speed) {
		sp = _sp_pev + v_stop.unit_or_zero() * stop_speed * dt;
	}

	// The older point has to take over the last one before that is overwritten.
	_sp_pev_prev = _sp_pev;
	_sp_pev = sp;
	sp_x = sp(0);
	sp_y = sp(1);
}
