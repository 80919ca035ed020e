#pragma once
// The Emlid Reach ERB binary protocol driver: version, position, navigation status, DOP and NED
// velocity frames; an epoch is a position and a velocity of the same GPS time with a valid fix.

#include "gps_helper.h"

#include <vidi/topics/sensor_gps.h>

class GPSDriverEmlidReach : public GPSHelper
{
public:
	enum class ERB_State : uint8_t {
		init = 0, got_sync_1, got_sync_2, got_id, got_len_1, got_len_2, got_payload, got_CK_A
	};

	// ERB carries no satellite details.
	GPSDriverEmlidReach(GPSCallbackPtr callback, void *callback_user, sensor_gps_s *gps_position);

	int configure(unsigned &baudrate, const GPSConfig &config) override;
	int receive(unsigned timeout_ms) override;

	// Frame decoding of one byte: the handled bits of a frame it completed (bit 0: an epoch).
	int parseChar(uint8_t b);
	void decodeInit();
	uint32_t badFrames() const { return _bad_frames; }

	static constexpr size_t kBufferSize = 51;   // id, length and payload of the longest frame taken

private:
	int handleFrame();

	ERB_State _erb_decode_state{ERB_State::init};
	uint8_t _erb_buff[kBufferSize] {};
	unsigned _erb_buff_cnt{0};
	uint8_t _erb_checksum[2] {};
	sensor_gps_s *_gps_position;
	bool _testing_connection{false};
	unsigned _sentence_cnt{0};
	uint16_t _erb_payload_len{0};
	uint32_t _last_POS_timeGPS{0};
	uint32_t _last_VEL_timeGPS{0};
	bool _POS_received{false};
	bool _VEL_received{false};
	uint8_t _fix_type{0};
	uint8_t _fix_status{0};
	uint8_t _satellites_used{0};
	float _hdop{0.f};
	float _vdop{0.f};
	uint32_t _bad_frames{0};
};
