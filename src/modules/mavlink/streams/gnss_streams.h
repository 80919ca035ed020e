/*
 * Sends satellite receiver data, the origin of the local frame and RTCM corrections over MAVLink.
 * The streams differ in what makes them send: the raw position goes out on a new record or after a
 * silence, the origin on a change or on request, and the corrections as long as records and buffer
 * space last. State kept between calls, such as the last send time or the last origin sent,
 * decides whether a call sends anything.
 */
#pragma once
// GNSS: GPS_RAW_INT, GPS2_RAW, GPS_STATUS, GPS_GLOBAL_ORIGIN, GPS_RTCM_DATA.

#include "stream_base.h"

#include <vidi/topics/gps_inject_data.h>
#include <vidi/topics/satellite_info.h>
#include <vidi/topics/sensor_gps.h>
#include <vidi/topics/vehicle_local_position.h>

// GPS_RAW_INT (receiver 0) and GPS2_RAW (receiver 1): the same fields, and a "no fix" message once a
// second after the receiver went silent.
template<typename Msg, uint8_t Instance>
class StreamGpsRaw : public MavlinkStream
{
public:
	// Instance selects both the name and the sensor_gps instance to subscribe to. Msg must match
	// it, which the two aliases after the class ensure.
	static constexpr const char *NAME = Instance == 0 ? "GPS_RAW_INT" : "GPS2_RAW";
	explicit StreamGpsRaw(Mavlink *mavlink) : MavlinkStream(mavlink) {}
	const char *get_name() const override { return NAME; }
	uint16_t get_id() override { return Msg::MSG_ID; }
	unsigned get_size() override { return _gps_sub.advertised() ? frame_size<Msg>() : 0; }
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamGpsRaw(mavlink); }

	static Msg build(const sensor_gps_s &gps)
	{
		Msg msg{};
		// UTC is preferred; before the receiver knows it, the time since boot is sent instead. A
		// reader has to tell the two apart by their magnitude.
		msg.time_usec = gps.time_utc_usec != 0 ? gps.time_utc_usec : gps.timestamp;
		// Degrees go out as integers of 1e-7 degree, rounded and not cut: 47.39774184 becomes
		// 473977418. Altitudes below are rounded to millimetres in the same way.
		msg.lat = int32_t(lround(gps.latitude_deg * 1e7));
		msg.lon = int32_t(lround(gps.longitude_deg * 1e7));
		msg.alt = int32_t(lround(gps.altitude_msl_m * 1e3));
		// On the wire eph and epv are dilutions of precision times 100, so an hdop of 0.75 gives
		// 75. The record's own eph and epv are accuracies in metres and go to h_acc and v_acc
		// below, in millimetres.
		msg.eph = uint16_t(gps.hdop * 100.f);
		msg.epv = uint16_t(gps.vdop * 100.f);
		// Converting NaN to an integer is undefined in C++, so an unknown speed is replaced by the
		// marker UINT16_MAX before the cast.
		msg.vel = std::isfinite(gps.vel_m_s) ? uint16_t(gps.vel_m_s * 100.f) : UINT16_MAX;
		msg.cog = mavlink_streams::centidegrees(gps.cog_rad);
		msg.fix_type = gps.fix_type;
		msg.satellites_visible = gps.satellites_used;
		msg.alt_ellipsoid = int32_t(lround(gps.altitude_ellipsoid_m * 1e3));
		msg.h_acc = uint32_t(gps.eph * 1000.f);
		msg.v_acc = uint32_t(gps.epv * 1000.f);
		msg.vel_acc = uint32_t(gps.s_variance_m_s * 1000.f);

		if (std::isfinite(gps.heading)) {
			// In this field 0 means that no yaw is available, so a heading of due north is sent as
			// 36000. A heading that is not finite skips the block and leaves the 0.
			msg.yaw = fabsf(gps.heading) < 1.19e-7f ? 36000 : mavlink_streams::centidegrees(gps.heading);
			msg.hdg_acc = uint32_t(gps.heading_accuracy * mavlink_streams::RAD_TO_DEG * 100000.f);
		}

		return msg;
	}

	// The fix type and position stay 0 from the initialisation; the fields set here get their
	// largest value as the mark for unknown.
	static Msg no_fix()
	{
		Msg msg{};
		msg.eph = msg.epv = msg.vel = msg.cog = UINT16_MAX;
		msg.satellites_visible = UINT8_MAX;
		return msg;
	}

private:
	vIDI::Subscription _gps_sub{ORB_ID(sensor_gps), Instance};
	hrt_abstime _last_send{0};

	bool send() override
	{
		sensor_gps_s gps;

		if (_gps_sub.update(&gps)) {
			_mavlink->send(build(gps));
			_last_send = gps.timestamp;
			return true;
		}

		// Zero means this receiver has not delivered a record yet. A vehicle without a second
		// receiver therefore sends no "no fix" messages for it.
		if (_last_send == 0) {
			return false;
		}

		const hrt_abstime now = hrt_absolute_time();

		// With the last record at 10.0 s, the first "no fix" goes out on the first call after 11.0
		// s. _last_send then moves to that moment, which spaces the repeats by more than a second.
		if (now > _last_send + 1000000) {
			_mavlink->send(no_fix());
			_last_send = now;
			return true;
		}

		return false;
	}
};
using StreamGpsRawInt = StreamGpsRaw<mav::gps_raw_int_s, 0>;
using StreamGps2Raw = StreamGpsRaw<mav::gps2_raw_s, 1>;

// Lists the satellites in view; the subscription and the sending are left to TopicStream, with
// build() supplying the message.
class StreamGpsStatus : public TopicStream<StreamGpsStatus, mav::gps_status_s, satellite_info_s>
{
public:
	static constexpr const char *NAME = "GPS_STATUS";
	explicit StreamGpsStatus(Mavlink *mavlink) : TopicStream(mavlink, ORB_ID(satellite_info)) {}

	static mav::gps_status_s build(const satellite_info_s &info)
	{
		mav::gps_status_s msg{};
		msg.satellites_visible = info.count;
		// satellites_visible keeps the full count, but the arrays are limited to 20 entries: with
		// 32 satellites it says 32 and lists the first 20. Without the limit the copies would run
		// past the message's arrays.
		const size_t n = info.count < 20 ? info.count : 20;
		memcpy(msg.satellite_prn, info.prn, n);
		memcpy(msg.satellite_used, info.used, n);
		memcpy(msg.satellite_elevation, info.elevation, n);
		memcpy(msg.satellite_azimuth, info.azimuth, n);
		memcpy(msg.satellite_snr, info.snr, n);
		return msg;
	}
};

// Sends the global position of the local frame's origin once it is known, again when it changes,
// and on request.
class StreamGpsGlobalOrigin : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamGpsGlobalOrigin, "GPS_GLOBAL_ORIGIN", mav::gps_global_origin_s::MSG_ID)
	unsigned get_size() override { return _lpos_sub.advertised() ? frame_size<mav::gps_global_origin_s>() : 0; }
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamGpsGlobalOrigin(mavlink); }

	bool request_message(float, float, float, float, float, float) override
	{
		// The flag stays set if send() cannot deliver yet, for instance because the origin is not
		// global. The request is then met by a later regular call.
		_force = true;
		return send();
	}

	// True when the origin of lpos differs from the one sent before (remembered in last).
	static bool origin_changed(const vehicle_local_position_s &lpos, const vehicle_local_position_s &last)
	{
		// The thresholds equal one unit on the wire, 1e-7 degree and 1 mm, so smaller differences
		// do not cause a message. A new ref_timestamp counts as a change even at the same place.
		return lpos.ref_timestamp != last.ref_timestamp || fabs(lpos.ref_lat - last.ref_lat) > 1e-7
		       || fabs(lpos.ref_lon - last.ref_lon) > 1e-7 || fabsf(lpos.ref_alt - last.ref_alt) > 0.001f;
	}

private:
	vIDI::Subscription _lpos_sub{ORB_ID(vehicle_local_position)};
	vehicle_local_position_s _last{};
	bool _force{true};

	bool send() override
	{
		vehicle_local_position_s lpos;

		// update() accepts only a new record; with _force set, copy() also accepts one already
		// seen, so a request is answered without waiting for the next publication.
		if (!(_lpos_sub.update(&lpos) || (_force && _lpos_sub.copy(&lpos)))) {
			return false;
		}

		if (!lpos.xy_global || !lpos.z_global || !(_force || origin_changed(lpos, _last))) {
			return false;
		}

		mav::gps_global_origin_s msg{};
		msg.latitude = int32_t(lround(lpos.ref_lat * 1e7));
		msg.longitude = int32_t(lround(lpos.ref_lon * 1e7));
		msg.altitude = int32_t(lroundf(lpos.ref_alt * 1000.f));
		msg.time_usec = lpos.ref_timestamp;
		_mavlink->send(msg);
		// Remembered only after a message went out, so slow changes add up against the origin the
		// receiver actually has.
		_last = lpos;
		_force = false;
		return true;
	}
};

class StreamGpsRtcmData : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamGpsRtcmData, "GPS_RTCM_DATA", mav::gps_rtcm_data_s::MSG_ID)
	unsigned get_size() override { return _inject_sub.advertised() ? frame_size<mav::gps_rtcm_data_s>() : 0; }
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamGpsRtcmData(mavlink); }

private:
	vIDI::Subscription _inject_sub{ORB_ID(gps_inject_data)};

	bool send() override
	{
		bool sent = false;
		gps_inject_data_s inject;

		// a full port drops nothing: records wait until a whole message fits
		while (_mavlink->get_free_tx_buf() >= frame_size<mav::gps_rtcm_data_s>() && _inject_sub.update(&inject)) {
			mav::gps_rtcm_data_s msg{};
			// The length is limited to the size of the message's data array, which keeps the copy
			// inside it; unused bytes stay 0.
			const size_t len = inject.len < sizeof(msg.data) ? inject.len : sizeof(msg.data);
			msg.flags = inject.flags;
			msg.len = uint8_t(len);
			memcpy(msg.data, inject.data, len);
			_mavlink->send(msg);
			sent = true;
		}

		return sent;
	}
};
