// External vision yaw: fused as a heading observation, or reset to it when vision defines the heading.
#include "ekf.h"
#include "utils.h"

using namespace estimator;

namespace
{
constexpr uint64_t kEvYawStartWaitUs{1000000};
constexpr uint8_t kResetBudget{5};

// a quaternion far from unit length is no attitude
bool isAttitude(const matrix::Quatf &q)
{
	// A zero quaternion is finite but has norm 0; refusing it here also keeps unit() from dividing
	// by zero.
	const float norm = q.norm();
	return q.isAllFinite() && norm > 0.9f && norm < 1.1f;
}
} // namespace

void Ekf::controlEvYawFusion(const imuSample &, const extVisionSample &ev_sample,
			     bool common_starting_conditions_passing, bool ev_reset, bool quality_sufficient,
			     estimator_aid_source1d_s &aid_src)
{
	filter_control_status_u &cs = _control_status;
	// NaN marks an unusable attitude. It carries through into the innovation, and the finite test
	// in the continuing conditions then stops fusion before it can reach the state.
	const float measured_yaw = isAttitude(ev_sample.quat)
				   ? math::Utilities::getEulerYaw(matrix::Dcmf(ev_sample.quat.unit())) : NAN;
	const float obs_var = matrix::fmax(matrix::fmax(ev_sample.orientation_var(2),
							  _params.ekf2_eva_noise * _params.ekf2_eva_noise), 1e-4f);
	// Wrapped so that headings on either side of south compare as close: 3.1 minus -3.1 rad is
	// 6.2, which wraps to about -0.08.
	const float innovation = matrix::wrap_pi(math::Utilities::getEulerYaw(_R_to_earth) - measured_yaw);
	VectorState H_YAW;
	float innovation_var = 0.f;
	computeYawInnovVarAndH(obs_var, innovation_var, H_YAW);
	updateAidSourceStatus(aid_src, ev_sample.time_us, measured_yaw, obs_var, innovation, innovation_var,
			      matrix::fmax(_params.ekf2_hdg_gate, 1.f));

	// Cleared before the conditions are evaluated, so after a vision reset a source marked faulty
	// can qualify again on this same sample.
	if (ev_reset) {
		cs.flags.ev_yaw_fault = false;
	}

	const bool ned = ev_sample.pos_frame == PositionFrame::LOCAL_FRAME_NED;
	// With GNSS in use and yaw aligned, only a NED sample may go on: a heading with an arbitrary
	// zero would turn the filter away from the GNSS axes.
	const bool continuing = _fc.ev.enabled && (_params.ekf2_ev_ctrl & static_cast<int32_t>(EvCtrl::YAW))
				&& cs.flags.tilt_align && !cs.flags.ev_yaw_fault
				&& std::isfinite(measured_yaw) && std::isfinite(obs_var)
				&& !((cs.flags.gnss_pos || cs.flags.gnss_vel) && cs.flags.yaw_align && !ned);

	if (!continuing) {
		stopEvYawFusion();
		return;
	}

	if (!cs.flags.ev_yaw) {
		// Delays a restart after a stop: with the last fusion at 10 s, vision yaw stays off until
		// about 11 s. A time of 0 means it was not fused before, so there is nothing to wait for.
		const bool waited = (aid_src.time_last_fuse == 0) || isTimedOut(aid_src.time_last_fuse, kEvYawStartWaitUs);

		if (!common_starting_conditions_passing || !waited) {
			return;
		}

		if (ned && cs.flags.yaw_align) {
			if (fuseYaw(aid_src, H_YAW)) {
				cs.flags.ev_yaw = true;
				_information_events.flags.starting_vision_yaw_fusion = true;
			}

		} else {
			_information_events.flags.starting_vision_yaw_fusion = true;
			resetQuatStateYaw(measured_yaw, obs_var);
			// an FRD frame's heading is not referenced to north
			cs.flags.yaw_align = ned;
			cs.flags.ev_yaw = true;
			aid_src.time_last_fuse = _time_delayed_us;
		}

		if (cs.flags.ev_yaw) {
			_nb_ev_yaw_reset_available = kResetBudget;
		}

		return;
	}

	if (ev_reset) {
		if (!quality_sufficient) {
			stopEvYawFusion();
			return;
		}

		resetQuatStateYaw(measured_yaw, obs_var);
		aid_src.time_last_fuse = _time_delayed_us;

	} else if (quality_sufficient) {
		fuseYaw(aid_src, H_YAW);

	} else {
		aid_src.innovation_rejected = true;

		// Poor samples are tolerated for one second after the last fusion; then vision yaw ends
		// without a reset, whatever budget is left.
		if (isTimedOut(aid_src.time_last_fuse, kEvYawStartWaitUs)) {
			stopEvYawFusion();
			return;
		}
	}

	if (isTimedOut(aid_src.time_last_fuse, kEvYawStartWaitUs)) {
		if (_nb_ev_yaw_reset_available > 0 && quality_sufficient) {
			resetQuatStateYaw(measured_yaw, obs_var);
			aid_src.time_last_fuse = _time_delayed_us;

			if (cs.flags.in_air) {
				_nb_ev_yaw_reset_available--;
			}

		} else {
			stopEvYawFusion();
		}
	}
}
