// GNSS velocity and horizontal position: sample selection, quality checks, observations with the antenna lever
// arm, start / continue / reset / stop of both fusions.
#include "ekf.h"

using namespace estimator;

namespace
{

// A source is the only one when it is active and nothing else is, or it is inactive and nothing is active.
bool isOnlySource(bool flag, int count)
{
	// The count includes the source itself while it is active, hence 1 in one case and 0 in the
	// other.
	return flag ? (count <= 1) : (count == 0);
}

} // namespace

// Takes over at most one GNSS sample per call, checks it and refreshes the observation records;
// only a passed check lets yaw, velocity and position fusion act, in that order. Failed checks or
// missing samples stop a running fusion only after reset_timeout_max.
void Ekf::controlGpsFusion(const imuSample &imu_delayed)
{
	// Ahead of the early return, so the yaw estimator also gets the IMU samples that come without
	// a GNSS sample.
	updateYawEstimator(imu_delayed);

	_gps_intermittent = (_time_last_gps_buffer_push == 0) || (_time_latest_us >= _time_last_gps_buffer_push + 1000000);

	const bool fusing = _control_status.flags.gnss_vel || _control_status.flags.gnss_pos;
	const uint64_t previous_sample_us = _gps_sample_delayed.time_us;

	if (!_gps_buffer->pop_first_older_than(imu_delayed.time_us, &_gps_sample_delayed)) {
		_gps_data_ready = false;

		// Timed from the last popped sample: samples pushed but too late to pop do not keep fusion alive.
		if (fusing && isTimedOut(_gps_sample_delayed.time_us, _params.reset_timeout_max)) {
			stopGnssFusion();
		}

		return;
	}

	// a sample more than 1 s after the one before (or the first one) is intermittent too: at the step that pops
	// it, the push of that very sample is recent
	_gps_intermittent = _gps_intermittent || (previous_sample_us == 0)
			    || (_gps_sample_delayed.time_us > previous_sample_us + 1000000);

	_gps_data_ready = true;
	const bool initial_checks_passed_prev = _gnss_checks.initialChecksPassed();

	if (_gnss_checks.run(_gps_sample_delayed, _time_delayed_us)) {
		if (_gnss_checks.initialChecksPassed() && !initial_checks_passed_prev) {
			_information_events.flags.gps_checks_passed = true;
		}

	} else {
		_gps_data_ready = false;

		if (fusing && isTimedOut(_gnss_checks.getLastPassUs(), _params.reset_timeout_max)) {
			stopGnssFusion();
		}
	}

	// The records are kept up to date while the data is unusable, so that innovations stay visible.
	updateGnssPos(_gps_sample_delayed, _aid_src_gnss_pos);
	updateGnssVel(imu_delayed, _gps_sample_delayed, _aid_src_gnss_vel);

	if (_gps_data_ready) {
		if ((_params.ekf2_gps_ctrl & static_cast<int32_t>(GnssCtrl::YAW)) && !_control_status.flags.gnss_yaw_fault) {
			controlGnssYawFusion(_gps_sample_delayed);

		} else {
			stopGnssYawFusion();
		}

		controlGnssYawEstimator(_aid_src_gnss_vel);

		// a yaw that has failed in flight is replaced by the yaw estimator's, then GNSS resets the rest
		bool force_reset = false;
		const filter_control_status_u &cs = _control_status;

		if (!cs.flags.gnss_fault && cs.flags.in_air && isYawFailure()) {
			const uint64_t delay = _params.EKFGSF_reset_delay;
			// A rejection counts only if velocity was last fused after the last time on the ground
			// and longer than the delay ago, so a source that has not fused in this flight cannot
			// trigger the yaw reset.
			const bool vel_rejected = cs.flags.gnss_vel && _aid_src_gnss_vel.innovation_rejected
						  && isTimedOut(_time_last_hor_vel_fuse, delay)
						  && _time_last_hor_vel_fuse > _time_last_on_ground_us;
			const bool pos_rejected = cs.flags.gnss_pos && _aid_src_gnss_pos.innovation_rejected
						  && isTimedOut(_time_last_hor_pos_fuse, delay)
						  && _time_last_hor_pos_fuse > _time_last_on_ground_us;

			if (vel_rejected || pos_rejected) {
				force_reset = tryYawEmergencyReset();
			}
		}

		// Velocity goes first: if it stops while position fusion is off, the checks are reset, and
		// the position step then sees passed() false and does not start on this sample.
		controlGnssVelFusion(_aid_src_gnss_vel, force_reset);
		controlGnssPosFusion(_aid_src_gnss_pos, force_reset);
	}
}

void Ekf::updateGnssVel(const imuSample &imu_sample, const gnssSample &gnss_sample, estimator_aid_source3d_s &aid_src)
{
	Vector3f vel_obs = gnss_sample.vel;

	// Rotation gives the antenna a velocity the IMU does not have. At 1 rad/s of yaw with the
	// antenna 0.5 m ahead, the cross product is 0.5 m/s to the right, which is taken off. A zero
	// interval would divide by zero, so the correction is then left out.
	if (imu_sample.delta_ang_dt > 0.f) {
		const Vector3f angular_rate = imu_sample.delta_ang / imu_sample.delta_ang_dt - _state.gyro_bias;
		const Vector3f lever_arm = gnss_sample.pos_body - _params.imu_pos_body;
		vel_obs -= _R_to_earth * angular_rate.cross(lever_arm);
	}

	const float noise = matrix::fmax(matrix::fmax(gnss_sample.sacc, _params.ekf2_gps_v_noise), 0.01f);
	const float var = noise * noise;
	// The vertical standard deviation is taken as 1.5 times the horizontal one: noise of 0.5 m/s
	// gives variances of 0.25 and 0.5625.
	const Vector3f obs_var(var, var, 2.25f * var);

	Vector3f innov_var;

	for (int i = 0; i < 3; i++) {
		innov_var(i) = P(State::vel.idx + i, State::vel.idx + i) + obs_var(i);
	}

	const float gate = matrix::fmax(_params.ekf2_gps_v_gate, 1.f);
	updateAidSourceStatus(aid_src, gnss_sample.time_us, vel_obs, obs_var, _state.vel - vel_obs, innov_var, gate);

	// With a bad vertical accelerometer a consistent horizontal velocity still lets the vertical one through.
	if (_fault_status.flags.bad_acc_vertical && aid_src.test_ratio[2] > 1.f
	    && aid_src.test_ratio[0] < 1.f && aid_src.test_ratio[1] < 1.f && gnss_sample.sacc < _params.ekf2_req_sacc) {
		// Limits the innovation to the edge of the gate: gate 5 and variance 0.25 allow 2.5 m/s.
		// The rejection flag belongs to the whole 3-D record, so clearing it concerns all three
		// axes; test_ratio keeps its value above 1.
		const float limit = gate * sqrtf(aid_src.innovation_variance[2]);
		aid_src.innovation[2] = matrix::constrain(aid_src.innovation[2], -limit, limit);
		aid_src.innovation_rejected = false;
	}
}

void Ekf::updateGnssPos(const gnssSample &gnss_sample, estimator_aid_source2d_s &aid_src)
{
	const Vector3f lever_arm_ned = _R_to_earth * (gnss_sample.pos_body - _params.imu_pos_body);
	LatLonAlt antenna{};
	antenna.setLatLonDeg(gnss_sample.lat, gnss_sample.lon);
	antenna.setAltitude(gnss_sample.alt);
	// Moves the measurement from the antenna to the IMU; the minus sign is needed because the
	// lever arm points from the IMU to the antenna.
	const LatLonAlt measurement = antenna + (-lever_arm_ned);
	const Vector3f innovation = _gpos - measurement;

	float noise = matrix::fmax(gnss_sample.hacc, _params.ekf2_gps_p_noise);

	// As the sole horizontal aid, GNSS has its noise capped, so a large hacc cannot weaken the
	// correction further: with a cap of 10 m, 20 m counts as 10 m. The cap comes after the lower
	// bound and wins over it.
	if (!isOtherSourceOfHorizontalAidingThan(_control_status.flags.gnss_pos)) {
		noise = matrix::fmin(noise, _params.ekf2_noaid_noise);
	}

	const float var = matrix::fmax(noise * noise, 1e-4f);
	const Vector2f obs_var(var, var);
	const Vector2f innov_var(P(State::pos.idx, State::pos.idx) + var, P(State::pos.idx + 1, State::pos.idx + 1) + var);

	// The observation stays in degrees as double, since a float near 47 degrees steps by 3.8e-6
	// degrees, about 0.4 m; the innovation is in metres.
	updateAidSourceStatus(aid_src, gnss_sample.time_us,
			      matrix::Vector2d(measurement.latitude_deg(), measurement.longitude_deg()), obs_var,
			      Vector2f(innovation(0), innovation(1)), innov_var, matrix::fmax(_params.ekf2_gps_p_gate, 1.f));
}

void Ekf::controlGnssVelFusion(estimator_aid_source3d_s &aid_src, bool force_reset)
{
	const filter_control_status_u &cs = _control_status;
	const bool continuing = (_params.ekf2_gps_ctrl & static_cast<int32_t>(GnssCtrl::VEL))
				&& cs.flags.tilt_align && cs.flags.yaw_align && !cs.flags.gnss_fault && !cs.flags.gnss_hgt_fault;
	const bool starting = continuing && _gnss_checks.passed();

	if (cs.flags.gnss_vel) {
		if (!continuing) {
			stopGnssVelFusion();
			return;
		}

		fuseVelocity(aid_src);

		if (isTimedOut(aid_src.time_last_fuse, _params.reset_timeout_max)) {
			if (isGnssVelResetAllowed() || force_reset) {
				resetVelocityToGnss(aid_src);

			} else {
				stopGnssVelFusion();
			}

		} else if (force_reset) {
			resetVelocityToGnss(aid_src);
		}

	} else if (starting) {
		// Three ways to start, tried in order: a forced reset, a normal fusion if both horizontal
		// ratios are below 1, or a reset where the mode allows it. The second needs yaw aligned in
		// the previous step already, so in the step that aligns yaw only a reset can start fusion.
		bool started = false;

		if (force_reset) {
			resetVelocityToGnss(aid_src);
			started = true;

		} else if (_control_status_prev.flags.yaw_align && aid_src.test_ratio[0] < 1.f && aid_src.test_ratio[1] < 1.f
			   && fuseVelocity(aid_src)) {
			started = true;

		} else if (isGnssVelResetAllowed()) {
			resetVelocityToGnss(aid_src);
			started = true;
		}

		if (started) {
			_information_events.flags.starting_gps_fusion = true;
			_control_status.flags.gnss_vel = true;
		}
	}
}

void Ekf::controlGnssPosFusion(estimator_aid_source2d_s &aid_src, bool force_reset)
{
	const filter_control_status_u &cs = _control_status;
	const bool hpos = (_params.ekf2_gps_ctrl & static_cast<int32_t>(GnssCtrl::HPOS)) != 0;
	// gnss_fault is not tested here, unlike for velocity, so position can start again by passing
	// the innovation test, and that start clears the fault.
	const bool continuing = hpos && cs.flags.tilt_align && cs.flags.yaw_align && !cs.flags.gnss_hgt_fault;
	const bool checks_passed = _gnss_checks.passed();
	const bool starting = continuing && checks_passed;

	if (cs.flags.gnss_pos) {
		if (!continuing) {
			stopGnssPosFusion();
			return;
		}

		fuseHorizontalPosition(aid_src);

		if (isTimedOut(aid_src.time_last_fuse, _params.reset_timeout_max) || force_reset) {
			// Even a forced reset needs the mode's consent here, while velocity skips that test. A
			// refusal sets the fault flag, which ends velocity fusion at its next call and makes
			// both reset tests below return false.
			if (isGnssPosResetAllowed()) {
				resetHorizontalPositionToGnss(aid_src);

			} else {
				stopGnssPosFusion();
				_control_status.flags.gnss_fault = true;
			}
		}

	} else if (starting) {
		bool started = false;

		if (!force_reset && _control_status_prev.flags.yaw_align && global_origin_valid()
		    && aid_src.test_ratio[0] < 1.f && aid_src.test_ratio[1] < 1.f && fuseHorizontalPosition(aid_src)) {
			started = true;

		} else if (force_reset || isGnssPosResetAllowed() || !global_origin_valid()) {
			resetHorizontalPositionToGnss(aid_src);
			started = true;
		}

		if (started) {
			_information_events.flags.starting_gps_fusion = true;
			_control_status.flags.gnss_pos = true;
			_control_status.flags.gnss_fault = false;
		}

	} else if (hpos && checks_passed && !global_origin_valid()) {
		// Not aligned yet: the first good position still sets the origin.
		resetHorizontalPositionToGnss(aid_src);
	}
}

bool Ekf::isGnssVelResetAllowed() const
{
	const filter_control_status_u &cs = _control_status;

	if (cs.flags.gnss_fault) {
		return false;
	}

	switch (static_cast<GnssMode>(_params.ekf2_gps_mode)) {
	case GnssMode::kAuto: {
			// Airspeed and sideslip count as one source, and only together. Starting beside
			// optical flow alone gives a count of 1, which refuses the reset unless
			// wind_dead_reckoning is set.
			const int count = int(cs.flags.gnss_vel) + int(cs.flags.opt_flow) + int(cs.flags.ev_vel)
					  + int(cs.flags.fuse_aspd && cs.flags.fuse_beta);
			return isOnlySource(cs.flags.gnss_vel, count) || cs.flags.wind_dead_reckoning;
		}

	case GnssMode::kDeadReckoning:
		return isOnlySource(cs.flags.gnss_vel, getNumberOfActiveHorizontalAidingSources());
	}

	return true;
}

bool Ekf::isGnssPosResetAllowed() const
{
	const filter_control_status_u &cs = _control_status;

	if (cs.flags.gnss_fault) {
		return false;
	}

	switch (static_cast<GnssMode>(_params.ekf2_gps_mode)) {
	case GnssMode::kAuto: {
			const int count = int(cs.flags.gnss_pos) + int(cs.flags.ev_pos) + int(cs.flags.aux_gpos)
					  + int(cs.flags.rngbcn_fusion);
			return isOnlySource(cs.flags.gnss_pos, count);
		}

	case GnssMode::kDeadReckoning:
		return isOnlySource(cs.flags.gnss_pos, getNumberOfActiveHorizontalAidingSources());
	}

	return true;
}

void Ekf::resetVelocityToGnss(estimator_aid_source3d_s &aid_src)
{
	_information_events.flags.reset_vel_to_gps = true;
	resetHorizontalVelocityTo(Vector2f(aid_src.observation[0], aid_src.observation[1]),
				  Vector2f(aid_src.observation_variance[0], aid_src.observation_variance[1]));
	resetVerticalVelocityTo(aid_src.observation[2], aid_src.observation_variance[2]);
	// Comes last because the innovation on record was formed against the state before the reset.
	resetAidSourceStatusZeroInnovation(aid_src);
}

void Ekf::resetHorizontalPositionToGnss(estimator_aid_source2d_s &aid_src)
{
	_information_events.flags.reset_pos_to_gps = true;
	// One variance stands for both axes and is their sum: 2 m of noise gives 4 + 4 = 8 square
	// metres.
	resetLatLonTo(aid_src.observation[0], aid_src.observation[1],
		      aid_src.observation_variance[0] + aid_src.observation_variance[1]);
	resetAidSourceStatusZeroInnovation(aid_src);
}

void Ekf::stopGnssVelFusion()
{
	if (_control_status.flags.gnss_vel) {
		_control_status.flags.gnss_vel = false;

		// Both fusions share one set of checks, so the qualification is dropped only when the
		// second of them stops. A restart in flight then has to wait at least 1 s again.
		if (!_control_status.flags.gnss_pos) {
			_gnss_checks.reset();
		}
	}
}

void Ekf::stopGnssPosFusion()
{
	if (_control_status.flags.gnss_pos) {
		_control_status.flags.gnss_pos = false;

		if (!_control_status.flags.gnss_vel) {
			_gnss_checks.reset();
		}
	}
}

void Ekf::stopGnssFusion()
{
	stopGnssVelFusion();
	stopGnssPosFusion();
	stopGpsHgtFusion();
	stopGnssYawFusion();
	_yawEstimator.reset();
}
