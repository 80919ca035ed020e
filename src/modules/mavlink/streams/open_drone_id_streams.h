#pragma once
// Open Drone ID for a remote-identification transmitter on the link: OPEN_DRONE_ID_BASIC_ID,
// OPEN_DRONE_ID_SYSTEM and OPEN_DRONE_ID_ARM_STATUS.

#include "stream_base.h"

#include "../open_drone_id_translations.h"

#include <kav_platform_common/board_identity.h>
#include <vidi/topics/home_position.h>
#include <vidi/topics/open_drone_id_arm_status.h>
#include <vidi/topics/sensor_gps.h>
#include <vidi/topics/vehicle_status.h>

class MavlinkStreamOpenDroneIdBasicId : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(MavlinkStreamOpenDroneIdBasicId, "OPEN_DRONE_ID_BASIC_ID", mav::open_drone_id_basic_id_s::MSG_ID)
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) MavlinkStreamOpenDroneIdBasicId(mavlink); }
	unsigned get_size() override { return frame_size<mav::open_drone_id_basic_id_s>(); }

	static mav::open_drone_id_basic_id_s build(const vehicle_status_s &status)
	{
		mav::open_drone_id_basic_id_s msg{};
		msg.id_type = 1;   // MAV_ODID_ID_TYPE_SERIAL_NUMBER
		msg.ua_type = open_drone_id_translations::odidTypeForMavType(status.system_type);
		char guid[sizeof(msg.uas_id) + 1] {};
		board_get_kav_guid_formated(guid, sizeof(guid));
		memcpy(msg.uas_id, guid, sizeof(msg.uas_id));
		return msg;
	}

private:
	bool send() override
	{
		vehicle_status_s status;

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
		if (gps.fix_type <= 2 || !home.valid_alt || !home.valid_hpos) {
			return false;
		}

		msg = mav::open_drone_id_system_s{};
		msg.operator_latitude = int32_t(home.lat * 1e7);
		msg.operator_longitude = int32_t(home.lon * 1e7);
		msg.operator_altitude_geo = float(gps.altitude_ellipsoid_m - gps.altitude_msl_m) + home.alt;
		msg.area_count = 1;
		msg.area_radius = 0;
		msg.area_ceiling = -1000.f;
		msg.area_floor = -1000.f;
		msg.timestamp = uint32_t(double(gps.time_utc_usec) * 1e-6 - double(kEpoch2019));
		return true;
	}

private:
	bool send() override
	{
		sensor_gps_s gps;
		home_position_s home;
		mav::open_drone_id_system_s msg;

		if (_gps_sub.update(&gps) && _home_sub.copy(&home) && build(gps, home, msg)) {
			_mavlink->send(msg);
			return true;
		}

		return false;
	}

	vIDI::Subscription _gps_sub{ORB_ID(vehicle_gps_position)};
	vIDI::Subscription _home_sub{ORB_ID(home_position)};
};
