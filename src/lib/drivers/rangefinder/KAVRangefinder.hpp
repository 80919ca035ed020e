/*
 * Owns a single distance_sensor record inside the publication object. The setters write straight
 * into it, and subscribers see the changes only when update adds a measurement and publishes the
 * whole record, so settings carry over from one update to the next.
 */
#pragma once
// Driver-side publisher of a distance sensor: distance_sensor.

#include <drivers/drv_hrt.h>
#include <lib/drivers/inertial/SensorPublication.hpp>
#include <vidi/topics/distance_sensor.h>

class KAVRangefinder
{
public:
	KAVRangefinder(uint32_t device_id, uint8_t device_orientation = distance_sensor_s::ROTATION_DOWNWARD_FACING);
	KAVRangefinder(const KAVRangefinder &) = delete;
	KAVRangefinder &operator=(const KAVRangefinder &) = delete;

	void set_rangefinder_type(uint8_t rangefinder_type) { _data().type = rangefinder_type; }
	void set_device_id(uint32_t device_id) { _data().device_id = device_id; }
	void set_device_type(uint8_t devtype) { _data().device_id = (_data().device_id & ~0x00ff0000u) | (uint32_t(devtype) << 16); }
	void set_fov(float fov) { set_hfov(fov); set_vfov(fov); }
	void set_hfov(float fov) { _data().h_fov = fov; }
	void set_vfov(float fov) { _data().v_fov = fov; }
	// Both limits start at 0, so until they are set a distance of 1 without a quality figure is
	// published with quality 0.
	void set_min_distance(float distance) { _data().min_distance = distance; }
	void set_max_distance(float distance) { _data().max_distance = distance; }
	void set_orientation(uint8_t orientation) { _data().orientation = orientation; }
	void set_mode(uint8_t mode) { _data().mode = mode; }

	int get_instance() const { return _distance_sensor_pub.get_instance(); }
	uint32_t get_device_id() { return _data().device_id; }

	// A negative quality means the driver has no figure. A null q keeps the record's previous q,
	// and entries past the fourth are ignored.
	int update(const hrt_abstime &timestamp_sample, float distance, int8_t quality = -1, const float *q = nullptr,
		   uint8_t q_len = 0);

private:
	distance_sensor_s &_data() { return _distance_sensor_pub.get(); }

	kav_sensors::SensorPublication<vIDI::PublicationMultiData<distance_sensor_s>> _distance_sensor_pub{ORB_ID(distance_sensor)};
};
