// Optical flow: the prediction of the compensated flow rate with its Jacobian, the measurement noise, the
// sequential fusion of both axes, and the velocity and terrain resets to flow.
#include "ekf.h"

using namespace estimator;
using matrix::Dcmf;
using matrix::Vector2f;
using matrix::Vector3f;

namespace
{
constexpr float kMinFlowHagl{0.01f};
constexpr float kMinHaglForJacobian{0.001f};
// Variance in square metres, a standard deviation of 10 m: after a reset the terrain is open to
// correction by the next measurements.
constexpr float kTerrainResetVar{100.f};
} // namespace

// Interpolates the standard deviation, not the variance, over the quality. With a threshold of 55
// and noises of 0.15 and 0.5, a quality of 155 has weight 100 / 200 = 0.5, giving 0.325 rad/s and
// a variance of about 0.106.
float Ekf::calcOptFlowMeasVar(const flowSample &flow_sample) const
{
	const float best = matrix::fmax(_params.ekf2_of_n_min, 0.05f);
	const float worst = matrix::fmax(_params.ekf2_of_n_max, 0.05f);
	float weight = 0.f;

	// A threshold of 255 would make the divisor zero; the weight then stays 0 and the worst noise
	// applies.
	if (255.f - float(_params.ekf2_of_qmin) >= 1.f) {
		weight = matrix::constrain((float(flow_sample.quality) - float(_params.ekf2_of_qmin))
					   / (255.f - float(_params.ekf2_of_qmin)), 0.f, 1.f);
	}

	const float noise = best * weight + worst * (1.f - weight);
	return noise * noise;
}

float Ekf::predictFlowHagl() const
{
	const Vector3f d = _params.flow_pos_body - _params.imu_pos_body;
	// Earth z points down, so a sensor mounted below the IMU is nearer to the ground: 3 m with a
	// level offset of 0.08 m gives 2.92 m. The magnitude and the floor keep later divisions by it
	// finite.
	return matrix::fmax(fabsf(_state.terrain + _gpos.altitude() - (_R_to_earth * d)(2)), kMinFlowHagl);
}

Vector2f Ekf::predictFlow(const Vector3f &flow_gyro) const
{
	Vector2f pred;
	VectorState H[2];
	computeFlowPredAndH(flow_gyro, pred, H);
	return pred;
}

// flow_gyro carries minus the body rate, hence d.cross(flow_gyro) is the body rate crossed with d.
// Level flight forward at 2 m/s, 3 m up and without rotation predicts (0, -0.667) rad/s.
void Ekf::computeFlowPredAndH(const Vector3f &flow_gyro, Vector2f &flow_pred, VectorState H[2]) const
{
	const Dcmf &R = _R_to_earth;
	const Vector3f d = _params.flow_pos_body - _params.imu_pos_body;
	const Vector3f Rd = R * d;
	const float hagl_raw = _state.terrain + _gpos.altitude() - Rd(2);
	const float hagl = matrix::fmax(fabsf(hagl_raw), kMinFlowHagl);
	const float hagl_sign = (hagl_raw < 0.f) ? -1.f : 1.f;
	const bool hagl_clipped = fabsf(hagl_raw) < kMinFlowHagl;

	// the sensor's own motion from the rotation, in body axes
	const Vector3f vb = R.transpose() * _state.vel + d.cross(flow_gyro);
	const float r22 = R(2, 2);
	flow_pred = Vector2f(vb(1) * r22 / hagl, -vb(0) * r22 / hagl);

	// derivatives for an earth-frame attitude error t: R -> (I + [t]x) R
	const Vector3f &v = _state.vel;
	// Rows of the cross-product matrix of v: the attitude error changes the body velocity by R^T
	// (v x t).
	const Vector3f cross_row[3] {Vector3f(0.f, -v(2), v(1)), Vector3f(v(2), 0.f, -v(0)), Vector3f(-v(1), v(0), 0.f)};
	Vector3f dvb_dtheta[3];   // row i: d vb(i) / d t

	for (int i = 0; i < 3; i++) {
		dvb_dtheta[i] = Vector3f(0.f, 0.f, 0.f);

		for (int k = 0; k < 3; k++) {
			dvb_dtheta[i] += cross_row[k] * R(k, i);
		}
	}

	const Vector3f dr22_dtheta(R(1, 2), -R(0, 2), 0.f);
	// At the height floor the prediction no longer depends on attitude, position or terrain
	// through the height, so those derivatives are zero.
	const Vector3f dhagl_dtheta = hagl_clipped ? Vector3f() : Vector3f(-Rd(1), Rd(0), 0.f) * hagl_sign;
	const float hagl_jac = matrix::fmax(hagl, kMinHaglForJacobian);
	const float dhagl_dpd = hagl_clipped ? 0.f : -hagl_sign;   // altitude is minus the down position
	const float dhagl_dterrain = hagl_clipped ? 0.f : hagl_sign;

	const int vb_axis[2] {1, 0};
	const float sign[2] {1.f, -1.f};

	for (int axis = 0; axis < 2; axis++) {
		VectorState &h = H[axis];
		// States not written below must be exactly zero, since nonZeroEntries() selects the
		// columns of P by that.
		h.setZero();
		const int j = vb_axis[axis];
		const float s = sign[axis];
		// Quotient rule on s * vb(j) * r22 / hagl: the numerator's change over the height, less
		// the prediction times the height's change over the height.
		const Vector3f dtheta = (dr22_dtheta * vb(j) + dvb_dtheta[j] * r22) * (s / hagl_jac)
					- dhagl_dtheta * (flow_pred(axis) / hagl_jac);

		for (int k = 0; k < 3; k++) {
			h(State::quat_nominal.idx + k) = dtheta(k);
			h(State::vel.idx + k) = s * r22 * R(k, j) / hagl_jac;
		}

		h(State::pos.idx + 2) = -flow_pred(axis) / hagl_jac * dhagl_dpd;
		h(State::terrain.idx) = -flow_pred(axis) / hagl_jac * dhagl_dterrain;
	}
}

// Fuses X, then Y, with scalar updates. H holds the X Jacobian on entry and is overwritten with
// the Y one.
bool Ekf::fuseOptFlow(VectorState &H, bool update_terrain)
{
	estimator_aid_source2d_s &aid_src = _aid_src_optical_flow;

	if (aid_src.innovation_rejected) {
		return false;
	}

	const float R = aid_src.observation_variance[0];
	const float gate = matrix::fmax(_params.ekf2_of_gate, 1.f);
	VectorState H_y;
	bool fuse_y = true;

	for (int axis = 0; axis < 2; axis++) {
		if (axis == 1) {
			Vector2f pred;
			VectorState H_both[2];
			computeFlowPredAndH(_flow_gyro_corrected, pred, H_both);
			// The X update has changed state and covariance, so the Y innovation and its variance
			// are computed anew, while the Y Jacobian remains the one linearised before that
			// update.
			H = H_y;
			aid_src.innovation_variance[1] = innovationVariance(H, R);
			aid_src.innovation[1] = pred(1) - aid_src.observation[1];
			aid_src.test_ratio[1] = aid_src.innovation[1] * aid_src.innovation[1]
						/ (gate * gate * aid_src.innovation_variance[1]);
			// The gate counts standard deviations: an innovation of 0.5 with a gate of 3 and a
			// variance of 0.04 gives 0.25 / 0.36 = 0.69 and passes.
			fuse_y = aid_src.test_ratio[1] <= 1.f;

			if (!fuse_y) {
				break;
			}

		} else {
			Vector2f pred;
			VectorState H_both[2];
			computeFlowPredAndH(_flow_gyro_corrected, pred, H_both);
			H_y = H_both[1];
		}

		// The innovation variance is the projected covariance plus R, so a value below R means the
		// covariance has become invalid; it is initialised again and nothing more is fused.
		if (aid_src.innovation_variance[axis] < R) {
			initialiseCovariance();
			return false;
		}

		VectorState K = covarianceTimes(H) / aid_src.innovation_variance[axis];

		if (!update_terrain) {
			// A zero gain keeps flow from moving the terrain. The Joseph form in
			// measurementUpdate() holds for any gain, so the covariance stays consistent with the
			// altered K.
			K(State::terrain.idx) = 0.f;
		}

		measurementUpdate(K, H, R, aid_src.innovation[axis]);
	}

	_fault_status.flags.bad_optflow_X = false;
	_fault_status.flags.bad_optflow_Y = false;
	aid_src.fused = true;
	aid_src.time_last_fuse = _time_delayed_us;
	_time_last_hor_vel_fuse = _time_delayed_us;

	if (update_terrain) {
		_time_last_terrain_fuse = _time_delayed_us;
	}

	return true;
}

void Ekf::resetFlowFusion(const flowSample &flow_sample)
{
	_information_events.flags.reset_vel_to_flow = true;
	const Vector2f vel_body = _flow_vel_body_lpf.getState();
	const Vector3f vel_earth = _R_to_earth * Vector3f(vel_body(0), vel_body(1), 0.f);
	const float range = predictFlowHagl() / _R_to_earth(2, 2);
	// Angular rate variance times range squared: 0.0225 at 3 m gives 0.2025 (m/s)^2.
	const float var = calcOptFlowMeasVar(flow_sample) * range * range;
	resetHorizontalVelocityTo(Vector2f(vel_earth(0), vel_earth(1)), Vector2f(var, var));
	resetAidSourceStatusZeroInnovation(_aid_src_optical_flow);
}

// Height is horizontal speed over flow rate: 2 m/s seen at 0.4 rad/s gives 5 m. ekf2_min_rng is
// the lower bound and the fallback.
void Ekf::resetTerrainToFlow()
{
	float new_hagl = _params.ekf2_min_rng;

	// The velocity must come from another source; one derived from flow already contains the
	// assumed height.
	if (isOtherSourceOfHorizontalAidingThan(_control_status.flags.opt_flow)) {
		const Vector2f f = _flow_rate_compensated_lpf.getState();
		const Vector3f w3 = _R_to_earth * Vector3f(-f(1), f(0), 0.f);
		const float w = Vector2f(w3(0), w3(1)).norm();

		if (w > 1e-6f) {
			const float hagl_flow = Vector2f(_state.vel(0), _state.vel(1)).norm() / w;

			if (hagl_flow > new_hagl) {
				new_hagl = hagl_flow;
			}
		}
	}

	const float terrain_before = _state.terrain;
	// Terrain is a down coordinate: 5 m above ground at an altitude of 103 m puts it at -98.
	_state.terrain = new_hagl - _gpos.altitude();
	resetStateCovariance(State::terrain, &kTerrainResetVar);
	resetAidSourceStatusZeroInnovation(_aid_src_optical_flow);
	recordHaglReset(_state.terrain - terrain_before);
}
