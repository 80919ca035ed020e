// External vision: sample selection, quality and starting conditions, reset detection, the frame-error filter
// and the data timeout; the yaw, velocity, position and height controllers run from here.
#include "ekf.h"
#include "ev_vel.h"

using namespace estimator;
using matrix::Quatf;

namespace
{
constexpr uint64_t kEvMaxIntervalUs{200000};
// A gap of 200 ms or more only keeps position and height from starting; fusion that already runs
// is stopped by this longer limit.
constexpr uint64_t kEvTimeoutUs{400000};
constexpr float kEvAttErrorTimeConstant{10.f};
} // namespace

void Ekf::controlExternalVisionFusion(const imuSample &imu_sample)
{
	_fc.ev.available = (_params.ekf2_ev_ctrl != 0);
	// Both bias estimators advance before the early return below, so they keep step with the
	// filter on updates that bring no vision sample.
	_ev_pos_b_est.predict(_dt_ekf_avg);
	_ev_hgt_b_est.predict(_dt_ekf_avg);

	extVisionSample ev_sample;

	if (_ext_vision_buffer == nullptr || !_ext_vision_buffer->pop_first_older_than(imu_sample.time_us, &ev_sample)) {
		const filter_control_status_u &cs = _control_status;

		// The time checked here is that of the last sample with sufficient quality, as poorer ones
		// are not stored. A steady stream of poor samples therefore ends fusion just as silence
		// does.
		if ((cs.flags.ev_pos || cs.flags.ev_vel || cs.flags.ev_yaw || cs.flags.ev_hgt)
		    && isTimedOut(_ev_sample_prev.time_us, kEvTimeoutUs)) {
			stopEvFusion();
		}

		return;
	}

	const int32_t qmin = _params.ekf2_ev_qmin;
	const bool quality_sufficient = (qmin <= 0) || (ev_sample.quality >= qmin);
	// Starting takes two good samples less than 200 ms apart, so the first sample received cannot
	// start anything. The test for time order comes before the unsigned subtraction, which would
	// otherwise wrap to a huge interval.
	const bool common_starting_conditions_passing = quality_sufficient
			&& (_ev_sample_prev.time_us != 0) && (ev_sample.time_us >= _ev_sample_prev.time_us)
			&& (ev_sample.time_us - _ev_sample_prev.time_us < kEvMaxIntervalUs)
			&& ((qmin <= 0) || (_ev_sample_prev.quality >= qmin && _ext_vision_buffer->get_newest().quality >= qmin))
			&& isNewestSampleRecent(_time_last_ext_vision_buffer_push, kEvMaxIntervalUs);
	// The comparison is with the last good sample, so a counter change first seen in a poor sample
	// is still reported when quality returns.
	const bool ev_reset = (ev_sample.reset_counter != _ev_sample_prev.reset_counter);

	// The order matters: position and height rotate their measurements with this filtered error,
	// and both read the yaw flag that the yaw controller may change.
	updateEvAttitudeErrorFilter(ev_sample, ev_reset);
	controlEvYawFusion(imu_sample, ev_sample, common_starting_conditions_passing, ev_reset, quality_sufficient,
			   _aid_src_ev_yaw);

	switch (ev_sample.vel_frame) {
	case VelocityFrame::LOCAL_FRAME_NED: {
			EvVelLocalFrameNed ev(*this, ev_sample, imu_sample);
			controlEvVelFusion(ev, common_starting_conditions_passing, ev_reset, quality_sufficient, _aid_src_ev_vel);
			break;
		}

	case VelocityFrame::LOCAL_FRAME_FRD: {
			EvVelLocalFrameFrd ev(*this, ev_sample, imu_sample);
			controlEvVelFusion(ev, common_starting_conditions_passing, ev_reset, quality_sufficient, _aid_src_ev_vel);
			break;
		}

	case VelocityFrame::BODY_FRAME_FRD: {
			EvVelBodyFrameFrd ev(*this, ev_sample, imu_sample);
			controlEvVelFusion(ev, common_starting_conditions_passing, ev_reset, quality_sufficient, _aid_src_ev_vel);
			break;
		}

	// An unknown velocity frame also skips position, height and the storing of the sample, so
	// running fusion then times out. Yaw control has already run by this point.
	default:
		return;
	}

	controlEvPosFusion(imu_sample, ev_sample, common_starting_conditions_passing, ev_reset, quality_sufficient,
			   _aid_src_ev_pos);
	controlEvHeightFusion(imu_sample, ev_sample, common_starting_conditions_passing, ev_reset, quality_sufficient,
			      _aid_src_ev_hgt);

	if (quality_sufficient) {
		_ev_sample_prev = ev_sample;
	}
}

void Ekf::updateEvAttitudeErrorFilter(const extVisionSample &ev_sample, bool ev_reset)
{
	// This is the rotation from the vision frame to the filter's earth frame. With the filter at
	// heading 0 and vision reporting -30 deg, it is a yaw of +30 deg.
	Quatf q_error = _state.quat_nominal * ev_sample.quat.inversed();
	q_error.normalize();

	if (!q_error.isAllFinite()) {
		return;
	}

	if (!_ev_q_error_initialized || ev_reset) {
		_ev_q_error_filt = q_error;
		_ev_q_error_initialized = true;
		return;
	}

	Quatf delta = _ev_q_error_filt.inversed() * q_error;
	float sign = 1.f;

	// q and -q are the same rotation; a non-negative scalar part selects the short way round, so
	// the filter never turns through more than 180 deg.
	if (fabsf(delta(0)) > kFloatEpsilon) {
		sign = (delta(0) < 0.f) ? -1.f : 1.f;

	} else {
		// At a half turn the scalar part vanishes and both ways are equally long. The first
		// non-zero vector component then decides, which keeps the choice repeatable.
		for (int i = 1; i < 4; i++) {
			if (fabsf(delta(i)) > kFloatEpsilon) {
				sign = (delta(i) < 0.f) ? -1.f : 1.f;
				break;
			}
		}
	}

	delta = delta * sign;
	// With a 10 ms filter period alpha is 0.01 / 10.01, so each vision sample closes about a
	// thousandth of the remaining angle.
	const float alpha = _dt_ekf_avg / (_dt_ekf_avg + kEvAttErrorTimeConstant);
	const matrix::AxisAnglef delta_axis_angle(delta);
	_ev_q_error_filt = _ev_q_error_filt * Quatf(matrix::AxisAnglef(delta_axis_angle * alpha));
	_ev_q_error_filt.normalize();
}

bool Ekf::evYawAlignmentChanged() const
{
	// Only the start of vision yaw counts, while a change of the alignment flag counts in both
	// directions.
	return (!_control_status_prev.flags.ev_yaw && _control_status.flags.ev_yaw)
	       || (_control_status_prev.flags.yaw_align != _control_status.flags.yaw_align);
}

void Ekf::stopEvFusion()
{
	stopEvPosFusion();
	stopEvVelFusion();
	stopEvYawFusion();
	stopEvHgtFusion();
	// The next sample then seeds the error filter directly instead of being blended into an old
	// frame error.
	_ev_q_error_initialized = false;
}

void Ekf::stopEvVelFusion()
{
	_control_status.flags.ev_vel = false;
}

void Ekf::stopEvPosFusion()
{
	_control_status.flags.ev_pos = false;
	_ev_pos_b_est.setFusionInactive();
}

void Ekf::stopEvHgtFusion()
{
	if (_control_status.flags.ev_hgt) {
		// The reference is released only if vision holds it, so a height reference owned by
		// another sensor survives the stop.
		if (_height_sensor_ref == HeightSensor::EV) {
			_height_sensor_ref = HeightSensor::UNKNOWN;
		}

		_ev_hgt_b_est.setFusionInactive();
		_control_status.flags.ev_hgt = false;
	}
}

void Ekf::stopEvYawFusion()
{
	_control_status.flags.ev_yaw = false;
}
