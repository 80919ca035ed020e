#pragma once
// CRSF telemetry frames sent back to the receiver: battery, GPS, attitude and flight mode.
// Each builder writes a whole frame (sync, length, type, payload, CRC-8 of the table filled by
// Crc8Init) into buf, which holds at least CRSF_TELEMETRY_FRAME_MAX bytes, and returns its size.
// Values that do not fit a field (negative, too large, not a number) are limited to the field's range.

#include <stddef.h>
#include <stdint.h>

static constexpr size_t CRSF_TELEMETRY_FRAME_MAX = 20;   // sync, length, type, 16 payload bytes, CRC

size_t crsf_battery_frame(uint8_t *buf, float voltage_v, float current_a, float discharged_mah, float remaining);
size_t crsf_gps_frame(uint8_t *buf, double latitude_deg, double longitude_deg, float vel_m_s, float cog_rad,
		      double altitude_msl_m, uint8_t satellites_used);
size_t crsf_attitude_frame(uint8_t *buf, float pitch_rad, float roll_rad, float yaw_rad);
size_t crsf_flight_mode_frame(uint8_t *buf, uint8_t nav_state);

// The name the receiver shows for a navigation state.
const char *crsf_flight_mode_name(uint8_t nav_state);

// Frame parts: the header (sync, length for the payload size, type) returns the offset of the
// payload; the CRC goes behind the payload and the whole frame size is returned.
size_t WriteFrameHeader(uint8_t *buf, uint8_t type, size_t payload_size);
size_t WriteFrameCrc(uint8_t *buf, size_t payload_size);
