/*
 * Runs a two-state Kalman filter in which init() sets the state, predict() moves it and widens its
 * covariance, and update() pulls it towards a measured position.
 */
#include "KalmanFilter.h"

namespace landing_target_estimator
{

void KalmanFilter::init(float pos, float vel, float pos_var, float vel_var)
{
	_x(0) = pos;
	_x(1) = vel;
	_covariance.setZero();
	_covariance(0, 0) = pos_var;
	_covariance(1, 1) = vel_var;
}

void KalmanFilter::predict(float dt, float acc, float acc_unc)
{
	const float d = dt * dt / 2.f;
	// Position is advanced first because it needs the velocity from before this step.
	_x(0) += _x(1) * dt + d * acc;
	_x(1) += acc * dt;

	matrix::SquareMatrix<float, 2> A;
	A(0, 0) = 1.f;
	A(0, 1) = dt;
	A(1, 0) = 0.f;
	A(1, 1) = 1.f;

	// Q is the outer product of (d, dt) with itself, so acc_unc is an acceleration variance.
	matrix::SquareMatrix<float, 2> Q;
	Q(0, 0) = d * d;
	Q(0, 1) = d * dt;
	Q(1, 0) = d * dt;
	Q(1, 1) = dt * dt;

	_covariance = A * _covariance * A.transpose() + Q * acc_unc;
}

bool KalmanFilter::update(float meas, float meas_unc)
{
	// Stored before the gate, so getInnovations() also reports a rejected measurement.
	_residual = meas - _x(0);
	_innovCov = _covariance(0, 0) + meas_unc;

	// written so that a non-finite residual or variance fails the gate too
	if (!(_innovCov > 0.f) || !(_residual * _residual / _innovCov <= kGate)) {
		return false;
	}

	const matrix::Vector2f K{_covariance(0, 0) / _innovCov, _covariance(1, 0) / _innovCov};
	_x += K * _residual;

	// P = (I - K H) P with H = [1 0]
	matrix::SquareMatrix<float, 2> IKH;
	IKH(0, 0) = 1.f - K(0);
	IKH(0, 1) = 0.f;
	IKH(1, 0) = -K(1);
	IKH(1, 1) = 1.f;
	_covariance = IKH * _covariance;
	return true;
}

} // namespace landing_target_estimator
