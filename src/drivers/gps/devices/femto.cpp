// Femtomes binary logs and their text commands.

#include "femto.h"

#include <kav_platform_common/log.h>

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <matrix/math.hpp>

namespace
{
constexpr uint8_t kPreamble[3] = {0xAA, 0x44, 0x12};
constexpr unsigned kReplyTimeoutMs = 200;
constexpr size_t kUavGpsSize = 88;
constexpr size_t kStatusWords = 36;   // antenna, jamming and spoofing words before the satellites
constexpr size_t kSatelliteRecord = 8;
} // namespace

GPSDriverFemto::GPSDriverFemto(GPSCallbackPtr callback, void *callback_user, sensor_gps_s *gps_position,
			       satellite_info_s *satellite_info, float heading_offset) :
	GPSHelper(callback, callback_user),
	_gps_position(gps_position),
	_satellite_info(satellite_info),
	_heading_offset(heading_offset)
{
}

uint32_t GPSDriverFemto::crc32(const uint8_t *data, size_t len)
{
	uint32_t crc = 0;

	for (size_t i = 0; i < len; ++i) {
		crc ^= data[i];

		for (int k = 0; k < 8; ++k) {
			crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
		}
	}

	return crc;
}

void GPSDriverFemto::decodeInit()
{
	_decode_state = pream_ble1;
	_femto_msg.read = 0;
	_femto_msg.crc = 0;
	_femto_msg.header_length = 0;
	_femto_msg.message_length = 0;
}

int GPSDriverFemto::parseChar(uint8_t b)
{
	femto_msg_t &m = _femto_msg;

	switch (_decode_state) {
	case pream_ble1:
	case pream_ble2:
	case pream_ble3:
		if (b == kPreamble[_decode_state]) {
			m.data[_decode_state] = b;
			_decode_state = FemtoDecodeState(_decode_state + 1);

		} else {
			decodeInit();

			if (b == kPreamble[0]) {
				m.data[0] = b;
				_decode_state = pream_ble2;
			}
		}

		return 0;

	case head_length:
		// the length and the message id lie in the first 12 bytes
		if (b < 12) {
			++_bad_frames;
			decodeInit();
			return 0;
		}

		m.header_length = b;
		m.data[3] = b;
		m.read = 4;
		_decode_state = head_data;
		return 0;

	case head_data:
		m.data[m.read++] = b;

		if (m.read == m.header_length) {
			m.message_length = gpsField<uint16_t>(m.data, 8);

			// the whole log must fit the buffer (a UAVSTATUSB of 40 satellites has 388 bytes)
			if (size_t(m.header_length) + m.message_length > kDataSize) {
				++_bad_frames;
				decodeInit();
				return 0;
			}

			_decode_state = m.message_length == 0 ? crc1 : data;
		}

		return 0;

	case data:
		m.data[m.read++] = b;

		if (m.read == m.header_length + m.message_length) {
			_decode_state = crc1;
		}

		return 0;

	case crc1:
	case crc2:
	case crc3:
	case crc4:
		m.crc |= uint32_t(b) << (8 * (_decode_state - crc1));

		if (_decode_state != crc4) {
			_decode_state = FemtoDecodeState(_decode_state + 1);
			return 0;
		}

		{
			const bool good = crc32(m.data, m.read) == m.crc;
			const int ret = good ? handleMessage() : 0;

			if (!good) {
				++_bad_frames;
			}

			decodeInit();
			return ret;
		}

	default:
		// the text sentences are not decoded in this output mode
		decodeInit();
		return 0;
	}
}

int GPSDriverFemto::handleMessage()
{
	const femto_msg_t &m = _femto_msg;
	const uint16_t id = gpsField<uint16_t>(m.data, 4);
	const uint8_t *p = m.data + m.header_length;

	if (id == kUavGps && m.message_length >= kUavGpsSize) {
		memcpy(&_femto_uav_gps, p, kUavGpsSize);
		const femto_uav_gps_t &g = _femto_uav_gps;
		_gps_position->time_utc_usec = g.time_utc_usec;
		_gps_position->latitude_deg = g.lat * 1e-7;
		_gps_position->longitude_deg = g.lon * 1e-7;
		_gps_position->altitude_msl_m = g.alt * 1e-3;
		_gps_position->altitude_ellipsoid_m = g.alt_ellipsoid * 1e-3;
		_gps_position->s_variance_m_s = g.s_variance_m_s;
		_gps_position->c_variance_rad = g.c_variance_rad;
		_gps_position->eph = g.eph;
		_gps_position->epv = g.epv;
		_gps_position->hdop = g.hdop;
		_gps_position->vdop = g.vdop;
		_gps_position->noise_per_ms = g.noise_per_ms;
		_gps_position->jamming_indicator = g.jamming_indicator;
		_gps_position->vel_m_s = g.vel_m_s;
		_gps_position->vel_n_m_s = g.vel_n_m_s;
		_gps_position->vel_e_m_s = g.vel_e_m_s;
		_gps_position->vel_d_m_s = g.vel_d_m_s;
		_gps_position->cog_rad = g.cog_rad;
		_gps_position->timestamp_time_relative = g.timestamp_time_relative;
		_gps_position->fix_type = g.fix_type;
		_gps_position->vel_ned_valid = g.vel_ned_valid != 0;
		_gps_position->satellites_used = g.satellites_used;

		if (g.heading_type == kHeadingDualAntenna) {
			float heading = g.heading * matrix::pi<float> / 180.f - _heading_offset;

			if (heading > matrix::pi<float>) { heading -= 2.f * matrix::pi<float>; }

			_gps_position->heading = heading;

		} else {
			_gps_position->heading = NAN;
		}

		_gps_position->timestamp = hrt_absolute_time();
		++_rate_count_lat_lon;
		++_rate_count_vel;
		return 1;
	}

	if (id == kUavStatus && _satellite_info != nullptr && m.message_length >= kStatusWords + 4) {
		const uint32_t announced = gpsField<uint32_t>(p, kStatusWords);
		const uint32_t present = uint32_t((m.message_length - kStatusWords - 4) / kSatelliteRecord);
		const uint32_t max = satellite_info_s::SAT_INFO_MAX_SATELLITES;
		uint32_t n = announced < present ? announced : present;
		n = n < max ? n : max;
		_satellite_info->count = uint8_t(n);

		for (uint32_t i = 0; i < n; ++i) {
			const uint8_t *r = p + kStatusWords + 4 + i * kSatelliteRecord;
			const int16_t azimuth = gpsField<int16_t>(r, 4);
			_satellite_info->svid[i] = r[0];
			_satellite_info->prn[i] = r[1];
			_satellite_info->snr[i] = r[2];
			_satellite_info->elevation[i] = r[3];
			// 0..255 for 0..360 degrees, as the topic has it
			_satellite_info->azimuth[i] = uint8_t((azimuth % 360 + 360) % 360 * 255 / 360);
			_satellite_info->used[i] = 1;
		}

		_satellite_info->timestamp = hrt_absolute_time();
		return 2;
	}

	return 0;
}

int GPSDriverFemto::receive(unsigned timeout_ms)
{
	const hrt_abstime deadline = hrt_absolute_time() + hrt_abstime(timeout_ms) * 4000;
	return receiveBytes(int(timeout_ms * 2), deadline, [this](uint8_t b) { return parseChar(b); }, [] { return false; });
}

int GPSDriverFemto::sendCommand(const char *command, const char *reply, unsigned timeout_ms)
{
	const int len = int(strlen(command));

	if (write(command, len) != len) {
		return -1;
	}

	// the reply, between binary logs: a window as long as the reply slides over the bytes
	const size_t reply_len = strlen(reply);
	char window[32] {};

	if (reply_len >= sizeof(window)) {
		return -1;
	}

	const hrt_abstime deadline = hrt_absolute_time() + hrt_abstime(timeout_ms) * 2000;
	size_t seen = 0;
	bool found = false;
	receiveBytes(int(timeout_ms), deadline, [&](uint8_t b) {
		memmove(window, window + 1, reply_len - 1);
		window[reply_len - 1] = char(b);
		found = found || (++seen >= reply_len && memcmp(window, reply, reply_len) == 0);
		return 0;
	}, [&] { return found; });
	return found ? 0 : -1;
}

int GPSDriverFemto::configure(unsigned &baudrate, const GPSConfig &config)
{
	_output_mode = config.output_mode;
	_configure_done = false;

	if (_output_mode != OutputMode::GPS && _output_mode != OutputMode::RTCM) {
		return -1;
	}

	if ((baudrate != 0 && baudrate != 115200) || setBaudrate(115200) != 0) {
		return -1;
	}

	bool answered = false;

	for (int attempt = 0; attempt < 2 && !answered; ++attempt) {
		answered = sendCommand("UNLOGALL THISPORT\r\n", "<UNLOGALL OK", kReplyTimeoutMs) == 0
			   && sendCommand("VERSION\r\n", "<VERSION OK", kReplyTimeoutMs) == 0;
	}

	if (!answered) {
		return -1;
	}

	baudrate = 115200;
	decodeInit();

	if (sendCommand("LOG UAVGPSB 0.1\r\n", "<LOG OK", kReplyTimeoutMs) != 0) {
		KAV_WARN("Femto: command LOG UAVGPSB 0.1 failed");

	} else if (sendCommand("LOG UAVGPSB 0.05\r\n", "<LOG OK", kReplyTimeoutMs) != 0) {
		KAV_WARN("Femto: command LOG UAVGPSB 0.05 failed,maybe no authorization");
	}

	if (_satellite_info != nullptr && sendCommand("LOG UAVSTATUSB 1\r\n", "<LOG OK", kReplyTimeoutMs) != 0) {
		KAV_WARN("Femto: command LOG UAVSTATUSB 1 failed");
	}

	decodeInit();
	_configure_done = true;
	return 0;
}
