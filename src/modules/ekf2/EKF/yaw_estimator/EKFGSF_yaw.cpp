/*
 * Turns IMU samples and GNSS velocity into a yaw estimate with a variance. The predict method
 * first waits for a plausible specific force to align tilt, then turns each attitude reference and
 * carries its paired filter along. The first call of fuseVelocity after that seeds the yaw
 * hypotheses; once started, each call corrects the filters, reweights them and blends their yaws.
 * A filter and its reference hold the same yaw: prediction copies it from the reference, and a
 * velocity correction goes into both.
 */
#include "EKFGSF_yaw.h"

#include "../utils.h"

using matrix::Dcmf;
using matrix::Quatf;
using matrix::SquareMatrix;
using matrix::Vector2f;
using matrix::Vector3f;

namespace
{

constexpr float kGravity = 9.80665f;
constexpr float kPi = 3.14159265f;
constexpr float kFloatEpsilon = 1.1920929e-7f;
constexpr float kAccelSqMin = 77.89801f;    // (0.9 g)^2
constexpr float kAccelSqMax = 116.36617f;   // (1.1 g)^2
constexpr float kNisMax = 25.f;
constexpr float kWeightMin = 1e-5f;
constexpr float kVarianceMin = 1e-6f;

float sq(float x) { return x * x; }

// Symmetric with a floor on the diagonal.
void conditionCovariance(SquareMatrix<float, 3> &P)
{
	// Rounding in the covariance products can leave the two halves unequal or push a variance to
	// zero or below, which would spoil the next gain.
	for (unsigned i = 0; i < 3; i++) {
		for (unsigned j = 0; j < i; j++) {
			const float mean = 0.5f * (P(i, j) + P(j, i));
			P(i, j) = mean;
			P(j, i) = mean;
		}

		P(i, i) = matrix::fmax(P(i, i), kVarianceMin);
	}
}

} // namespace

[[gnu::flatten]] void EKFGSF_yaw::predict(const Vector3f &delta_ang, const float delta_ang_dt, const Vector3f &delta_vel,
			 const float delta_vel_dt, const bool in_air)
{
	if (delta_vel_dt <= 0.001f) {
		return;
	}

	const Vector3f accel = delta_vel / delta_vel_dt;
	// Low-pass weight of the new sample: 10 ms gives 10 * 0.01 * 0.2 = 0.02, a time constant of
	// about 0.5 s. The cap at 1 stops a long interval from overshooting.
	const float k = matrix::fmin(10.f * delta_vel_dt * _tilt_gain, 1.f);
	_ahrs_accel = _ahrs_accel * (1.f - k) + accel * k;

	// Both the raw and the filtered force must be plausible. The filter starts from zero, so at a
	// steady 1 g and 10 ms steps it passes 0.9 g only after about 114 samples. The negated test
	// also turns away NaN.
	if (!_ahrs_ekf_gsf_tilt_aligned) {
		const float accel_sq = accel.norm_squared();
		const float lpf_sq = _ahrs_accel.norm_squared();

		if (!(accel_sq > kAccelSqMin && accel_sq < kAccelSqMax && lpf_sq > kAccelSqMin && lpf_sq < kAccelSqMax)) {
			return;
		}

		ahrsAlignTilt(delta_vel);
		_ahrs_ekf_gsf_tilt_aligned = true;
	}

	const float accel_norm = _ahrs_accel.norm();
	const float gain = ahrsCalcAccelGain(accel_norm);
	// dividing by a scalar is multiplying by its reciprocal: worked out once for all models
	const float accel_norm_inv = 1.f / accel_norm;
	const Vector3f ang_rate = delta_ang / matrix::fmax(delta_ang_dt, 0.001f);

	// the models stage by stage: their square roots and divisions do not wait for each other
	Vector3f delta[kModels];
	Quatf q[kModels];

	for (unsigned i = 0; i < kModels; i++) {
		delta[i] = ahrsPredict(i, delta_ang, delta_ang_dt, ang_rate, accel_norm_inv, gain);
	}

	// The delta angle is in body axes, so it multiplies from the right.
	for (unsigned i = 0; i < kModels; i++) {
		q[i] = _ahrs_ekf_gsf[i].q * Quatf(matrix::AxisAnglef(delta[i]));
	}

	for (unsigned i = 0; i < kModels; i++) {
		q[i].normalize();
		_ahrs_ekf_gsf[i].q = q[i];
	}

	// Runs last because each filter takes its yaw and its rotation to earth axes from the attitude
	// just updated.
	for (unsigned i = 0; i < kModels; i++) {
		predictEKF(i, delta_ang, delta_ang_dt, delta_vel, delta_vel_dt, in_air);
	}
}

void EKFGSF_yaw::setGyroBias(const Vector3f &gyro_bias, const bool at_rest)
{
	// Until velocity fusion starts, a call overwrites what the references have learnt; afterwards
	// it does so only at rest. A reset opens this path again.
	if (!_ahrs_ekf_gsf_tilt_aligned || at_rest || !_ekf_gsf_vel_fuse_started) {
		for (Ahrs &ahrs : _ahrs_ekf_gsf) {
			ahrs.gyro_bias = gyro_bias;
		}
	}
}

void EKFGSF_yaw::ahrsAlignTilt(const Vector3f &delta_vel)
{
	// level frame: the measured specific force points up
	const float roll = atan2f(-delta_vel(1), -delta_vel(2));
	// Only the ratios of the components count, so the delta velocity needs no division by its
	// interval. Equal forward and upward parts give a pitch of 45 degrees.
	const float pitch = atan2f(delta_vel(0), sqrtf(sq(delta_vel(1)) + sq(delta_vel(2))));
	const Quatf q(matrix::Eulerf(roll, pitch, 0.f));

	for (Ahrs &ahrs : _ahrs_ekf_gsf) {
		ahrs.q = q;
	}
}

// Must follow initialiseEKFGSF, which sets the hypotheses. predictEKF reads yaw back from the
// references, so without this step all models would fall back to one common yaw.
void EKFGSF_yaw::ahrsAlignYaw()
{
	for (unsigned i = 0; i < kModels; i++) {
		const Dcmf R = math::Utilities::updateYawInRotMat(_ekf_gsf[i].X(2), Dcmf(_ahrs_ekf_gsf[i].q));
		_ahrs_ekf_gsf[i].q = Quatf(R);
		_ahrs_ekf_gsf[i].q.normalize();
	}
}

bool EKFGSF_yaw::isAirspeedValid() const
{
	return std::isfinite(_true_airspeed) && _true_airspeed > kFloatEpsilon;
}

float EKFGSF_yaw::ahrsCalcAccelGain(const float accel_norm) const
{
	// trust the accelerometer less the further the specific force is from gravity
	float error = fabsf(accel_norm - kGravity) / kGravity;

	// Above 1 g a known airspeed lets ahrsPredict remove the turn's share, so the error counts
	// once. At 1.25 g the gain is 0.2 * 0.75^2 = 0.1125 with airspeed and 0.2 * 0.5^2 = 0.05
	// without; there it reaches zero at 1.5 g.
	if (!(isAirspeedValid() && accel_norm > kGravity)) {
		error *= 2.f;
	}

	return _tilt_gain * sq(1.f - matrix::fmin(error, 1.f));
}

Vector3f EKFGSF_yaw::ahrsPredict(const unsigned model, const Vector3f &delta_ang, const float delta_ang_dt,
				 const Vector3f &ang_rate, const float accel_norm_inv, const float gain)
{
	Ahrs &ahrs = _ahrs_ekf_gsf[model];
	const Vector3f rate = ang_rate - ahrs.gyro_bias;

	Vector3f tilt_correction{};

	if (gain > 0.f) {
		Vector3f specific_force = _ahrs_accel;

		if (isAirspeedValid()) {
			// remove the centripetal acceleration of a coordinated turn
			specific_force -= Vector3f(0.f, _true_airspeed * rate(2), -_true_airspeed * rate(1));
		}

		const Dcmf R(ahrs.q);
		const Vector3f down_in_body(R(2, 0), R(2, 1), R(2, 2));
		// With the right tilt the specific force is opposite to down and the product vanishes. A
		// tilt error of 0.1 rad at gain 0.2 gives a correction of about 0.02 rad/s.
		tilt_correction = down_in_body.cross(specific_force) * gain * accel_norm_inv;
	}

	// The bias is learnt only while turning slowly. It is subtracted from the rate while the
	// correction is added, hence the minus sign.
	if (rate.norm() < 0.17453292f) {
		ahrs.gyro_bias -= tilt_correction * (delta_ang_dt * _gyro_bias_gain);

		for (unsigned i = 0; i < 3; i++) {
			ahrs.gyro_bias(i) = matrix::constrain(ahrs.gyro_bias(i), -0.05f, 0.05f);
		}
	}

	return delta_ang + (tilt_correction - ahrs.gyro_bias) * delta_ang_dt;
}

void EKFGSF_yaw::predictEKF(const unsigned model, const Vector3f &delta_ang, const float delta_ang_dt,
			    const Vector3f &delta_vel, const float delta_vel_dt, const bool in_air)
{
	// Before the start there is nothing worth predicting: initialiseEKFGSF overwrites states and
	// covariances.
	if (!_ekf_gsf_vel_fuse_started) {
		return;
	}

	ModelEkf &ekf = _ekf_gsf[model];
	const Dcmf R(_ahrs_ekf_gsf[model].q);
	ekf.X(2) = math::Utilities::getEulerYaw(R);

	const Vector3f del_vel_ned = R * delta_vel;
	const Vector3f del_ang_ned = R * delta_ang;
	ekf.X(0) += del_vel_ned(0);
	ekf.X(1) += del_vel_ned(1);

	// the velocities depend on yaw through the rotation of the horizontal delta velocity
	SquareMatrix<float, 3> F;
	F.setIdentity();
	// A small yaw error turns the horizontal delta velocity (N, E) by (-E, N) times the error: 0.1
	// m/s north with 0.1 rad off shifts east by 0.01 m/s. This builds the correlation through
	// which velocity corrects yaw; without horizontal acceleration none arises.
	F(0, 2) = -del_vel_ned(1);
	F(1, 2) = del_vel_ned(0);

	const float accel_noise = in_air ? _accel_noise : 2.f * _accel_noise;
	const float vel_var = sq(delta_vel_dt * accel_noise);
	const float yaw_var = sq(delta_ang_dt * _gyro_noise) * sq(1.f + sq(del_ang_ned(2)));

	SquareMatrix<float, 3> P = F * ekf.P * F.transpose();
	P(0, 0) += vel_var;
	P(1, 1) += vel_var;
	P(2, 2) += yaw_var;
	conditionCovariance(P);
	ekf.P = P;
}

void EKFGSF_yaw::fuseVelocity(const Vector2f &vel_NE, const float vel_accuracy, const bool in_air)
{
	// the tilt alignment sets every reference to yaw 0: hypotheses made before it would be lost
	if (!_ahrs_ekf_gsf_tilt_aligned) {
		return;
	}

	// Until the condition below holds, each call seeds the filters anew from the latest velocity.
	// The starting call fuses nothing, as the states already equal that velocity.
	if (!_ekf_gsf_vel_fuse_started) {
		initialiseEKFGSF(vel_NE, vel_accuracy);
		ahrsAlignYaw();

		// a vehicle standing still tells nothing about yaw
		if (in_air || vel_NE.norm_squared() > sq(vel_accuracy)) {
			_ekf_gsf_vel_fuse_started = true;
		}

		return;
	}

	for (unsigned i = 0; i < kModels; i++) {
		updateEKF(i, vel_NE, vel_accuracy);
	}

	float weight_sum = 0.f;

	// Prior weight times likelihood, using the nis and determinant that updateEKF has just stored.
	// The floor lets an outvoted model recover later and keeps the sum from reaching zero.
	for (unsigned i = 0; i < kModels; i++) {
		_model_weights(i) = matrix::fmax(gaussianDensity(i) * _model_weights(i), kWeightMin);
		weight_sum += _model_weights(i);
	}

	_model_weights /= weight_sum;

	float sin_sum = 0.f;
	float cos_sum = 0.f;

	// Averages unit vectors because angles wrap: equal weights at 179 and -179 degrees give about
	// 180, where a plain mean would give 0.
	for (unsigned i = 0; i < kModels; i++) {
		sin_sum += _model_weights(i) * sinf(_ekf_gsf[i].X(2));
		cos_sum += _model_weights(i) * cosf(_ekf_gsf[i].X(2));
	}

	_gsf_yaw = atan2f(sin_sum, cos_sum);

	float variance = 0.f;

	for (unsigned i = 0; i < kModels; i++) {
		// Disagreement between models counts as well as their own variances: two equally weighted
		// models at +0.5 and -0.5 rad add 0.25 rad^2.
		variance += _model_weights(i) * (sq(matrix::wrap_pi(_ekf_gsf[i].X(2) - _gsf_yaw)) + _ekf_gsf[i].P(2, 2));
	}

	_gsf_yaw_variance = variance;

	if (!(std::isfinite(variance) && variance > 0.f)) {
		reset();
	}
}

void EKFGSF_yaw::initialiseEKFGSF(const Vector2f &vel_NE, const float vel_accuracy)
{
	_gsf_yaw = 0.f;
	_gsf_yaw_variance = sq(kPi / 2.f);
	_model_weights.setAll(1.f / float(kModels));

	// The floor keeps a reported accuracy of zero from giving zero variance.
	const float vel_var = sq(matrix::fmax(vel_accuracy, 0.01f));

	for (unsigned i = 0; i < kModels; i++) {
		ModelEkf &ekf = _ekf_gsf[i];
		ekf = ModelEkf{};
		// Yaws run from -144 to 144 degrees in steps of 72, and the gap across 180 is also 72, so
		// the circle is evenly covered. The standard deviation of 36 degrees below is half a step.
		ekf.X = Vector3f(vel_NE(0), vel_NE(1), -0.8f * kPi + float(i) * 0.4f * kPi);
		ekf.P(0, 0) = vel_var;
		ekf.P(1, 1) = vel_var;
		ekf.P(2, 2) = sq(kPi / 5.f);
	}
}

void EKFGSF_yaw::updateEKF(const unsigned model, const Vector2f &vel_NE, const float vel_accuracy)
{
	ModelEkf &ekf = _ekf_gsf[model];
	const float R = sq(matrix::fmax(vel_accuracy, 0.01f));

	// Predicted minus measured, so the corrections below are subtracted.
	ekf.innov = Vector2f(ekf.X(0) - vel_NE(0), ekf.X(1) - vel_NE(1));

	// innovation covariance and its inverse
	const float s00 = ekf.P(0, 0) + R;
	const float s01 = 0.5f * (ekf.P(0, 1) + ekf.P(1, 0));
	const float s11 = ekf.P(1, 1) + R;
	const float det = s00 * s11 - s01 * s01;
	const float det_guarded = det + (det < 0.f ? -kFloatEpsilon : kFloatEpsilon);
	ekf.S_det_inverse = 1.f / det_guarded;

	SquareMatrix<float, 2> S_inv;
	S_inv(0, 0) = s11 * ekf.S_det_inverse;
	S_inv(1, 1) = s00 * ekf.S_det_inverse;
	S_inv(0, 1) = -s01 * ekf.S_det_inverse;
	S_inv(1, 0) = -s01 * ekf.S_det_inverse;

	// K = P H' S^-1 with H selecting the two velocities
	matrix::Matrix<float, 3, 2> PHt;

	for (unsigned i = 0; i < 3; i++) {
		PHt(i, 0) = ekf.P(i, 0);
		PHt(i, 1) = ekf.P(i, 1);
	}

	const matrix::Matrix<float, 3, 2> K = PHt * S_inv;

	// Works on a copy because each element needs the covariance from before the update.
	SquareMatrix<float, 3> P = ekf.P;

	for (unsigned i = 0; i < 3; i++) {
		for (unsigned j = 0; j < 3; j++) {
			P(i, j) -= K(i, 0) * ekf.P(0, j) + K(i, 1) * ekf.P(1, j);
		}
	}

	conditionCovariance(P);
	ekf.P = P;

	const Vector2f S_inv_innov = S_inv * ekf.innov;
	ekf.nis = ekf.innov.dot(S_inv_innov);

	// The nis is quadratic in the innovation, hence the root: a nis of 100 scales the innovation
	// by sqrt(25 / 100) = 0.5, which brings it to 25.
	if (ekf.nis > kNisMax) {
		// a model far off is down-weighted, not thrown by the innovation
		ekf.innov *= sqrtf(kNisMax / ekf.nis);
		ekf.nis = kNisMax;
	}

	const Vector3f correction = K * ekf.innov;
	ekf.X(0) -= correction(0);
	ekf.X(1) -= correction(1);
	const float yaw_delta = -correction(2);
	ekf.X(2) = matrix::wrap_pi(ekf.X(2) + yaw_delta);

	Ahrs &ahrs = _ahrs_ekf_gsf[model];
	// The yaw correction is about the earth's down axis, so it multiplies from the left. Without
	// it the next predictEKF would overwrite the corrected yaw with the old one.
	ahrs.q = Quatf(matrix::AxisAnglef(Vector3f(0.f, 0.f, yaw_delta))) * ahrs.q;
	ahrs.q.normalize();
}

float EKFGSF_yaw::gaussianDensity(const unsigned model) const
{
	const ModelEkf &ekf = _ekf_gsf[model];
	// Density of a two-dimensional normal distribution. With nis capped at 25 the exponential does
	// not fall below about 3.7e-6.
	return (1.f / (2.f * kPi)) * sqrtf(ekf.S_det_inverse) * expf(-0.5f * ekf.nis);
}

bool EKFGSF_yaw::getLogData(float *yaw_composite, float *yaw_variance, float yaw[kModels], float innov_VN[kModels],
			    float innov_VE[kModels], float weight[kModels]) const
{
	if (!_ekf_gsf_vel_fuse_started) {
		return false;
	}

	*yaw_composite = _gsf_yaw;
	*yaw_variance = _gsf_yaw_variance;

	// The innovations are those left after the cap in updateEKF, and zero right after a start.
	for (unsigned i = 0; i < kModels; i++) {
		yaw[i] = _ekf_gsf[i].X(2);
		innov_VN[i] = _ekf_gsf[i].innov(0);
		innov_VE[i] = _ekf_gsf[i].innov(1);
		weight[i] = _model_weights(i);
	}

	return true;
}

void EKFGSF_yaw::reset()
{
	// Tilt alignment, attitudes and gyro biases are kept, so the next velocity can seed the
	// filters at once. The infinite variance makes isYawEstimatorValid refuse the old yaw.
	_ekf_gsf_vel_fuse_started = false;
	_gsf_yaw_variance = INFINITY;
}
