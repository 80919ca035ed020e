/*
 * Feeds a transponder with this vehicle's identity and state, and passes other aircraft's reports
 * between links. The configuration stream fills its message once in the constructor and repeats it
 * on each send, while the dynamic stream rebuilds its message from the latest GPS, air data and
 * arming records. Both read their parameters only at construction, so a changed parameter takes
 * effect when the stream is created again. The traffic stream keeps nothing between sends but its
 * subscription, and drains as many reports as the transmit buffer allows.
 */
#pragma once
// A uAvionix transponder's configuration and dynamic report (UAVIONIX_ADSB_OUT_CFG, _DYNAMIC), and the
// relay of traffic reports marked for retransmission (ADSB_VEHICLE).

#include "stream_base.h"

#include <kav_platform_common/events.h>
#include <lib/parameters/module_params.h>
#include <lib/parameters/param.h>
#include <vidi/topics/sensor_gps.h>
#include <vidi/topics/transponder_report.h>
#include <vidi/topics/vehicle_air_data.h>
#include <vidi/topics/vehicle_status.h>

class MavlinkStreamUavionixAdsbOutDynamic : public ModuleParams, public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID_ONLY("UAVIONIX_ADSB_OUT_DYNAMIC", mav::uavionix_adsb_out_dynamic_s::MSG_ID)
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
		// Rounded, since a plain cast cuts towards zero: -0.00000019 degrees is -1.9 units and
		// becomes -2, not -1.
		msg.gpsLat = int32_t(round(gps.latitude_deg * 1e7));
		msg.gpsLon = int32_t(round(gps.longitude_deg * 1e7));
		msg.gpsAlt = int32_t(round(gps.altitude_ellipsoid_m * 1000.0));
		// Despite the field's name this is pressure in millibar, not a height: 101325 Pa gives
		// 1013.
		msg.baroAltMSL = int32_t(air.baro_pressure_pa * 0.01f);
		// The three accuracies use different units: millimetres, centimetres and millimetres per
		// second. An error of 1.5 m is 1500 in the horizontal field but 150 in the vertical one.
		msg.accuracyHor = uint32_t(gps.eph * 1000.f);
		msg.accuracyVert = uint16_t(gps.epv * 100.f);
		msg.accuracyVel = uint16_t(gps.s_variance_m_s * 1000.f);
		// The record counts down as positive and the message up, hence the sign: climbing at 2.5
		// m/s is vel_d_m_s -2.5 and gives 250.
		msg.velVert = int16_t(-gps.vel_d_m_s * 100.f);
		msg.velNS = int16_t(gps.vel_n_m_s * 100.f);
		msg.VelEW = int16_t(gps.vel_e_m_s * 100.f);
		// Arming alone decides this bit; no landing detection is consulted.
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
		// Zeroed first, so a topic without a record contributes the zeros build() expects. copy()
		// fetches the latest record even if it was seen before, so every send has a full message.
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

class MavlinkStreamUavionixAdsbOutCfg : public ModuleParams, public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID_ONLY("UAVIONIX_ADSB_OUT_CFG", mav::uavionix_adsb_out_cfg_s::MSG_ID)
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) MavlinkStreamUavionixAdsbOutCfg(mavlink); }
	unsigned get_size() override { return frame_size<mav::uavionix_adsb_out_cfg_s>(); }
	bool const_rate() override { return true; }

	static constexpr uint32_t kInvalidCallsignEvent = 25536371;
	static constexpr uint8_t kRfTxEnabled = 2;   // UAVIONIX_ADSB_OUT_RF_SELECT_TX_ENABLED

	// The call sign of the two parameter words (4 characters each, the first in the most significant
	// byte): the 8 characters and a 0, or false (and all 0) when a character is not 'A'..'Z', '0'..'9',
	// a blank or 0.
	static bool callsign(int32_t word1, int32_t word2, char (&out)[9])
	{
		// Unsigned, so that shifting a word with its top bit set brings in zeros and not copies of
		// the sign.
		const uint32_t words[2] {uint32_t(word1), uint32_t(word2)};

		for (unsigned i = 0; i < 8; ++i) {
			// i / 4 picks the word and the shift runs 24, 16, 8, 0 within it: 0x41424344 gives
			// "ABCD".
			const char c = char((words[i / 4] >> (24 - 8 * (i % 4))) & 0xffu);

			// A 0 passes so that short call signs can be padded with it; two words of 0 give an
			// empty call sign and true.
			if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '\0')) {
				// out is a reference to the array, so sizeof is all 9 bytes; characters already
				// written before the bad one are cleared too.
				memset(out, 0, sizeof(out));
				return false;
			}

			out[i] = c;
		}

		out[8] = '\0';
		return true;
	}

	// The configuration as read at creation.
	const mav::uavionix_adsb_out_cfg_s &message() const { return _msg; }

private:
	explicit MavlinkStreamUavionixAdsbOutCfg(Mavlink *mavlink) : ModuleParams(nullptr), MavlinkStream(mavlink)
	{
		_msg.ICAO = uint32_t(_param_adsb_icao_id.get());
		_msg.emitterType = uint8_t(_param_adsb_emit_type.get());
		_msg.aircraftSize = uint8_t(_param_adsb_len_width.get());
		_msg.gpsOffsetLat = uint8_t(_param_adsb_gps_off_lat.get());
		_msg.gpsOffsetLon = uint8_t(_param_adsb_gps_off_lon.get());
		_msg.rfSelect = kRfTxEnabled;
		float stall = 0.f;
		// Looked up by name at run time, so a missing parameter is no error: stallSpeed just stays
		// 0.
		const param_t h = param_find("FW_AIRSPD_STALL");

		if (h != PARAM_INVALID && param_get(h, &stall) == 0 && std::isfinite(stall)) {
			// Limited before the cast to 16 bits: 7 m/s gives 700, a negative speed 0, and 700 m/s
			// would be 70000 but gives 65535.
			_msg.stallSpeed = uint16_t(matrix::constrain(stall * 100.f, 0.f, 65535.f));
		}

		// A bad call sign doesn't stop the stream: the field is left all 0, the rest of the
		// configuration is still sent, and the event is raised once per construction.
		if (!callsign(_param_adsb_callsign_1.get(), _param_adsb_callsign_2.get(), _msg.callsign)) {
			static constexpr events::LogLevels levels{events::LogLevel::Critical, events::LogLevelInternal::Critical};
			events::send(kInvalidCallsignEvent, levels, "Invalid ADS-B callsign");
		}
	}

	bool send() override
	{
		_mavlink->send(_msg);
		return true;
	}

	mav::uavionix_adsb_out_cfg_s _msg{};

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::ADSB_ICAO_ID>) _param_adsb_icao_id,
		(ParamInt<kav::params::ADSB_LEN_WIDTH>) _param_adsb_len_width,
		(ParamInt<kav::params::ADSB_EMIT_TYPE>) _param_adsb_emit_type,
		(ParamInt<kav::params::ADSB_GPS_OFF_LAT>) _param_adsb_gps_off_lat,
		(ParamInt<kav::params::ADSB_GPS_OFF_LON>) _param_adsb_gps_off_lon,
		(ParamInt<kav::params::ADSB_CALLSIGN_1>) _param_adsb_callsign_1,
		(ParamInt<kav::params::ADSB_CALLSIGN_2>) _param_adsb_callsign_2
	)
};

class MavlinkStreamAdsbVehicle : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(MavlinkStreamAdsbVehicle, "ADSB_VEHICLE", mav::adsb_vehicle_s::MSG_ID)
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) MavlinkStreamAdsbVehicle(mavlink); }
	unsigned get_size() override { return _report_sub.advertised() ? frame_size<mav::adsb_vehicle_s>() : 0; }
	bool size_follows_advertisement() const override { return true; }
	bool const_rate() override { return true; }

	// The message of a report, or false for one not to relay on the link of this instance: not marked
	// for retransmission, or come in on this link (it would echo back to its sender).
	static bool build(const transponder_report_s &r, int link_instance, mav::adsb_vehicle_s &msg)
	{
		// source_link is the instance number plus one, so a report from instance 0 carries 1, and
		// 0 names no link and holds nothing back.
		if (!(r.flags & transponder_report_s::KAV_ADSB_FLAGS_RETRANSLATE) || r.source_link == link_instance + 1) {
			return false;
		}

		msg = mav::adsb_vehicle_s{};
		msg.ICAO_address = r.icao_address;
		// a report from elsewhere may hold anything: saturated in each field's range
		using mavlink_streams::saturated;
		// 400 degrees would be 4e9 and is held at 2147483647; NaN becomes 0.
		msg.lat = saturated<int32_t>(r.lat * 1e7);
		msg.lon = saturated<int32_t>(r.lon * 1e7);
		// Widened to double before scaling, as a float can't hold each whole millimetre above
		// about 16777 m.
		msg.altitude = saturated<int32_t>(double(r.altitude) * 1000.0);
		msg.heading = saturated<uint16_t>(r.heading * mavlink_streams::RAD_TO_DEG * 100.f);
		msg.hor_velocity = saturated<uint16_t>(r.hor_velocity * 100.f);
		// Signed 16 bits of cm/s end at 327.67 m/s, so 400 m/s is sent as 32767.
		msg.ver_velocity = saturated<int16_t>(r.ver_velocity * 100.f);
		msg.squawk = r.squawk;
		msg.altitude_type = r.altitude_type;
		memcpy(msg.callsign, r.callsign, sizeof(msg.callsign));
		msg.emitter_type = r.emitter_type;
		msg.tslc = 0;
		// Only the low six bits go out; higher ones in the record are dropped.
		msg.flags = uint16_t(r.flags & 0x3f);
		return true;
	}

private:
	bool send() override
	{
		bool sent = false;
		transponder_report_s report;

		// Space is tested first because update() consumes the report: with a full buffer it stays
		// in the topic for a later send. Reports that build() turns down are consumed without
		// being sent, and if there were no others the result is false.
		while (_mavlink->get_free_tx_buf() >= frame_size<mav::adsb_vehicle_s>() && _report_sub.update(&report)) {
			mav::adsb_vehicle_s msg;

			if (build(report, _mavlink->get_instance_id(), msg)) {
				_mavlink->send(msg);
				sent = true;
			}
		}

		return sent;
	}

	vIDI::Subscription _report_sub{ORB_ID(transponder_report)};
};
