#pragma once
// The sensor calibrations run by the commander's worker task: 0 on success, non-zero on failure.

#include <vidi/vIDI.h>

int do_gyro_calibration(orb_advert_t *mavlink_log_pub);
int do_accel_calibration(orb_advert_t *mavlink_log_pub);
int do_level_calibration(orb_advert_t *mavlink_log_pub);
int do_accel_calibration_quick(orb_advert_t *mavlink_log_pub);
int do_mag_calibration(orb_advert_t *mavlink_log_pub);
// Expected field strength (Gauss): the world model at the GNSS position, else 0.4.
float get_sphere_radius();
// Offsets from one sample: heading in radians, position in degrees (NaN: from the GNSS).
int do_mag_calibration_quick(orb_advert_t *mavlink_log_pub, float heading_radians, float latitude, float longitude);
int do_trim_calibration(orb_advert_t *mavlink_log_pub);
int do_baro_calibration(orb_advert_t *mavlink_log_pub);
int do_airspeed_calibration(orb_advert_t *mavlink_log_pub);
int do_esc_calibration(orb_advert_t *mavlink_log_pub);
// False (with the failure text) when battery 0 reported itself connected within the last second.
bool check_battery_disconnected(orb_advert_t *mavlink_log_pub);
