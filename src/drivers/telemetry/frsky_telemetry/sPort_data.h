#pragma once
// S.Port: the data frames a sensor sends when the receiver polls its id, and the choice of what to
// answer to each poll.

#include "frsky_topics.h"

#include <math.h>
#include <stddef.h>
#include <stdint.h>

// Data ids of the values sent.
enum : uint16_t {
	SMARTPORT_ID_ALT = 0x0100,
	SMARTPORT_ID_VARIO = 0x0110,
	SMARTPORT_ID_CURR = 0x0200,
	SMARTPORT_ID_VFAS = 0x0210,
	SMARTPORT_ID_FUEL = 0x0600,
	SMARTPORT_ID_GPS_LON_LAT = 0x0800,
	SMARTPORT_ID_GPS_ALT = 0x0820,
	SMARTPORT_ID_GPS_SPD = 0x0830,
	SMARTPORT_ID_GPS_CRS = 0x0840,
	SMARTPORT_ID_GPS_TIME = 0x0850,
	SMARTPORT_ID_DIY_NAVSTATE = 0x5000,
	SMARTPORT_ID_DIY_GPSFIX = 0x5001,
	SMARTPORT_ID_DIY_SPEED = 0x5002,   // horizontal speed in 0.1 m/s
	SMARTPORT_ID_T1 = 0x0002,          // flight-mode code
	SMARTPORT_ID_T2 = 0x0005,          // GPS fix and satellites
};

// Poll bytes (sensor ids) that are answered.
enum : uint8_t {
	SMARTPORT_POLL_VSPD = 0x00,
	SMARTPORT_POLL_SPD = 0x16,
	SMARTPORT_POLL_BATV = 0x1B,
	SMARTPORT_POLL_CUR = 0x34,
	SMARTPORT_POLL_GPS = 0x83,
	SMARTPORT_POLL_ALT = 0x95,
	SMARTPORT_POLL_FUEL = 0xB7,
	SMARTPORT_POLL_NAV = 0xBA,
	SMARTPORT_POLL_MODE = 0xC6,
};

constexpr uint8_t SMARTPORT_START = 0x7E;
constexpr uint8_t SMARTPORT_DATA_FRAME = 0x10;
constexpr size_t SMARTPORT_FRAME_MAX = 15;   // 0x10 and seven bytes, each stuffed

// One data frame, checksummed and stuffed, into out (SMARTPORT_FRAME_MAX bytes); its length.
size_t sPort_frame(uint16_t id, uint32_t value, uint8_t *out);

// The state of the answers: intervals, the GPS rotation, the alternations and the altitude filter.
class SPortResponder
{
public:
	// A new vehicle_air_data altitude for the vertical speed's filter.
	void feed_altitude(float baro_alt_meter);

	// The frame answering the poll of sensor id at now_ms, into out (SMARTPORT_FRAME_MAX bytes); its
	// length, 0 when there is nothing to send.
	size_t answer(uint8_t id, uint32_t now_ms, const s_port_subscription_data_s &s, uint8_t *out);

private:
	enum Kind { VSPD, SPD, CUR, ALT, BATV, FUEL, NAV_STATE, GPS_FIX, KIND_COUNT };

	bool due(Kind kind, uint32_t now_ms);
	uint32_t gps_element(const s_port_subscription_data_s &s, uint16_t *id);

	uint32_t _last_sent_ms[KIND_COUNT] {};
	float _filtered_alt{NAN};
	float _last_vspd_alt{0.f};
	uint32_t _last_vspd_ms{0};
	int _gps_index{0};
	bool _send_date{false};
	bool _send_gps_info{false};
};
