/*
 * Builds the vehicle's attitude, position and altitude messages from estimator, sensor and status
 * topics. The simple streams name one driving topic for TopicStream and supply a build(); the
 * others derive from MavlinkStream and decide in send() which records must be new. Secondary
 * topics are copied at their latest value and may be older than the driving record. Local
 * positions are north-east-down, so heights and climb rates are negated wherever a message wants
 * up as positive. Buffers start zeroed, and build() receives null where a missing record must be
 * told apart from a zero one.
 */
#pragma once
// Attitude and position: ATTITUDE, ATTITUDE_QUATERNION, LOCAL_POSITION_NED, GLOBAL_POSITION_INT, VFR_HUD,
// ALTITUDE, HOME_POSITION, EXTENDED_SYS_STATE.

#include "stream_base.h"

#include <matrix/math.hpp>
#include <vidi/topics/airspeed_validated.h>
#include <vidi/topics/home_position.h>
#include <vidi/topics/position_setpoint_triplet.h>
#include <vidi/topics/vehicle_air_data.h>
#include <vidi/topics/vehicle_angular_velocity.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_global_position.h>
#include <vidi/topics/vehicle_land_detected.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_status.h>
#include <vidi/topics/vehicle_thrust_setpoint.h>

// Follows vehicle_attitude. The angular rates are only looked up beside it, so they do not trigger
// a message themselves.
class StreamAttitude : public TopicStream<StreamAttitude, mav::attitude_s, vehicle_attitude_s>
{
public:
	static constexpr const char *NAME = "ATTITUDE";
	explicit StreamAttitude(Mavlink *mavlink) : TopicStream(mavlink, ORB_ID(vehicle_attitude)) {}

	static mav::attitude_s build(const vehicle_attitude_s &att, const vehicle_angular_velocity_s &rates)
	{
		// The quaternion becomes roll, pitch and yaw in radians.
		const matrix::Eulerf euler{matrix::Quatf(att.q)};
		mav::attitude_s msg{};
		// Microseconds to milliseconds in 32 bits, which wraps after about 49.7 days of uptime.
		msg.time_boot_ms = uint32_t(att.timestamp / 1000);
		msg.roll = euler.phi();
		msg.pitch = euler.theta();
		msg.yaw = euler.psi();
		msg.rollspeed = rates.xyz[0];
		msg.pitchspeed = rates.xyz[1];
		msg.yawspeed = rates.xyz[2];
		return msg;
	}

	// Adds the latest rates to the attitude and defers to the static overload, which needs no
	// subscription. The rates start zeroed because the result of the copy is not checked.
	mav::attitude_s build(const vehicle_attitude_s &att)
	{
		vehicle_angular_velocity_s rates{};
		_rates_sub.copy(&rates);
		return build(att, rates);
	}

private:
	vIDI::Subscription _rates_sub{ORB_ID(vehicle_angular_velocity)};
};

// Carries the same rates as ATTITUDE but leaves the attitude as a quaternion, which avoids the
// ambiguity of Euler angles near 90 degrees of pitch.
class StreamAttitudeQuaternion : public TopicStream<StreamAttitudeQuaternion, mav::attitude_quaternion_s, vehicle_attitude_s>
{
public:
	static constexpr const char *NAME = "ATTITUDE_QUATERNION";
	explicit StreamAttitudeQuaternion(Mavlink *mavlink) : TopicStream(mavlink, ORB_ID(vehicle_attitude)) {}

	static mav::attitude_quaternion_s build(const vehicle_attitude_s &att, const vehicle_angular_velocity_s &rates,
						const vehicle_status_s &status)
	{
		mav::attitude_quaternion_s msg{};
		msg.time_boot_ms = uint32_t(att.timestamp / 1000);
		msg.q1 = att.q[0];
		msg.q2 = att.q[1];
		msg.q3 = att.q[2];
		msg.q4 = att.q[3];
		msg.rollspeed = rates.xyz[0];
		msg.pitchspeed = rates.xyz[1];
		msg.yawspeed = rates.xyz[2];

		// All three conditions are needed: a tailsitter in hover and any other airframe keep the
		// zeroed repr_offset_q. The attitude itself is not rotated; the offset only tells the
		// receiver how to display it.
		if (status.is_vtol && status.is_vtol_tailsitter
		    && status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_FIXED_WING) {
			// the tailsitter's fixed-wing frame: 90 degrees about the pitch axis
			const float offset[4] {0.70710678f, 0.f, 0.70710678f, 0.f};
			memcpy(msg.repr_offset_q, offset, sizeof(offset));
		}

		return msg;
	}

	// Gathers the two secondary records and defers to the static overload. A zeroed status has
	// is_vtol false and so adds no offset.
	mav::attitude_quaternion_s build(const vehicle_attitude_s &att)
	{
		vehicle_angular_velocity_s rates{};
		vehicle_status_s status{};
		_rates_sub.copy(&rates);
		_status_sub.copy(&status);
		return build(att, rates, status);
	}

private:
	vIDI::Subscription _rates_sub{ORB_ID(vehicle_angular_velocity)};
	vIDI::Subscription _status_sub{ORB_ID(vehicle_status)};
};

// Passes the local position through without scaling. z keeps pointing down, so a vehicle 10 m
// above the origin reports z = -10.
class StreamLocalPositionNed : public TopicStream<StreamLocalPositionNed, mav::local_position_ned_s, vehicle_local_position_s>
{
public:
	static constexpr const char *NAME = "LOCAL_POSITION_NED";
	explicit StreamLocalPositionNed(Mavlink *mavlink) : TopicStream(mavlink, ORB_ID(vehicle_local_position)) {}

	static mav::local_position_ned_s build(const vehicle_local_position_s &lpos)
	{
		mav::local_position_ned_s msg{};
		msg.time_boot_ms = uint32_t(lpos.timestamp / 1000);
		msg.x = lpos.x;
		msg.y = lpos.y;
		msg.z = lpos.z;
		msg.vx = lpos.vx;
		msg.vy = lpos.vy;
		msg.vz = lpos.vz;
		return msg;
	}
};

// Joins the global position with velocity and heading from the local position, and sends only when
// both have news.
class StreamGlobalPositionInt : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamGlobalPositionInt, "GLOBAL_POSITION_INT", mav::global_position_int_s::MSG_ID)
	unsigned get_size() override { return _gpos_sub.advertised() ? frame_size<mav::global_position_int_s>() : 0; }
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamGlobalPositionInt(mavlink); }

	// home: null when there is no home record
	static mav::global_position_int_s build(const vehicle_global_position_s &gpos, const vehicle_local_position_s &lpos,
						const home_position_s *home)
	{
		mav::global_position_int_s msg{};
		msg.time_boot_ms = uint32_t(gpos.timestamp / 1000);
		// Degrees times 1e7 in double: 47.5 becomes 475000000, which a float could not hold to the
		// last digit.
		msg.lat = int32_t(gpos.lat * 1e7);
		msg.lon = int32_t(gpos.lon * 1e7);
		msg.alt = int32_t(gpos.alt * 1000.f);
		// Height above home in millimetres: 488.5 m with home at 480 m gives 8500. Without a valid
		// home altitude it falls back to the altitude itself, 488500.
		msg.relative_alt = (home && home->valid_alt) ? int32_t((gpos.alt - home->alt) * 1000.f)
				   : int32_t(gpos.alt * 1000.f);
		// Velocities in cm/s, so 3.25 m/s becomes 325. The 16-bit field reaches about 327 m/s, and
		// nothing here clamps a larger value.
		msg.vx = int16_t(lpos.vx * 100.f);
		msg.vy = int16_t(lpos.vy * 100.f);
		msg.vz = int16_t(lpos.vz * 100.f);
		msg.hdg = mavlink_streams::centidegrees(lpos.heading);
		return msg;
	}

private:
	vIDI::Subscription _gpos_sub{ORB_ID(vehicle_global_position)};
	vIDI::Subscription _lpos_sub{ORB_ID(vehicle_local_position)};
	vIDI::Subscription _home_sub{ORB_ID(home_position)};

	bool send() override
	{
		// Both are tested before either is read. Updating one while the other has no news would
		// use up its record without sending it.
		if (!_gpos_sub.updated() || !_lpos_sub.updated()) {
			return false;
		}

		vehicle_global_position_s gpos{};
		vehicle_local_position_s lpos{};
		home_position_s home{};
		_gpos_sub.update(&gpos);
		_lpos_sub.update(&lpos);
		// Null tells build() that there is no home, which an all-zero record could not express.
		const bool have_home = _home_sub.copy(&home);
		_mavlink->send(build(gpos, lpos, have_home ? &home : nullptr));
		return true;
	}
};

// Combines several topics for a pilot's display. News from either local position or airspeed is
// enough, so the message keeps flowing when one of the two is absent.
class StreamVfrHud : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamVfrHud, "VFR_HUD", mav::vfr_hud_s::MSG_ID)
	unsigned get_size() override
	{
		return (_lpos_sub.advertised() || _airspeed_sub.advertised()) ? frame_size<mav::vfr_hud_s>() : 0;
	}
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamVfrHud(mavlink); }

	// air_data: null when there is none
	static mav::vfr_hud_s build(const vehicle_local_position_s &lpos, const airspeed_validated_s &airspeed, bool armed,
				    const vehicle_thrust_setpoint_s thrust[2], const vehicle_air_data_s *air_data)
	{
		mav::vfr_hud_s msg{};
		const int8_t source = airspeed.airspeed_source;
		// Sources 1 to 3 count as usable; any other value, including the 0 of a zeroed record,
		// sends NAN instead of a speed.
		msg.airspeed = (source >= 1 && source <= 3) ? airspeed.calibrated_airspeed_m_s : NAN;
		msg.groundspeed = sqrtf(lpos.vx * lpos.vx + lpos.vy * lpos.vy);
		// Integer division drops the fraction: 12345 centidegrees give 123 degrees.
		msg.heading = int16_t(mavlink_streams::centidegrees(lpos.heading) / 100);

		if (armed) {
			const float t0 = matrix::Vector3f(thrust[0].xyz).norm();
			const float t1 = matrix::Vector3f(thrust[1].xyz).norm();
			// The larger of the two thrust vectors in percent, so a VTOL shows whichever set is
			// working: norms 0.5 and 0.25 give 50. Disarmed leaves 0.
			msg.throttle = uint16_t(fmaxf(t0, t1) * 100.f);
		}

		// The estimator's altitude is preferred, but only with a global reference. The barometer
		// comes next, and with neither the field stays 0.
		if (lpos.z_valid && lpos.z_global) {
			msg.alt = lpos.ref_alt - lpos.z;

		} else if (air_data) {
			msg.alt = air_data->baro_alt_meter;
		}

		msg.climb = lpos.v_z_valid ? -lpos.vz : 0.f;
		return msg;
	}

private:
	vIDI::Subscription _lpos_sub{ORB_ID(vehicle_local_position)};
	vIDI::Subscription _airspeed_sub{ORB_ID(airspeed_validated)};
	vIDI::Subscription _status_sub{ORB_ID(vehicle_status)};
	vIDI::Subscription _thrust_subs[2] {{ORB_ID(vehicle_thrust_setpoint), 0}, {ORB_ID(vehicle_thrust_setpoint), 1}};
	vIDI::Subscription _air_data_sub{ORB_ID(vehicle_air_data)};

	bool send() override
	{
		// Both flags are taken before any copy, so that reading the records cannot influence the
		// decision.
		const bool lpos_news = _lpos_sub.updated();
		const bool airspeed_news = _airspeed_sub.updated();

		if (!lpos_news && !airspeed_news) {
			return false;
		}

		vehicle_local_position_s lpos{};
		airspeed_validated_s airspeed{};
		vehicle_status_s status{};
		vehicle_thrust_setpoint_s thrust[2] {};
		vehicle_air_data_s air_data{};
		// Copied rather than updated, because one of the two may have no new record and its last
		// value is still wanted.
		_lpos_sub.copy(&lpos);
		_airspeed_sub.copy(&airspeed);
		_status_sub.copy(&status);
		_thrust_subs[0].copy(&thrust[0]);
		_thrust_subs[1].copy(&thrust[1]);
		const bool have_air = _air_data_sub.copy(&air_data);
		const bool armed = status.arming_state == vehicle_status_s::ARMING_STATE_ARMED;
		_mavlink->send(build(lpos, airspeed, armed, thrust, have_air ? &air_data : nullptr));
		return true;
	}
};

// Sends several altitude references side by side, with NAN for those that cannot be given. It does
// not wait for news, so each call sends as long as build() accepts the records.
class StreamAltitude : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamAltitude, "ALTITUDE", mav::altitude_s::MSG_ID)
	unsigned get_size() override
	{
		return (_lpos_sub.advertised() || _air_data_sub.advertised()) ? frame_size<mav::altitude_s>() : 0;
	}
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamAltitude(mavlink); }

	// Each pointer null when its topic has no record; false when nothing is to be sent.
	static bool build(hrt_abstime now, const vehicle_local_position_s *lpos, const vehicle_air_data_s *air_data,
			  const home_position_s *home, mav::altitude_s &msg)
	{
		msg = {};
		// The time of sending, not the timestamp of a record.
		msg.time_usec = now;
		msg.altitude_monotonic = air_data ? air_data->baro_alt_meter : NAN;
		msg.altitude_amsl = NAN;
		msg.altitude_local = NAN;
		msg.altitude_relative = NAN;
		msg.altitude_terrain = NAN;
		msg.bottom_clearance = NAN;

		if (lpos && lpos->z_valid) {
			// Without a global reference the barometer altitude stands in, and that is itself NAN
			// when there is no air data.
			msg.altitude_amsl = lpos->z_global ? lpos->ref_alt - lpos->z : msg.altitude_monotonic;
			msg.altitude_local = -lpos->z;
			// Both z values point down, so home minus vehicle is the height above home: -2 - (-12)
			// = 10. Without a valid home it is the height above the local origin, 12.
			msg.altitude_relative = (home && home->valid_alt) ? home->z - lpos->z : -lpos->z;

			if (lpos->dist_bottom_valid) {
				msg.bottom_clearance = lpos->dist_bottom;
				// Terrain height relative to the local origin: at z = -12 with 5 m of clearance
				// the ground lies at 12 - 5 = 7.
				msg.altitude_terrain = -lpos->z - lpos->dist_bottom;
			}

			return true;
		}

		// without a valid local altitude, the barometer alone once the position is stale
		return air_data && (!lpos || now > lpos->timestamp + 10000);
	}

private:
	vIDI::Subscription _lpos_sub{ORB_ID(vehicle_local_position)};
	vIDI::Subscription _air_data_sub{ORB_ID(vehicle_air_data)};
	vIDI::Subscription _home_sub{ORB_ID(home_position)};

	bool send() override
	{
		vehicle_local_position_s lpos{};
		vehicle_air_data_s air_data{};
		home_position_s home{};
		const bool have_lpos = _lpos_sub.copy(&lpos);
		const bool have_air = _air_data_sub.copy(&air_data);
		const bool have_home = _home_sub.copy(&home);
		// Needs no initial value, because build() assigns the whole message before it can return.
		mav::altitude_s msg;

		if (!build(hrt_absolute_time(), have_lpos ? &lpos : nullptr, have_air ? &air_data : nullptr,
			   have_home ? &home : nullptr, msg)) {
			return false;
		}

		_mavlink->send(msg);
		return true;
	}
};

// Repeats the stored home on every call, new or not, so a receiver that joins late still gets it.
// Nothing is sent until the horizontal position is valid.
class StreamHomePosition : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamHomePosition, "HOME_POSITION", mav::home_position_s::MSG_ID)
	unsigned get_size() override { return _home_sub.advertised() ? frame_size<mav::home_position_s>() : 0; }
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamHomePosition(mavlink); }

	static mav::home_position_s build(const home_position_s &home)
	{
		mav::home_position_s msg{};
		msg.latitude = int32_t(home.lat * 1e7);
		msg.longitude = int32_t(home.lon * 1e7);
		msg.altitude = int32_t(home.alt * 1000.f);
		msg.x = home.x;
		msg.y = home.y;
		msg.z = home.z;
		// Home is stored as Euler angles while the message wants a quaternion, sent in the order
		// w, x, y, z.
		const matrix::Quatf q{matrix::Eulerf(home.roll, home.pitch, home.yaw)};
		const float qa[4] {q(0), q(1), q(2), q(3)};
		memcpy(msg.q, qa, sizeof(qa));
		msg.time_usec = home.timestamp;
		return msg;
	}

private:
	vIDI::Subscription _home_sub{ORB_ID(home_position)};

	bool send() override
	{
		home_position_s home{};

		if (!_home_sub.advertised() || !_home_sub.copy(&home) || !home.valid_hpos) {
			return false;
		}

		_mavlink->send(build(home));
		return true;
	}
};

// Reports VTOL and landed state from a message that persists between calls. Each new record
// changes only its own part, so the last known state is repeated when nothing is new.
class StreamExtendedSysState : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamExtendedSysState, "EXTENDED_SYS_STATE", mav::extended_sys_state_s::MSG_ID)
	unsigned get_size() override { return frame_size<mav::extended_sys_state_s>(); }
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamExtendedSysState(mavlink); }

	enum : uint8_t { VTOL_UNDEFINED = 0, VTOL_TRANSITION_TO_FW, VTOL_TRANSITION_TO_MC, VTOL_MC, VTOL_FW };
	enum : uint8_t { LANDED_ON_GROUND = 1, LANDED_IN_AIR, LANDED_TAKEOFF, LANDED_LANDING };

	// Updates the persisting state from whichever records are new (null otherwise).
	static void update_state(mav::extended_sys_state_s &msg, const vehicle_status_s *status,
				 const vehicle_land_detected_s *land, const vehicle_control_mode_s &mode,
				 const position_setpoint_triplet_s &triplet)
	{
		// On a vehicle that is not a VTOL the field keeps its initial VTOL_UNDEFINED.
		if (status && status->is_vtol) {
			if (status->in_transition_mode) {
				msg.vtol_state = status->in_transition_to_fw ? VTOL_TRANSITION_TO_FW : VTOL_TRANSITION_TO_MC;

			} else {
				// Consulted only outside a transition, since during one the direction matters and
				// not the current vehicle type.
				msg.vtol_state = status->vehicle_type == vehicle_status_s::VEHICLE_TYPE_ROTARY_WING ? VTOL_MC : VTOL_FW;
			}
		}

		// Takeoff and landing are refinements of being in the air, taken from the current setpoint
		// in an automatic mode. They are judged only when a land record arrives: a setpoint change
		// alone leaves landed_state as it was until the next one.
		if (land) {
			msg.landed_state = land->landed ? LANDED_ON_GROUND : LANDED_IN_AIR;

			if (!land->landed && mode.flag_control_auto_enabled && triplet.current.valid) {
				if (triplet.current.type == position_setpoint_s::SETPOINT_TYPE_TAKEOFF) {
					msg.landed_state = LANDED_TAKEOFF;

				} else if (triplet.current.type == position_setpoint_s::SETPOINT_TYPE_LAND) {
					msg.landed_state = LANDED_LANDING;
				}
			}
		}
	}

private:
	vIDI::Subscription _status_sub{ORB_ID(vehicle_status)};
	vIDI::Subscription _land_sub{ORB_ID(vehicle_land_detected)};
	vIDI::Subscription _mode_sub{ORB_ID(vehicle_control_mode)};
	vIDI::Subscription _triplet_sub{ORB_ID(position_setpoint_triplet)};
	// Starts as on the ground, which is what receivers see until the first land record.
	mav::extended_sys_state_s _msg{VTOL_UNDEFINED, LANDED_ON_GROUND};

	bool send() override
	{
		// Either topic is enough to start sending; the half without a record goes out at its
		// initial value.
		if (!_status_sub.advertised() && !_land_sub.advertised()) {
			return false;
		}

		vehicle_status_s status{};
		vehicle_land_detected_s land{};
		vehicle_control_mode_s mode{};
		position_setpoint_triplet_s triplet{};
		// update() for the two that drive the state, so old records become null and leave it
		// alone; copy() for the two that only give context.
		const bool status_news = _status_sub.update(&status);
		const bool land_news = _land_sub.update(&land);
		_mode_sub.copy(&mode);
		_triplet_sub.copy(&triplet);
		update_state(_msg, status_news ? &status : nullptr, land_news ? &land : nullptr, mode, triplet);
		_mavlink->send(_msg);
		return true;
	}
};
