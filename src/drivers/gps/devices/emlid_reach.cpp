// Emlid Reach ERB frames.

#include "emlid_reach.h"

#include <kav_platform_common/log.h>

#include <matrix/math.hpp>

namespace
{
constexpr uint8_t kSync1 = 'E';
constexpr uint8_t kSync2 = 'R';
constexpr size_t kHeader = 3;   // id and length in the buffer

enum ErbId : uint8_t { kVersion = 1, kPosition = 2, kStatus = 3, kDop = 4, kVelocity = 5 };
} // namespace

GPSDriverEmlidReach::GPSDriverEmlidReach(GPSCallbackPtr callback, void *callback_user, sensor_gps_s *gps_position) :
	GPSHelper(callback, callback_user),
	_gps_position(gps_position)
{
}

void GPSDriverEmlidReach::decodeInit()
{
	_erb_decode_state = ERB_State::init;
	_erb_buff_cnt = 0;
	_erb_payload_len = 0;
	_erb_checksum[0] = 0;
	_erb_checksum[1] = 0;
}

int GPSDriverEmlidReach::parseChar(uint8_t b)
{
	using S = ERB_State;
	auto add = [this](uint8_t v) {
		_erb_checksum[0] = uint8_t(_erb_checksum[0] + v);
		_erb_checksum[1] = uint8_t(_erb_checksum[1] + _erb_checksum[0]);
		_erb_buff[_erb_buff_cnt++] = v;
	};

	switch (_erb_decode_state) {
	case S::init:
		if (b == kSync1) { _erb_decode_state = S::got_sync_1; }

		return 0;

	case S::got_sync_1:
		if (b == kSync2) {
			_erb_decode_state = S::got_sync_2;

		} else {
			decodeInit();

			// the byte may start the next frame
			if (b == kSync1) { _erb_decode_state = S::got_sync_1; }
		}

		return 0;

	case S::got_sync_2:
		if (b < kVersion || b > kVelocity) {
			++_bad_frames;
			decodeInit();
			return 0;
		}

		add(b);
		_erb_decode_state = S::got_id;
		return 0;

	case S::got_id:
		add(b);
		_erb_payload_len = b;
		_erb_decode_state = S::got_len_1;
		return 0;

	case S::got_len_1:
		add(b);
		_erb_payload_len = uint16_t(_erb_payload_len | b << 8);

		if (kHeader + _erb_payload_len > kBufferSize) {
			// longer than any frame of ours: dropped
			++_bad_frames;
			decodeInit();
			return 0;
		}

		_erb_decode_state = _erb_payload_len == 0 ? S::got_payload : S::got_len_2;
		return 0;

	case S::got_len_2:
		add(b);

		if (_erb_buff_cnt >= kHeader + _erb_payload_len) {
			_erb_decode_state = S::got_payload;
		}

		return 0;

	case S::got_payload:
		if (b != _erb_checksum[0]) {
			++_bad_frames;
			decodeInit();
			return 0;
		}

		_erb_decode_state = S::got_CK_A;
		return 0;

	case S::got_CK_A: {
			const bool good = b == _erb_checksum[1];
			int ret = 0;

			if (good) {
				ret = handleFrame();

			} else {
				++_bad_frames;
			}

			decodeInit();
			return ret;
		}
	}

	return 0;
}

int GPSDriverEmlidReach::handleFrame()
{
	++_sentence_cnt;

	if (_testing_connection) {
		return 0;
	}

	const uint8_t id = _erb_buff[0];
	const uint8_t *p = _erb_buff + kHeader;
	const uint16_t len = _erb_payload_len;

	switch (id) {
	case kPosition:
		if (len < 44) { break; }

		_last_POS_timeGPS = gpsField<uint32_t>(p, 0);
		_gps_position->timestamp = hrt_absolute_time();
		_gps_position->longitude_deg = gpsField<double>(p, 4);
		_gps_position->latitude_deg = gpsField<double>(p, 12);
		_gps_position->altitude_ellipsoid_m = gpsField<double>(p, 20);
		_gps_position->altitude_msl_m = gpsField<double>(p, 28);
		_gps_position->eph = gpsField<uint32_t>(p, 36) * 0.001f;
		_gps_position->epv = gpsField<uint32_t>(p, 40) * 0.001f;
		_gps_position->vel_ned_valid = false;
		_gps_position->hdop = _hdop;
		_gps_position->vdop = _vdop;
		_gps_position->satellites_used = _satellites_used;
		_gps_position->fix_type = _fix_type;
		++_rate_count_lat_lon;
		_POS_received = true;
		break;

	case kStatus: {
			if (len < 9) { break; }

			const uint8_t fix = p[6];
			_fix_status = p[7];
			_satellites_used = p[8];
			_fix_type = fix == 1 ? (_satellites_used < 5 ? 2 : 3) : fix == 2 ? 5 : fix == 3 ? 6 : 0;
			break;
		}

	case kDop:
		if (len < 12) { break; }

		_vdop = gpsField<uint16_t>(p, 8) * 0.01f;
		_hdop = gpsField<uint16_t>(p, 10) * 0.01f;
		break;

	case kVelocity:
		if (len < 28) { break; }

		_last_VEL_timeGPS = gpsField<uint32_t>(p, 0);
		_gps_position->vel_n_m_s = gpsField<int32_t>(p, 4) * 0.01f;
		_gps_position->vel_e_m_s = gpsField<int32_t>(p, 8) * 0.01f;
		_gps_position->vel_d_m_s = gpsField<int32_t>(p, 12) * 0.01f;
		_gps_position->vel_m_s = gpsField<uint32_t>(p, 16) * 0.01f;
		_gps_position->cog_rad = float(gpsField<int32_t>(p, 20) * 1e-5 * matrix::pi<double> / 180.0);
		_gps_position->s_variance_m_s = gpsField<uint32_t>(p, 24) * 0.01f;
		_gps_position->vel_ned_valid = true;
		++_rate_count_vel;
		_VEL_received = true;
		break;

	default:
		break;   // the version is not used
	}

	if (_fix_status == 1 && _POS_received && _VEL_received && _last_POS_timeGPS == _last_VEL_timeGPS) {
		_POS_received = false;
		_VEL_received = false;
		return 1;
	}

	return 0;
}

int GPSDriverEmlidReach::receive(unsigned timeout_ms)
{
	const hrt_abstime deadline = hrt_absolute_time() + hrt_abstime(timeout_ms) * 1000;
	// testing a baud rate: enough good frames are the answer
	return receiveBytes(int(timeout_ms), deadline, [this](uint8_t b) { return parseChar(b); },
	[this] { return _testing_connection && _sentence_cnt > 4; });
}

int GPSDriverEmlidReach::configure(unsigned &baudrate, const GPSConfig &config)
{
	if (config.output_mode != OutputMode::GPS) {
		KAV_WARN("EMLIDREACH: Unsupported Output Mode %i", int(config.output_mode));
		return -1;
	}

	const unsigned rates[] = {57600, 115200, 230400};
	return searchBaudrate(baudrate, rates, [this] {
		decodeInit();
		_sentence_cnt = 0;
		_POS_received = false;
		_VEL_received = false;
		_testing_connection = true;
		receive(500);
		_testing_connection = false;
		return _sentence_cnt > 4;
	});
}
