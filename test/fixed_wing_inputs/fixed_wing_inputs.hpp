#pragma once
// The vehicle status and the pilot's sticks as the fixed-wing controllers' tests publish them, with
// the control mode and the land detector's record. Each test owns one: a destroyed publication
// unadvertises its topic.

#include <drivers/drv_hrt.h>
#include <vehicle_inputs.hpp>
#include <vidi/Publication.hpp>
#include <vidi/topics/manual_control_setpoint.h>
#include <vidi/topics/vehicle_status.h>

#include <cmath>

namespace fw_test
{

struct Sticks {
	float roll{0.f};
	float pitch{0.f};
	float yaw{0.f};
	float throttle{0.f};
	float flaps{0.f};
	float aux1{NAN};
	float aux5{NAN};
};

class FixedWingInputs : public mc_model::VehicleInputs
{
public:
	void publishStatus(uint8_t type = vehicle_status_s::VEHICLE_TYPE_FIXED_WING)
	{
		vehicle_status_s s{};
		s.vehicle_type = type;
		s.timestamp = hrt_absolute_time();
		_status_pub.publish(s);
	}

	void publishSticks(const Sticks &sticks)
	{
		manual_control_setpoint_s m{};
		m.valid = true;
		m.roll = sticks.roll;
		m.pitch = sticks.pitch;
		m.yaw = sticks.yaw;
		m.throttle = sticks.throttle;
		m.flaps = sticks.flaps;
		m.aux1 = sticks.aux1;
		m.aux2 = m.aux3 = m.aux4 = m.aux6 = NAN;
		m.aux5 = sticks.aux5;
		m.timestamp = hrt_absolute_time();
		_manual_pub.publish(m);
	}

private:
	vIDI::Publication<vehicle_status_s> _status_pub{ORB_ID(vehicle_status)};
	vIDI::Publication<manual_control_setpoint_s> _manual_pub{ORB_ID(manual_control_setpoint)};
};

} // namespace fw_test
