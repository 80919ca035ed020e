/*
 * Converts actuator, pilot input and setpoint records into MAVLink messages. Classes derived from
 * TopicStream supply a build() that turns one topic record into one message; those derived
 * directly from MavlinkStream write a send() that decides for itself when a message is due. The
 * static build() overloads depend on their arguments alone, while the member ones add the latest
 * record of a further topic, or the shared output count, before the message is complete. That
 * count is the one piece of state common to all links; subscriptions and remembered records belong
 * to a single stream object.
 */
#pragma once
// Actuators, pilot input and control targets: SERVO_OUTPUT_RAW_0, SERVO_OUTPUT_RAW_1,
// ACTUATOR_OUTPUT_STATUS, RC_CHANNELS, MANUAL_CONTROL, ATTITUDE_TARGET, POSITION_TARGET_LOCAL_NED,
// POSITION_TARGET_GLOBAL_INT, NAV_CONTROLLER_OUTPUT, ORBIT_EXECUTION_STATUS, FIGURE_EIGHT_EXECUTION_STATUS.

#include "stream_base.h"

#include <matrix/math.hpp>
#include <vidi/topics/actuator_outputs.h>
#include <vidi/topics/figure_eight_status.h>
#include <vidi/topics/input_rc.h>
#include <vidi/topics/manual_control_setpoint.h>
#include <vidi/topics/manual_control_switches.h>
#include <vidi/topics/orbit_status.h>
#include <vidi/topics/position_controller_status.h>
#include <vidi/topics/position_setpoint_triplet.h>
#include <vidi/topics/tecs_status.h>
#include <vidi/topics/vehicle_attitude_setpoint.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_global_position.h>
#include <vidi/topics/vehicle_local_position_setpoint.h>
#include <vidi/topics/vehicle_rates_setpoint.h>

#include <atomic>

// Port is both the topic instance subscribed to and the port number in the message. NAME tells 0
// from everything else, so only 0 and 1 give distinct streams.
template<uint8_t Port>
class StreamServoOutputRaw : public TopicStream<StreamServoOutputRaw<Port>, mav::servo_output_raw_s, actuator_outputs_s>
{
public:
	static constexpr const char *NAME = Port == 0 ? "SERVO_OUTPUT_RAW_0" : "SERVO_OUTPUT_RAW_1";
	explicit StreamServoOutputRaw(Mavlink *mavlink)
		: TopicStream<StreamServoOutputRaw<Port>, mav::servo_output_raw_s, actuator_outputs_s>(mavlink,
				ORB_ID(actuator_outputs), Port) {}

	static mav::servo_output_raw_s build(const actuator_outputs_s &out)
	{
		mav::servo_output_raw_s msg{};
		// Keeps the low 32 bits of the microsecond stamp, which wrap after about 71.6 minutes.
		msg.time_usec = uint32_t(out.timestamp);
		msg.port = Port;
		uint16_t raw[16];

		for (unsigned i = 0; i < 16; ++i) {
			// The fraction is cut off, not rounded: 1500.7 becomes 1500.
			raw[i] = uint16_t(out.output[i]);
		}

		// servo1_raw .. servo8_raw, then port, then servo9_raw .. servo16_raw on the wire
		memcpy(&msg.servo1_raw, raw, 8 * sizeof(uint16_t));
		memcpy(&msg.servo9_raw, raw + 8, 8 * sizeof(uint16_t));
		return msg;
	}
};
using StreamServoOutputRaw0 = StreamServoOutputRaw<0>;
using StreamServoOutputRaw1 = StreamServoOutputRaw<1>;

class StreamActuatorOutputStatus : public TopicStream<StreamActuatorOutputStatus, mav::actuator_output_status_s, actuator_outputs_s>
{
public:
	static constexpr const char *NAME = "ACTUATOR_OUTPUT_STATUS";
	explicit StreamActuatorOutputStatus(Mavlink *mavlink) : TopicStream(mavlink, ORB_ID(actuator_outputs)) {}

	// count: the output count fixed by the first record sent (shared by every link)
	static mav::actuator_output_status_s build(const actuator_outputs_s &out, unsigned count)
	{
		mav::actuator_output_status_s msg{};
		msg.time_usec = out.timestamp;
		// The count of this very record, which may differ from the fixed count that decides how
		// many values are copied.
		msg.active = out.noutputs;
		float values[32] {};
		const unsigned n = count < 16 ? count : 16;   // the topic holds 16

		// With a count of 8, values 0 to 7 are copied and 8 to 31 stay zero.
		for (unsigned i = 0; i < n; ++i) {
			values[i] = out.output[i];
		}

		memcpy(msg.actuator, values, sizeof(values));
		return msg;
	}

	mav::actuator_output_status_s build(const actuator_outputs_s &out)
	{
		static std::atomic<int> fixed_count{-1};
		int expected = -1;
		// Succeeds only while the count is still -1. If the first record had 8 outputs, a later
		// one with 6 leaves it at 8, and the message still carries 8 values. The result is ignored
		// because load() gives the winning count either way.
		fixed_count.compare_exchange_strong(expected, int(out.noutputs));
		return build(out, unsigned(fixed_count.load()));
	}
};

class StreamRcChannels : public TopicStream<StreamRcChannels, mav::rc_channels_s, input_rc_s>
{
public:
	static constexpr const char *NAME = "RC_CHANNELS";
	explicit StreamRcChannels(Mavlink *mavlink) : TopicStream(mavlink, ORB_ID(input_rc)) {}

	static mav::rc_channels_s build(const input_rc_s &rc)
	{
		mav::rc_channels_s msg{};
		msg.time_boot_ms = uint32_t(rc.timestamp / 1000);
		msg.chancount = rc.channel_count;
		uint16_t values[18];

		for (unsigned i = 0; i < 18; ++i) {
			// Channels past the count read as UINT16_MAX, the MAVLink mark for an unused channel:
			// with 8 channels, chan9 to chan18 are 65535. The test also keeps stale entries of the
			// topic out of the message.
			values[i] = i < rc.channel_count ? rc.values[i] : UINT16_MAX;
		}

		memcpy(&msg.chan1_raw, values, sizeof(values));   // chan1_raw .. chan18_raw in a row
		// Without channels the signal strength is reported as 0, whatever the record holds.
		msg.rssi = rc.channel_count > 0 ? uint8_t(rc.rssi) : 0;
		return msg;
	}
};

class StreamManualControl : public TopicStream<StreamManualControl, mav::manual_control_s, manual_control_setpoint_s>
{
public:
	static constexpr const char *NAME = "MANUAL_CONTROL";
	explicit StreamManualControl(Mavlink *mavlink) : TopicStream(mavlink, ORB_ID(manual_control_setpoint)) {}

	// switches: null when there are none
	static mav::manual_control_s build(const manual_control_setpoint_s &sp, const manual_control_switches_s *switches,
					   uint8_t sysid)
	{
		mav::manual_control_s msg{};
		msg.x = int16_t(sp.pitch * 1000.f);
		msg.y = int16_t(sp.roll * 1000.f);
		// Throttle runs from -1 to 1 but z from 0 to 1000, so centre stick gives (0 + 1) * 500 =
		// 500. The other axes keep their sign and scale to -1000 to 1000.
		msg.z = int16_t((sp.throttle + 1.f) * 500.f);
		msg.r = int16_t(sp.yaw * 1000.f);
		msg.target = sysid;

		if (switches) {
			// The switch value itself is shifted in, not an on/off flag: a return_switch of 3 sets
			// bits 2 and 3. A new switch needs a position clear of its neighbours' whole value
			// range.
			msg.buttons = uint16_t(switches->loiter_switch << 6 | switches->return_switch << 2
					       | switches->offboard_switch << 10 | switches->kill_switch << 12);
		}

		const float aux[6] {sp.aux1, sp.aux2, sp.aux3, sp.aux4, sp.aux5, sp.aux6};
		int16_t values[6] {};
		uint8_t enabled = 0;

		for (unsigned i = 0; i < 6; ++i) {
			// NaN marks an aux input that is absent; it must not reach the integer conversion, and
			// its bit stays clear so the receiver ignores the zero.
			if (std::isfinite(aux[i])) {
				values[i] = int16_t(aux[i] * 1000.f);
				// aux1 is bit 2 and aux6 bit 7; bits 0 and 1 belong to the extra pitch and roll
				// axes, which are not sent. With aux1 at 0.5, aux3 at -1 and the rest NaN, the
				// values are 500 and -1000 and the mask is 0x14.
				enabled |= uint8_t(1u << (i + 2));
			}
		}

		memcpy(&msg.aux1, values, sizeof(values));
		msg.enabled_extensions = enabled;
		return msg;
	}

	mav::manual_control_s build(const manual_control_setpoint_s &sp)
	{
		manual_control_switches_s switches{};
		// copy() also returns a record read before, so the switches are present in each message
		// once they have been published, not only when they change.
		const bool have = _switches_sub.copy(&switches);
		return build(sp, have ? &switches : nullptr, mavlink_system.sysid);
	}

private:
	vIDI::Subscription _switches_sub{ORB_ID(manual_control_switches)};
};

// Joins the attitude and rate setpoints in one message. A new attitude setpoint triggers it; new
// rates do so only after half a second without one, so rates published alongside attitude cause no
// extra messages.
class StreamAttitudeTarget : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamAttitudeTarget, "ATTITUDE_TARGET", mav::attitude_target_s::MSG_ID)
	unsigned get_size() override { return _att_sp_sub.advertised() ? frame_size<mav::attitude_target_s>() : 0; }
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamAttitudeTarget(mavlink); }

private:
	vIDI::Subscription _att_sp_sub{ORB_ID(vehicle_attitude_setpoint)};
	vIDI::Subscription _rates_sp_sub{ORB_ID(vehicle_rates_setpoint)};
	vehicle_attitude_setpoint_s _att_sp{};
	// When the setpoint was read here, not the stamp inside the record.
	hrt_abstime _att_sp_time{0};

	bool send() override
	{
		const hrt_abstime now = hrt_absolute_time();
		bool due = false;

		// Fills the member only when there is news, so the last quaternion and thrust remain for
		// the rates-only case.
		if (_att_sp_sub.update(&_att_sp)) {
			_att_sp_time = now;
			due = true;

		} else if (now > _att_sp_time + 500000 && _rates_sp_sub.updated()) {
			due = true;   // rate control alone: the last attitude setpoint with the new rates
		}

		if (!due) {
			return false;
		}

		vehicle_rates_setpoint_s rates{};
		// Takes the new rates if there are some, otherwise the last ones. Taking them also clears
		// the updated() state tested above. With no record at all the rates stay zero.
		_rates_sp_sub.update(&rates) || _rates_sp_sub.copy(&rates);
		mav::attitude_target_s msg{};
		msg.time_boot_ms = uint32_t(now / 1000);
		memcpy(msg.q, _att_sp.q_d, sizeof(msg.q));
		msg.body_roll_rate = rates.roll;
		msg.body_pitch_rate = rates.pitch;
		msg.body_yaw_rate = rates.yaw;
		// The length of the body thrust vector, so direction and sign are lost: (0, 0, -0.6) gives
		// 0.6.
		msg.thrust = matrix::Vector3f(_att_sp.thrust_body).norm();
		_mavlink->send(msg);
		return true;
	}
};

class StreamPositionTargetLocalNed : public TopicStream<StreamPositionTargetLocalNed, mav::position_target_local_ned_s,
	vehicle_local_position_setpoint_s>
{
public:
	static constexpr const char *NAME = "POSITION_TARGET_LOCAL_NED";
	explicit StreamPositionTargetLocalNed(Mavlink *mavlink) : TopicStream(mavlink, ORB_ID(vehicle_local_position_setpoint)) {}

	static mav::position_target_local_ned_s build(const vehicle_local_position_setpoint_s &sp)
	{
		mav::position_target_local_ned_s msg{};
		msg.time_boot_ms = uint32_t(sp.timestamp / 1000);
		msg.coordinate_frame = 1;   // local NED
		// The order must match both the bits below and the message fields from x to yaw_rate,
		// since the array is copied over them as a block.
		const float values[11] {sp.x, sp.y, sp.z, sp.vx, sp.vy, sp.vz, sp.acceleration[0], sp.acceleration[1],
					sp.acceleration[2], sp.yaw, sp.yawspeed};
		// 0x200 is left out because it is the force flag, not a field to ignore; yaw and yaw rate
		// follow it.
		static constexpr uint16_t bits[11] {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x400, 0x800};
		uint16_t mask = 0;

		for (unsigned i = 0; i < 11; ++i) {
			// A set bit tells the receiver to ignore the field. A setpoint with only position and
			// yaw finite gives 0x9F8: three velocities (0x38), three accelerations (0x1C0) and yaw
			// rate (0x800).
			if (!std::isfinite(values[i])) {
				mask |= bits[i];
			}
		}

		memcpy(&msg.x, values, sizeof(values));   // x .. yaw_rate in a row
		msg.type_mask = mask;
		return msg;
	}
};

// Reports the current position setpoint while position control is on. It does not wait for a new
// triplet: each send() call with a usable one produces a message, built from the remembered
// record.
class StreamPositionTargetGlobalInt : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamPositionTargetGlobalInt, "POSITION_TARGET_GLOBAL_INT", mav::position_target_global_int_s::MSG_ID)
	unsigned get_size() override
	{
		return _triplet_sub.advertised() ? frame_size<mav::position_target_global_int_s>() : 0;
	}
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamPositionTargetGlobalInt(mavlink); }

private:
	vIDI::Subscription _mode_sub{ORB_ID(vehicle_control_mode)};
	vIDI::Subscription _triplet_sub{ORB_ID(position_setpoint_triplet)};
	vIDI::Subscription _lpos_sp_sub{ORB_ID(vehicle_local_position_setpoint)};
	// the records read last (both topics keep one record, so that is the newest)
	bool _position_control{false};
	position_setpoint_triplet_s _triplet{};
	bool _have_triplet{false};

	bool send() override
	{
		// a record is copied again only when it is new; the copy of an unadvertised topic fails
		if (_mode_sub.updated()) {
			vehicle_control_mode_s mode{};
			_mode_sub.copy(&mode);
			// Kept between calls, since the mode is read again only when it changes.
			_position_control = mode.flag_control_position_enabled;
		}

		if (!_position_control || !_mode_sub.advertised()) {
			return false;
		}

		if (_triplet_sub.updated()) {
			// A failed copy clears the flag, so a triplet that was never filled is not sent.
			_have_triplet = _triplet_sub.copy(&_triplet);
		}

		const position_setpoint_triplet_s &triplet = _triplet;

		if (!_have_triplet || !_triplet_sub.advertised() || !triplet.current.valid
		    || !std::isfinite(triplet.current.lat) || !std::isfinite(triplet.current.lon)) {
			return false;
		}

		mav::position_target_global_int_s msg{};
		// The time of sending, not of the triplet, which may be unchanged since the previous
		// message.
		msg.time_boot_ms = uint32_t(hrt_absolute_time() / 1000);
		msg.coordinate_frame = 5;   // global, integer coordinates
		msg.lat_int = int32_t(triplet.current.lat * 1e7);
		msg.lon_int = int32_t(triplet.current.lon * 1e7);
		msg.alt = triplet.current.alt;
		vehicle_local_position_setpoint_s sp;

		// The local setpoint is optional: without it velocity, acceleration and yaw stay zero and
		// the message is still sent.
		if (_lpos_sp_sub.copy(&sp)) {
			msg.vx = sp.vx;
			msg.vy = sp.vy;
			msg.vz = sp.vz;
			msg.afx = sp.acceleration[0];
			msg.afy = sp.acceleration[1];
			msg.afz = sp.acceleration[2];
			msg.yaw = sp.yaw;
			msg.yaw_rate = sp.yawspeed;
		}

		_mavlink->send(msg);
		return true;
	}
};

class StreamNavControllerOutput : public TopicStream<StreamNavControllerOutput, mav::nav_controller_output_s,
	position_controller_status_s>
{
public:
	static constexpr const char *NAME = "NAV_CONTROLLER_OUTPUT";
	explicit StreamNavControllerOutput(Mavlink *mavlink) : TopicStream(mavlink, ORB_ID(position_controller_status)) {}

	mav::nav_controller_output_s build(const position_controller_status_s &st)
	{
		// Zeroed first, because the result of the copies is not checked: a topic without a record
		// counts as all zeros in the errors below.
		tecs_status_s tecs{};
		vehicle_global_position_s gpos{};
		_tecs_sub.copy(&tecs);
		_gpos_sub.copy(&gpos);
		mav::nav_controller_output_s msg{};
		msg.nav_roll = st.nav_roll * mavlink_streams::RAD_TO_DEG;
		msg.nav_pitch = st.nav_pitch * mavlink_streams::RAD_TO_DEG;
		// Radians to the nearest whole degree: -1.5708 becomes -90.
		msg.nav_bearing = int16_t(lroundf(st.nav_bearing * mavlink_streams::RAD_TO_DEG));
		msg.target_bearing = int16_t(lroundf(st.target_bearing * mavlink_streams::RAD_TO_DEG));
		const float dist = std::isfinite(st.wp_dist) ? roundf(st.wp_dist) : 0.f;
		// Limited before the conversion, as a float outside the range of uint16_t has no defined
		// result: 12.6 m gives 13, 70000 m gives 65535, and NaN has already become 0.
		msg.wp_dist = uint16_t(dist < 0.f ? 0.f : (dist > 65535.f ? 65535.f : dist));
		// Setpoint minus estimate, so positive means too low. The airspeed error runs the other
		// way: positive means too fast.
		msg.alt_error = tecs.altitude_sp - gpos.alt;
		msg.aspd_error = tecs.true_airspeed_filtered - tecs.true_airspeed_sp;
		msg.xtrack_error = st.xtrack_error;
		return msg;
	}

private:
	vIDI::Subscription _tecs_sub{ORB_ID(tecs_status)};
	vIDI::Subscription _gpos_sub{ORB_ID(vehicle_global_position)};
};

class StreamOrbitExecutionStatus : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamOrbitExecutionStatus, "ORBIT_EXECUTION_STATUS", mav::orbit_execution_status_s::MSG_ID)
	unsigned get_size() override
	{
		return (_orbit_subs[0].advertised() || _orbit_subs[1].advertised())
		       ? frame_size<mav::orbit_execution_status_s>() : 0;
	}
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamOrbitExecutionStatus(mavlink); }

private:
	vIDI::Subscription _orbit_subs[2] {{ORB_ID(orbit_status), 0}, {ORB_ID(orbit_status), 1}};

	bool send() override
	{
		orbit_status_s orbit;

		// Instance 0 goes first. If it has news, instance 1 is not read, and its record waits for
		// a later call; orbit is filled only when one of the two updates succeeds.
		if (!_orbit_subs[0].update(&orbit) && !_orbit_subs[1].update(&orbit)) {
			park_if_absent(vIDI::Manager::nodes_created(), _orbit_subs[0], _orbit_subs[1]);
			return false;
		}

		mav::orbit_execution_status_s msg{};
		msg.time_usec = orbit.timestamp;
		msg.radius = orbit.radius;
		msg.frame = orbit.frame;
		// Scaled by 1e7 for the integer fields: 8.5 becomes 85000000.
		msg.x = int32_t(orbit.x * 1e7);
		msg.y = int32_t(orbit.y * 1e7);
		msg.z = orbit.z;
		_mavlink->send(msg);
		return true;
	}
};

// Sent only when a whole message fits the port, so a full port leaves the record for the next call.
class StreamFigureEightExecutionStatus : public TopicStream<StreamFigureEightExecutionStatus,
	mav::figure_eight_execution_status_s, figure_eight_status_s>
{
public:
	static constexpr const char *NAME = "FIGURE_EIGHT_EXECUTION_STATUS";
	explicit StreamFigureEightExecutionStatus(Mavlink *mavlink) : TopicStream(mavlink, ORB_ID(figure_eight_status)) {}

	static mav::figure_eight_execution_status_s build(const figure_eight_status_s &f)
	{
		mav::figure_eight_execution_status_s msg{};
		msg.time_usec = f.timestamp;
		msg.major_radius = f.major_radius;
		msg.minor_radius = f.minor_radius;
		msg.orientation = f.orientation;
		msg.frame = f.frame;
		// Copied without scaling, unlike the orbit centre above, so the topic must already hold
		// the message's units.
		msg.x = f.x;
		msg.y = f.y;
		msg.z = f.z;
		return msg;
	}

private:
	bool send() override
	{
		return _mavlink->get_free_tx_buf() >= frame_size<mav::figure_eight_execution_status_s>() && send_record();
	}
};
