#pragma once
// Yaw stick to yaw rate, with a heading lock that follows a converging heading estimate.

#include <lib/parameters/module_params.h>
#include <mathlib/math/filter/AlphaFilter.hpp>

#include <math.h>

class StickYaw : public ModuleParams
{
public:
	explicit StickYaw(ModuleParams *parent) : ModuleParams(parent) {}

	void reset(float yaw, float unaided_yaw);
	void ekfResetHandler(float delta_yaw);

	// Writes the yaw rate setpoint and the heading lock (NaN: rate control).
	void generateYawSetpoint(float &yawspeed_setpoint, float &yaw_setpoint, float stick_yaw, float yaw,
				 float deltatime, float unaided_yaw = NAN);

	void setYawspeedConstraint(float constraint) { _yawspeed_constraint = constraint; }

private:
	// True on the cycle in which a convergence of the heading estimate ends.
	bool updateYawCorrection(float yaw, float unaided_yaw, float deltatime);
	void updateYawLock(float &yaw_setpoint, float yawspeed_setpoint, float yaw, float correction_prev) const;

	AlphaFilter<float> _yawspeed_filter;
	float _yaw_error_ref{0.f};
	float _yaw_correction{0.f};
	bool _yaw_estimate_converging{false};
	AlphaFilter<float> _yaw_error_lpf{1.f};
	float _yawspeed_constraint{INFINITY};

	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::MPC_MAN_Y_MAX>) _param_mpc_man_y_max,
		(ParamFloat<kav::params::MPC_MAN_Y_TAU>) _param_mpc_man_y_tau
	)
};
