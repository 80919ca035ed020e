// Range finder: sample checks, the height-above-ground observation and the control of terrain and height fusion.
#include "ekf.h"

using namespace estimator;
using matrix::Vector3f;

namespace
{
constexpr float sq(float x) { return x * x; }
} // namespace

// Runs on every call of controlRangeHaglFusion(), with or without a new sample, and relies on the
// sample and its readiness having been set before. It refreshes the sensor limits from the
// parameters, validates the sample, refers the range to the IMU and feeds the kinematic check
// while in the air.
void Ekf::updateRangeSampleChecks(const imuSample &imu_sample)
{
	_range_sensor.setPitchOffset(_params.ekf2_rng_pitch);
	_range_sensor.setCosMaxTilt(_params.range_cos_max_tilt);
	_range_sensor.setQualityHysteresis(_params.ekf2_rng_qlty_t);
	_range_sensor.setMaxFogDistance(_params.ekf2_rng_fog);
	_range_sensor.runChecks(imu_sample.time_us, _R_to_earth);
	_control_status.flags.rng_stuck = _range_sensor.isStuckDetected();

	if (_range_sensor.isDataHealthy()) {
		// the range the sensor would measure from the IMU
		const Vector3f pos_offset_earth = _R_to_earth * (_params.rng_pos_body - _params.imu_pos_body);
		// Dividing by the tilt cosine makes the bottom distance grow by exactly the vertical
		// offset. Example: level, with the sensor 0.1 m below the IMU, a range of 3.0 m becomes
		// 3.1 m.
		_range_sensor.setRange(_range_sensor.getRange() + pos_offset_earth(2) / _range_sensor.getCosTilt());

		if (_control_status.flags.in_air) {
			const float dist_bottom = _range_sensor.getDistBottom();
			const float dist_var = matrix::fmax(sq(_params.ekf2_rng_noise) + sq(_params.ekf2_rng_sfe * dist_bottom),
							    0.001f);
			const float vel_var_h = P(State::vel.idx, State::vel.idx) + P(State::vel.idx + 1, State::vel.idx + 1);
			// A fixed-wing counts as moving whatever its speed. Otherwise the squared speed must
			// exceed both its own variance and 0.1, about 0.32 m/s, so that velocity noise in a
			// hover does not suppress the kinematic check.
			const bool horizontal_motion = _control_status.flags.fixed_wing
						       || (sq(_state.vel(0)) + sq(_state.vel(1)) > matrix::fmax(vel_var_h, 0.1f));
			_rng_consistency_check.setGate(_params.ekf2_rng_k_gate);
			_rng_consistency_check.update(dist_bottom, dist_var, _state.vel(2),
						      P(State::vel.idx + 2, State::vel.idx + 2), horizontal_motion, imu_sample.time_us);
		}

	} else if (_range_sensor.isDataReady() && _control_status.flags.vehicle_at_rest && !_control_status.flags.in_air
		   && _range_sensor.isRegularlySendingData()) {
		// on the ground a sensor below its minimum range sees the ground clearance
		_range_sensor.setRange(_params.ekf2_min_rng);
		// The sample failed the checks, so its validity has to be set by hand or the health test
		// before fusion would refuse it.
		_range_sensor.setValidity(true);
	}

	// On the ground the check is not updated, so the flag keeps the last verdict from the air.
	_control_status.flags.rng_kin_consistent = _rng_consistency_check.isKinematicallyConsistent();
}

// Fills the aid source status with the height above ground as observation. The innovation is
// prediction minus measurement, so a positive value means the estimated height above ground is too
// large.
void Ekf::updateRangeHagl(estimator_aid_source1d_s &aid_src)
{
	const float observation = matrix::fmax(_range_sensor.getDistBottom(), _params.ekf2_min_rng);
	// The variance of the vertical position state is part of the observation variance, so the
	// range weighs less while the height itself is uncertain.
	const float observation_variance = matrix::fmax(P(State::pos.idx + 2, State::pos.idx + 2)
							+ sq(_params.ekf2_rng_noise)
							+ sq(_params.ekf2_rng_sfe * _range_sensor.getRange()), 0.f);
	const float innovation = getHagl() - observation;
	const float innovation_variance = getHaglVar() + observation_variance;
	const float gate = matrix::fmax(_params.ekf2_rng_gate, 1.f);

	updateAidSourceStatus(aid_src, _range_sensor.getSample().time_us, observation, observation_variance, innovation,
			      innovation_variance, gate);

	// with bad vertical accelerometer data the observation is clipped, never rejected
	if (_fault_status.flags.bad_acc_vertical && aid_src.innovation_rejected && _range_sensor.isDataHealthy()) {
		// Example: gate 5 and innovation variance 0.04 give a limit of 1 m, so an innovation of 3
		// m is fused as 1 m.
		const float limit = gate * sqrtf(aid_src.innovation_variance);
		aid_src.innovation = matrix::constrain(aid_src.innovation, -limit, limit);
		aid_src.innovation_rejected = false;
	}
}

// The limits depend on whether range height is already active, which gives hysteresis: with a 5 m
// height limit it starts below 3.5 m and holds up to 5 m, so it does not toggle around one
// threshold.
bool Ekf::isConditionalRangeAidSuitable() const
{
	const bool active = _control_status.flags.rng_hgt;
	const float test_ratio = fabsf(_aid_src_rng_hgt.test_ratio_filtered);
	const float hagl_max = active ? _params.ekf2_rng_a_hmax : 0.7f * _params.ekf2_rng_a_hmax;

	// Written as negated comparisons so that a NaN ratio or height counts as unsuitable.
	if (!(test_ratio < (active ? 1.f : 0.01f)) || !(getHagl() < hagl_max)) {
		return false;
	}

	if (isHorizontalAidingActive()) {
		const float vel_max = active ? _params.ekf2_rng_a_vmax : 0.7f * _params.ekf2_rng_a_vmax;
		return sqrtf(sq(_state.vel(0)) + sq(_state.vel(1))) <= vel_max;
	}

	return true;
}

// Pops a sample, checks it, then walks through the states: terrain aiding (rng_terrain) starts
// first, height aiding (rng_hgt) can be added or take its place, and either is stopped when its
// conditions fail. Fusion and the timeout handling come last and are reached only while one of the
// flags is set.
void Ekf::controlRangeHaglFusion(const imuSample &imu_sample)
{
	_fc.rng.available = (_params.ekf2_rng_ctrl != 0);
	estimator_aid_source1d_s &aid_src = _aid_src_rng_hgt;
	filter_control_status_u &cs = _control_status;

	// The sample is written straight into the sensor object, so this must precede the checks. A
	// missing buffer counts as no data.
	const bool rng_data_ready = _range_buffer != nullptr
				    && _range_buffer->pop_first_older_than(imu_sample.time_us, _range_sensor.getSampleAddress());
	_range_sensor.setDataReadiness(rng_data_ready);
	updateRangeSampleChecks(imu_sample);

	if (!rng_data_ready) {
		// Between samples nothing changes; the flags are cleared only once the sensor has been
		// silent for the timeout.
		if (isNewestSampleRecent(_time_last_range_buffer_push, kRngTimeoutUs)) {
			return;
		}

		if (cs.flags.rng_hgt) {
			stopRangeHaglFusion();

		} else {
			cs.flags.rng_terrain = false;
		}

		return;
	}

	updateRangeHagl(aid_src);

	const bool healthy = _range_sensor.isDataHealthy();
	const bool measurement_valid = std::isfinite(aid_src.observation) && std::isfinite(aid_src.observation_variance);
	// Starting asks for more than continuing: a single unhealthy sample prevents a start or a
	// reset and is not fused, but it does not stop aiding that already runs.
	const bool continuing = _fc.rng.enabled && _fc.rng.available && cs.flags.tilt_align && measurement_valid;
	const bool starting = continuing && isNewestSampleRecent(_time_last_range_buffer_push, kRngTimeoutUs)
			      && _range_sensor.isRegularlySendingData() && healthy;
	const RngCtrl mode = static_cast<RngCtrl>(_params.ekf2_rng_ctrl);
	const bool do_conditional = (mode == RngCtrl::CONDITIONAL) && isConditionalRangeAidSuitable();
	const bool hgt_ref = (_params.ekf2_hgt_ref == static_cast<int32_t>(HeightSensor::RANGE));

	if (!cs.flags.rng_terrain && !cs.flags.rng_hgt && starting) {
		// Optical flow already estimates the terrain here, so the range joins only if it agrees
		// and does not reset the estimate.
		if (cs.flags.opt_flow_terrain) {
			if (!aid_src.innovation_rejected) {
				cs.flags.rng_terrain = true;
				fuseHaglRng(aid_src, false, true);
			}

		} else {
			if (aid_src.innovation_rejected) {
				resetTerrainToRng(aid_src);
				resetAidSourceStatusZeroInnovation(aid_src);
			}

			cs.flags.rng_terrain = true;
		}
	}

	// Tests the flag the block above may just have set, so terrain and height aiding can both
	// start on the same sample.
	if (cs.flags.rng_terrain && !cs.flags.rng_hgt && starting) {
		const bool reset_terrain = !cs.flags.opt_flow_terrain && aid_src.innovation_rejected;

		if (mode == RngCtrl::CONDITIONAL && do_conditional) {
			cs.flags.rng_hgt = true;

			if (hgt_ref) {
				_height_sensor_ref = HeightSensor::RANGE;
				// As height reference the range corrects the altitude and no longer the terrain.
				cs.flags.rng_terrain = false;
			}

			if (reset_terrain) {
				resetTerrainToRng(aid_src);
			}

		} else if (mode == RngCtrl::ENABLED) {
			if (hgt_ref) {
				_height_sensor_ref = HeightSensor::RANGE;
				_information_events.flags.reset_hgt_to_rng = true;
				// Height above ground is altitude plus terrain, so a range of 3 m gives altitude 3
				// and terrain 0.
				resetAltitudeTo(aid_src.observation, aid_src.observation_variance);
				_state.terrain = 0.f;   // the ground becomes the height datum
				resetAidSourceStatusZeroInnovation(aid_src);
				// Counts the reset as a fusion, so the timeout below does not fire at once.
				aid_src.time_last_fuse = imu_sample.time_us;
				cs.flags.rng_hgt = true;
				cs.flags.rng_terrain = false;

			} else {
				cs.flags.rng_hgt = true;

				if (reset_terrain) {
					resetTerrainToRng(aid_src);
				}
			}
		}
	}

	// Ends the height part alone. If rng_terrain was cleared because the range was the reference,
	// the function returns just below and terrain aiding can start again with a later sample.
	if (cs.flags.rng_hgt && ((mode == RngCtrl::CONDITIONAL && !do_conditional) || mode == RngCtrl::DISABLED)) {
		stopRngHgtFusion();
	}

	if (!cs.flags.rng_hgt && !cs.flags.rng_terrain) {
		return;
	}

	if (!continuing) {
		if (cs.flags.rng_hgt) {
			stopRangeHaglFusion();

		} else {
			cs.flags.rng_terrain = false;
		}

		return;
	}

	if (do_conditional) {
		_height_sensor_ref = HeightSensor::RANGE;

	} else if (_height_sensor_ref == HeightSensor::RANGE) {
		// the reference fallback chooses again
		_height_sensor_ref = HeightSensor::UNKNOWN;
	}

	// Samples skipped here leave time_last_fuse unchanged, so a lasting disagreement ends in the
	// timeout below.
	if (healthy && cs.flags.rng_kin_consistent && !aid_src.innovation_rejected) {
		fuseHaglRng(aid_src, cs.flags.rng_hgt, cs.flags.rng_terrain);
	}

	if (isHeightResetRequired() && cs.flags.rng_hgt && _height_sensor_ref == HeightSensor::RANGE && starting) {
		_information_events.flags.reset_hgt_to_rng = true;
		// Solves altitude plus terrain for the altitude: a range of 5 m over a terrain state of
		// -95 m gives 100 m.
		resetAltitudeTo(aid_src.observation - _state.terrain);
		resetAidSourceStatusZeroInnovation(aid_src);

		if (!cs.flags.gnss_vel && !cs.flags.ev_vel) {
			resetVerticalVelocityTo(0.f, 10.f);
		}

		aid_src.time_last_fuse = imu_sample.time_us;

	} else if (isTimedOut(aid_src.time_last_fuse, _params.hgt_fusion_timeout_max)) {
		// After the timeout a valid flow terrain is trusted over the range, which is dropped;
		// otherwise a sample good enough to start resets the terrain to the range.
		if (cs.flags.opt_flow_terrain && _terrain_valid) {
			stopRangeHaglFusion();

		} else if (starting) {
			resetTerrainToRng(aid_src);
		}
	}
}

// Leaves rng_terrain alone, so terrain aiding can go on. The reference is released only if the
// range held it, which keeps another sensor's role intact.
void Ekf::stopRngHgtFusion()
{
	if (_control_status.flags.rng_hgt) {
		if (_height_sensor_ref == HeightSensor::RANGE) {
			_height_sensor_ref = HeightSensor::UNKNOWN;
		}

		_control_status.flags.rng_hgt = false;
	}
}

void Ekf::stopRangeHaglFusion()
{
	stopRngHgtFusion();
	_control_status.flags.rng_terrain = false;
}
