#pragma once
// The uAvionix transponder's dynamic report: UAVIONIX_ADSB_OUT_DYNAMIC.

#include "stream_base.h"

#include <lib/parameters/module_params.h>
#include <vidi/topics/sensor_gps.h>
#include <vidi/topics/vehicle_air_data.h>
#include <vidi/topics/vehicle_status.h>

class MavlinkStreamUavionixAdsbOutDynamic : public ModuleParams, public MavlinkStream
{
public:
	static constexpr const char *NAME = "UAVIONIX_ADSB_OUT_DYNAMIC";
	static constexpr uint16_t ID = mav::uavionix_adsb_out_dynamic_s::MSG_ID;
	const char *get_name() const override { return NAME; }
	uint16_t get_id() override { return ID; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) MavlinkStreamUavionixAdsbOutDynamic(mavlink); }
	unsigned get_size() override { return frame_size<mav::uavionix_adsb_out_dynamic_s>(); }
	bool const_rate() override { return true; }

	static constexpr uint16_t STATE_ON_GROUND = 8;   // UAVIONIX_ADSB_OUT_DYNAMIC_STATE_ON_GROUND

	// Absent records are all zero.
	static mav::uavionix_adsb_out_dynamic_s build(const sensor_gps_s &gps, const vehicle_air_data_s &air, bool armed,
			uint16_t squawk, uint8_t emergency)
	{
		mav::uavionix_adsb_out_dynamic_s msg{};
		msg.utcTime = uint32_t(gps.time_utc_usec / 1000000u);
		msg.gpsLat = int32_t(round(gps.latitude_deg * 1e7));
		msg.gpsLon = int32_t(round(gps.longitude_deg * 1e7));
		msg.gpsAlt = int32_t(round(gps.altitude_ellipsoid_m * 1000.0));
		msg.baroAltMSL = int32_t(air.baro_pressure_pa * 0.01f);
		msg.accuracyHor = uint32_t(gps.eph * 1000.f);
		msg.accuracyVert = uint16_t(gps.epv * 100.f);
		msg.accuracyVel = uint16_t(gps.s_variance_m_s * 1000.f);
		msg.velVert = int16_t(-gps.vel_d_m_s * 100.f);
		msg.velNS = int16_t(gps.vel_n_m_s * 100.f);
		msg.VelEW = int16_t(gps.vel_e_m_s * 100.f);
		msg.state = armed ? 0 : STATE_ON_GROUND;
		msg.squawk = squawk;
		msg.gpsFix = gps.fix_type;
		msg.numSats = gps.satellites_used;
		msg.emergencyStatus = emergency;
		return msg;
	}

private:
	explicit MavlinkStreamUavionixAdsbOutDynamic(Mavlink *mavlink) : ModuleParams(nullptr), MavlinkStream(mavlink)
	{
		_squawk = uint16_t(_param_adsb_squawk.get());
		_emergency = uint8_t(_param_adsb_emergc.get());
	}

	bool send() override
	{
		sensor_gps_s gps{};
		vehicle_air_data_s air{};
		vehicle_status_s status{};
		_gps_sub.copy(&gps);
		_air_data_sub.copy(&air);
		_status_sub.copy(&status);
		_mavlink->send(build(gps, air, status.arming_state == vehicle_status_s::ARMING_STATE_ARMED, _squawk, _emergency));
		return true;
	}

	vIDI::Subscription _gps_sub{ORB_ID(vehicle_gps_position)};
	vIDI::Subscription _air_data_sub{ORB_ID(vehicle_air_data)};
	vIDI::Subscription _status_sub{ORB_ID(vehicle_status)};
	uint16_t _squawk{0};
	uint8_t _emergency{0};

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::ADSB_SQUAWK>) _param_adsb_squawk,
		(ParamInt<kav::params::ADSB_EMERGC>) _param_adsb_emergc
	)
};
