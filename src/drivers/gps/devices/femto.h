#pragma once
// The Femtomes protocol driver: "LOG" commands answered in text, then binary logs with a CRC-32:
// UAVGPSB (8001, the navigation solution) and UAVSTATUSB (8017, the satellites).

#include "gps_helper.h"

#include <vidi/topics/satellite_info.h>
#include <vidi/topics/sensor_gps.h>

class GPSDriverFemto : public GPSHelper
{
public:
	enum FemtoDecodeState : uint8_t {
		pream_ble1 = 0, pream_ble2, pream_ble3, head_length, head_data, data, crc1, crc2, crc3, crc4,
		pream_nmea_got_sync1, pream_nmea_got_asteriks, pream_nmea_got_first_cs_byte
	};

	// The UAVGPSB payload.
	struct femto_uav_gps_t {
		uint64_t time_utc_usec;
		int32_t lat, lon;               // 1e-7 degrees
		int32_t alt, alt_ellipsoid;     // mm
		float s_variance_m_s, c_variance_rad, eph, epv, hdop, vdop;
		int32_t noise_per_ms, jamming_indicator;
		float vel_m_s, vel_n_m_s, vel_e_m_s, vel_d_m_s, cog_rad;
		int32_t timestamp_time_relative;
		float heading;                  // degrees
		uint8_t fix_type, vel_ned_valid, satellites_used, heading_type;
	};

	static constexpr size_t kHeaderSize = 28;
	static constexpr size_t kDataSize = 600;   // header and payload
	static constexpr uint16_t kUavGps = 8001;
	static constexpr uint16_t kUavStatus = 8017;
	static constexpr uint8_t kHeadingDualAntenna = 6;

	GPSDriverFemto(GPSCallbackPtr callback, void *callback_user, sensor_gps_s *gps_position,
		       satellite_info_s *satellite_info, float heading_offset);

	int configure(unsigned &baudrate, const GPSConfig &config) override;
	int receive(unsigned timeout_ms) override;

	// Frame decoding of one byte: the handled bits of a log it completed (bit 0 position, bit 1 satellites).
	int parseChar(uint8_t b);
	void decodeInit();
	uint32_t badFrames() const { return _bad_frames; }

	// CRC-32 of the logs: reflected polynomial 0xEDB88320, initial 0, no final XOR.
	static uint32_t crc32(const uint8_t *data, size_t len);

private:
	struct femto_msg_t {
		uint8_t data[kDataSize];
		uint32_t crc;
		uint16_t read;
		uint16_t header_length;
		uint16_t message_length;
	};

	int handleMessage();
	// Writes a command and reads until its reply text comes (0) or twice the time-out has passed (-1).
	int sendCommand(const char *command, const char *reply, unsigned timeout_ms);

	sensor_gps_s *_gps_position;
	satellite_info_s *_satellite_info;
	FemtoDecodeState _decode_state{pream_ble1};
	femto_uav_gps_t _femto_uav_gps{};
	femto_msg_t _femto_msg{};
	const float _heading_offset;
	OutputMode _output_mode{OutputMode::GPS};
	bool _configure_done{false};
	uint32_t _bad_frames{0};
};
