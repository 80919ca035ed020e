// True airspeed: observation of the relative wind speed, its start (wind or velocity reset), fusion and stop.
#include "ekf.h"

#include "utils.h"

using namespace estimator;
using matrix::Vector2f;
using matrix::Vector3f;

namespace
{
constexpr uint64_t kWindTimeoutUs = 10000000;
constexpr uint64_t kAirspeedDataTimeoutUs = 1000000;
constexpr float kSideslipVarianceAssumed = 0.06853893f; // (15 deg)^2
} // namespace

// Runs once per delayed IMU sample. The wind flag is settled first, because the start logic below
// reads it: with the wind dropped, an airspeed may start even if its innovation is inconsistent.
// Only then are the settings checked, a sample popped and the fusion continued, started or
// stopped.
void Ekf::controlAirDataFusion(const imuSample &imu_delayed)
{
	filter_control_status_u &cs = _control_status;

	const bool airspeed_timed_out = isTimedOut(_aid_src_airspeed.time_last_fuse, kWindTimeoutUs);
	const bool sideslip_timed_out = isTimedOut(_aid_src_sideslip.time_last_fuse, kWindTimeoutUs);

	if (cs.flags.fake_pos || (airspeed_timed_out && sideslip_timed_out && _params.ekf2_drag_ctrl == 0)) {
		cs.flags.wind = false;
	}

	// From here on a start must trust the wind by its own variance; the external wind counts only
	// until wind estimation begins.
	if (cs.flags.wind) {
		_external_wind_init = false;
	}

	if (cs.flags.fixed_wing) {
		if (cs.flags.in_air && !cs.flags.vehicle_at_rest) {
			// During airspeed fusion the yaw estimator gets the measured value further down, which
			// this default must not overwrite.
			if (!cs.flags.fuse_aspd) {
				_yawEstimator.setTrueAirspeed(_params.ekf2_gsf_tas);
			}

		} else {
			_yawEstimator.setTrueAirspeed(0.f);
		}
	}

	_fc.aspd.available = (_params.ekf2_arsp_thr > 0.f);

	if (!_fc.aspd.enabled || !_fc.aspd.available) {
		stopAirspeedFusion();
		return;
	}

	if (_airspeed_buffer == nullptr
	    || !_airspeed_buffer->pop_first_older_than(imu_delayed.time_us, &_airspeed_sample_delayed)) {
		// A missing sample is normal between measurements, so the fusion survives gaps of up to 1
		// s.
		if (cs.flags.fuse_aspd && isTimedOut(_airspeed_sample_delayed.time_us, kAirspeedDataTimeoutUs)) {
			stopAirspeedFusion();
		}

		return;
	}

	const airspeedSample &sample = _airspeed_sample_delayed;
	// Filled before the flight checks, so the record shows innovations even while nothing is
	// fused.
	updateAirspeed(sample, _aid_src_airspeed);

	const bool continuing = cs.flags.in_air && (cs.flags.fixed_wing || cs.flags.in_transition) && !cs.flags.fake_pos;

	if (!continuing) {
		stopAirspeedFusion();
		return;
	}

	const bool significant = sample.true_airspeed > _params.ekf2_arsp_thr;
	const bool consistent = _aid_src_airspeed.test_ratio > 0.f && _aid_src_airspeed.test_ratio < 1.f;
	const bool starting = significant && (consistent || !cs.flags.wind || cs.flags.inertial_dead_reckoning);

	if (cs.flags.fuse_aspd) {
		if (significant) {
			fuseAirspeed(sample, _aid_src_airspeed);
		}

		_yawEstimator.setTrueAirspeed(sample.true_airspeed);

		if (isTimedOut(_aid_src_airspeed.time_last_fuse, kWindTimeoutUs)) {
			stopAirspeedFusion();
		}

	} else if (starting) {
		// Velocity is reset only when dead reckoning has lasted too long, or when it is purely
		// inertial and disagrees with the airspeed.
		const bool do_vel_reset = _horizontal_deadreckon_time_exceeded
					  || (!consistent && cs.flags.inertial_dead_reckoning);
		// The north and east variances are summed before the comparison: with an uncertainty of 1
		// m/s, variances of 0.4 and 0.5 pass, 0.6 and 0.5 do not.
		const bool wind_trusted = (cs.flags.wind
					   && P(State::wind_vel.idx, State::wind_vel.idx)
					   + P(State::wind_vel.idx + 1, State::wind_vel.idx + 1)
					   <= _params.initial_wind_uncertainty * _params.initial_wind_uncertainty)
					  || _external_wind_init;
		bool started = true;

		if (wind_trusted) {
			if (do_vel_reset) {
				resetVelUsingAirspeed(sample);

			} else {
				fuseAirspeed(sample, _aid_src_airspeed);
				started = _aid_src_airspeed.fused;
			}

		} else if (do_vel_reset) {
			resetWindCov();
			// The wind must be zero before the next call, which adds it to the airspeed vector.
			_state.wind_vel.setZero();
			resetVelUsingAirspeed(sample);

		} else {
			resetWindUsingAirspeed(sample);
			// Counts the reset as a fusion, so the 10 s timeout runs from here.
			_aid_src_airspeed.time_last_fuse = _time_delayed_us;
		}

		if (started) {
			cs.flags.wind = true;
			cs.flags.fuse_aspd = true;
		}
	}
}

float Ekf::airspeedObservationVariance(const airspeedSample &sample) const
{
	// The lower limits keep the variance above zero: noise 0.2 and ratio 0.5 become 0.5 x 0.9 =
	// 0.45 m/s, a variance of 0.2025.
	const float noise = matrix::constrain(_params.ekf2_eas_noise, 0.5f, 5.f)
			    * matrix::constrain(sample.eas2tas, 0.9f, 10.f);
	return noise * noise;
}

void Ekf::computeAirspeedPredAndH(float &airspeed_pred, VectorState &H) const
{
	const Vector3f v_rel = relativeWindNed();
	// The epsilon keeps the prediction above zero in still relative wind, since the next line
	// divides by it.
	airspeed_pred = sqrtf(v_rel.norm_squared() + kFloatEpsilon);
	setRelativeWindJacobian(v_rel / airspeed_pred, false, H);
}

void Ekf::updateAirspeed(const airspeedSample &sample, estimator_aid_source1d_s &aid_src) const
{
	float airspeed_pred = 0.f;
	VectorState H;
	computeAirspeedPredAndH(airspeed_pred, H);
	const float R = airspeedObservationVariance(sample);

	updateAidSourceStatus(aid_src, sample.time_us, sample.true_airspeed, R, airspeed_pred - sample.true_airspeed,
			      innovationVariance(H, R), matrix::fmax(_params.ekf2_tas_gate, 1.f));
}

void Ekf::fuseAirspeed(const airspeedSample &sample, estimator_aid_source1d_s &aid_src)
{
	// A rejected sample leaves time_last_fuse alone, so a long run of rejections ends in the
	// timeout of controlAirDataFusion.
	if (aid_src.innovation_rejected) {
		return;
	}

	const bool update_wind_only = !_control_status.flags.wind_dead_reckoning;

	// The innovation variance is the observation variance plus a projected state variance, so a
	// smaller value means the covariance is no longer valid.
	if (aid_src.innovation_variance < aid_src.observation_variance || aid_src.innovation_variance < kFloatEpsilon) {
		// badly conditioned
		if (_control_status.flags.wind_dead_reckoning) {
			initialiseCovariance();
			_state.wind_vel.setZero();

		} else {
			resetWindUsingAirspeed(sample);
		}

		_fault_status.flags.bad_airspeed = true;
		return;
	}

	_fault_status.flags.bad_airspeed = false;

	float airspeed_pred = 0.f;
	VectorState H;
	computeAirspeedPredAndH(airspeed_pred, H);
	VectorState K = covarianceTimes(H) / aid_src.innovation_variance;

	// While other aiding holds the velocity, the airspeed may correct only the two wind states; in
	// wind dead reckoning it corrects the whole state.
	if (update_wind_only) {
		for (unsigned i = 0; i < State::size; i++) {
			if (i != State::wind_vel.idx && i != State::wind_vel.idx + 1) {
				K(i) = 0.f;
			}
		}
	}

	// a synthetic airspeed never teaches the wind
	if (_synthetic_airspeed) {
		// Outside wind dead reckoning this leaves every gain zero: the state stays put, yet the
		// sample is still marked fused and keeps the timeout from expiring.
		K(State::wind_vel.idx) = 0.f;
		K(State::wind_vel.idx + 1) = 0.f;
	}

	measurementUpdate(K, H, aid_src.observation_variance, aid_src.innovation);

	aid_src.fused = true;
	aid_src.time_last_fuse = _time_delayed_us;

	if (_control_status.flags.wind_dead_reckoning) {
		_time_last_hor_vel_fuse = _time_delayed_us;
	}
}

void Ekf::stopAirspeedFusion()
{
	// The guard matters because this runs on every step while airspeed is disabled: without it NAN
	// would replace the default airspeed just given to the yaw estimator.
	if (_control_status.flags.fuse_aspd) {
		_control_status.flags.fuse_aspd = false;
		_yawEstimator.setTrueAirspeed(NAN);
	}
}

void Ekf::resetWindUsingAirspeed(const airspeedSample &sample)
{
	const float yaw = math::Utilities::getEulerYaw(_R_to_earth);
	const float c = cosf(yaw);
	const float s = sinf(yaw);
	const float V = sample.true_airspeed;

	// Assumes no sideslip, so the air velocity lies along the heading: velocity (15, 6) at yaw 0
	// with 15 m/s airspeed gives wind (0, 6).
	_state.wind_vel = Vector2f(_state.vel(0) - V * c, _state.vel(1) - V * s);

	// airspeed uncertainty along the heading, assumed sideslip and yaw uncertainty across it
	const float R = airspeedObservationVariance(sample);
	const float S = V * V * (kSideslipVarianceAssumed + getRotVarNed()(2));
	const unsigned n = State::wind_vel.idx;
	const float vel_var_n = P(State::vel.idx, State::vel.idx);
	const float vel_var_e = P(State::vel.idx + 1, State::vel.idx + 1);
	zeroRowsAndColumns(n, 2);
	// Rotates the along and across variances into north and east, then adds the velocity variance.
	// At 15 m/s the assumed sideslip alone gives 225 x 0.0685 = 15.4 across the heading.
	P(n, n) = R * c * c + S * s * s + vel_var_n;
	P(n + 1, n + 1) = R * s * s + S * c * c + vel_var_e;
	P(n, n + 1) = (R - S) * c * s;
	P(n + 1, n) = P(n, n + 1);

	resetAidSourceStatusZeroInnovation(_aid_src_airspeed);
}

void Ekf::resetVelUsingAirspeed(const airspeedSample &sample)
{
	const float yaw = math::Utilities::getEulerYaw(_R_to_earth);
	const Vector2f vel = _state.wind_vel + Vector2f(cosf(yaw), sinf(yaw)) * sample.true_airspeed;
	resetHorizontalVelocityTo(vel, Vector2f(NAN, NAN));
	_aid_src_airspeed.time_last_fuse = _time_delayed_us;
}
