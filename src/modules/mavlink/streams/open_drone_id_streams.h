/*
 * Converts vIDI topic records into remote-identification messages. Each stream keeps its own
 * subscriptions; its send() reads them, fills a message and passes it to _mavlink, or returns
 * false when there is nothing to send. Basic ID, arm status and system wait for a new record of
 * one driving topic, while location samples the latest records and judges them by age. Where a
 * static build() exists it works only on its arguments, so the choice of records stays in send()
 * and the field rules stay in build().
 */
#pragma once
// Open Drone ID for a remote-identification transmitter on the link: OPEN_DRONE_ID_BASIC_ID,
// OPEN_DRONE_ID_LOCATION, OPEN_DRONE_ID_SYSTEM and OPEN_DRONE_ID_ARM_STATUS.

#include "stream_base.h"

#include "../open_drone_id_translations.h"

#include <kav_platform_common/board_identity.h>
#include <vidi/topics/home_position.h>
#include <vidi/topics/open_drone_id_arm_status.h>
#include <vidi/topics/sensor_gps.h>
#include <vidi/topics/vehicle_air_data.h>
#include <vidi/topics/vehicle_land_detected.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_status.h>

class MavlinkStreamOpenDroneIdBasicId : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(MavlinkStreamOpenDroneIdBasicId, "OPEN_DRONE_ID_BASIC_ID", mav::open_drone_id_basic_id_s::MSG_ID)
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) MavlinkStreamOpenDroneIdBasicId(mavlink); }
	unsigned get_size() override { return frame_size<mav::open_drone_id_basic_id_s>(); }

	// Shared by send() and request_message(), so a periodic message and a requested one carry the
	// same fields for the same status.
	static mav::open_drone_id_basic_id_s build(const vehicle_status_s &status)
	{
		mav::open_drone_id_basic_id_s msg{};
		msg.id_type = 1;   // MAV_ODID_ID_TYPE_SERIAL_NUMBER
		msg.ua_type = open_drone_id_translations::odidTypeForMavType(status.system_type);
		// One byte longer than uas_id, so the formatted text can end in a null while the copy
		// below still takes exactly sizeof(uas_id) bytes. A full-length id therefore goes out
		// without a terminator.
		char guid[sizeof(msg.uas_id) + 1] {};
		board_get_kav_guid_formated(guid, sizeof(guid));
		memcpy(msg.uas_id, guid, sizeof(msg.uas_id));
		return msg;
	}

private:
	bool send() override
	{
		vehicle_status_s status;

		// Only a new vehicle_status record triggers a message, so the status topic sets the upper
		// limit on the rate.
		if (!_status_sub.update(&status)) {
			return false;
		}

		_mavlink->send(build(status));
		return true;
	}

	// a request answers with the latest record
	bool request_message(float, float, float, float, float, float) override
	{
		vehicle_status_s status;

		// Copy rather than update, so a request is answered even when send() has already used the
		// current record.
		if (!_status_sub.copy(&status)) {
			return false;
		}

		_mavlink->send(build(status));
		return true;
	}

	vIDI::Subscription _status_sub{ORB_ID(vehicle_status)};
};

class MavlinkStreamOpenDroneIdArmStatus : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(MavlinkStreamOpenDroneIdArmStatus, "OPEN_DRONE_ID_ARM_STATUS", mav::open_drone_id_arm_status_s::MSG_ID)
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) MavlinkStreamOpenDroneIdArmStatus(mavlink); }
	// Counts as 0 bytes until the topic is advertised, so an absent arm status takes no share of
	// the size estimate.
	unsigned get_size() override { return _arm_status_sub.advertised() ? frame_size<mav::open_drone_id_arm_status_s>() : 0; }

private:
	bool send() override
	{
		open_drone_id_arm_status_s arm;

		if (!_arm_status_sub.update(&arm)) {
			return false;
		}

		mav::open_drone_id_arm_status_s msg{};
		msg.status = arm.status;
		// The length is that of the message field, so arm.error must hold at least that many
		// bytes.
		memcpy(msg.error, arm.error, sizeof(msg.error));
		_mavlink->send(msg);
		return true;
	}

	vIDI::Subscription _arm_status_sub{ORB_ID(open_drone_id_arm_status)};
};

class MavlinkStreamOpenDroneIdSystem : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(MavlinkStreamOpenDroneIdSystem, "OPEN_DRONE_ID_SYSTEM", mav::open_drone_id_system_s::MSG_ID)
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) MavlinkStreamOpenDroneIdSystem(mavlink); }
	unsigned get_size() override
	{
		return _gps_sub.advertised() && _home_sub.advertised() ? frame_size<mav::open_drone_id_system_s>() : 0;
	}

	static constexpr uint32_t kEpoch2019 = 1546300800;   // the Open Drone ID time base, s of UNIX time

	// The operator at home; false without a 3D fix or a home with position and altitude.
	static bool build(const sensor_gps_s &gps, const home_position_s &home, mav::open_drone_id_system_s &msg)
	{
		// A fix type of 3 or more is needed because the altitude calculation below uses both GPS
		// altitudes. msg is left untouched when this returns false.
		if (gps.fix_type <= 2 || !home.valid_alt || !home.valid_hpos) {
			return false;
		}

		msg = mav::open_drone_id_system_s{};
		msg.operator_latitude = int32_t(home.lat * 1e7);
		msg.operator_longitude = int32_t(home.lon * 1e7);
		// The two GPS altitudes differ by the local offset between ellipsoid and mean sea level,
		// which lifts the home altitude to the ellipsoid. With 547 m ellipsoid, 500 m sea level
		// and home at 490 m the result is 537 m.
		msg.operator_altitude_geo = float(gps.altitude_ellipsoid_m - gps.altitude_msl_m) + home.alt;
		msg.area_count = 1;
		msg.area_radius = 0;
		msg.area_ceiling = -1000.f;
		msg.area_floor = -1000.f;
		// Microseconds of UNIX time become seconds since the time base: 1546300860 s gives 60. The
		// arithmetic is in double because a float cannot hold such a count to the second.
		msg.timestamp = uint32_t(double(gps.time_utc_usec) * 1e-6 - double(kEpoch2019));
		return true;
	}

private:
	bool send() override
	{
		sensor_gps_s gps;
		home_position_s home;
		mav::open_drone_id_system_s msg;

		// The order matters: a new GPS record is the trigger, and home is merely copied since it
		// changes rarely. A GPS record refused by build() is already used up, so the next attempt
		// waits for another one.
		if (_gps_sub.update(&gps) && _home_sub.copy(&home) && build(gps, home, msg)) {
			_mavlink->send(msg);
			return true;
		}

		return false;
	}

	vIDI::Subscription _gps_sub{ORB_ID(vehicle_gps_position)};
	vIDI::Subscription _home_sub{ORB_ID(home_position)};
};

class MavlinkStreamOpenDroneIdLocation : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(MavlinkStreamOpenDroneIdLocation, "OPEN_DRONE_ID_LOCATION", mav::open_drone_id_location_s::MSG_ID)
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) MavlinkStreamOpenDroneIdLocation(mavlink); }
	unsigned get_size() override { return frame_size<mav::open_drone_id_location_s>(); }

	// In microseconds, so 10 s here and 1 s for the local position below.
	static constexpr hrt_abstime kSourceMaxAge = 10000000;   // older records leave their fields unknown
	static constexpr hrt_abstime kLocalMaxAge = 1000000;

	// The latest record of each source, null where there is none.
	struct Sources {
		const vehicle_land_detected_s *land;
		const vehicle_status_s *status;
		const sensor_gps_s *gps;
		const vehicle_air_data_s *air;
		const home_position_s *home;    // null also while home_position is not advertised
		const vehicle_local_position_s *local;   // a new record, else null
	};

	// The message of the sources at now; false when none of them is fresh enough to send it.
	static bool build(const Sources &s, hrt_abstime now, mav::open_drone_id_location_s &msg)
	{
		msg = mav::open_drone_id_location_s{};
		msg.altitude_geodetic = -1000.f;
		msg.height = -1000.f;
		msg.timestamp = 65535.f;
		msg.direction = 36100;
		msg.speed_horizontal = 25500;
		msg.speed_vertical = 6300;
		bool fresh = false;

		if (young(s.land, now, kSourceMaxAge)) {
			msg.status = s.land->landed ? kStatusGround : kStatusAirborne;
			fresh = true;
		}

		if (young(s.status, now, kSourceMaxAge)) {
			// Runs after the land detector step on purpose: an armed vehicle in failsafe must
			// replace the ground or airborne status with emergency.
			if (s.status->arming_state == vehicle_status_s::ARMING_STATE_ARMED && s.status->failsafe) {
				msg.status = kStatusEmergency;
			}

			fresh = true;
		}

		if (young(s.gps, now, kSourceMaxAge)) {
			add_gps(*s.gps, now, msg);
			fresh = true;
		}

		if (young(s.air, now, kSourceMaxAge)) {
			msg.altitude_barometric = s.air->baro_alt_meter;
			msg.barometer_accuracy = 0;
			fresh = true;
		}

		// Home has no age limit, since it stays valid for as long as it is set. The local position
		// must be young and have a global altitude reference, or the height stays unknown.
		if (s.home != nullptr && young(s.local, now, kLocalMaxAge) && s.home->valid_alt && s.local->z_valid
		    && s.local->z_global) {
			msg.height_reference = 0;   // MAV_ODID_HEIGHT_REF_OVER_TAKEOFF
			// z points down, so ref_alt - z is the altitude of the vehicle. With ref_alt 500, z
			// -30 and home at 490 the height is 40 m.
			msg.height = (s.local->ref_alt - s.local->z) - s.home->alt;
			return true;
		}

		return fresh;
	}

private:
	static constexpr uint8_t kStatusGround = 1;      // MAV_ODID_STATUS_*
	static constexpr uint8_t kStatusAirborne = 2;
	static constexpr uint8_t kStatusEmergency = 3;

	template<typename T>
	static bool young(const T *record, hrt_abstime now, hrt_abstime max_age)
	{
		// A record may be stamped after now was read; testing that first keeps the unsigned
		// subtraction from wrapping to a huge age. The limit itself is excluded: with 10 s
		// allowed, a record exactly 10 s old is too old.
		return record != nullptr && (record->timestamp >= now || now - record->timestamp < max_age);
	}

	static void add_gps(const sensor_gps_s &gps, hrt_abstime now, mav::open_drone_id_location_s &msg)
	{
		using namespace open_drone_id_translations;

		if (gps.vel_ned_valid && std::isfinite(gps.vel_n_m_s) && std::isfinite(gps.vel_e_m_s)
		    && std::isfinite(gps.vel_d_m_s)) {
			// East first, north second gives a course clockwise from north. Flying due west yields
			// -90 degrees, which the next step turns into 270.
			float course = atan2f(gps.vel_e_m_s, gps.vel_n_m_s);

			if (course < 0.f) {
				course += 2.f * matrix::pi<float>;
			}

			const float degrees = roundf(course * mavlink_streams::RAD_TO_DEG);
			// Rounded to whole degrees and then scaled to hundredths. A course of 359.7 rounds to
			// 360, or 36000, and is held at 35999 to stay below a full circle.
			msg.direction = uint16_t(matrix::constrain(degrees * 100.f, 0.f, 35999.f));
			const float speed = sqrtf(gps.vel_n_m_s * gps.vel_n_m_s + gps.vel_e_m_s * gps.vel_e_m_s) * 100.f;
			// In cm/s, capped below the 25500 that marks an unknown speed.
			msg.speed_horizontal = uint16_t(fminf(speed, 25425.f));
			// The sign flips because the GPS velocity points down: -2 m/s down is sent as 200, a
			// climb. The limits keep clear of the 6300 used for unknown.
			msg.speed_vertical = int16_t(matrix::constrain(roundf(-gps.vel_d_m_s * 100.f), -6200.f, 6200.f));
			msg.speed_accuracy = odidSpeedAccForVariance(gps.s_variance_m_s);
		}

		// A 2D fix already gives latitude and longitude; the altitude waits for a 3D fix.
		if (gps.fix_type > 1) {
			msg.latitude = int32_t(round(gps.latitude_deg * 1e7));
			msg.longitude = int32_t(round(gps.longitude_deg * 1e7));

			if (gps.fix_type > 2) {
				msg.altitude_geodetic = float(round(gps.altitude_msl_m));
			}

			msg.horizontal_accuracy = odidHorAccForEph(gps.eph);
			msg.vertical_accuracy = odidVerAccForEpv(gps.epv);
		}

		if (gps.time_utc_usec != 0) {
			// Seconds since the full UTC hour: 10:15:30.250 gives 930.25. The modulo is taken on
			// integers, before the conversion to float, so the milliseconds are not lost in a
			// large number.
			msg.timestamp = float((gps.time_utc_usec / 1000) % 3600000) * 0.001f;
			msg.timestamp_accuracy = odidTimeForElapsed(now > gps.timestamp ? now - gps.timestamp : 0);
		}
	}

	bool send() override
	{
		vehicle_land_detected_s land;
		vehicle_status_s status;
		sensor_gps_s gps;
		vehicle_air_data_s air;
		home_position_s home;
		vehicle_local_position_s local;
		// Read once so that both home-dependent entries below agree. While home is not advertised
		// the local position is not updated either, and its new record stays unread.
		const bool home_advertised = _home_sub.advertised();
		const Sources s{
			_land_sub.copy(&land) ? &land : nullptr,
			_status_sub.copy(&status) ? &status : nullptr,
			_gps_sub.copy(&gps) ? &gps : nullptr,
			_air_data_sub.copy(&air) ? &air : nullptr,
			home_advertised && _home_sub.copy(&home) ? &home : nullptr,
			home_advertised && _local_sub.update(&local) ? &local : nullptr,
		};
		mav::open_drone_id_location_s msg;

		if (!build(s, hrt_absolute_time(), msg)) {
			return false;
		}

		_mavlink->send(msg);
		return true;
	}

	vIDI::Subscription _home_sub{ORB_ID(home_position)};
	vIDI::Subscription _air_data_sub{ORB_ID(vehicle_air_data)};
	vIDI::Subscription _gps_sub{ORB_ID(vehicle_gps_position)};
	vIDI::Subscription _land_sub{ORB_ID(vehicle_land_detected)};
	vIDI::Subscription _local_sub{ORB_ID(vehicle_local_position)};
	vIDI::Subscription _status_sub{ORB_ID(vehicle_status)};
};
