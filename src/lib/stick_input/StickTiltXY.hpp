#pragma once
// Sticks to horizontal acceleration through the tilt the pilot asks for.

#include <lib/parameters/module_params.h>
#include <mathlib/math/filter/AlphaFilter.hpp>
#include <matrix/math.hpp>

class StickTiltXY : public ModuleParams
{
public:
	explicit StickTiltXY(ModuleParams *parent);

	// NED x/y acceleration (m/s^2) for the stick vector (forward, right).
	matrix::Vector2f generateAccelerationSetpoints(matrix::Vector2f stick_xy, float dt, float yaw, float yaw_setpoint);
	// Integrating variant: full stick reaches the maximum in 0.5 s and it is held at centre stick.
	matrix::Vector2f generateAccelerationSetpointsForAltitudeCruise(matrix::Vector2f stick_xy, float dt, float yaw,
			float yaw_setpoint);
	void reset() { _altitude_cruise_acceleration.setZero(); }

	void updateParams() override;

	float maximumAcceleration() const { return _maximum_acceleration; }

private:
	float _maximum_acceleration{0.f};
	AlphaFilter<matrix::Vector2f> _man_input_filter;
	matrix::Vector2f _altitude_cruise_acceleration;

	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::MPC_MAN_TILT_MAX>) _param_mpc_man_tilt_max,
		(ParamFloat<kav::params::MC_MAN_TILT_TAU>) _param_mc_man_tilt_tau
	)
};
