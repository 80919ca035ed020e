/*
 * Answers a receiver's poll with at most one data frame. answer() picks a value by the polled id,
 * scales it to an integer and has sPort_frame() checksum and stuff it into the caller's buffer.
 * due() holds some values back until their interval has passed, while GPS and mode polls step
 * through several values, so successive polls must go to the same object. The vertical speed rests
 * on the altitude smoothed by feed_altitude(), which therefore has to be fed between polls.
 */
#include "sPort_data.h"

#include <matrix/math.hpp>
#include <telemetry_encode.h>

#include <math.h>

using telemetry::to_field;

namespace
{

size_t put_stuffed(uint8_t b, uint8_t *out)
{
	// The start byte and the escape byte must not appear inside a frame, so 0x7E goes out as 0x7D
	// 0x5E and 0x7D as 0x7D 0x5D.
	if (b == 0x7E || b == 0x7D) {
		out[0] = 0x7D;
		out[1] = uint8_t(b ^ 0x20);
		return 2;
	}

	out[0] = b;
	return 1;
}

double speed_m_s(const vehicle_local_position_s &lpos)
{
	return sqrt(double(lpos.vx) * double(lpos.vx) + double(lpos.vy) * double(lpos.vy));
}

// Degrees as S.Port's minutes x 10000 with the hemisphere bits.
uint32_t lat_lon_value(double deg, bool longitude)
{
	// Degrees x 1e7 x 0.06 is degrees x 60 x 10000, so 8.25 degrees gives 4950000. The mask keeps
	// bits 30 and 31 free for the sign and the longitude mark.
	uint32_t v = to_field<uint32_t>(fabs(deg * 1e7) * 0.06) & 0x3FFFFFFFu;

	if (deg < 0) {
		v |= 1u << 30;
	}

	return longitude ? v | (1u << 31) : v;
}

} // namespace

size_t sPort_frame(uint16_t id, uint32_t value, uint8_t *out)
{
	const uint8_t body[7] = {uint8_t(id), uint8_t(id >> 8), uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
				 uint8_t(value >> 24), 0
				};
	size_t n = 0;
	out[n++] = SMARTPORT_DATA_FRAME;
	uint16_t crc = SMARTPORT_DATA_FRAME;

	for (int i = 0; i < 6; i++) {
		// The carry out of the low byte is added back in: 0xF0 + 0x20 = 0x110 becomes 0x11. The
		// sum runs over the bytes as they are before stuffing.
		crc += body[i];
		crc += crc >> 8;
		crc &= 0xFF;
		n += put_stuffed(body[i], out + n);
	}

	n += put_stuffed(uint8_t(0xFF - crc), out + n);
	return n;
}

void SPortResponder::feed_altitude(float baro_alt_meter)
{
	// NaN means no sample yet, so the first altitude is taken whole instead of climbing from zero.
	// Later a step from 100 m to 120 m moves the filter to 101 m.
	_filtered_alt = isnan(_filtered_alt) ? baro_alt_meter : 0.95f * _filtered_alt + 0.05f * baro_alt_meter;
}

bool SPortResponder::due(Kind kind, uint32_t now_ms)
{
	static constexpr uint32_t kIntervalMs[KIND_COUNT] = {100, 200, 200, 200, 1000, 1000, 500, 500};

	// The unsigned difference stays right when now_ms wraps. A true result also restarts the
	// interval, so the caller has to send the value.
	if (now_ms - _last_sent_ms[kind] > kIntervalMs[kind]) {
		_last_sent_ms[kind] = now_ms;
		return true;
	}

	return false;
}

uint32_t SPortResponder::gps_element(const s_port_subscription_data_s &s, uint16_t *id)
{
	const sensor_gps_s &gps = s.vehicle_gps_position.get();
	const vehicle_local_position_s &lpos = s.vehicle_local_position.get();
	const int element = _gps_index;
	_gps_index = (_gps_index + 1) % 6;

	switch (element) {
	case 0:
		*id = SMARTPORT_ID_GPS_LON_LAT;
		return lat_lon_value(gps.longitude_deg, true);

	case 1:
		*id = SMARTPORT_ID_GPS_LON_LAT;
		return lat_lon_value(gps.latitude_deg, false);

	case 2: {
			*id = SMARTPORT_ID_GPS_CRS;
			// Hundredths of a degree: a heading of -pi/2 gives -9000, which is raised to 27000.
			int32_t crs = to_field<int32_t>(double(lpos.heading) * 18000.0 / matrix::pi<double>);
			return uint32_t(crs < 0 ? crs + 36000 : crs);
		}

	case 3:
		*id = SMARTPORT_ID_GPS_ALT;
		return to_field<uint32_t>(gps.altitude_msl_m * 100.0);

	case 4:
		*id = SMARTPORT_ID_GPS_SPD;
		return to_field<uint32_t>(speed_m_s(lpos) * 1944.0);

	default: {
			*id = SMARTPORT_ID_GPS_TIME;
			const frsky_utc_s t = frsky_utc(gps.time_utc_usec);
			const bool date = _send_date;
			_send_date = !_send_date;

			if (date) {
				const uint32_t year = uint32_t(t.year < 2000 ? 0 : (t.year - 2000 > 255 ? 255 : t.year - 2000));
				// The low byte tells the two forms apart: 0xFF for a date, 0 for a time.
				return year << 24 | uint32_t(t.month) << 16 | uint32_t(t.day) << 8 | 0xFF;
			}

			return uint32_t(t.hour) << 24 | uint32_t(t.minute) << 16 | uint32_t(t.second) << 8;
		}
	}
}

size_t SPortResponder::answer(uint8_t id, uint32_t now_ms, const s_port_subscription_data_s &s, uint8_t *out)
{
	const battery_status_s &bat = s.battery_status.get();
	const sensor_gps_s &gps = s.vehicle_gps_position.get();
	// The last decimal digit is the fix type and the rest the satellites: fix 3 with 14 satellites
	// is 143.
	const uint32_t gps_fix = uint32_t(gps.fix_type) + 10u * gps.satellites_used;

	switch (id) {
	case SMARTPORT_POLL_VSPD:
		if (due(VSPD, now_ms)) {
			// Not zero, because due() passes only after more than 100 ms and both times are set
			// together. A rise of 0.5 m in 200 ms gives 250 cm/s.
			const uint32_t dt_ms = now_ms - _last_vspd_ms;
			const double speed = double(_filtered_alt - _last_vspd_alt) * 999.99994 / double(dt_ms) * 100.0;
			_last_vspd_alt = _filtered_alt;
			_last_vspd_ms = now_ms;
			return sPort_frame(SMARTPORT_ID_VARIO, uint32_t(to_field<int32_t>(speed)), out);
		}

		break;

	case SMARTPORT_POLL_SPD:
		if (due(SPD, now_ms)) {
			return sPort_frame(SMARTPORT_ID_DIY_SPEED, to_field<uint32_t>(speed_m_s(s.vehicle_local_position.get()) * 10.0), out);
		}

		break;

	case SMARTPORT_POLL_BATV:
		if (due(BATV, now_ms)) {
			return sPort_frame(SMARTPORT_ID_VFAS, to_field<uint32_t>(double(bat.voltage_v) * 100.0), out);
		}

		break;

	case SMARTPORT_POLL_CUR:
		if (due(CUR, now_ms)) {
			return sPort_frame(SMARTPORT_ID_CURR, to_field<uint32_t>(double(bat.current_a) * 10.0), out);
		}

		break;

	case SMARTPORT_POLL_GPS:
		if (now_ms > 100) {
			uint16_t gps_id = 0;
			const uint32_t value = gps_element(s, &gps_id);
			return sPort_frame(gps_id, value, out);
		}

		break;

	case SMARTPORT_POLL_ALT:
		if (due(ALT, now_ms)) {
			const double alt = double(s.vehicle_air_data.get().baro_alt_meter) * 100.0;
			return sPort_frame(SMARTPORT_ID_ALT, uint32_t(to_field<int32_t>(alt)), out);
		}

		break;

	case SMARTPORT_POLL_FUEL:
		if (due(FUEL, now_ms)) {
			return sPort_frame(SMARTPORT_ID_FUEL, to_field<uint32_t>(double(bat.remaining) * 100.0), out);
		}

		break;

	case SMARTPORT_POLL_NAV:
		if (due(NAV_STATE, now_ms)) {
			return sPort_frame(SMARTPORT_ID_DIY_NAVSTATE, uint32_t(s.vehicle_status.get().nav_state) + 128u, out);
		}

		// A poll gets one frame, so the GPS fix goes out on a poll at which the navigation state
		// is not due.
		if (due(GPS_FIX, now_ms)) {
			return sPort_frame(SMARTPORT_ID_DIY_GPSFIX, gps_fix, out);
		}

		break;

	case SMARTPORT_POLL_MODE: {
			const bool gps_info = _send_gps_info;
			_send_gps_info = !_send_gps_info;

			if (gps_info) {
				return sPort_frame(SMARTPORT_ID_T2, gps_fix, out);
			}

			const int32_t mode = get_telemetry_flight_mode(s.vehicle_status.get().nav_state);
			// A mode of -1 keeps its sign through int32_t and is sent as 0xFFFFFFFF.
			return sPort_frame(SMARTPORT_ID_T1, uint32_t(mode), out);
		}

	default:
		break;
	}

	return 0;
}
