#pragma once
// Body-rate PID law with feed-forward, the derivative on the measured angular acceleration and an
// integrator that stops winding into the allocator's saturation.

#include <matrix/math.hpp>
#include <vidi/topics/rate_ctrl_status.h>

class RateControl
{
public:
	RateControl() = default;
	~RateControl() = default;

	void setPidGains(const matrix::Vector3f &P, const matrix::Vector3f &I, const matrix::Vector3f &D);
	void setIntegratorLimit(const matrix::Vector3f &integrator_limit) { _lim_int = integrator_limit; }
	void setFeedForwardGain(const matrix::Vector3f &FF) { _gain_ff = FF; }

	// Per axis: the allocator could not give more (positive) or less (negative) torque.
	void setSaturationStatus(const matrix::Vector<bool, 3> &saturation_positive,
				 const matrix::Vector<bool, 3> &saturation_negative);
	void setPositiveSaturationFlag(size_t axis, bool is_saturated);
	void setNegativeSaturationFlag(size_t axis, bool is_saturated);

	// Torque setpoint; the integrator is frozen while landed.
	matrix::Vector3f update(const matrix::Vector3f &rate, const matrix::Vector3f &rate_sp,
				const matrix::Vector3f &angular_accel, float dt, bool landed);

	void resetIntegral() { _rate_int.setZero(); }
	void resetIntegral(size_t axis) { _rate_int(axis) = 0.f; }

	// Writes the integrator states; the caller sets the timestamp.
	void getRateControlStatus(rate_ctrl_status_s &rate_ctrl_status) const;

	const matrix::Vector3f &getIntegral() const { return _rate_int; }

private:
	void updateIntegral(size_t axis, float rate_error, float dt);

	matrix::Vector3f _gain_p;
	matrix::Vector3f _gain_i;
	matrix::Vector3f _gain_d;
	matrix::Vector3f _lim_int;
	matrix::Vector3f _gain_ff;
	matrix::Vector3f _rate_int;
	bool _control_allocator_saturation_negative[3] {};
	bool _control_allocator_saturation_positive[3] {};
};
