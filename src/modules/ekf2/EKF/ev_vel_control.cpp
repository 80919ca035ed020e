// External vision velocity: the observation in its frame, start, fusion, resets and the body-frame update.
#include "ev_vel.h"

using namespace estimator;
using matrix::Dcmf;
using matrix::Vector3f;

namespace
{
// Widens the gate for the starting fusion only: a configured gate of 3 becomes about 9.49, so a
// state that drifted while vision velocity was off can still be joined without a reset.
constexpr float kStartGateFactor{3.1622777f};
constexpr uint8_t kResetBudget{5};

// diagonal of R diag(var) R^T
Vector3f rotatedVariance(const Dcmf &R, const Vector3f &var)
{
	// The off-diagonal terms are dropped. For a 90 degree yaw, variances (1, 4, 9) become (4, 1,
	// 9).
	Vector3f out;

	for (int i = 0; i < 3; i++) {
		out(i) = R(i, 0) * R(i, 0) * var(0) + R(i, 1) * R(i, 1) * var(1) + R(i, 2) * R(i, 2) * var(2);
	}

	return out;
}
} // namespace

ExternalVisionVel::ExternalVisionVel(Ekf &ekf, const extVisionSample &sample, const imuSample &imu) :
	_ekf(ekf), _sample(sample), _min_variance(ekf._params.ekf2_evv_noise * ekf._params.ekf2_evv_noise)
{
	// A zero integration time would divide by zero; the rate then falls back to zero and only the
	// bias term is left in the offset.
	const Vector3f rate = (imu.delta_ang_dt > 0.f) ? imu.delta_ang / imu.delta_ang_dt : Vector3f();
	// A sensor mounted away from the IMU also sees the rotation rate cross the lever arm. Yawing
	// at 1 rad/s with the sensor 0.2 m ahead of the IMU gives 0.2 m/s to the right, which the
	// subclass constructors subtract.
	_velocity_offset_body = (rate - ekf._state.gyro_bias).cross(ekf._params.ev_pos_body - ekf._params.imu_pos_body);
}

void ExternalVisionVel::applyVarianceFloor()
{
	// Keeps a very small noise parameter from giving a near-zero variance: 0.005 squared is 2.5e-5
	// and is raised to 1e-4, while 0.1 squared is 0.01 and stays.
	_min_variance = matrix::fmax(_min_variance, 1e-4f);

	for (int i = 0; i < 3; i++) {
		_measurement_var(i) = matrix::fmax(_measurement_var(i), _min_variance);
	}
}

bool ExternalVisionVel::fuseVelocity(estimator_aid_source3d_s &aid_src, float gate)
{
	return _ekf.fuseLocalFrameVelocity(aid_src, _sample.time_us, _measurement, _measurement_var, gate);
}

void ExternalVisionVel::resetVelocity()
{
	_ekf.resetHorizontalVelocityTo(matrix::Vector2f(_measurement(0), _measurement(1)),
				       matrix::Vector2f(_measurement_var(0), _measurement_var(1)));
	_ekf.resetVerticalVelocityTo(_measurement(2), _measurement_var(2));
}

EvVelLocalFrameNed::EvVelLocalFrameNed(Ekf &ekf, const extVisionSample &sample, const imuSample &imu) :
	ExternalVisionVel(ekf, sample, imu)
{
	// Without an aligned yaw a north-referenced velocity cannot be compared with the state, so the
	// measurement is left NaN and controlEvVelFusion stops or does not start.
	if (ekf._control_status.flags.yaw_align) {
		_measurement = sample.vel - ekf._R_to_earth * _velocity_offset_body;
		_measurement_var = sample.velocity_var;
		applyVarianceFloor();
	}
}

EvVelLocalFrameFrd::EvVelLocalFrameFrd(Ekf &ekf, const extVisionSample &sample, const imuSample &imu) :
	ExternalVisionVel(ekf, sample, imu)
{
	const Vector3f offset_earth = ekf._R_to_earth * _velocity_offset_body;

	// While vision yaw is in use the filter heading follows the vision frame, so the velocity
	// needs no rotation.
	if (ekf._control_status.flags.ev_yaw) {
		_measurement = sample.vel - offset_earth;
		_measurement_var = sample.velocity_var;

	} else {
		const Dcmf R_err(ekf._ev_q_error_filt);
		const Vector3f &v = sample.vel;
		const Vector3f &ov = sample.orientation_var;
		_measurement = R_err * v - offset_earth;
		// An orientation error d shifts the velocity by d cross v, so each axis gains the angle
		// variances of the other two axes times squared velocity components. With v = (10, 0, 0)
		// and a yaw variance of 0.01, the y variance grows by 0.01 * 100 = 1.
		_measurement_var = rotatedVariance(R_err, sample.velocity_var)
				   + Vector3f(ov(1) * v(2) * v(2) + ov(2) * v(1) * v(1),
					      ov(2) * v(0) * v(0) + ov(0) * v(2) * v(2),
					      ov(0) * v(1) * v(1) + ov(1) * v(0) * v(0));
	}

	applyVarianceFloor();
}

EvVelBodyFrameFrd::EvVelBodyFrameFrd(Ekf &ekf, const extVisionSample &sample, const imuSample &imu) :
	ExternalVisionVel(ekf, sample, imu)
{
	// Both terms are in body axes, so the offset is not rotated to earth as it is for the local
	// frames.
	_measurement = sample.vel - _velocity_offset_body;
	_measurement_var = sample.velocity_var;
	applyVarianceFloor();
}

bool EvVelBodyFrameFrd::fuseVelocity(estimator_aid_source3d_s &aid_src, float gate)
{
	return _ekf.fuseBodyFrameVelocity(aid_src, _sample.time_us, _measurement, _measurement_var, gate);
}

void EvVelBodyFrameFrd::resetVelocity()
{
	const Vector3f vel = _ekf._R_to_earth * _measurement;
	const Vector3f var = rotatedVariance(_ekf._R_to_earth, _measurement_var) * 5.f;
	_ekf.resetHorizontalVelocityTo(matrix::Vector2f(vel(0), vel(1)), matrix::Vector2f(var(0), var(1)));
	_ekf.resetVerticalVelocityTo(vel(2), var(2));
}

void Ekf::resetVelocityToEv(ExternalVisionVel &ev, estimator_aid_source3d_s &aid_src)
{
	_information_events.flags.reset_vel_to_vision = true;
	ev.resetVelocity();
	resetAidSourceStatusZeroInnovation(aid_src);
}

void Ekf::controlEvVelFusion(ExternalVisionVel &ev, bool common_starting_conditions_passing, bool ev_reset,
			     bool quality_sufficient, estimator_aid_source3d_s &aid_src)
{
	const extVisionSample &sample = ev.sample();
	const bool yaw_alignment_changed = evYawAlignmentChanged();
	const bool continuing_conditions_passing = _fc.ev.enabled
			&& (_params.ekf2_ev_ctrl & static_cast<int32_t>(EvCtrl::VEL)) && _control_status.flags.tilt_align
			&& sample.vel.isAllFinite() && sample.vel.norm_squared() <= _params.ekf2_vel_lim * _params.ekf2_vel_lim
			&& ev.measurement().isAllFinite() && ev.measurementVar().isAllFinite();
	const float gate = matrix::fmax(_params.ekf2_evv_gate, 1.f);

	if (_control_status.flags.ev_vel) {
		if (!continuing_conditions_passing) {
			stopEvVelFusion();
			return;
		}

		// A vision reset is followed only when no more than one horizontal source is active, since
		// a jump would disturb a state that other sources also hold. A changed yaw alignment
		// forces the reset regardless of them.
		if ((ev_reset && getNumberOfActiveHorizontalAidingSources() <= 1) || yaw_alignment_changed) {
			if (quality_sufficient) {
				resetVelocityToEv(ev, aid_src);

			} else {
				stopEvVelFusion();
				return;
			}

		} else if (quality_sufficient) {
			ev.fuseVelocity(aid_src, gate);

		} else {
			// Nothing is fused here, so time_last_fuse does not advance and a run of poor samples
			// ends in the timeout below.
			aid_src.innovation_rejected = true;
		}

		if (isRecent(aid_src.time_last_fuse, _params.no_aid_timeout_max)) {
			if (isHeightResetRequired()) {
				resetVerticalVelocityTo(ev.measurement()(2), ev.measurementVar()(2));
			}

		} else if (_nb_ev_vel_reset_available > 0 && quality_sufficient) {
			resetVelocityToEv(ev, aid_src);

			// Resets on the ground are free. In the air each one uses up the budget, so a source
			// that keeps failing is stopped at the next timeout once five are spent.
			if (_control_status.flags.in_air) {
				_nb_ev_vel_reset_available--;
			}

		} else {
			stopEvVelFusion();
		}

	} else if (common_starting_conditions_passing && continuing_conditions_passing) {
		// Without other horizontal aiding, or after the yaw alignment changed, the state is no
		// reference to test against and is set to vision directly. Otherwise the sample must first
		// pass the widened gate.
		if (!isHorizontalAidingActive() || yaw_alignment_changed) {
			resetVelocityToEv(ev, aid_src);
			_control_status.flags.ev_vel = true;

		} else if (ev.fuseVelocity(aid_src, gate * kStartGateFactor)) {
			_control_status.flags.ev_vel = true;
		}

		if (_control_status.flags.ev_vel) {
			_nb_ev_vel_reset_available = kResetBudget;
			_information_events.flags.starting_vision_vel_fusion = true;
		}
	}
}

bool Ekf::fuseLocalFrameVelocity(estimator_aid_source3d_s &aid_src, uint64_t timestamp, const Vector3f &measurement,
				 const Vector3f &measurement_var, float innovation_gate)
{
	const Vector3f innovation = _state.vel - measurement;
	const Vector3f innovation_var(P(State::vel.idx, State::vel.idx) + measurement_var(0),
				      P(State::vel.idx + 1, State::vel.idx + 1) + measurement_var(1),
				      P(State::vel.idx + 2, State::vel.idx + 2) + measurement_var(2));
	updateAidSourceStatus(aid_src, timestamp, measurement, measurement_var, innovation, innovation_var,
			      innovation_gate);
	return fuseVelocity(aid_src);
}

void Ekf::computeBodyVelInnovVarAndH(const Vector3f &measurement_var, Vector3f &innovation_var, VectorState H[3]) const
{
	// h = R^T v; an earth-frame attitude error d rotates R to (I + [d]x) R, so dh/dd = R^T [v]x and dh/dv = R^T
	const Dcmf Rt = _R_to_earth.transpose();
	const Vector3f &v = _state.vel;
	matrix::SquareMatrix<float, 3> v_cross;
	v_cross(0, 0) = 0.f;   v_cross(0, 1) = -v(2); v_cross(0, 2) = v(1);
	v_cross(1, 0) = v(2);  v_cross(1, 1) = 0.f;   v_cross(1, 2) = -v(0);
	v_cross(2, 0) = -v(1); v_cross(2, 1) = v(0);  v_cross(2, 2) = 0.f;
	// Level, facing north at v = (10, 0, 0), the y row holds -10 in the yaw column: a yaw error of
	// 0.01 rad changes the body y velocity by -0.1 m/s.
	const matrix::SquareMatrix<float, 3> dh_dtheta = Rt * v_cross;

	for (int axis = 0; axis < 3; axis++) {
		H[axis].setZero();

		for (int j = 0; j < 3; j++) {
			H[axis](State::quat_nominal.idx + j) = dh_dtheta(axis, j);
			H[axis](State::vel.idx + j) = Rt(axis, j);
		}

		innovation_var(axis) = innovationVariance(H[axis], measurement_var(axis));
	}
}

bool Ekf::fuseBodyFrameVelocity(estimator_aid_source3d_s &aid_src, uint64_t timestamp, const Vector3f &measurement,
				const Vector3f &measurement_var, float innovation_gate)
{
	const Dcmf R = _R_to_earth;
	VectorState H[3];
	Vector3f innovation_var;
	computeBodyVelInnovVarAndH(measurement_var, innovation_var, H);
	const Vector3f innovation = R.transpose() * _state.vel - measurement;

	updateAidSourceStatus(aid_src, timestamp, measurement, measurement_var, innovation, innovation_var,
			      innovation_gate);

	// The check covers the three axes before the first update, so a rejected sample leaves state
	// and covariance untouched.
	if (aid_src.innovation_rejected) {
		return false;
	}

	for (int axis = 0; axis < 3; axis++) {
		// The axes are fused one after another. The update of the previous axis has changed the
		// covariance and the velocity, so the values computed for the joint check are out of date
		// for y and z.
		if (axis > 0) {
			aid_src.innovation_variance[axis] = innovationVariance(H[axis], measurement_var(axis));
			aid_src.innovation[axis] = (R.transpose() * _state.vel)(axis) - measurement(axis);
		}

		VectorState K = covarianceTimes(H[axis]) / aid_src.innovation_variance[axis];
		measurementUpdate(K, H[axis], measurement_var(axis), aid_src.innovation[axis]);
	}

	aid_src.fused = true;
	aid_src.time_last_fuse = _time_delayed_us;
	_time_last_hor_vel_fuse = _time_delayed_us;
	_time_last_ver_vel_fuse = _time_delayed_us;
	return true;
}
