#pragma once
// HoTT binary telemetry: the 45-byte messages of the General Air Module, the Electric Air Module
// and the GPS module, and their construction from the vehicle's topics.

#include <drivers/drv_hrt.h>
#include <vidi/topics/airspeed.h>
#include <vidi/topics/battery_status.h>
#include <vidi/topics/esc_status.h>
#include <vidi/topics/home_position.h>
#include <vidi/topics/sensor_gps.h>
#include <vidi/topics/vehicle_air_data.h>

#include <stddef.h>
#include <stdint.h>

constexpr uint8_t START_BYTE = 0x7C;
constexpr uint8_t STOP_BYTE = 0x7D;
constexpr uint8_t BINARY_MODE_REQUEST_ID = 0x80;
constexpr uint8_t GAM_SENSOR_ID = 0x8D;
constexpr uint8_t EAM_SENSOR_ID = 0x8E;
constexpr uint8_t GPS_SENSOR_ID = 0x8A;
constexpr uint8_t GAM_SENSOR_TEXT_ID = 0xD0;
constexpr uint8_t EAM_SENSOR_TEXT_ID = 0xE0;
constexpr uint8_t GPS_SENSOR_TEXT_ID = 0xA0;
constexpr size_t MESSAGE_BUFFER_SIZE = 45;

struct gam_module_msg {
	uint8_t start, gam_sensor_id, warning_beeps, sensor_text_id, alarm_invers1, alarm_invers2;
	uint8_t cell1, cell2, cell3, cell4, cell5, cell6;
	uint8_t batt1_L, batt1_H, batt2_L, batt2_H;
	uint8_t temperature1, temperature2, fuel_procent, fuel_ml_L, fuel_ml_H, rpm_L, rpm_H;
	uint8_t altitude_L, altitude_H, climbrate_L, climbrate_H, climbrate3s;
	uint8_t current_L, current_H, main_voltage_L, main_voltage_H, batt_cap_L, batt_cap_H, speed_L, speed_H;
	uint8_t min_cell_volt, min_cell_volt_num, rpm2_L, rpm2_H, general_error_number, pressure, version;
	uint8_t stop, checksum;
};

struct eam_module_msg {
	uint8_t start, eam_sensor_id, warning, sensor_text_id, alarm_inverse1, alarm_inverse2;
	uint8_t cell1_L, cell2_L, cell3_L, cell4_L, cell5_L, cell6_L, cell7_L;
	uint8_t cell1_H, cell2_H, cell3_H, cell4_H, cell5_H, cell6_H, cell7_H;
	uint8_t batt1_voltage_L, batt1_voltage_H, batt2_voltage_L, batt2_voltage_H, temperature1, temperature2;
	uint8_t altitude_L, altitude_H, current_L, current_H, main_voltage_L, main_voltage_H;
	uint8_t battery_capacity_L, battery_capacity_H, climbrate_L, climbrate_H, climbrate_3s, rpm_L, rpm_H;
	uint8_t electric_min, electric_sec, speed_L, speed_H;
	uint8_t stop, checksum;
};

struct gps_module_msg {
	uint8_t start, sensor_id, warning, sensor_text_id, alarm_inverse1, alarm_inverse2;
	uint8_t flight_direction, gps_speed_L, gps_speed_H;
	uint8_t latitude_ns, latitude_min_L, latitude_min_H, latitude_sec_L, latitude_sec_H;
	uint8_t longitude_ew, longitude_min_L, longitude_min_H, longitude_sec_L, longitude_sec_H;
	uint8_t distance_L, distance_H, altitude_L, altitude_H, resolution_L, resolution_H, unknown1;
	uint8_t gps_num_sat, gps_fix_char, home_direction;
	uint8_t angle_x_direction, angle_y_direction, angle_z_direction;
	uint8_t gyro_x_L, gyro_x_H, gyro_y_L, gyro_y_H, gyro_z_L, gyro_z_H;
	uint8_t vibration, ascii4, ascii5, gps_fix, version;
	uint8_t stop, checksum;
};

static_assert(sizeof(gam_module_msg) == MESSAGE_BUFFER_SIZE, "GAM message layout");
static_assert(sizeof(eam_module_msg) == MESSAGE_BUFFER_SIZE, "EAM message layout");
static_assert(sizeof(gps_module_msg) == MESSAGE_BUFFER_SIZE, "GPS message layout");

// The low 8 bits of the sum of bytes 0 to 43.
uint8_t hott_checksum(const uint8_t *msg);

// The replies, checksum included, into buffer (MESSAGE_BUFFER_SIZE bytes).
void build_gam_response(const esc_status_s &esc, uint8_t *buffer);
void build_eam_response(const vehicle_air_data_s &air, const battery_status_s &bat, const airspeed_s &aspd,
			uint8_t *buffer);

// The home position the GPS reply measures from.
struct hott_home_s {
	double lat;
	double lon;
	bool set;
};
void build_gps_response(const sensor_gps_s &gps, const hott_home_s &home, uint8_t *buffer);

// esc_status of a GAM message (from an external sensor).
esc_status_s esc_status_from_gam(const gam_module_msg &msg, hrt_abstime now);
