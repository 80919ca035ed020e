#pragma once
// The MTK binary protocol driver (the custom firmware's packets, revisions 16 and 19): five set-up
// sentences at 38400 baud, then one position packet per epoch.

#include "gps_helper.h"

#include <vidi/topics/sensor_gps.h>

class GPSDriverMTK : public GPSHelper
{
public:
	GPSDriverMTK(GPSCallbackPtr callback, void *callback_user, sensor_gps_s *gps_position);

	int configure(unsigned &baudrate, const GPSConfig &config) override;
	int receive(unsigned timeout_ms) override;

	// Packet framing of one byte: true when it completed a packet with a good checksum (then handled).
	bool parseChar(uint8_t b);
	void decodeInit();
	uint8_t revision() const { return _mtk_revision; }
	uint32_t badFrames() const { return _bad_frames; }

	static constexpr size_t kPacketSize = 35;   // after the two sync bytes
	static constexpr uint8_t kSync1Rev16 = 0xD0;
	static constexpr uint8_t kSync1Rev19 = 0xD1;
	static constexpr uint8_t kSync2 = 0xDD;

private:
	enum DecodeState : uint8_t { uninit = 0, got_sync1, got_sync2 };

	void handleMessage();

	sensor_gps_s *_gps_position;
	DecodeState _decode_state{uninit};
	uint8_t _mtk_revision{0};
	uint8_t _rx_buffer[kPacketSize] {};
	uint8_t _rx_count{0};
	uint8_t _rx_ck_a{0};
	uint8_t _rx_ck_b{0};
	uint32_t _bad_frames{0};
};
