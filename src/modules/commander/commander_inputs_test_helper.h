#pragma once
// For tests: what the estimator, the sensors, the sticks and the supply publish to a commander started by
// its shell command, with a calibrated IMU and no barometer or compass.

#include "operator_records_test_helper.h"

#include <drivers/drv_hrt.h>
#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/manual_control_setpoint.h>
#include <vidi/topics/sensor_accel.h>
#include <vidi/topics/sensor_gyro.h>
#include <vidi/topics/system_power.h>
#include <vidi/topics/vehicle_angular_velocity.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_land_detected.h>
#include <vidi/topics/vehicle_local_position.h>

#include <math.h>

#include <string>

namespace commander_test
{

// What the estimator, the sensors, the sticks and the supply would publish, every 10 ms.
class Inputs
{
public:
	Inputs()
	{
		system_power_s power{};
		power.timestamp = hrt_absolute_time();
		power.voltage5v_v = 5.f;
		power.brick_valid = 1;
		_power_pub.publish(power);
		vehicle_land_detected_s land{};
		land.timestamp = hrt_absolute_time();
		land.landed = land.maybe_landed = true;
		_land_pub.publish(land);
	}

	// Runs for the time with the vehicle rolled by the angle (degrees).
	void run(hrt_abstime duration_us, float roll_deg = 0.f)
	{
		const float roll = roll_deg * float(M_PI) / 180.f;

		for (hrt_abstime t = 0; t < duration_us; t += 10000) {
			const hrt_abstime now = hrt_absolute_time();
			sensor_accel_s accel{};
			accel.device_id = kImuId;
			accel.timestamp = now;
			_accel_pub.publish(accel);
			sensor_gyro_s gyro{};
			gyro.device_id = kImuId;
			gyro.timestamp = now;
			_gyro_pub.publish(gyro);
			vehicle_attitude_s att{};
			att.timestamp = now;
			att.q[0] = cosf(roll / 2.f);
			att.q[1] = sinf(roll / 2.f);
			_attitude_pub.publish(att);
			vehicle_angular_velocity_s rates{};
			rates.timestamp = now;
			_rates_pub.publish(rates);
			vehicle_local_position_s lpos{};
			lpos.timestamp = now;
			lpos.xy_valid = lpos.z_valid = lpos.v_xy_valid = lpos.v_z_valid = true;
			lpos.eph = 1.f;
			lpos.evh = 0.1f;
			_lpos_pub.publish(lpos);
			manual_control_setpoint_s sticks{};
			sticks.timestamp = now;
			sticks.valid = true;
			sticks.throttle = -1.f;   // low
			sticks.data_source = manual_control_setpoint_s::SOURCE_RC;
			_manual_pub.publish(sticks);
			kav_usleep(10000);
			records.collect();
		}
	}

	bool sawText(const std::string &text) const
	{
		for (const std::string &t : records.texts) {
			if (t == text) {
				return true;
			}
		}

		return false;
	}

	static constexpr uint32_t kImuId = 0x240011;
	OperatorRecords records;

private:
	vIDI::PublicationMulti<sensor_accel_s> _accel_pub{ORB_ID(sensor_accel)};
	vIDI::PublicationMulti<sensor_gyro_s> _gyro_pub{ORB_ID(sensor_gyro)};
	vIDI::Publication<vehicle_attitude_s> _attitude_pub{ORB_ID(vehicle_attitude)};
	vIDI::Publication<vehicle_angular_velocity_s> _rates_pub{ORB_ID(vehicle_angular_velocity)};
	vIDI::Publication<vehicle_local_position_s> _lpos_pub{ORB_ID(vehicle_local_position)};
	vIDI::Publication<manual_control_setpoint_s> _manual_pub{ORB_ID(manual_control_setpoint)};
	vIDI::Publication<system_power_s> _power_pub{ORB_ID(system_power)};
	vIDI::Publication<vehicle_land_detected_s> _land_pub{ORB_ID(vehicle_land_detected)};
};

template<typename T>
inline T latest(const orb_metadata *meta)
{
	T v{};
	vIDI::Subscription{meta}.copy(&v);
	return v;
}

// The parameters that make the IMU above the vehicle's only, calibrated sensor.
inline void setCalibratedImuOnly()
{
	param_test::set_int("SYS_HAS_BARO", 0);
	param_test::set_int("SYS_HAS_MAG", 0);
	param_test::set_int("CAL_ACC0_ID", Inputs::kImuId);
	param_test::set_int("CAL_GYRO0_ID", Inputs::kImuId);
}

} // namespace commander_test
