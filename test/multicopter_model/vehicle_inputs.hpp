#pragma once
// The commander's and the land detector's records as the controllers' tests publish them. Each test
// owns one: a destroyed publication unadvertises its topic.

#include <drivers/drv_hrt.h>
#include <vidi/Publication.hpp>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_land_detected.h>

namespace mc_model
{

class VehicleInputs
{
public:
	// position: the multicopter position controller with position, velocity, altitude and climb rate
	void publishMode(bool armed, bool manual, bool position, bool attitude = true, bool rates = true,
			 bool offboard = false, bool altitude = false)
	{
		vehicle_control_mode_s mode{};
		mode.flag_armed = armed;
		mode.flag_control_manual_enabled = manual;
		mode.flag_multicopter_position_control_enabled = position;
		mode.flag_control_position_enabled = position;
		mode.flag_control_velocity_enabled = position;
		mode.flag_control_altitude_enabled = position || altitude;
		mode.flag_control_climb_rate_enabled = position || altitude;
		mode.flag_control_offboard_enabled = offboard;
		mode.flag_control_attitude_enabled = attitude;
		mode.flag_control_rates_enabled = rates;
		mode.timestamp = hrt_absolute_time();
		_mode_pub.publish(mode);
	}

	void publishLanded(bool landed)
	{
		vehicle_land_detected_s land{};
		land.landed = land.maybe_landed = land.ground_contact = landed;
		land.timestamp = hrt_absolute_time();
		_land_pub.publish(land);
	}

private:
	vIDI::Publication<vehicle_control_mode_s> _mode_pub{ORB_ID(vehicle_control_mode)};
	vIDI::Publication<vehicle_land_detected_s> _land_pub{ORB_ID(vehicle_land_detected)};
};

} // namespace mc_model
