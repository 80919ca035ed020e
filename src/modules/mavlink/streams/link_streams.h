/*
 * Reports link statistics, clock times and flight times, and carries the simulation data for
 * hardware in the loop. Most streams gather their inputs inside send(), from the Mavlink instance,
 * the system clocks, a parameter or topics, and fill one message from them. The actuator stream
 * instead builds on TopicStream and supplies the build() that turns an output record into a
 * message. Link status, system time and time sync depend on no topic, while the others need
 * published records.
 */
#pragma once
// Link, time and hardware in the loop: LINK_NODE_STATUS, SYSTEM_TIME, TIMESYNC, FLIGHT_INFORMATION,
// HIL_ACTUATOR_CONTROLS, HIL_STATE_QUATERNION.

#include "stream_base.h"

#include <kav_os/time.h>
#include <lib/parameters/param.h>
#include <vidi/topics/actuator_outputs.h>
#include <vidi/topics/vehicle_angular_velocity.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_global_position.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_status.h>

class StreamLinkNodeStatus : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamLinkNodeStatus, "LINK_NODE_STATUS", mav::link_node_status_s::MSG_ID)
	unsigned get_size() override { return frame_size<mav::link_node_status_s>(); }
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamLinkNodeStatus(mavlink); }

	// The time is passed in, so the result depends on the arguments alone. The three error
	// counters are cut to 16 bits and wrap: 65537 is sent as 1.
	static mav::link_node_status_s build(const telemetry_status_s &st, hrt_abstime now)
	{
		mav::link_node_status_s msg{};
		msg.timestamp = now;
		msg.tx_rate = uint32_t(st.tx_rate_avg);
		msg.rx_rate = uint32_t(st.rx_rate_avg);
		msg.messages_sent = st.tx_message_count;
		msg.messages_received = st.rx_message_count;
		msg.messages_lost = st.rx_message_lost_count;
		msg.rx_parse_err = uint16_t(st.rx_parse_errors);
		msg.tx_overflows = uint16_t(st.tx_buffer_overruns);
		msg.rx_overflows = uint16_t(st.rx_buffer_overruns);
		return msg;
	}

private:
	bool send() override
	{
		// With fewer than 48 bytes free in the transmit buffer this round is skipped, and false
		// tells the caller that nothing was sent.
		if (_mavlink->get_free_tx_buf() < 48) {
			return false;
		}

		_mavlink->send(build(_mavlink->telemetry_status(), hrt_absolute_time()));
		return true;
	}
};

class StreamSystemTime : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamSystemTime, "SYSTEM_TIME", mav::system_time_s::MSG_ID)
	unsigned get_size() override { return frame_size<mav::system_time_s>(); }
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamSystemTime(mavlink); }

private:
	bool send() override
	{
		timespec tv{};
		// A real-time clock that has not been set can count from near 1970, so its value is
		// checked before it is sent out as the date.
		kav_clock_gettime(KAV_CLOCK_REALTIME, &tv);

		// no clock before 2001
		if (tv.tv_sec <= 978307200) {
			return false;
		}

		mav::system_time_s msg{};
		// Seconds are widened to 64 bits before the multiplication, which would overflow 32 bits.
		// 1000000001 s and 500000 ns give 1000000001000500 us.
		msg.time_unix_usec = uint64_t(tv.tv_sec) * 1000000ull + uint64_t(tv.tv_nsec / 1000);
		// Milliseconds since boot in 32 bits wrap to 0 after about 49.7 days.
		msg.time_boot_ms = uint32_t(hrt_absolute_time() / 1000);
		_mavlink->send(msg);
		return true;
	}
};

class StreamTimesync : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamTimesync, "TIMESYNC", mav::timesync_s::MSG_ID)
	unsigned get_size() override { return frame_size<mav::timesync_s>(); }
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamTimesync(mavlink); }

private:
	bool send() override
	{
		// tc1 stays 0, which marks the message as a request in the TIMESYNC protocol. The other
		// side answers with its own time in tc1 and returns ts1, from which the round trip can be
		// worked out.
		mav::timesync_s msg{};
		// The boot clock counts microseconds and the message wants nanoseconds; the value is
		// widened to 64 bits first.
		msg.ts1 = int64_t(hrt_absolute_time()) * 1000;
		_mavlink->send(msg);
		return true;
	}
};

class StreamFlightInformation : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamFlightInformation, "FLIGHT_INFORMATION", mav::flight_information_s::MSG_ID)
	unsigned get_size() override { return _status_sub.advertised() ? frame_size<mav::flight_information_s>() : 0; }
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamFlightInformation(mavlink); }

private:
	vIDI::Subscription _status_sub{ORB_ID(vehicle_status)};

	bool send() override
	{
		vehicle_status_s status;

		// copy() instead of update(): the message goes out at every call, even if the status has
		// not changed, and is left out only when no status can be read.
		if (!_status_sub.copy(&status)) {
			return false;
		}

		mav::flight_information_s msg{};
		msg.time_boot_ms = uint32_t(hrt_absolute_time() / 1000);
		msg.arming_time_utc = status.armed_time;
		msg.takeoff_time_utc = status.takeoff_time;
		int32_t uuid = 0;
		const param_t handle = param_find("COM_FLIGHT_UUID");

		// The parameter is looked up by name at each send. If it does not exist or cannot be read,
		// flight_uuid stays 0 and the message is still sent.
		if (handle != PARAM_INVALID && param_get(handle, &uuid) == 0) {
			msg.flight_uuid = uint64_t(int64_t(uuid));
		}

		_mavlink->send(msg);
		return true;
	}
};

// Sends the simulated actuator outputs together with a mode byte. The outputs come from the base
// class's topic; mode and status are read on the side and do not trigger a message themselves.
class StreamHilActuatorControls : public TopicStream<StreamHilActuatorControls, mav::hil_actuator_controls_s, actuator_outputs_s>
{
public:
	static constexpr const char *NAME = "HIL_ACTUATOR_CONTROLS";
	explicit StreamHilActuatorControls(Mavlink *mavlink) : TopicStream(mavlink, ORB_ID(actuator_outputs_sim)) {}

	static mav::hil_actuator_controls_s build(const actuator_outputs_s &out, const vehicle_control_mode_s &mode,
			const vehicle_status_s &status)
	{
		mav::hil_actuator_controls_s msg{};
		msg.time_usec = out.timestamp;
		// The size is taken from the message, so the output array must hold at least that many
		// values of the same element type.
		memcpy(msg.controls, out.output, sizeof(msg.controls));
		// The bits follow MAV_MODE_FLAG and are independent of each other. An armed vehicle flying
		// a mission with the auto and attitude flags set gives 0x80 + 0x10 + 8 + 4 + 1 = 0x9D.
		uint8_t flags = 1;   // custom mode enabled

		if (mode.flag_control_auto_enabled) { flags |= 4; }

		if (mode.flag_control_manual_enabled) { flags |= 0x40; }

		if (mode.flag_control_attitude_enabled) { flags |= 0x10; }

		if (status.arming_state == vehicle_status_s::ARMING_STATE_ARMED) { flags |= 0x80; }

		if (status.hil_state == vehicle_status_s::HIL_STATE_ON) { flags |= 0x20; }

		if (status.nav_state == vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION) { flags |= 8; }

		msg.mode = flags;
		return msg;
	}

	mav::hil_actuator_controls_s build(const actuator_outputs_s &out)
	{
		// Zeroed records leave the bits drawn from the control flags clear when no mode has been
		// published. copy() is used because the latest state is wanted, whether or not it is new.
		vehicle_control_mode_s mode{};
		vehicle_status_s status{};
		_mode_sub.copy(&mode);
		_status_sub.copy(&status);
		return build(out, mode, status);
	}

private:
	vIDI::Subscription _mode_sub{ORB_ID(vehicle_control_mode)};
	vIDI::Subscription _status_sub{ORB_ID(vehicle_status)};
};

// Sends the simulator's true attitude, rates, position and velocity, not the estimator's. News on
// one of the four topics is enough to trigger a message.
class StreamHilStateQuaternion : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamHilStateQuaternion, "HIL_STATE_QUATERNION", mav::hil_state_quaternion_s::MSG_ID)
	unsigned get_size() override { return _att_sub.advertised() ? frame_size<mav::hil_state_quaternion_s>() : 0; }
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamHilStateQuaternion(mavlink); }

private:
	vIDI::Subscription _rates_sub{ORB_ID(vehicle_angular_velocity_groundtruth)};
	vIDI::Subscription _att_sub{ORB_ID(vehicle_attitude_groundtruth)};
	vIDI::Subscription _gpos_sub{ORB_ID(vehicle_global_position_groundtruth)};
	vIDI::Subscription _lpos_sub{ORB_ID(vehicle_local_position_groundtruth)};

	bool send() override
	{
		vehicle_angular_velocity_s rates{};
		vehicle_attitude_s att{};
		vehicle_global_position_s gpos{};
		vehicle_local_position_s lpos{};
		bool news = _rates_sub.update(&rates);
		// The |= operator calls update() on each topic even when news is already true; a
		// short-circuit || would leave later topics pending and cause an extra message next time.
		news |= _att_sub.update(&att);
		news |= _gpos_sub.update(&gpos);
		news |= _lpos_sub.update(&lpos);

		if (!news) {
			return false;
		}

		// Fills in the records whose update() found nothing new, so that the message does not mix
		// fresh values with zeros from the initialisers.
		_rates_sub.copy(&rates);
		_att_sub.copy(&att);
		_gpos_sub.copy(&gpos);
		_lpos_sub.copy(&lpos);
		mav::hil_state_quaternion_s msg{};
		// This is the time of sending, not of a sample, since the four records can have different
		// ages.
		msg.time_usec = hrt_absolute_time();
		memcpy(msg.attitude_quaternion, att.q, sizeof(msg.attitude_quaternion));
		msg.rollspeed = rates.xyz[0];
		msg.pitchspeed = rates.xyz[1];
		msg.yawspeed = rates.xyz[2];
		// Degrees become integers scaled by 1e7, so 47.5 is sent as 475000000. Altitude goes from
		// metres to millimetres.
		msg.lat = int32_t(gpos.lat * 1e7);
		msg.lon = int32_t(gpos.lon * 1e7);
		msg.alt = int32_t(gpos.alt * 1000.f);
		// From m/s to cm/s: 12.34 becomes about 1234. The 16-bit field reaches its limit at about
		// 327 m/s.
		msg.vx = int16_t(lpos.vx * 100.f);
		msg.vy = int16_t(lpos.vy * 100.f);
		msg.vz = int16_t(lpos.vz * 100.f);
		msg.xacc = int16_t(lpos.ax);
		msg.yacc = int16_t(lpos.ay);
		msg.zacc = int16_t(lpos.az);
		_mavlink->send(msg);
		return true;
	}
};
