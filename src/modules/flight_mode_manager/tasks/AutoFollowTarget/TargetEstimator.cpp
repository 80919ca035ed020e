/*
 * Carries the target's position, velocity and acceleration forward in local north-east-down
 * coordinates and corrects them with its reports. A message on either registered topic, or a 10 ms
 * delay, leads to Run, where update predicts first, then takes in at most one report, judges age
 * and finiteness, and publishes. A last report timestamp of 0 marks an empty filter: reset sets
 * it, and the next usable report then fills the states directly instead of correcting them.
 * Position and velocity are fused at separate intervals, each with its own timestamp and last
 * measurement.
 */
#include "TargetEstimator.hpp"

#include <kav_platform_common/log.h>
#include <mathlib/math/Limits.hpp>

#include <float.h>

using matrix::Vector3f;

namespace
{
constexpr uint32_t kRunIntervalUs = 10000;

// The timestamps are unsigned microseconds, so a later one that is in fact earlier would wrap to a
// huge value; it gives 0 instead, raised to min. Callers divide by the result, so min must stay
// above zero. Example: 10000 us apart gives 0.01 s.
float secondsBetween(hrt_abstime later, hrt_abstime earlier, float min, float max)
{
	const float dt = later > earlier ? float(later - earlier) * 1e-6f : 0.f;
	return math::constrain(dt, min, max);
}
} // namespace

TargetEstimator::TargetEstimator() :
	ModuleParams(nullptr),
	ScheduledWorkItem("follow_target_estimator", kav::wq_configurations::nav_and_controllers)
{
}

// Stops here because the members are destroyed before the work item base, and a run in between
// would use dead subscriptions.
TargetEstimator::~TargetEstimator()
{
	Stop();
}

// Schedules no run itself: the first message on a registered topic starts the 10 ms cycle. If the
// second registration fails, Stop also takes back the first.
bool TargetEstimator::Start()
{
	reset();
	updateParams();

	if (!_follow_target_sub.registerCallback() || !_vehicle_local_position_sub.registerCallback()) {
		kav_log_modulename(_KAV_LOG_LEVEL_ERROR, "follow_target_estimator", "target_estimator callback registration failed");
		Stop();
		return false;
	}

	return true;
}

void TargetEstimator::Stop()
{
	// Callbacks go first, so that no new message can queue a run after the schedule is cleared.
	_follow_target_sub.unregisterCallback();
	_vehicle_local_position_sub.unregisterCallback();
	ScheduleClear();
	Deinit();
}

void TargetEstimator::Run()
{
	// Renewed on each run, so prediction goes on between messages; a message may still bring the
	// next run forward.
	ScheduleDelayed(kRunIntervalUs);
	update();
}

// Gains of a fading-memory filter with b, the cube root of the parameter, as memory factor.
// Example: 0.125 gives b = 0.5, so G_p = 1 - 0.125 = 0.875, H_p = 1.5 * 0.25 * 1.5 = 0.5625 and
// K_p = 0.5 * 0.125 = 0.0625. At 1 these three are zero.
void TargetEstimator::update_filter_gains(filter_gains_s &filter_gains) const
{
	const float responsiveness = math::constrain(_param_flw_tgt_rs.get(), .1f, 1.f);

	// The stored value starts at -1, outside the clamped range, so the first call always computes
	// the gains.
	if (fabsf(filter_gains.responsiveness - responsiveness) < FLT_EPSILON) {
		return;
	}

	filter_gains.responsiveness = responsiveness;
	const float b = cbrtf(responsiveness);
	filter_gains.G_p = 1.f - b * b * b;
	filter_gains.H_p = 1.5f * (1.f - b) * (1.f - b) * (1.f + b);
	filter_gains.K_p = .5f * (1.f - b) * (1.f - b) * (1.f - b);
	// The factor 0.9 keeps the velocity gains above zero even at b = 1, where G_v is 1 - 0.81 =
	// 0.19.
	filter_gains.G_v = 1.f - (.9f * b) * (.9f * b);
	filter_gains.H_v = (1.f - .9f * b) * (1.f - .9f * b);
}

void TargetEstimator::update()
{
	const hrt_abstime now = hrt_absolute_time();

	// The first run has no earlier time to measure from, so it only notes the time and publishes
	// nothing.
	if (_last_iteration_timestamp == 0) {
		_last_iteration_timestamp = now;
		return;
	}

	const float dt = secondsBetween(now, _last_iteration_timestamp, .001f, 2.f);
	_last_iteration_timestamp = now;

	if (_parameter_update_sub.updated()) {
		parameter_update_s update;
		_parameter_update_sub.copy(&update);
		updateParams();
	}

	update_filter_gains(_filter_gains);
	_vehicle_local_position_sub.update(&_vehicle_local_position);

	// Predicts before correcting, so that the residuals compare a report with the state carried
	// forward to this run.
	prediction_update(dt);

	follow_target_s follow_target;

	// The subscription is read first, so a report that fails a later condition is used up and not
	// tried again. Without a local position there is no map origin to project with.
	if (_follow_target_sub.update(&follow_target) && follow_target.timestamp > _last_position_fusion_timestamp
	    && follow_target.timestamp != _last_follow_target_timestamp && _vehicle_local_position.timestamp != 0) {
		measurement_update(follow_target);
	}

	// The test for 0 matters soon after boot, when the time since 0 is itself below the timeout
	// and would pass as fresh.
	const bool stale = _last_follow_target_timestamp == 0 || now - _last_follow_target_timestamp >= kStaleTimeout;

	if (stale) {
		// hold the last position
		_filter_states.vel_ned_est.setZero();
		// Acceleration has to go as well, or the next prediction would build up velocity again
		// from zero.
		_filter_states.acc_ned_est.setZero();
	}

	const bool valid = _filter_states.pos_ned_est.isAllFinite() && _filter_states.vel_ned_est.isAllFinite()
			   && _filter_states.acc_ned_est.isAllFinite();

	// valid keeps its value from before the reset, so this run publishes false together with NaN
	// states. Until a first report is taken the position is NaN, so each run comes through here
	// and renews the reset timestamp.
	if (!valid) {
		reset();
	}

	publish(now, valid, stale);
}

// Constant-acceleration step. Position comes first because it needs the velocity from the start of
// the interval: 2 m/s and 1 m/s^2 over 0.1 s move it 0.205 m, then velocity becomes 2.1 m/s.
void TargetEstimator::prediction_update(float deltatime)
{
	_prediction_count++;

	if (_filter_states.vel_ned_est.isAllFinite()) {
		_filter_states.pos_ned_est += _filter_states.vel_ned_est * deltatime
					      + _filter_states.acc_ned_est * (.5f * deltatime * deltatime);
	}

	if (_filter_states.acc_ned_est.isAllFinite()) {
		_filter_states.vel_ned_est += _filter_states.acc_ned_est * deltatime;
	}
}

// Takes a finite measurement once more than min_delta_ms has passed and it differs from the last
// fused one. An unchanged value must wait twice as long, since it may be a repeat; with 500 ms
// that is more than 1 s. A NaN previous measurement counts as changed.
bool TargetEstimator::measurement_can_be_fused(const Vector3f &current_measurement, const Vector3f &previous_measurement,
		hrt_abstime last_fusion_timestamp, hrt_abstime now, float min_delta_ms) const
{
	const float since_ms = now > last_fusion_timestamp ? float(now - last_fusion_timestamp) * 1e-3f : 0.f;

	if (!current_measurement.isAllFinite() || !(since_ms > min_delta_ms)) {
		return false;
	}

	const bool changed = !previous_measurement.isAllFinite()
			     || (current_measurement - previous_measurement).norm_squared() > 5.684342e-14f;
	return changed || since_ms > 2.f * min_delta_ms;
}

void TargetEstimator::measurement_update(const follow_target_s &follow_target)
{
	_fusion_count++;

	const vehicle_local_position_s &lpos = _vehicle_local_position;

	// The origin must be the one of the vehicle's own local position, so that target and vehicle
	// coordinates share a frame.
	if (!_reference_position.isInitialized() || _reference_position.getProjectionReferenceLat() != lpos.ref_lat
	    || _reference_position.getProjectionReferenceLon() != lpos.ref_lon) {
		_reference_position.initReference(lpos.ref_lat, lpos.ref_lon);
	}

	// a report without a position on the globe ends the estimate: the follower hovers until a good one
	if (!isfinite(follow_target.lat) || !isfinite(follow_target.lon) || !isfinite(follow_target.alt)
	    || fabs(follow_target.lat) > 90. || fabs(follow_target.lon) > 180.) {
		reset();
		return;
	}

	const matrix::Vector2f xy = _reference_position.project(follow_target.lat, follow_target.lon);
	// Down is positive: with the reference at 488 m, a target at 490 m gets z = -2.
	const Vector3f pos_measured(xy(0), xy(1), lpos.ref_alt - follow_target.alt);
	const Vector3f vel_measured(follow_target.vx, follow_target.vy, follow_target.vz);

	// Starts from the report itself, as correcting a NaN state would leave it NaN. A missing
	// velocity starts at zero.
	if (_last_follow_target_timestamp == 0) {
		_filter_states.pos_ned_est = pos_measured;
		_filter_states.vel_ned_est = vel_measured.isAllFinite() ? vel_measured : Vector3f(0.f, 0.f, 0.f);
		_filter_states.acc_ned_est.setZero();
		_pos_measurement_old = pos_measured;
		_vel_measurement_old = vel_measured;

	} else {
		// a report far from where the target can have gone is not taken
		const float since_fusion = secondsBetween(follow_target.timestamp, _last_position_fusion_timestamp, .001f, 20.f);
		// The gate widens with the time since the last position fusion: at 12 m/s, 0.6 s gives
		// 14.4 m, while 0.2 s gives 4.8 m and the 10 m minimum holds.
		const float gate = fmaxf(kGateMin, 2.f * _param_mpc_xy_vel_max.get() * since_fusion);

		if ((pos_measured - _filter_states.pos_ned_est).norm() > gate) {
			return;
		}
	}

	// Set only after the gate, so rejected reports do not keep the estimate from going stale.
	_last_follow_target_timestamp = follow_target.timestamp;

	if (measurement_can_be_fused(pos_measured, _pos_measurement_old, _last_position_fusion_timestamp,
				     follow_target.timestamp, 500.f)) {
		const float dt = secondsBetween(follow_target.timestamp, _last_position_fusion_timestamp, .001f, 20.f);
		// Taken once before any state changes, because all three corrections must use the same
		// prediction error. Dividing by dt and dt squared turns metres into velocity and
		// acceleration.
		const Vector3f residual = pos_measured - _filter_states.pos_ned_est;
		_filter_states.pos_ned_est += residual * _filter_gains.G_p;
		_filter_states.vel_ned_est += residual * (_filter_gains.H_p / dt);
		_filter_states.acc_ned_est += residual * (2.f * _filter_gains.K_p / (dt * dt));
		_last_position_fusion_timestamp = follow_target.timestamp;
		_pos_measurement_old = pos_measured;
	}

	if (measurement_can_be_fused(vel_measured, _vel_measurement_old, _last_velocity_fusion_timestamp,
				     follow_target.timestamp, 100.f)) {
		const float dt = secondsBetween(follow_target.timestamp, _last_velocity_fusion_timestamp, .001f, 20.f);
		const Vector3f residual = vel_measured - _filter_states.vel_ned_est;
		_filter_states.vel_ned_est += residual * _filter_gains.G_v;
		_filter_states.acc_ned_est += residual * (_filter_gains.H_v / dt);
		_last_velocity_fusion_timestamp = follow_target.timestamp;
		_vel_measurement_old = vel_measured;
	}

	const float acceleration = _filter_states.acc_ned_est.norm();

	// Scales the whole vector, which limits its length but keeps its direction.
	if (acceleration > kAccelerationMax) {
		_filter_states.acc_ned_est *= kAccelerationMax / acceleration;
	}
}

// Clears states, old measurements and timestamps together; a leftover timestamp would make the
// next report correct NaN states instead of filling them.
void TargetEstimator::reset()
{
	_last_filter_reset_timestamp = hrt_absolute_time();
	_filter_states.pos_ned_est.setNaN();
	_filter_states.vel_ned_est.setNaN();
	_filter_states.acc_ned_est.setNaN();
	_pos_measurement_old.setNaN();
	_vel_measurement_old.setNaN();
	_last_position_fusion_timestamp = 0;
	_last_velocity_fusion_timestamp = 0;
	_last_follow_target_timestamp = 0;
}

void TargetEstimator::publish(hrt_abstime now, bool valid, bool stale)
{
	follow_target_estimator_s estimate{};
	estimate.timestamp = now;
	estimate.valid = valid;
	estimate.stale = stale;
	estimate.last_filter_reset_timestamp = _last_filter_reset_timestamp;
	estimate.lat_est = NAN;
	estimate.lon_est = NAN;
	estimate.alt_est = NAN;

	// Latitude, longitude and altitude stay NaN without a finite position, so an empty filter is
	// not published as a real place.
	if (_filter_states.pos_ned_est.isAllFinite() && _reference_position.isInitialized()) {
		_reference_position.reproject(_filter_states.pos_ned_est(0), _filter_states.pos_ned_est(1), estimate.lat_est,
					      estimate.lon_est);
		estimate.alt_est = _vehicle_local_position.ref_alt - _filter_states.pos_ned_est(2);
	}

	_filter_states.pos_ned_est.copyTo(estimate.pos_est);
	_filter_states.vel_ned_est.copyTo(estimate.vel_est);
	_filter_states.acc_ned_est.copyTo(estimate.acc_est);
	estimate.prediction_count = _prediction_count;
	estimate.fusion_count = _fusion_count;
	_follow_target_estimator_pub.publish(estimate);
}
