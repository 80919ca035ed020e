#pragma once
// Multicopter side of a VTOL transition: tilt to accelerate with the wing, or to brake before the target.

#include "../FlightTask/FlightTask.hpp"

#include <mathlib/math/filter/AlphaFilter.hpp>
#include <vidi/topics/position_setpoint_triplet.h>
#include <vidi/topics/vehicle_status.h>

class FlightTaskTransition : public FlightTask
{
public:
	FlightTaskTransition();

	bool activate(const trajectory_setpoint_s &last_setpoint) override;
	bool updateInitialize() override;
	bool update() override;

private:
	float computeBackTransitionTiltSetpoint();

	vIDI::SubscriptionData<vehicle_status_s> _sub_vehicle_status{ORB_ID(vehicle_status)};
	vIDI::SubscriptionData<position_setpoint_triplet_s> _sub_position_sp_triplet{ORB_ID(position_setpoint_triplet)};

	// looked up once: these belong to the VTOL and fixed-wing modules
	float _param_fw_psp_off{0.f};
	float _param_vt_b_dec_i{0.f};
	float _param_vt_b_dec_mss{0.f};

	AlphaFilter<float> _vel_z_filter{2.f};
	AlphaFilter<matrix::Vector2f> _accel_filter{.05f};
	float _decel_error_bt_int{0.f};
};
