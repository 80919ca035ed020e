/*
 * Reports the vehicle's overall condition: mode and arming state in the heartbeat, and sensor
 * health, processor load and battery in the system status. Both streams gather the latest records
 * in send() and hand them to a static build() that does the encoding. The heartbeat needs no news
 * and goes out whenever there is room, while the system status waits for a new vehicle status,
 * load or battery record.
 */
#pragma once
// HEARTBEAT and SYS_STATUS.

#include "stream_base.h"

#include "../kav_custom_mode.h"

#include <vidi/Subscription.hpp>
#include <vidi/topics/actuator_armed.h>
#include <vidi/topics/battery_status.h>
#include <vidi/topics/cpuload.h>
#include <vidi/topics/health_report.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_status.h>

#include <cmath>

class StreamHeartbeat : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamHeartbeat, "HEARTBEAT", mav::heartbeat_s::MSG_ID)
	bool const_rate() override { return true; }
	unsigned get_size() override { return frame_size<mav::heartbeat_s>(); }
	bool size_follows_advertisement() const override { return true; }

	// The heartbeat fields of a vehicle state (also used by tests).
	static mav::heartbeat_s build(const vehicle_status_s &status, const vehicle_control_mode_s &control_mode,
				      const actuator_armed_s &armed, int mav_type)
	{
		mav::heartbeat_s hb{};
		// The mode is a set of bits that the conditions below add to. An armed vehicle in
		// automatic flight with attitude control gives 1 | 128 | 16 | 28 = 157.
		hb.base_mode = 1;   // custom mode enabled

		if (status.arming_state == vehicle_status_s::ARMING_STATE_ARMED) {
			hb.base_mode |= 128;
		}

		if (status.hil_state == vehicle_status_s::HIL_STATE_ON) {
			hb.base_mode |= 32;
		}

		if (control_mode.flag_control_manual_enabled) {
			hb.base_mode |= 64;
		}

		if (control_mode.flag_control_attitude_enabled) {
			hb.base_mode |= 16;
		}

		if (control_mode.flag_control_auto_enabled) {
			// 28 is 16 + 8 + 4, so it includes the attitude bit set above; or-ing it in twice does
			// no harm.
			hb.base_mode |= 28;
		}

		hb.custom_mode = get_kav_custom_mode(status.nav_state_display);

		// Being armed comes first, so a calibration flag does not show while armed. Disarmed,
		// calibration takes precedence over the result of the preflight checks.
		if (status.arming_state == vehicle_status_s::ARMING_STATE_ARMED) {
			hb.system_status = status.failsafe ? 5 : 4;

		} else if (status.calibration_enabled || status.rc_calibration_in_progress || armed.in_esc_calibration_mode) {
			hb.system_status = 2;

		} else {
			hb.system_status = status.pre_flight_checks_pass ? 3 : 0;
		}

		// Placed last so that it overrides the states chosen above, armed or not. Lockdown does
		// not count in hardware-in-the-loop, while termination and kill do.
		if (armed.termination || armed.kill || (armed.lockdown && status.hil_state != vehicle_status_s::HIL_STATE_ON)) {
			hb.system_status = 8;
		}

		hb.type = uint8_t(mav_type);
		hb.autopilot = 12;   // MAV_AUTOPILOT_KAV
		hb.mavlink_version = 3;
		return hb;
	}

	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamHeartbeat(mavlink); }

private:
	vIDI::Subscription _armed_sub{ORB_ID(actuator_armed)};
	vIDI::Subscription _control_mode_sub{ORB_ID(vehicle_control_mode)};
	vIDI::Subscription _status_sub{ORB_ID(vehicle_status)};

	bool send() override
	{
		if (_mavlink->get_free_tx_buf() < frame_size<mav::heartbeat_s>()) {
			return false;
		}

		// The records start zeroed and the results of copy() are ignored, so a heartbeat goes out
		// even before these topics have been published.
		vehicle_status_s status{};
		vehicle_control_mode_s control_mode{};
		actuator_armed_s armed{};
		_status_sub.copy(&status);
		_control_mode_sub.copy(&control_mode);
		_armed_sub.copy(&armed);
		_mavlink->send(build(status, control_mode, armed, _mavlink->mav_type()));
		return true;
	}
};

class StreamSysStatus : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamSysStatus, "SYS_STATUS", mav::sys_status_s::MSG_ID)
	unsigned get_size() override { return frame_size<mav::sys_status_s>(); }
	bool size_follows_advertisement() const override { return true; }

	// Health component bits of the events enumeration.
	enum Health : uint32_t {
		ABSOLUTE_PRESSURE = 2, DIFFERENTIAL_PRESSURE = 4, GPS = 8, REMOTE_CONTROL = 128, MOTORS_ESCS = 256,
		LOGGING = 1024, BATTERY = 2048, ATTITUDE_ESTIMATE = 65536, LOCAL_POSITION_ESTIMATE = 131072,
		PARACHUTE = 67108864, MAGNETOMETER = 134217728, ACCEL = 268435456, GYRO = 536870912,
	};

	// Adds one component to the three masks, which the caller carries from call to call. Present
	// without problems sets all three bits; present with a problem sets present and enabled;
	// absent without a problem sets health alone; absent with a problem sets enabled alone, so
	// that the missing part shows as a fault.
	static void fill_out_component(const health_report_s &h, uint32_t component, uint32_t bit, uint32_t &present,
				       uint32_t &enabled, uint32_t &health)
	{
		// Warnings count as much as errors, and arming checks as much as health checks: one of the
		// four is enough to clear a component.
		const uint32_t problems = uint32_t(h.health_warning_flags) | uint32_t(h.health_error_flags)
					  | uint32_t(h.arming_check_warning_flags) | uint32_t(h.arming_check_error_flags);

		if (uint32_t(h.health_is_present_flags) & component) {
			present |= bit;
		}

		if (!(problems & component)) {
			health |= bit;
		}

		if ((present & bit) || !(health & bit)) {
			enabled |= bit;
		}
	}

	static mav::sys_status_s build(const vehicle_status_s &status, const cpuload_s &cpuload,
				       const health_report_s &health, const battery_status_s *batteries, unsigned count)
	{
		mav::sys_status_s msg{};
		unsigned chosen = 0;
		bool found = false;

		for (unsigned i = 0; i < count; ++i) {
			// The strict comparison keeps the first battery on a tie. The found flag lets the
			// first connected battery in without comparing it with entry 0, which may be
			// disconnected.
			if (batteries[i].connected && (!found || batteries[i].remaining < batteries[chosen].remaining)) {
				chosen = i;
				found = true;
			}
		}

		// The bound comes first because shifting a 64-bit value by 64 or more is undefined.
		if (status.nav_state < 64 && (health.can_arm_mode_flags & (1ull << status.nav_state))) {
			msg.onboard_control_sensors_health = 268435456;   // prearm check
		}

		struct Pair {
			uint32_t bit;
			uint32_t component;
		};
		// Each pair is a wire bit followed by the health component it reports. One component may
		// feed several bits: ATTITUDE_ESTIMATE drives both 2048 and 2097152.
		static constexpr Pair pairs[] = {
			{33554432, BATTERY}, {32768, MOTORS_ESCS}, {2, ACCEL}, {1, GYRO}, {4, MAGNETOMETER}, {32, GPS},
			{65536, REMOTE_CONTROL}, {2048, ATTITUDE_ESTIMATE}, {16384, LOCAL_POSITION_ESTIMATE},
			{2097152, ATTITUDE_ESTIMATE}, {16777216, LOGGING}, {8, ABSOLUTE_PRESSURE}, {16, DIFFERENTIAL_PRESSURE},
		};

		// The wire structure is packed: the bits are gathered in aligned words and stored after.
		uint32_t present = 0, enabled = 0, healthy = msg.onboard_control_sensors_health;

		for (const Pair &p : pairs) {
			fill_out_component(health, p.component, p.bit, present, enabled, healthy);
		}

		msg.onboard_control_sensors_present = present;
		msg.onboard_control_sensors_enabled = enabled;
		msg.onboard_control_sensors_health = healthy;
		// The words are reused for the extended fields, so they must be cleared after the stores
		// above, or the ordinary sensor bits would leak into them.
		present = enabled = healthy = 0;
		fill_out_component(health, PARACHUTE, 1, present, enabled, healthy);
		msg.onboard_control_sensors_present_extended = present;
		msg.onboard_control_sensors_enabled_extended = enabled;
		msg.onboard_control_sensors_health_extended = healthy;
		msg.load = uint16_t(cpuload.load * 1000.f);
		constexpr float eps = 1.19e-7f;

		// count is tested first so that batteries[0] is not read from an empty array. If no
		// battery was connected, chosen is still 0 and the second test fails.
		if (count > 0 && batteries[chosen].connected) {
			const battery_status_s &b = batteries[chosen];
			msg.voltage_battery = uint16_t(b.voltage_v * 1000.f);
			// A current or charge of exactly -1 marks an unknown value and is passed on as -1, not
			// as -100. Otherwise 12.5 A becomes 1250, and a charge of 0.424 is rounded up to 43
			// percent.
			msg.current_battery = fabsf(b.current_a + 1.f) < eps ? -1 : int16_t(b.current_a * 100.f);
			msg.battery_remaining = fabsf(b.remaining + 1.f) < eps ? -1 : int8_t(ceilf(b.remaining * 100.f));

		} else {
			msg.voltage_battery = UINT16_MAX;
			msg.current_battery = -1;
			msg.battery_remaining = -1;
		}

		return msg;
	}

	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamSysStatus(mavlink); }

private:
	vIDI::Subscription _status_sub{ORB_ID(vehicle_status)};
	vIDI::Subscription _cpuload_sub{ORB_ID(cpuload)};
	vIDI::Subscription _health_sub{ORB_ID(health_report)};
	vIDI::Subscription _battery_subs[3] {{ORB_ID(battery_status), 0}, {ORB_ID(battery_status), 1}, {ORB_ID(battery_status), 2}};

	bool send() override
	{
		// The health report is not among the triggers: a change in it goes out with the next
		// status, load or battery record.
		bool news = _status_sub.updated() || _cpuload_sub.updated();

		for (auto &b : _battery_subs) {
			news |= b.updated();
		}

		if (!news) {
			return false;
		}

		vehicle_status_s status{};
		cpuload_s cpuload{};
		health_report_s health{};
		battery_status_s batteries[3] {};
		// update() takes a new record and marks it as read, so updated() is false on the next
		// call; copy() supplies the old one when there is none. A topic without any record leaves
		// the zeroes.
		_status_sub.update(&status) || _status_sub.copy(&status);
		_cpuload_sub.update(&cpuload) || _cpuload_sub.copy(&cpuload);
		_health_sub.update(&health) || _health_sub.copy(&health);

		for (unsigned i = 0; i < 3; ++i) {
			_battery_subs[i].update(&batteries[i]) || _battery_subs[i].copy(&batteries[i]);
		}

		_mavlink->send(build(status, cpuload, health, batteries, 3));
		return true;
	}
};
