#pragma once
// Direct go-to-position interface: while goto setpoints keep coming, a jerk-limited trajectory to the
// target and a smoothed heading, published as trajectory_setpoint and vehicle_constraints.

#include <drivers/drv_hrt.h>
#include <lib/motion_planning/HeadingSmoothing.hpp>
#include <lib/motion_planning/PositionSmoothing.hpp>
#include <matrix/math.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/goto_setpoint.h>
#include <vidi/topics/trajectory_setpoint.h>
#include <vidi/topics/vehicle_constraints.h>

class GotoControl
{
public:
	// Limits handed over by the position controller; speeds m/s, accelerations m/s^2, heading in rad.
	struct Params {
		float acc_hor{3.f};
		float acc_down_max{3.f};
		float acc_up_max{4.f};
		float jerk{4.f};
		float xy_cruise{5.f};
		float xy_err_max{2.f};
		float xy_vel_max{12.f};
		float yawrauto_max{1.0471976f};
		float yawrauto_acc{0.34906585f};
		float z_v_auto_dn{1.5f};
		float z_v_auto_up{3.f};
	};

	static constexpr hrt_abstime SETPOINT_TIMEOUT = 500000;

	void setParams(const Params &params);

	// True while a goto setpoint younger than 500 ms is there and following it is enabled.
	bool checkForSetpoint(hrt_abstime now, bool enabled);

	void update(float dt, const matrix::Vector3f &position, const matrix::Vector3f &velocity,
		    const matrix::Vector3f &acceleration, float heading);

private:
	void resetPositionSmoother(const matrix::Vector3f &position, const matrix::Vector3f &velocity,
				   const matrix::Vector3f &acceleration);
	void setPositionSmootherLimits();
	void setHeadingSmootherLimits();

	vIDI::Subscription _goto_setpoint_sub{ORB_ID(goto_setpoint)};
	vIDI::Publication<trajectory_setpoint_s> _trajectory_setpoint_pub{ORB_ID(trajectory_setpoint)};
	vIDI::Publication<vehicle_constraints_s> _vehicle_constraints_pub{ORB_ID(vehicle_constraints)};

	goto_setpoint_s _goto_setpoint{};

	PositionSmoothing _position_smoothing;
	HeadingSmoothing _heading_smoothing;

	bool _is_initialized{false};
	bool _need_smoother_reset{true};
	bool _controlling_heading{false};

	Params _params;
};
