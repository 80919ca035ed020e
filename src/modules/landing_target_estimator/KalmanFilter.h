#pragma once
// One horizontal axis of the landing target: position and velocity relative to the vehicle, driven by the
// vehicle's acceleration, corrected by position measurements behind a chi-square gate.

#include <matrix/math.hpp>

namespace landing_target_estimator
{

class KalmanFilter
{
public:
	// 95 % bound of the chi-square distribution with one degree of freedom.
	static constexpr float kGate = 3.84f;

	KalmanFilter() = default;
	virtual ~KalmanFilter() = default;

	void init(float pos, float vel, float pos_var, float vel_var);
	void predict(float dt, float acc, float acc_unc);
	// False, the state unchanged, when the measurement fails the gate.
	bool update(float meas, float meas_unc);

	void getState(float &pos, float &vel) const
	{
		pos = _x(0);
		vel = _x(1);
	}
	void getCovariance(float &pos_var, float &vel_var) const
	{
		pos_var = _covariance(0, 0);
		vel_var = _covariance(1, 1);
	}
	void getInnovations(float &innov, float &innov_cov) const
	{
		innov = _residual;
		innov_cov = _innovCov;
	}

private:
	matrix::Vector2f _x{};
	matrix::SquareMatrix<float, 2> _covariance{};
	float _residual{0.f};
	float _innovCov{0.f};
};

} // namespace landing_target_estimator
