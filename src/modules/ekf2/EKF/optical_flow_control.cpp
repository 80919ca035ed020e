// Optical flow: gyro compensation, gating, start, fusion, terrain use, failure resets and stop.
#include "ekf.h"

using namespace estimator;
using matrix::Vector2f;
using matrix::Vector3f;

namespace
{
// Counted from the first sample, which sets _flow_counter to 1, so flow can start with the 11th
// sample at the earliest.
constexpr uint32_t kMinFlowSamplesToStart{10};
constexpr uint64_t kFlowRestartWaitUs{2000000};
} // namespace

// Running estimate of the flow gyro's offset from the negated IMU rate. Limiting the difference
// bounds an outlier: a spike of 5 rad/s moves the bias by 0.001 rad/s. With the internal gyro
// source the difference is zero and the bias decays by 1 % per sample.
void Ekf::calcOptFlowBodyRateComp(const flowSample &flow_sample)
{
	for (int i = 0; i < 3; i++) {
		const float diff = matrix::constrain(flow_sample.gyro_rate(i) - _ref_body_rate(i), -0.1f, 0.1f);
		_flow_gyro_bias(i) = 0.99f * _flow_gyro_bias(i) + 0.01f * diff;
	}
}

void Ekf::controlOpticalFlowFusion(const imuSample &imu_delayed)
{
	filter_control_status_u &cs = _control_status;
	_fc.of.available = (_params.ekf2_of_ctrl != 0);

	if (_flow_buffer == nullptr || _params.ekf2_of_ctrl == 0 || !_fc.of.enabled) {
		stopFlowFusion();
		return;
	}

	// Without a new sample there is nothing to fuse, but active flow is stopped once the last
	// sample is older than reset_timeout_max.
	if (!_flow_buffer->pop_first_older_than(imu_delayed.time_us, &_flow_sample_delayed)) {
		if (cs.flags.opt_flow && isTimedOut(_flow_sample_delayed.time_us, _params.reset_timeout_max)) {
			stopFlowFusion();
		}

		return;
	}

	// A reference to the member: the gyro rates filled in below stay in the stored sample.
	flowSample &flow_sample = _flow_sample_delayed;
	// Minus the bias-corrected body rate, the sign in which the flow gyro is compared.
	// delta_ang_dt divides, so it must not be zero.
	_ref_body_rate = -(imu_delayed.delta_ang / imu_delayed.delta_ang_dt - _state.gyro_bias);

	if (_params.ekf2_of_gyr_src == static_cast<int32_t>(FlowGyroSource::Internal)) {
		flow_sample.gyro_rate = _ref_body_rate;

	} else if (!std::isfinite(flow_sample.gyro_rate(0)) || !std::isfinite(flow_sample.gyro_rate(1))) {
		flow_sample.gyro_rate = _ref_body_rate;

	} else if (!std::isfinite(flow_sample.gyro_rate(2))) {
		flow_sample.gyro_rate(2) = _ref_body_rate(2);
	}

	const bool is_tilt_good = _R_to_earth(2, 2) > _params.range_cos_max_tilt;
	const int32_t min_quality = cs.flags.in_air ? _params.ekf2_of_qmin : _params.ekf2_of_qmin_gnd;

	// Runs after the gaps in gyro_rate are filled, because a NaN entering the running average
	// would stay there.
	calcOptFlowBodyRateComp(flow_sample);
	_flow_gyro_corrected = flow_sample.gyro_rate - _flow_gyro_bias;
	const Vector2f compensated(flow_sample.flow_rate(0) - _flow_gyro_corrected(0),
				   flow_sample.flow_rate(1) - _flow_gyro_corrected(1));

	const float R = calcOptFlowMeasVar(flow_sample);
	Vector2f pred;
	VectorState H[2];
	computeFlowPredAndH(_flow_gyro_corrected, pred, H);
	const Vector2f innov_var(innovationVariance(H[0], R), innovationVariance(H[1], R));
	// The status is written for each sample taken from the buffer, before any gating, so rejected
	// samples are visible too. fuseOptFlow() relies on the values set here for its first axis.
	updateAidSourceStatus(_aid_src_optical_flow, flow_sample.time_us, compensated, Vector2f(R, R), pred - compensated,
			      innov_var, matrix::fmax(_params.ekf2_of_gate, 1.f));

	_flow_rate_compensated = compensated;
	const float range = predictFlowHagl() / _R_to_earth(2, 2);
	// Inverse of the flow prediction without the lever arm: a compensated flow of (0.1, -0.2)
	// rad/s at a range of 3 m gives a body velocity of (0.6, 0.3) m/s.
	_flow_vel_body = Vector2f(-compensated(1) * range, compensated(0) * range);

	// A zero counter means no history, so the low-pass filters start from this sample instead of
	// from old values.
	if (_flow_counter != 0) {
		_flow_counter++;
		_flow_rate_compensated_lpf.update(_flow_rate_compensated);
		_flow_vel_body_lpf.update(_flow_vel_body);

	} else {
		_flow_rate_compensated_lpf.reset(_flow_rate_compensated);
		_flow_vel_body_lpf.reset(_flow_vel_body);
		_flow_counter = 1;
	}

	const bool is_flow_required = cs.flags.in_air
				      && (cs.flags.inertial_dead_reckoning || isOnlyActiveSourceOfHorizontalAiding(cs.flags.opt_flow));
	const float hagl = _state.terrain + _gpos.altitude();
	const bool is_within_sensor_dist = hagl >= _flow_min_distance && hagl <= _flow_max_distance;
	const bool is_magnitude_good = flow_sample.flow_rate.isAllFinite()
				       && flow_sample.flow_rate.norm() <= _flow_max_rate && compensated.norm() <= _flow_max_rate;
	const bool is_quality_good = int32_t(flow_sample.quality) >= min_quality;
	const bool continuing = _fc.of.enabled && _fc.of.available && cs.flags.tilt_align && is_within_sensor_dist;
	const bool data_good = is_tilt_good && is_quality_good && is_magnitude_good;
	const bool range_ref = (_height_sensor_ref == HeightSensor::RANGE);

	if (continuing && data_good && _flow_counter > kMinFlowSamplesToStart && !cs.flags.opt_flow) {
		// Flow alone gives only the ratio of speed to height, so starting needs a valid terrain,
		// another horizontal aiding source or range as the height reference.
		if (!_terrain_valid && !isHorizontalAidingActive() && !range_ref) {
			cs.flags.opt_flow_terrain = false;
			return;
		}

		// After a stop, flow waits 2 s from its last fusion before it restarts. A time of zero
		// means it was never fused and there is nothing to wait for.
		if (!isTimedOut(_aid_src_optical_flow.time_last_fuse, kFlowRestartWaitUs)
		    && _aid_src_optical_flow.time_last_fuse != 0) {
			cs.flags.opt_flow_terrain = false;
			return;
		}

		cs.flags.opt_flow_terrain = !range_ref;

		if (isHorizontalAidingActive()) {
			if (fuseOptFlow(H[0], cs.flags.opt_flow_terrain)) {
				cs.flags.opt_flow = true;

			} else if (cs.flags.opt_flow_terrain && !cs.flags.rng_terrain) {
				// The sample was not fused, yet other aiding supplies velocity and no range finder
				// holds the terrain, so the terrain is moved to agree with flow.
				resetTerrainToFlow();
				cs.flags.opt_flow = true;
			}

		} else {
			resetFlowFusion(flow_sample);
			cs.flags.opt_flow = true;
		}

		// Set again because the start may have failed above, in which case the terrain flag must
		// drop too.
		cs.flags.opt_flow_terrain = cs.flags.opt_flow && !range_ref;
		return;
	}

	if (!cs.flags.opt_flow) {
		cs.flags.opt_flow_terrain = false;
		return;
	}

	cs.flags.opt_flow_terrain = !range_ref;

	if (!continuing) {
		stopFlowFusion();
		return;
	}

	if (data_good) {
		fuseOptFlow(H[0], cs.flags.opt_flow_terrain);
	}

	// Single rejected or skipped samples are tolerated; only a longer time without fusion leads to
	// the reset or stop below.
	if (isRecent(_aid_src_optical_flow.time_last_fuse, _params.no_aid_timeout_max)) {
		return;
	}

	if (is_quality_good && is_magnitude_good && is_flow_required) {
		resetFlowFusion(flow_sample);

		if (cs.flags.opt_flow_terrain && !_terrain_valid) {
			resetTerrainToFlow();
		}

	} else {
		stopFlowFusion();
	}
}

// Clearing the counter makes a restart collect new samples and reinitialise the low-pass filters.
// time_last_fuse is kept, which is what the restart wait measures from.
void Ekf::stopFlowFusion()
{
	_control_status.flags.opt_flow = false;
	_control_status.flags.opt_flow_terrain = false;
	_fault_status.flags.bad_optflow_X = false;
	_fault_status.flags.bad_optflow_Y = false;
	_flow_counter = 0;
}
