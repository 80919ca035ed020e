#pragma once
// Orbit: a horizontal circle around a centre set by the orbit command, approached on a jerk-limited
// trajectory, with the sticks changing radius and speed and the altitude from the smoothed altitude mode.

#include "../ManualAltitudeSmoothVel/FlightTaskManualAltitudeSmoothVel.hpp"

#include <lib/motion_planning/HeadingSmoothing.hpp>
#include <lib/motion_planning/PositionSmoothing.hpp>
#include <mathlib/math/SlewRate.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/topics/orbit_status.h>

class FlightTaskOrbit : public FlightTaskManualAltitudeSmoothVel
{
public:
	FlightTaskOrbit();
	~FlightTaskOrbit() override = default;

	bool activate(const trajectory_setpoint_s &last_setpoint) override;
	bool applyCommandParameters(const vehicle_command_s &command, bool &success) override;
	bool update() override;

	static constexpr float _radius_min = 1.f;
	static constexpr float _acceleration_max = 2.f;
	static constexpr float _horizontal_acceptance_radius = 2.f;

protected:
	// Radius within [_radius_min, MC_ORBIT_RAD_MAX], speed within MPC_XY_VEL_MAX and the centripetal limit.
	void _sanitizeParams(float &radius, float &velocity) const;

private:
	// The parts of an orbit command that can be taken; false when a field is out of range.
	bool _commandIsSane(const vehicle_command_s &command) const;
	void _refuse();
	bool _is_position_on_circle() const;
	void _adjustParametersByStick();
	void _updateTrajectoryBoundaries();
	void _generate_circle_approach_setpoints();
	void _generate_circle_setpoints();
	void _generate_circle_yaw_setpoints();
	void _resetApproach(const matrix::Vector3f &acceleration, const matrix::Vector3f &velocity,
			    const matrix::Vector3f &position);
	void sendTelemetry();

	float _orbit_velocity{0.f};
	float _orbit_radius{0.f};
	matrix::Vector3f _center{};
	bool _in_circle_approach{false};
	PositionSmoothing _position_smoothing;
	int _yaw_behaviour{orbit_status_s::ORBIT_YAW_BEHAVIOUR_HOLD_FRONT_TO_CIRCLE_CENTER};
	bool _started_clockwise{true};
	bool _currently_orbiting{false};
	float _initial_heading{0.f};
	HeadingSmoothing _heading_smoothing;
	SlewRate<float> _slew_rate_velocity;

	orb_advert_t _mavlink_log_pub{nullptr};
	vIDI::PublicationMulti<orbit_status_s> _orbit_status_pub{ORB_ID(orbit_status)};

	DEFINE_PARAMETERS_CUSTOM_PARENT(FlightTaskManualAltitudeSmoothVel,
					(ParamFloat<kav::params::MC_ORBIT_RAD_MAX>) _param_mc_orbit_rad_max,
					(ParamInt<kav::params::MC_ORBIT_YAW_MOD>) _param_mc_orbit_yaw_mod,
					(ParamFloat<kav::params::MPC_XY_CRUISE>) _param_mpc_xy_cruise,
					(ParamFloat<kav::params::MPC_YAWRAUTO_MAX>) _param_mpc_yawrauto_max,
					(ParamFloat<kav::params::MPC_YAWRAUTO_ACC>) _param_mpc_yawrauto_acc,
					(ParamFloat<kav::params::MPC_XY_TRAJ_P>) _param_mpc_xy_traj_p,
					(ParamFloat<kav::params::NAV_MC_ALT_RAD>) _param_nav_mc_alt_rad,
					(ParamFloat<kav::params::MPC_XY_ERR_MAX>) _param_mpc_xy_err_max,
					(ParamFloat<kav::params::MPC_ACC_HOR>) _param_mpc_acc_hor,
					(ParamFloat<kav::params::MPC_JERK_AUTO>) _param_mpc_jerk_auto,
					(ParamFloat<kav::params::MPC_Z_V_AUTO_UP>) _param_mpc_z_v_auto_up,
					(ParamFloat<kav::params::MPC_Z_V_AUTO_DN>) _param_mpc_z_v_auto_dn
				       )
};
