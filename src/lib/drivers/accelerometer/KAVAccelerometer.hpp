/*
 * Ties the shared inertial publisher to the two accelerometer topics; the base does the work, and
 * a driver supplies only its device id and, where needed, a rotation.
 */
#pragma once
// Driver-side publisher of an accelerometer: sensor_accel and sensor_accel_fifo.

#include <lib/drivers/inertial/InertialPublisher.hpp>
#include <vidi/topics/sensor_accel.h>
#include <vidi/topics/sensor_accel_fifo.h>

class KAVAccelerometer : public kav_sensors::InertialPublisher<sensor_accel_s, sensor_accel_fifo_s>
{
public:
	static constexpr float kDefaultRange = 156.9064f;   // 16 g, m/s^2

	KAVAccelerometer(uint32_t device_id, enum Rotation rotation = ROTATION_NONE)
		: InertialPublisher(device_id, rotation, ORB_ID(sensor_accel), ORB_ID(sensor_accel_fifo), kDefaultRange) {}
};
