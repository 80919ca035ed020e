// Dual-antenna GNSS heading: the direction of the antenna baseline observed as a heading, its start by a yaw
// reset or by fusion, and its stop.
#include "ekf.h"

using namespace estimator;
using matrix::Vector3f;

namespace
{

constexpr uint64_t kYawStartDataTimeoutUs = 3000000;
constexpr float kSteepBaselineDown = 0.8660254f; // baseline more than 60 degrees from horizontal

} // namespace

void Ekf::computeGnssYawPredInnovVarAndH(const float antenna_yaw_offset, const float R, float &heading_pred,
		float &innovation_variance, VectorState &H) const
{
	// baseline in NED; its heading turns with the earth-frame attitude error e as d(heading) = (e x n) projected
	const Vector3f n = _R_to_earth * Vector3f(cosf(antenna_yaw_offset), sinf(antenna_yaw_offset), 0.f);
	const float n_north = n(0) + copysignf(kFloatEpsilon, n(0));
	const float h_sq = n_north * n_north + n(1) * n(1);
	heading_pred = atan2f(n(1), n_north);

	H.setZero();
	H(State::quat_nominal.idx) = -n_north * n(2) / h_sq;
	H(State::quat_nominal.idx + 1) = -n(1) * n(2) / h_sq;
	H(State::quat_nominal.idx + 2) = 1.f;

	const VectorState PH = covarianceTimes(H);
	innovation_variance = H.dot(PH) + R;
}

void Ekf::controlGnssYawFusion(const gnssSample &gnss_sample)
{
	filter_control_status_u &cs = _control_status;

	if (!std::isfinite(gnss_sample.yaw)) {
		if (cs.flags.gnss_yaw && !isNewestSampleRecent(_time_last_gnss_yaw_buffer_push, _params.reset_timeout_max)) {
			stopGnssYawFusion();
		}

		return;
	}

	updateGnssYaw(gnss_sample);

	const bool continuing = cs.flags.tilt_align;
	const bool starting = continuing && isNewestSampleRecent(_time_last_gnss_yaw_buffer_push, kYawStartDataTimeoutUs)
			      && _gnss_checks.passed() && !_gps_intermittent;

	if (cs.flags.gnss_yaw) {
		if (!continuing) {
			stopGnssYawFusion();
			return;
		}

		fuseGnssYaw(gnss_sample.yaw_offset);

		if (isTimedOut(_aid_src_gnss_yaw.time_last_fuse, _params.reset_timeout_max)) {
			stopGnssYawFusion();

			// on the ground a new alignment follows
			if (!cs.flags.in_air) {
				cs.flags.yaw_align = false;
			}
		}

	} else if (starting) {
		if (cs.flags.yaw_align && cs.flags.in_air && isNorthEastAidingActive()) {
			if (!_aid_src_gnss_yaw.innovation_rejected) {
				cs.flags.gnss_yaw = true;
				fuseGnssYaw(gnss_sample.yaw_offset);
			}

		} else if (resetYawToGnss(gnss_sample.yaw, gnss_sample.yaw_offset)) {
			resetAidSourceStatusZeroInnovation(_aid_src_gnss_yaw);
			cs.flags.yaw_align = true;
			cs.flags.gnss_yaw = true;
		}
	}
}

void Ekf::updateGnssYaw(const gnssSample &gnss_sample)
{
	const float measured = matrix::wrap_pi(gnss_sample.yaw + gnss_sample.yaw_offset);
	const float yaw_acc = std::isfinite(gnss_sample.yaw_acc) ? gnss_sample.yaw_acc : 0.f;
	const float noise = matrix::fmax(yaw_acc, _params.gnss_heading_noise);
	const float R = noise * noise;

	float heading_pred = 0.f;
	float innovation_variance = 0.f;
	VectorState H;
	computeGnssYawPredInnovVarAndH(gnss_sample.yaw_offset, R, heading_pred, innovation_variance, H);

	updateAidSourceStatus(_aid_src_gnss_yaw, gnss_sample.time_us, measured, R,
			      matrix::wrap_pi(heading_pred - measured), innovation_variance,
			      matrix::fmax(_params.ekf2_hdg_gate, 1.f));
}

void Ekf::fuseGnssYaw(const float antenna_yaw_offset)
{
	estimator_aid_source1d_s &aid_src = _aid_src_gnss_yaw;

	if (aid_src.innovation_rejected) {
		return;
	}

	float heading_pred = 0.f;
	float innovation_variance = 0.f;
	VectorState H;
	computeGnssYawPredInnovVarAndH(std::isfinite(antenna_yaw_offset) ? antenna_yaw_offset : 0.f,
				       aid_src.observation_variance, heading_pred, innovation_variance, H);

	if (aid_src.innovation_variance < aid_src.observation_variance) {
		// the covariance has lost positive definiteness
		_fault_status.flags.bad_hdg = true;
		initialiseCovariance();
		_control_status.flags.gnss_yaw = false;
		return;
	}

	_fault_status.flags.bad_hdg = false;

	// a yaw error on the ground, not fused for a while: the heading gyro bias may be what is wrong
	if (fabsf(aid_src.test_ratio_filtered) > 0.2f && !_control_status.flags.in_air
	    && isTimedOut(aid_src.time_last_fuse, 1000000)) {
		const float variance = _params.ekf2_gbias_init * _params.ekf2_gbias_init;
		resetStateCovariance(IdxDof{State::gyro_bias.idx + 2, 1}, &variance);
	}

	VectorState K = covarianceTimes(H) / aid_src.innovation_variance;
	measurementUpdate(K, H, aid_src.observation_variance, aid_src.innovation);

	aid_src.fused = true;
	aid_src.time_last_fuse = _time_delayed_us;
	_time_last_heading_fuse = _time_delayed_us;
}

bool Ekf::resetYawToGnss(const float gnss_yaw, const float gnss_yaw_offset)
{
	const Vector3f baseline = _R_to_earth * Vector3f(cosf(gnss_yaw_offset), sinf(gnss_yaw_offset), 0.f);

	// a steep baseline does not observe the heading
	if (fabsf(baseline(2)) > kSteepBaselineDown) {
		return false;
	}

	const float noise = matrix::fmax(_params.gnss_heading_noise, 0.01f);
	resetQuatStateYaw(gnss_yaw, noise * noise);
	return true;
}

void Ekf::stopGnssYawFusion()
{
	_control_status.flags.gnss_yaw = false;
}
