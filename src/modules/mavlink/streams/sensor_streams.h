/*
 * Converts single topic records into MAVLink messages for flow, range, humidity, position and
 * debug data. Each class supplies only a name, a topic and a static build(); the bases in
 * stream_base.h subscribe, count bytes, fetch new records and send what build() returns.
 * TopicStream follows one topic instance, while MultiTopicStream walks over several and hands
 * build() the index. The builders keep no state and start from a zeroed message, so a field they
 * don't assign goes out as 0.
 */
#pragma once
// Further sensors and debug values: OPTICAL_FLOW_RAD, DISTANCE_SENSOR, OBSTACLE_DISTANCE,
// HYGROMETER_SENSOR, GLOBAL_POSITION_SENSOR, DEBUG, DEBUG_VECT, NAMED_VALUE_FLOAT, DEBUG_FLOAT_ARRAY.

#include "stream_base.h"

#include <vidi/topics/aux_global_position.h>
#include <vidi/topics/debug_array.h>
#include <vidi/topics/debug_key_value.h>
#include <vidi/topics/debug_value.h>
#include <vidi/topics/debug_vect.h>
#include <vidi/topics/distance_sensor.h>
#include <vidi/topics/obstacle_distance.h>
#include <vidi/topics/sensor_hygrometer.h>
#include <vidi/topics/vehicle_optical_flow.h>

class StreamOpticalFlowRad : public TopicStream<StreamOpticalFlowRad, mav::optical_flow_rad_s, vehicle_optical_flow_s>
{
public:
	static constexpr const char *NAME = "OPTICAL_FLOW_RAD";
	explicit StreamOpticalFlowRad(Mavlink *mavlink) : TopicStream(mavlink, ORB_ID(vehicle_optical_flow)) {}

	static mav::optical_flow_rad_s build(const vehicle_optical_flow_s &flow)
	{
		mav::optical_flow_rad_s msg{};
		msg.time_usec = flow.timestamp_sample;
		// Flow and gyro values are sums over this interval, not rates, so a receiver needs it to
		// get rates: 0.02 rad over 20000 us is 1 rad/s.
		msg.integration_time_us = flow.integration_timespan_us;
		msg.integrated_x = flow.pixel_flow[0];
		msg.integrated_y = flow.pixel_flow[1];
		msg.integrated_xgyro = flow.delta_angle[0];
		msg.integrated_ygyro = flow.delta_angle[1];
		msg.integrated_zgyro = flow.delta_angle[2];
		// A negative distance means unknown in this message, so NaN or infinity becomes -1 and
		// can't be taken for a measured 0 m.
		msg.distance = std::isfinite(flow.distance_m) ? flow.distance_m : -1.f;
		msg.quality = flow.quality;
		return msg;
	}
};

// Covers up to ten sensors. One send() may emit a message for each instance with a new record, and
// get_size() grows with the advertised count: three sensors count as three frames.
class StreamDistanceSensor : public MultiTopicStream<StreamDistanceSensor, mav::distance_sensor_s, distance_sensor_s, 10>
{
public:
	static constexpr const char *NAME = "DISTANCE_SENSOR";
	explicit StreamDistanceSensor(Mavlink *mavlink) : MultiTopicStream(mavlink, ORB_ID(distance_sensor)) {}

	static mav::distance_sensor_s build(const distance_sensor_s &d, unsigned instance)
	{
		mav::distance_sensor_s msg{};
		// Microseconds to milliseconds; the 32-bit result wraps to 0 after about 49.7 days of
		// uptime.
		msg.time_boot_ms = uint32_t(d.timestamp / 1000);
		// The topic instance, 0 to 9, serves as the sensor id, so it follows the instance order
		// and not anything in the record.
		msg.id = uint8_t(instance);
		msg.type = (d.type == 1 || d.type == 2) ? d.type : 0;   // ultrasound, infrared, else laser
		// Metres to whole centimetres, cut off and not rounded: 1.239 m gives 123. The two limits
		// below are treated alike.
		msg.current_distance = uint16_t(d.current_distance * 100.f);
		msg.min_distance = uint16_t(d.min_distance * 100.f);
		msg.max_distance = uint16_t(d.max_distance * 100.f);
		msg.orientation = d.orientation;
		// Square metres to square centimetres, hence 1e4 and not 100: 0.00055 gives 5.
		msg.covariance = uint8_t(d.variance * 1e4f);
		msg.horizontal_fov = d.h_fov;
		msg.vertical_fov = d.v_fov;
		// The message's size sets the length, so the topic's array must be at least as long and of
		// the same element type.
		memcpy(msg.quaternion, d.q, sizeof(msg.quaternion));
		// The message uses 0 for unknown and 1 for an invalid signal, while the record uses
		// negative and 0. So -1 becomes 0, 0 becomes 1, and 80 stays 80.
		msg.signal_quality = d.signal_quality < 0 ? 0 : (d.signal_quality == 0 ? 1 : uint8_t(d.signal_quality));
		return msg;
	}
};

class StreamObstacleDistance : public TopicStream<StreamObstacleDistance, mav::obstacle_distance_s, obstacle_distance_s>
{
public:
	static constexpr const char *NAME = "OBSTACLE_DISTANCE";
	// Reads the fused topic, which shares the obstacle_distance_s record type but has its own
	// topic id.
	explicit StreamObstacleDistance(Mavlink *mavlink) : TopicStream(mavlink, ORB_ID(obstacle_distance_fused)) {}

	static mav::obstacle_distance_s build(const obstacle_distance_s &o)
	{
		mav::obstacle_distance_s msg{};
		msg.time_usec = o.timestamp;
		msg.sensor_type = o.sensor_type;
		memcpy(msg.distances, o.distances, sizeof(msg.distances));
		msg.min_distance = o.min_distance;
		msg.max_distance = o.max_distance;
		// The width goes into the float field, which receivers prefer over the integer increment
		// when it isn't zero; fractions of a degree survive.
		msg.increment_f = o.increment;
		msg.angle_offset = o.angle_offset;
		msg.frame = o.frame;
		return msg;
	}
};

class StreamHygrometerSensor : public MultiTopicStream<StreamHygrometerSensor, mav::hygrometer_sensor_s, sensor_hygrometer_s, 10>
{
public:
	static constexpr const char *NAME = "HYGROMETER_SENSOR";
	explicit StreamHygrometerSensor(Mavlink *mavlink) : MultiTopicStream(mavlink, ORB_ID(sensor_hygrometer)) {}

	static mav::hygrometer_sensor_s build(const sensor_hygrometer_s &h, unsigned instance)
	{
		mav::hygrometer_sensor_s msg{};
		msg.id = uint8_t(instance);
		// Hundredths of a degree, rounded to nearest, also below zero: 23.456 gives 2346 and -0.5
		// gives -50.
		msg.temperature = int16_t(lroundf(h.temperature * 100.f));
		msg.humidity = uint16_t(lroundf(h.humidity));
		return msg;
	}
};

class StreamGlobalPositionSensor : public MultiTopicStream<StreamGlobalPositionSensor, mav::global_position_s, aux_global_position_s, 4>
{
public:
	static constexpr const char *NAME = "GLOBAL_POSITION_SENSOR";
	explicit StreamGlobalPositionSensor(Mavlink *mavlink) : MultiTopicStream(mavlink, ORB_ID(aux_global_position)) {}

	// The base passes the instance to build(), so the parameter has to stay although the id comes
	// from the record.
	static mav::global_position_s build(const aux_global_position_s &p, unsigned instance)
	{
		(void)instance;
		mav::global_position_s msg{};
		msg.id = p.id;
		msg.source = p.source;
		// Degrees times 1e7, so 47.5 becomes 475000000. INT32_MAX marks an unknown coordinate;
		// latitude and longitude are tested separately.
		msg.lat = std::isfinite(p.lat) ? int32_t(p.lat * 1e7) : INT32_MAX;
		msg.lon = std::isfinite(p.lon) ? int32_t(p.lon * 1e7) : INT32_MAX;
		msg.alt = msg.alt_ellipsoid = p.alt;
		msg.eph = p.eph;
		msg.epv = p.epv;
		msg.time_usec = p.timestamp;
		return msg;
	}
};

class StreamDebug : public TopicStream<StreamDebug, mav::debug_s, debug_value_s>
{
public:
	static constexpr const char *NAME = "DEBUG";
	explicit StreamDebug(Mavlink *mavlink) : TopicStream(mavlink, ORB_ID(debug_value)) {}

	static mav::debug_s build(const debug_value_s &d)
	{
		mav::debug_s msg{};
		msg.time_boot_ms = uint32_t(d.timestamp / 1000);
		msg.ind = uint8_t(d.ind);
		msg.value = d.value;
		return msg;
	}
};

class StreamDebugVect : public TopicStream<StreamDebugVect, mav::debug_vect_s, debug_vect_s>
{
public:
	static constexpr const char *NAME = "DEBUG_VECT";
	explicit StreamDebugVect(Mavlink *mavlink) : TopicStream(mavlink, ORB_ID(debug_vect)) {}

	static mav::debug_vect_s build(const debug_vect_s &d)
	{
		mav::debug_vect_s msg{};
		msg.time_usec = d.timestamp;
		// Reads ten bytes of the source whatever its length and overwrites the tenth with 0, so at
		// most nine characters arrive: "abcdefghij" is sent as "abcdefghi".
		mavlink_streams::copy_name10(msg.name, d.name);
		msg.x = d.x;
		msg.y = d.y;
		msg.z = d.z;
		return msg;
	}
};

// A send takes at most one record, so several keys published close together need several sends and
// depend on the topic still holding them.
class StreamNamedValueFloat : public TopicStream<StreamNamedValueFloat, mav::named_value_float_s, debug_key_value_s>
{
public:
	static constexpr const char *NAME = "NAMED_VALUE_FLOAT";
	explicit StreamNamedValueFloat(Mavlink *mavlink) : TopicStream(mavlink, ORB_ID(debug_key_value)) {}

	static mav::named_value_float_s build(const debug_key_value_s &d)
	{
		mav::named_value_float_s msg{};
		msg.time_boot_ms = uint32_t(d.timestamp / 1000);
		mavlink_streams::copy_name10(msg.name, d.key);
		msg.value = d.value;
		return msg;
	}
};

class StreamDebugFloatArray : public TopicStream<StreamDebugFloatArray, mav::debug_float_array_s, debug_array_s>
{
public:
	static constexpr const char *NAME = "DEBUG_FLOAT_ARRAY";
	explicit StreamDebugFloatArray(Mavlink *mavlink) : TopicStream(mavlink, ORB_ID(debug_array)) {}

	static mav::debug_float_array_s build(const debug_array_s &d)
	{
		mav::debug_float_array_s msg{};
		msg.time_usec = d.timestamp;
		msg.array_id = d.id;
		mavlink_streams::copy_name10(msg.name, d.name);
		// Copies the whole array at the message's size; there is no count of used elements, so
		// unused ones are sent as they stand in the record.
		memcpy(msg.data, d.data, sizeof(msg.data));
		return msg;
	}
};
