#pragma once
// Driver-side publisher of a gyroscope: sensor_gyro and sensor_gyro_fifo.

#include <lib/drivers/inertial/InertialPublisher.hpp>
#include <vidi/topics/sensor_gyro.h>
#include <vidi/topics/sensor_gyro_fifo.h>

class KAVGyroscope : public kav_sensors::InertialPublisher<sensor_gyro_s, sensor_gyro_fifo_s>
{
public:
	static constexpr float kDefaultRange = 34.906586f;   // 2000 deg/s in rad/s

	KAVGyroscope(uint32_t device_id, enum Rotation rotation = ROTATION_NONE)
		: InertialPublisher(device_id, rotation, ORB_ID(sensor_gyro), ORB_ID(sensor_gyro_fifo), kDefaultRange) {}
};
