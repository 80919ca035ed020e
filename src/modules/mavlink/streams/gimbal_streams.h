/*
 * Turns gimbal, mount and autopilot state topics into MAVLink messages, one stream class for each
 * message. Every stream reports a size of 0 until its main topic is advertised, and its send()
 * returns false when there is nothing to send. Two patterns are used: the streams derived from
 * GimbalLatestStream repeat the latest record on each send, while the others send only when
 * update() yields a new record of their main topic. The field mapping mostly sits in static
 * build() functions that take records and return a message, so they work without a subscription or
 * a link.
 */
#pragma once
// The gimbal messages: the device's information, attitude and setpoint, the manager's information and
// status, the autopilot state a gimbal device stabilises with, and the mount orientation.

#include "stream_base.h"

#include <vidi/topics/estimator_selector_status.h>
#include <vidi/topics/estimator_status.h>
#include <vidi/topics/gimbal_device_attitude_status.h>
#include <vidi/topics/gimbal_device_information.h>
#include <vidi/topics/gimbal_device_set_attitude.h>
#include <vidi/topics/gimbal_manager_information.h>
#include <vidi/topics/gimbal_manager_status.h>
#include <vidi/topics/mount_orientation.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_attitude_setpoint.h>
#include <vidi/topics/vehicle_land_detected.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_status.h>

// A stream that sends the latest record of its topic at its rate once the topic is advertised; Derived
// builds the message.
template<typename Derived, typename Topic, typename Message>
class GimbalLatestStream : public MavlinkStream
{
public:
	// The topic is passed in by the derived class, so each derived class writes its own
	// constructor with the ORB_ID that matches its Topic argument. A mismatch would copy a record
	// of another layout into Topic.
	explicit GimbalLatestStream(Mavlink *mavlink, const orb_metadata *meta) : MavlinkStream(mavlink), _sub(meta) {}
	// The size depends on the topic: it is 0 before the first advertisement and a whole frame of
	// Message afterwards. That is why size_follows_advertisement() returns true here.
	unsigned get_size() override { return _sub.advertised() ? frame_size<Message>() : 0; }
	bool size_follows_advertisement() const override { return true; }

private:
	vIDI::Subscription _sub;

	// Uses copy() and not update(), so an unchanged record goes out again on each call. A receiver
	// that joins late still gets the information, and the time field, taken from the record, shows
	// how old the data is.
	bool send() override
	{
		Topic topic;

		// The record is not initialised above, so it may be read only after copy() has succeeded.
		if (!_sub.advertised() || !_sub.copy(&topic)) {
			return false;
		}

		// The call is bound at compile time: Derived must offer a public static build() that takes
		// a Topic. It should return Message, because get_size() counts a frame of that type.
		_mavlink->send(Derived::build(topic));
		return true;
	}
};

// Describes the gimbal device: names, versions, capabilities and angle limits. Limits and flags
// are passed through without conversion, so the topic has to hold them in the message's units
// already.
class StreamGimbalDeviceInformation
	: public GimbalLatestStream<StreamGimbalDeviceInformation, gimbal_device_information_s, mav::gimbal_device_information_s>
{
public:
	KAV_STREAM_NAME_ID_ONLY("GIMBAL_DEVICE_INFORMATION", mav::gimbal_device_information_s::MSG_ID)
	explicit StreamGimbalDeviceInformation(Mavlink *mavlink) : GimbalLatestStream(mavlink, ORB_ID(gimbal_device_information)) {}
	// Returns null when memory runs out, because of std::nothrow, so the caller has to check the
	// result. The other new_instance() functions here behave the same way.
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamGimbalDeviceInformation(mavlink); }

	static mav::gimbal_device_information_s build(const gimbal_device_information_s &info)
	{
		mav::gimbal_device_information_s msg{};
		// Microseconds since boot become milliseconds: 12345678 gives 12345. The 32-bit result
		// wraps to 0 after about 49.7 days of uptime.
		msg.time_boot_ms = uint32_t(info.timestamp / 1000);
		// The length is that of the message's field, so the record's array must be at least as
		// long. If the record's array were made shorter, the copy would read past its end; the
		// same holds for the two names below.
		memcpy(msg.vendor_name, info.vendor_name, sizeof(msg.vendor_name));
		memcpy(msg.model_name, info.model_name, sizeof(msg.model_name));
		memcpy(msg.custom_name, info.custom_name, sizeof(msg.custom_name));
		msg.firmware_version = info.firmware_version;
		msg.hardware_version = info.hardware_version;
		msg.uid = info.uid;
		msg.cap_flags = info.cap_flags;
		msg.custom_cap_flags = info.custom_cap_flags;
		msg.roll_min = info.roll_min;
		msg.roll_max = info.roll_max;
		msg.pitch_min = info.pitch_min;
		msg.pitch_max = info.pitch_max;
		msg.yaw_min = info.yaw_min;
		msg.yaw_max = info.yaw_max;
		msg.gimbal_device_id = info.gimbal_device_id;
		return msg;
	}
};

// Reports which system and component hold primary and secondary control of the gimbal. As the
// latest record is repeated, a ground station learns of a change of control at the next send even
// if it lost an earlier message.
class StreamGimbalManagerStatus : public GimbalLatestStream<StreamGimbalManagerStatus, gimbal_manager_status_s, mav::gimbal_manager_status_s>
{
public:
	KAV_STREAM_NAME_ID_ONLY("GIMBAL_MANAGER_STATUS", mav::gimbal_manager_status_s::MSG_ID)
	explicit StreamGimbalManagerStatus(Mavlink *mavlink) : GimbalLatestStream(mavlink, ORB_ID(gimbal_manager_status)) {}
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamGimbalManagerStatus(mavlink); }

	static mav::gimbal_manager_status_s build(const gimbal_manager_status_s &status)
	{
		mav::gimbal_manager_status_s msg{};
		// The time is that of the record, not of the sending, so repeats of one status carry the
		// same value.
		msg.time_boot_ms = uint32_t(status.timestamp / 1000);
		msg.flags = status.flags;
		msg.gimbal_device_id = status.gimbal_device_id;
		msg.primary_control_sysid = status.primary_control_sysid;
		msg.primary_control_compid = status.primary_control_compid;
		msg.secondary_control_sysid = status.secondary_control_sysid;
		msg.secondary_control_compid = status.secondary_control_compid;
		return msg;
	}
};

// Describes the gimbal manager with its capabilities and angle limits. It has its own topic and
// message, apart from the device information above, and the two are linked by gimbal_device_id.
class StreamGimbalManagerInformation
	: public GimbalLatestStream<StreamGimbalManagerInformation, gimbal_manager_information_s, mav::gimbal_manager_information_s>
{
public:
	KAV_STREAM_NAME_ID_ONLY("GIMBAL_MANAGER_INFORMATION", mav::gimbal_manager_information_s::MSG_ID)
	explicit StreamGimbalManagerInformation(Mavlink *mavlink) : GimbalLatestStream(mavlink, ORB_ID(gimbal_manager_information)) {}
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamGimbalManagerInformation(mavlink); }

	static mav::gimbal_manager_information_s build(const gimbal_manager_information_s &info)
	{
		// The braces set each field to zero, so a field that gets no assignment below goes out as
		// 0 and not as stack contents.
		mav::gimbal_manager_information_s msg{};
		msg.time_boot_ms = uint32_t(info.timestamp / 1000);
		msg.cap_flags = info.cap_flags;
		msg.gimbal_device_id = info.gimbal_device_id;
		msg.roll_min = info.roll_min;
		msg.roll_max = info.roll_max;
		msg.pitch_min = info.pitch_min;
		msg.pitch_max = info.pitch_max;
		msg.yaw_min = info.yaw_min;
		msg.yaw_max = info.yaw_max;
		return msg;
	}
};

// Carries the attitude setpoint to the gimbal device. The latest setpoint is repeated at the
// stream's rate even when nothing new was published, so one lost message is made good by the next.
class StreamGimbalDeviceSetAttitude
	: public GimbalLatestStream<StreamGimbalDeviceSetAttitude, gimbal_device_set_attitude_s, mav::gimbal_device_set_attitude_s>
{
public:
	KAV_STREAM_NAME_ID_ONLY("GIMBAL_DEVICE_SET_ATTITUDE", mav::gimbal_device_set_attitude_s::MSG_ID)
	explicit StreamGimbalDeviceSetAttitude(Mavlink *mavlink) : GimbalLatestStream(mavlink, ORB_ID(gimbal_device_set_attitude)) {}
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamGimbalDeviceSetAttitude(mavlink); }

	static mav::gimbal_device_set_attitude_s build(const gimbal_device_set_attitude_s &set)
	{
		mav::gimbal_device_set_attitude_s msg{};
		// The quaternion and the rates are copied as they are, including values that are not
		// finite; no normalising or range check happens here.
		memcpy(msg.q, set.q, sizeof(msg.q));
		msg.angular_velocity_x = set.angular_velocity_x;
		msg.angular_velocity_y = set.angular_velocity_y;
		msg.angular_velocity_z = set.angular_velocity_z;
		msg.flags = set.flags;
		// The addressee comes from the record, so the publisher of the topic decides which gimbal
		// the setpoint is meant for.
		msg.target_system = set.target_system;
		msg.target_component = set.target_component;
		return msg;
	}
};

// Forwards each new attitude report of a gimbal that is not itself attached over MAVLink. Unlike
// the streams above it does not repeat an old record, so a gimbal that falls silent also falls
// silent on the link.
class StreamGimbalDeviceAttitudeStatus : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamGimbalDeviceAttitudeStatus, "GIMBAL_DEVICE_ATTITUDE_STATUS",
			   mav::gimbal_device_attitude_status_s::MSG_ID)
	unsigned get_size() override { return _sub.advertised() ? frame_size<mav::gimbal_device_attitude_status_s>() : 0; }
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamGimbalDeviceAttitudeStatus(mavlink); }

private:
	vIDI::Subscription _sub{ORB_ID(gimbal_device_attitude_status)};

	bool send() override
	{
		gimbal_device_attitude_status_s status;

		// a status that came in over MAVLink is not echoed
		if (!_sub.update(&status) || status.received_from_mavlink) {
			return false;
		}

		mav::gimbal_device_attitude_status_s msg{};
		msg.time_boot_ms = uint32_t(status.timestamp / 1000);
		memcpy(msg.q, status.q, sizeof(msg.q));
		msg.angular_velocity_x = status.angular_velocity_x;
		msg.angular_velocity_y = status.angular_velocity_y;
		msg.angular_velocity_z = status.angular_velocity_z;
		msg.failure_flags = status.failure_flags;
		// The record's device_flags fill the message's flags, while failure_flags keeps its name
		// on both sides.
		msg.flags = status.device_flags;
		msg.target_system = status.target_system;
		msg.target_component = status.target_component;
		msg.gimbal_device_id = status.gimbal_device_id;
		msg.delta_yaw = status.delta_yaw;
		msg.delta_yaw_velocity = status.delta_yaw_velocity;
		_mavlink->send(msg);
		return true;
	}
};

// Gives a gimbal the vehicle state it needs to stabilise itself. A new attitude triggers the
// message; velocity, yaw rate, estimator flags and landed state are added from whatever record is
// the latest at that moment.
class StreamAutopilotStateForGimbalDevice : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamAutopilotStateForGimbalDevice, "AUTOPILOT_STATE_FOR_GIMBAL_DEVICE",
			   mav::autopilot_state_for_gimbal_device_s::MSG_ID)
	unsigned get_size() override
	{
		return _attitude_sub.advertised() ? frame_size<mav::autopilot_state_for_gimbal_device_s>() : 0;
	}
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamAutopilotStateForGimbalDevice(mavlink); }

	// The message of an attitude; the other records are null where they do not exist.
	static mav::autopilot_state_for_gimbal_device_s build(const vehicle_attitude_s &attitude, bool hil,
			const vehicle_local_position_s *local, const vehicle_attitude_setpoint_s *setpoint,
			const estimator_status_s *estimator, const vehicle_land_detected_s *land)
	{
		// Fields whose record is null stay 0, so landed_state 0 means that no land detector record
		// exists, distinct from 1 and 2 below.
		mav::autopilot_state_for_gimbal_device_s msg{};
		// This message counts in microseconds, so the timestamp is not divided by 1000 as in the
		// other messages.
		msg.time_boot_us = attitude.timestamp;

		if (hil) {
			// The other three elements are already 0 from the initialisation, which makes q = (1,
			// 0, 0, 0), a valid unit quaternion.
			msg.q[0] = 1.f;   // the identity while in hardware-in-the-loop

		} else {
			memcpy(msg.q, attitude.q, sizeof(msg.q));
		}

		if (local != nullptr) {
			msg.vx = local->vx;
			msg.vy = local->vy;
			msg.vz = local->vz;
		}

		// The yaw rate is left at 0 in hardware-in-the-loop, in line with the fixed attitude
		// above. The velocities are still passed on.
		if (!hil && setpoint != nullptr) {
			msg.feed_forward_angular_velocity_z = setpoint->yaw_sp_move_rate;
		}

		if (estimator != nullptr) {
			msg.estimator_status = estimator->solution_status_flags;
		}

		if (land != nullptr) {
			msg.landed_state = land->landed ? 1 : 2;   // ON_GROUND, IN_AIR
		}

		return msg;
	}

private:
	// Names the estimator instance in use; send() points _estimator_status_sub at it.
	vIDI::Subscription _estimator_selector_status_sub{ORB_ID(estimator_selector_status)};
	vIDI::Subscription _estimator_status_sub{ORB_ID(estimator_status)};
	vIDI::Subscription _attitude_sub{ORB_ID(vehicle_attitude)};
	vIDI::Subscription _local_position_sub{ORB_ID(vehicle_local_position)};
	vIDI::Subscription _attitude_setpoint_sub{ORB_ID(vehicle_attitude_setpoint)};
	vIDI::Subscription _land_detected_sub{ORB_ID(vehicle_land_detected)};
	vIDI::Subscription _status_sub{ORB_ID(vehicle_status)};

	bool send() override
	{
		vehicle_attitude_s attitude;

		// Attitude is the trigger: without a new one nothing is sent, however many of the other
		// topics have changed.
		if (!_attitude_sub.update(&attitude)) {
			return false;
		}

		estimator_selector_status_s selector;

		// This has to happen before the estimator status is copied below, or the flags would come
		// from the instance that was in use before. Without news from the selector the
		// subscription stays on the instance chosen last.
		if (_estimator_selector_status_sub.update(&selector)) {
			_estimator_status_sub.ChangeInstance(selector.primary_instance);
		}

		vehicle_status_s status;
		vehicle_local_position_s local;
		vehicle_attitude_setpoint_s setpoint;
		estimator_status_s estimator;
		vehicle_land_detected_s land;
		// status is not initialised, so hil_state is read only after a successful copy. Without a
		// vehicle status the vehicle counts as not being in hardware-in-the-loop.
		const bool hil = _status_sub.copy(&status) && status.hil_state != 0;
		// Each pointer refers to a local of this function and is null when its topic has no
		// record. build() must not keep them beyond the call.
		_mavlink->send(build(attitude, hil, _local_position_sub.copy(&local) ? &local : nullptr,
				     _attitude_setpoint_sub.copy(&setpoint) ? &setpoint : nullptr,
				     _estimator_status_sub.copy(&estimator) ? &estimator : nullptr,
				     _land_detected_sub.copy(&land) ? &land : nullptr));
		return true;
	}
};

// Sends the mount angles in degrees, plus the yaw relative to north, which is worked out from the
// vehicle heading. A new mount record triggers it; the heading is the latest one available.
class StreamMountOrientation : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamMountOrientation, "MOUNT_ORIENTATION", mav::mount_orientation_s::MSG_ID)
	unsigned get_size() override { return _mount_sub.advertised() ? frame_size<mav::mount_orientation_s>() : 0; }
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamMountOrientation(mavlink); }

	static mav::mount_orientation_s build(const mount_orientation_s &mount, float heading)
	{
		mav::mount_orientation_s msg{};
		// The time is taken when the message is built, not from the mount record.
		msg.time_boot_ms = uint32_t(hrt_absolute_time() / 1000);
		msg.roll = mount.attitude_euler_angle[0] * mavlink_streams::RAD_TO_DEG;
		msg.pitch = mount.attitude_euler_angle[1] * mavlink_streams::RAD_TO_DEG;
		msg.yaw = mount.attitude_euler_angle[2] * mavlink_streams::RAD_TO_DEG;
		// fmodf keeps the sign of its first argument, so the result lies between -2 pi and 2 pi
		// and needs the correction below. With a heading of -0.5 and a mount yaw of 0.2 the sum is
		// -0.3, which becomes 5.983 rad or about 342.8 degrees.
		float absolute = fmodf(heading + mount.attitude_euler_angle[2], 2.f * matrix::pi<float>);

		if (absolute < 0.f) {
			absolute += 2.f * matrix::pi<float>;
		}

		msg.yaw_absolute = absolute * mavlink_streams::RAD_TO_DEG;
		return msg;
	}

private:
	vIDI::Subscription _mount_sub{ORB_ID(mount_orientation)};
	vIDI::Subscription _local_position_sub{ORB_ID(vehicle_local_position)};

	bool send() override
	{
		mount_orientation_s mount;

		if (!_mount_sub.update(&mount)) {
			return false;
		}

		vehicle_local_position_s local{};
		// A missing or non-finite heading counts as 0, which keeps NaN out of yaw_absolute; the
		// field then holds just the mount yaw, wrapped.
		const float heading = _local_position_sub.copy(&local) && std::isfinite(local.heading) ? local.heading : 0.f;
		_mavlink->send(build(mount, heading));
		return true;
	}
};
