#include "messages.h"

#include <geo/geo.h>
#include <matrix/math.hpp>
#include <telemetry_encode.h>

#include <math.h>
#include <string.h>

using telemetry::to_field;

namespace
{

void put16(uint8_t *lo, uint8_t *hi, uint16_t v)
{
	*lo = uint8_t(v);
	*hi = uint8_t(v >> 8);
}

uint16_t get16(uint8_t lo, uint8_t hi)
{
	return uint16_t(lo | hi << 8);
}

template<typename Msg>
void frame(Msg &msg, uint8_t id, uint8_t text_id)
{
	uint8_t *bytes = reinterpret_cast<uint8_t *>(&msg);
	bytes[0] = START_BYTE;
	bytes[1] = id;
	bytes[3] = text_id;
	bytes[MESSAGE_BUFFER_SIZE - 2] = STOP_BYTE;
	bytes[MESSAGE_BUFFER_SIZE - 1] = hott_checksum(bytes);
}

// Degrees as HoTT's whole minutes (degrees x 100 + minutes) and ten-thousandths of a minute.
void hott_degrees(double deg, uint8_t *hemisphere, uint8_t *min_l, uint8_t *min_h, uint8_t *sec_l, uint8_t *sec_h)
{
	*hemisphere = deg < 0 ? 1 : 0;
	const double a = fabs(deg);
	const double d = trunc(a);
	const double minutes = (a - d) * 60.0;
	const double m = trunc(minutes);
	put16(min_l, min_h, to_field<uint16_t>(d * 100.0 + m));
	put16(sec_l, sec_h, to_field<uint16_t>((minutes - m) * 10000.0));
}

// Whole degrees of an angle in radians, in [0, 360).
int whole_degrees(double rad)
{
	if (!isfinite(rad)) {
		return 0;
	}

	double deg = fmod(rad * 180.0 / matrix::pi<double>, 360.0);
	deg = deg < 0 ? deg + 360.0 : deg;
	const int whole = int(deg);
	return whole >= 360 ? 0 : whole;
}

} // namespace

uint8_t hott_checksum(const uint8_t *msg)
{
	uint8_t sum = 0;

	for (size_t i = 0; i < MESSAGE_BUFFER_SIZE - 1; i++) {
		sum = uint8_t(sum + msg[i]);
	}

	return sum;
}

void build_gam_response(const esc_status_s &esc, uint8_t *buffer)
{
	gam_module_msg msg{};
	const esc_report_s &r = esc.esc[0];
	msg.temperature1 = to_field<uint8_t>(double(r.esc_temperature) + 20.0);
	msg.temperature2 = 20;
	put16(&msg.main_voltage_L, &msg.main_voltage_H, to_field<uint16_t>(double(r.esc_voltage) * 10.0));
	put16(&msg.current_L, &msg.current_H, to_field<uint16_t>(double(r.esc_current) * 10.0));
	put16(&msg.rpm_L, &msg.rpm_H, to_field<uint16_t>(double(r.esc_rpm) * 0.1));
	frame(msg, GAM_SENSOR_ID, GAM_SENSOR_TEXT_ID);
	memcpy(buffer, &msg, sizeof(msg));
}

void build_eam_response(const vehicle_air_data_s &air, const battery_status_s &bat, const airspeed_s &aspd,
			uint8_t *buffer)
{
	eam_module_msg msg{};
	msg.temperature1 = to_field<uint8_t>(double(air.ambient_temperature) + 20.0);
	msg.temperature2 = to_field<uint8_t>(double(msg.temperature1) - 5.0);
	put16(&msg.main_voltage_L, &msg.main_voltage_H, to_field<uint16_t>(double(bat.voltage_v) * 10.0));
	put16(&msg.altitude_L, &msg.altitude_H, to_field<uint16_t>(double(air.baro_alt_meter) + 500.0));
	put16(&msg.speed_L, &msg.speed_H, to_field<uint16_t>(double(aspd.indicated_airspeed_m_s) * 3.6));
	frame(msg, EAM_SENSOR_ID, EAM_SENSOR_TEXT_ID);
	memcpy(buffer, &msg, sizeof(msg));
}

void build_gps_response(const sensor_gps_s &gps, const hott_home_s &home, uint8_t *buffer)
{
	gps_module_msg msg{};
	msg.gps_num_sat = gps.satellites_used;
	msg.gps_fix_char = uint8_t(gps.fix_type + '0');
	msg.gps_fix = msg.gps_fix_char;

	if (gps.fix_type > 2) {
		msg.flight_direction = uint8_t(whole_degrees(gps.cog_rad));
		put16(&msg.gps_speed_L, &msg.gps_speed_H, to_field<uint16_t>(double(gps.vel_m_s) * 3.6));
		hott_degrees(gps.latitude_deg, &msg.latitude_ns, &msg.latitude_min_L, &msg.latitude_min_H, &msg.latitude_sec_L,
			     &msg.latitude_sec_H);
		hott_degrees(gps.longitude_deg, &msg.longitude_ew, &msg.longitude_min_L, &msg.longitude_min_H,
			     &msg.longitude_sec_L, &msg.longitude_sec_H);
		put16(&msg.altitude_L, &msg.altitude_H, to_field<uint16_t>(round(gps.altitude_msl_m) + 500.0));

		if (home.set) {
			const float dist = get_distance_to_next_waypoint(home.lat, home.lon, gps.latitude_deg, gps.longitude_deg);
			put16(&msg.distance_L, &msg.distance_H, to_field<uint16_t>(dist));
			const float bearing = get_bearing_to_next_waypoint(home.lat, home.lon, gps.latitude_deg, gps.longitude_deg);
			// 2-degree steps of the bearing in [0, 360)
			msg.home_direction = uint8_t(whole_degrees(bearing) / 2);
		}
	}

	frame(msg, GPS_SENSOR_ID, GPS_SENSOR_TEXT_ID);
	memcpy(buffer, &msg, sizeof(msg));
}

esc_status_s esc_status_from_gam(const gam_module_msg &msg, hrt_abstime now)
{
	esc_status_s esc{};
	esc.timestamp = now;
	esc.esc_count = 1;
	esc.esc[0].esc_rpm = int32_t(get16(msg.rpm_L, msg.rpm_H)) * 10;
	esc.esc[0].esc_voltage = float(get16(msg.main_voltage_L, msg.main_voltage_H)) * 0.1f;
	esc.esc[0].esc_current = float(get16(msg.current_L, msg.current_H)) * 0.1f;
	esc.esc[0].esc_temperature = float(int(msg.temperature1) - 20);
	esc.esc[0].actuator_function = 101;
	return esc;
}
