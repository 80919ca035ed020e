#pragma once

// Jerk-limited altitude reference (up positive): towards an altitude setpoint, or following a
// height-rate setpoint until the rate generator locks a position.

#include <lib/motion_planning/ManualVelocitySmoothingZ.hpp>
#include <lib/motion_planning/VelocitySmoothing.hpp>

class TECSAltitudeReferenceModel
{
public:
	struct AltitudeReferenceState {
		float alt;        // m
		float alt_rate;   // m/s
	};

	struct Param {
		float target_climbrate{2.f};
		float target_sinkrate{2.f};
		float jerk_max{1000.f};
		float vert_accel_limit{0.f};
		float max_climb_rate{2.f};
		float max_sink_rate{2.f};
	};

	void initialize(const AltitudeReferenceState &state);

	// setpoint.alt or setpoint.alt_rate NaN: not controlled.
	void update(float dt, const AltitudeReferenceState &setpoint, float altitude, float height_rate, const Param &param);

	AltitudeReferenceState getAltitudeReference() const
	{
		return {_alt_control_traj_generator.getCurrentPosition(), _alt_control_traj_generator.getCurrentVelocity()};
	}

	float getHeightRateSetpointDirect() const { return _height_rate_setpoint_direct; }

private:
	VelocitySmoothing _alt_control_traj_generator;
	ManualVelocitySmoothingZ _velocity_control_traj_generator;
	float _height_rate_setpoint_direct{NAN};
};
