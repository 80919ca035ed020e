/*
 * Holds what a magnetometer driver knows about its sensor and joins it to each reading it
 * publishes. The setters only store values, so a change shows from the next update on. The topic
 * instance is -1 until the first update and is given up on destruction.
 */
#pragma once
// Driver-side publisher of a magnetometer: sensor_mag.

#include <conversion/rotation.h>
#include <drivers/drv_hrt.h>
#include <lib/drivers/inertial/SensorPublication.hpp>
#include <vidi/topics/sensor_mag.h>

#include <math.h>

class KAVMagnetometer
{
public:
	KAVMagnetometer(uint32_t device_id, enum Rotation rotation = ROTATION_NONE);
	KAVMagnetometer(const KAVMagnetometer &) = delete;
	KAVMagnetometer &operator=(const KAVMagnetometer &) = delete;

	uint32_t get_device_id() const { return _device_id; }
	int get_instance() const { return _sensor_pub.get_instance(); }

	void set_device_id(uint32_t device_id) { _device_id = device_id; }
	// Replaces bits 16 to 23 only: 0x00010203 with type 0x99 becomes 0x00990203.
	void set_device_type(uint8_t devtype) { _device_id = (_device_id & ~0x00ff0000u) | (uint32_t(devtype) << 16); }
	void set_error_count(uint32_t error_count) { _error_count = error_count; }
	void set_scale(float scale) { _scale = scale; }
	void set_temperature(float temperature) { _temperature = temperature; }

	int update(const hrt_abstime &timestamp_sample, float x, float y, float z);

private:
	kav_sensors::SensorPublication<vIDI::PublicationMulti<sensor_mag_s>> _sensor_pub{ORB_ID(sensor_mag)};
	uint32_t _device_id;
	const enum Rotation _rotation;
	float _scale{1.f};
	// NAN marks the temperature as unknown until set_temperature is called.
	float _temperature{NAN};
	uint32_t _error_count{0};
};
