// UBX frame decoding and message handling.

#include "ubx.h"

#include <kav_platform_common/log.h>
#include <vidi/topics/sensor_gnss_relative.h>

#include <math.h>
#include <new>
#include <string.h>
#include <matrix/math.hpp>

namespace
{
// Angles arrive as integers in units of 1e-5 degrees. A raw 9000000 is 90 degrees and becomes
// about 1.5708 rad.
constexpr double kDeg1e5ToRad = matrix::pi<double> / 180.0 * 1e-5;

// Combines a constellation id and a satellite number into one 8-bit number. GPS 5 stays 5, Galileo
// 5 becomes 215 and GLONASS 5 becomes 69. A number outside the range of its constellation, or an
// unknown constellation, gives 255.
uint8_t mapNavSatSvid(uint8_t gnss_id, uint8_t sv_id)
{
	switch (gnss_id) {
	case 0: return (sv_id >= 1 && sv_id <= 32) ? sv_id : 255;
	case 1: return (sv_id >= 120 && sv_id <= 158) ? sv_id : 255;
	case 2: return (sv_id >= 1 && sv_id <= 36) ? uint8_t(sv_id + 210) : 255;
	case 3:
		if (sv_id >= 1 && sv_id <= 4) { return uint8_t(sv_id + 158); }
		if (sv_id >= 5 && sv_id <= 37) { return uint8_t(sv_id + 28); }
		return 255;
	case 4: return (sv_id >= 1 && sv_id <= 10) ? uint8_t(sv_id + 172) : 255;
	case 5: return (sv_id >= 1 && sv_id <= 10) ? uint8_t(sv_id + 192) : 255;
	case 6: return (sv_id >= 1 && sv_id <= 32) ? uint8_t(sv_id + 64) : 255;
	default: return 255;
	}
}
} // namespace

// Adds to the sums passed in instead of starting from zero, so a frame can be summed in pieces or
// byte by byte. From zero, the bytes 1 and 2 give ck_a = 1 + 2 = 3 and ck_b = 1 + 3 = 4. Both wrap
// at 256.
void ubx::checksum(const uint8_t *data, size_t len, uint8_t &ck_a, uint8_t &ck_b)
{
	for (size_t i = 0; i < len; ++i) {
		ck_a = uint8_t(ck_a + data[i]);
		ck_b = uint8_t(ck_b + ck_a);
	}
}

// Both output structures stay owned by the caller and must outlive the driver. satellite_info may
// be null, which turns satellite reporting off; gps_position is used without a check and must be
// valid.
GPSDriverUBX::GPSDriverUBX(Interface gpsInterface, GPSCallbackPtr callback, void *callback_user,
			   sensor_gps_s *gps_position, satellite_info_s *satellite_info, const Settings &settings) :
	GPSHelper(callback, callback_user),
	_interface(gpsInterface),
	_gps_position(gps_position),
	_satellite_info(satellite_info),
	_dyn_model(settings.dynamic_model),
	_dgnss_timeout(settings.dgnss_timeout),
	_min_cno(settings.min_cno),
	_min_elev(settings.min_elev),
	_output_rate(settings.output_rate),
	_mode(settings.mode),
	_heading_offset(settings.heading_offset),
	_uart2_baudrate(settings.uart2_baudrate),
	_ppk_output(settings.ppk_output),
	_jam_det_sensitivity_hi(settings.jam_det_sensitivity_hi)
{
	decodeInit();
}

GPSDriverUBX::~GPSDriverUBX()
{
	delete _rtcm_parsing;
}

// Creates the RTCM parser once and only resets it on later calls, such as a new configure(). If
// memory runs out the pointer stays null, parseChar() skips RTCM and UBX decoding goes on.
void GPSDriverUBX::startRTCMForwarding()
{
	if (_rtcm_parsing == nullptr) {
		_rtcm_parsing = new (std::nothrow) RTCMParsing();
	}

	if (_rtcm_parsing != nullptr) {
		_rtcm_parsing->reset();
	}
}

// Makes the decoder look for the start of a new frame. The sums must be zero here because
// parseChar() adds to them from the class byte onwards.
void GPSDriverUBX::decodeInit()
{
	_decode_state = UBX_DECODE_SYNC1;
	_rx_ck_a = 0;
	_rx_ck_b = 0;
	_rx_payload_length = 0;
	_rx_payload_index = 0;
}

// Reads and parses until there is something to report, and returns the collected result bits: 1
// for position data, 2 for satellite info. A read error or a passed deadline gives -1.
int GPSDriverUBX::receive(unsigned timeout_ms)
{
	uint8_t buf[150];
	int handled = 0;
	bool handled_any = false;
	const hrt_abstime deadline = hrt_absolute_time() + hrt_abstime(timeout_ms) * 1000;

	while (true) {
		// While configuring, any handled message ends the call, so waitForAck() can check its
		// state. In normal running the call holds on until both position and velocity have
		// arrived, so the caller gets a matching pair.
		const bool ready = _configured ? (_got_posllh && _got_velned) : handled_any;

		if (ready) {
			_got_posllh = false;
			_got_velned = false;
			return handled;
		}

		// Once one half of the pair is in, the other should follow closely, so each read waits
		// only 8 ms.
		const int wait_ms = (_got_posllh || _got_velned) ? 8 : int(timeout_ms);
		const int ret = read(buf, sizeof(buf), wait_ms);

		if (ret < 0) {
			KAV_WARN("ubx poll_or_read err");
			return -1;
		}

		for (int i = 0; i < ret; ++i) {
			const int h = parseChar(buf[i]);

			if (h > 0) {
				// One read can complete several messages, so their result bits are merged.
				handled |= h;
				handled_any = true;
			}
		}

		if (hrt_absolute_time() > deadline) {
			return -1;
		}
	}
}

// Feeds one byte to the RTCM parser and to the UBX state machine, because both kinds of frame
// share the stream. Returns the result of payloadRxDone() when the byte completes a good UBX
// frame, otherwise 0.
int GPSDriverUBX::parseChar(uint8_t b)
{
	int ret = 0;

	// A complete RTCM frame is handed on at once. Both parsers then restart, since the UBX side
	// may have taken bytes inside that frame for a frame start.
	if (_rtcm_parsing != nullptr && _rtcm_parsing->addByte(b)) {
		gotRTCMMessage(const_cast<uint8_t *>(_rtcm_parsing->message()), _rtcm_parsing->messageLength());
		decodeInit();
		_rtcm_parsing->reset();
		return 0;
	}

	switch (_decode_state) {
	case UBX_DECODE_SYNC1:
		if (b == ubx::kSync1) { _decode_state = UBX_DECODE_SYNC2; }
		break;

	case UBX_DECODE_SYNC2:
		if (b == ubx::kSync2) {
			_decode_state = UBX_DECODE_CLASS;

		} else {
			decodeInit();
		}

		break;

	case UBX_DECODE_CLASS:
		ubx::checksum(&b, 1, _rx_ck_a, _rx_ck_b);
		_rx_msg = b;
		_decode_state = UBX_DECODE_ID;
		break;

	case UBX_DECODE_ID:
		ubx::checksum(&b, 1, _rx_ck_a, _rx_ck_b);
		_rx_msg |= uint16_t(b << 8);
		_decode_state = UBX_DECODE_LENGTH1;
		break;

	case UBX_DECODE_LENGTH1:
		ubx::checksum(&b, 1, _rx_ck_a, _rx_ck_b);
		_rx_payload_length = b;
		_decode_state = UBX_DECODE_LENGTH2;
		break;

	case UBX_DECODE_LENGTH2:
		ubx::checksum(&b, 1, _rx_ck_a, _rx_ck_b);
		_rx_payload_length |= uint16_t(b << 8);

		// A wrong length for a known message abandons the frame here. Ignored and unwanted
		// messages return 0, so their payload is still counted through and the stream stays in
		// step.
		if (payloadRxInit() != 0) {
			decodeInit();

		} else {
			// An empty payload has to skip the payload state, which would otherwise take the first
			// checksum byte as data.
			_decode_state = _rx_payload_length > 0 ? UBX_DECODE_PAYLOAD : UBX_DECODE_CHKSUM1;
		}

		break;

	case UBX_DECODE_PAYLOAD: {
			ubx::checksum(&b, 1, _rx_ck_a, _rx_ck_b);
			int r;

			if (_rx_msg == ubx::NAV_SAT || _rx_msg == ubx::NAV_SVINFO) {
				r = payloadRxAddSat(b);

			} else if (_rx_msg == ubx::MON_VER) {
				r = payloadRxAddMonVer(b);

			} else {
				r = payloadRxAdd(b);
			}

			if (r > 0) { _decode_state = UBX_DECODE_CHKSUM1; }

			break;
		}

	case UBX_DECODE_CHKSUM1:
		if (_rx_ck_a != b) {
			++_checksum_errors;
			decodeInit();

		} else {
			_decode_state = UBX_DECODE_CHKSUM2;
		}

		break;

	case UBX_DECODE_CHKSUM2:
		if (_rx_ck_b != b) {
			++_checksum_errors;

		} else {
			ret = payloadRxDone();

			// The bytes are now known to be UBX, so anything the RTCM parser collected from them
			// is dropped. Otherwise a payload byte that looks like an RTCM start could make it
			// swallow the frames that follow.
			if (_rtcm_parsing != nullptr) {
				_rtcm_parsing->reset();
			}
		}

		decodeInit();
		break;
	}

	return ret;
}

// Decides from message number, length and driver state what happens to the payload about to
// arrive. Only messages left in the HANDLE state are evaluated by payloadRxDone().
int GPSDriverUBX::payloadRxInit()
{
	_rx_state = UBX_RXMSG_HANDLE;
	const uint16_t len = _rx_payload_length;

	// Length is checked first, so a bad length is an error even when the message would have been
	// ignored.
	auto expect = [&](bool length_ok, bool ignore_unconfigured) {
		if (!length_ok) {
			_rx_state = UBX_RXMSG_ERROR_LENGTH;

		} else if (ignore_unconfigured && !_configured) {
			_rx_state = UBX_RXMSG_IGNORE;
		}
	};

	switch (_rx_msg) {
	case ubx::NAV_PVT:
		if (len != 84 && len != 92) { _rx_state = UBX_RXMSG_ERROR_LENGTH; }
		else if (!_configured) { _rx_state = UBX_RXMSG_IGNORE; }
		else if (!_use_nav_pvt) { _rx_state = UBX_RXMSG_DISABLE; }
		break;

	case ubx::NAV_POSLLH:
	case ubx::NAV_SOL:
	case ubx::NAV_VELNED:
	case ubx::NAV_TIMEUTC: {
			const uint16_t want = _rx_msg == ubx::NAV_POSLLH ? 28 : _rx_msg == ubx::NAV_SOL ? 52 :
					      _rx_msg == ubx::NAV_VELNED ? 36 : 20;

			if (len != want) { _rx_state = UBX_RXMSG_ERROR_LENGTH; }
			else if (!_configured) { _rx_state = UBX_RXMSG_IGNORE; }
			else if (_use_nav_pvt) { _rx_state = UBX_RXMSG_DISABLE; }

			break;
		}

	case ubx::NAV_HPPOSLLH: expect(len == 36, true); break;
	case ubx::NAV_STATUS: expect(len == 16, true); break;
	case ubx::NAV_DOP: expect(len == 18, true); break;
	case ubx::NAV_SVIN: expect(len == 40, true); break;
	case ubx::NAV_RELPOSNED: expect(len == 64, true); break;
	case ubx::RXM_RTCM: expect(len == 8, true); break;

	case ubx::NAV_SVINFO:
	case ubx::NAV_SAT:
		if (_satellite_info == nullptr) { _rx_state = UBX_RXMSG_DISABLE; }
		else if (!_configured) { _rx_state = UBX_RXMSG_IGNORE; }
		else { memset(_satellite_info, 0, sizeof(*_satellite_info)); }
		break;

	case ubx::MON_HW: expect(len == 56 || len == 60 || len == 68, true); break;
	case ubx::MON_RF: expect(len >= 28 && (len - 4) % 24 == 0, true); break;
	case ubx::MON_VER: break;

	case ubx::ACK_ACK:
	case ubx::ACK_NAK:
		// Acknowledges matter only while configure() is waiting for them.
		if (len != 2) { _rx_state = UBX_RXMSG_ERROR_LENGTH; }
		else if (_configured) { _rx_state = UBX_RXMSG_IGNORE; }
		break;

	case ubx::INF_ERROR:
	case ubx::INF_WARNING:
	case ubx::INF_NOTICE:
	case ubx::INF_DEBUG:
		break;

	default:
		_rx_state = UBX_RXMSG_DISABLE;
		break;
	}

	if (_rx_state == UBX_RXMSG_DISABLE) {
		disableMessage();
	}

	return _rx_state == UBX_RXMSG_ERROR_LENGTH ? -1 : 0;
}

// Asks the receiver to stop sending the message just seen. Older receivers take a rate of 0 for
// any message; on newer ones only the three with a key below can be stopped, and only after
// configuration.
void GPSDriverUBX::disableMessage()
{
	const hrt_abstime now = hrt_absolute_time();

	// The limit of one request per second is shared by all messages. Several unwanted ones are
	// therefore turned off one after the other, and the link is not flooded while a request takes
	// effect.
	if (_disable_cmd_last != 0 && now - _disable_cmd_last < 1000000) {
		return;
	}

	_disable_cmd_last = now;

	if (!_proto_ver_27_or_higher) {
		configureMessageRate(_rx_msg, 0);
		return;
	}

	if (!_configured) {
		return;
	}

	uint32_t key = 0;

	switch (_rx_msg) {
	case ubx::RXM_RAWX: key = 0x209102A4; break;
	case ubx::NAV_TIMEGPS: key = 0x20910047; break;
	case ubx::RXM_SFRBX: key = 0x20910231; break;
	default: return;
	}

	// This reuses the transmit buffer of the configuration code, which is one reason for the
	// _configured check above: a list being built there must not be overwritten.
	cfgValsetInit();

	if (cfgValsetPort(key, 0)) {
		sendValset(false);
	}
}

// Stores a payload byte and returns 1 on the last one. Bytes beyond the buffer are dropped but
// still counted, so the checksum is looked for in the right place.
int GPSDriverUBX::payloadRxAdd(uint8_t b)
{
	const bool inf = _rx_msg == ubx::INF_ERROR || _rx_msg == ubx::INF_WARNING || _rx_msg == ubx::INF_NOTICE
			 || _rx_msg == ubx::INF_DEBUG;
	// Text messages keep one byte free for the terminator that payloadRxDone() writes before
	// logging them.
	const size_t limit = inf ? kBufSize - 1 : kBufSize;

	if (_rx_payload_index < limit) {
		_buf[_rx_payload_index] = b;
	}

	return ++_rx_payload_index >= _rx_payload_length ? 1 : 0;
}

// Unpacks the satellite list while it arrives, so that _buf needs to hold only the 8-byte header
// and one 12-byte record, however long the list is.
int GPSDriverUBX::payloadRxAddSat(uint8_t b)
{
	const bool nav_sat = _rx_msg == ubx::NAV_SAT;
	const uint16_t idx = _rx_payload_index;

	if (_rx_state == UBX_RXMSG_HANDLE && _satellite_info != nullptr) {
		if (idx < 8) {
			_buf[idx] = b;

			if (idx == 7) {
				const uint8_t n = nav_sat ? _buf[5] : _buf[4];
				// The count is capped at the size of the arrays. Records beyond it are read past
				// without being stored.
				_satellite_info->count = n < satellite_info_s::SAT_INFO_MAX_SATELLITES ? n :
							 satellite_info_s::SAT_INFO_MAX_SATELLITES;
			}

		} else {
			// Index 33, for example, gives 25 / 12 = 2 with remainder 1: the second byte of the
			// third record.
			const unsigned rec = (idx - 8) / 12;
			const unsigned off = (idx - 8) % 12;

			if (rec < _satellite_info->count) {
				_buf[8 + off] = b;

				if (off == 11) {
					const uint8_t *r = _buf + 8;
					uint8_t svid;
					uint8_t used;
					uint8_t cno;
					int8_t elev;
					int16_t azim;

					if (nav_sat) {
						svid = mapNavSatSvid(r[0], r[1]);
						cno = r[2];
						elev = int8_t(r[3]);
						azim = gpsField<int16_t>(r, 4);
						used = (gpsField<uint32_t>(r, 8) >> 3) & 1;

					} else {
						svid = r[1];
						used = r[2] & 1;
						cno = r[4];
						elev = int8_t(r[5]);
						azim = gpsField<int16_t>(r, 6);
					}

					_satellite_info->svid[rec] = svid;
					_satellite_info->prn[rec] = svid;
					_satellite_info->used[rec] = used;
					// Elevation is signed in the message but stored in an unsigned byte, so -5
					// degrees appears as 251.
					_satellite_info->elevation[rec] = uint8_t(elev);
					// The full circle is scaled to one byte: 90 degrees gives 63.75, stored as 63.
					_satellite_info->azimuth[rec] = uint8_t(float(azim) * 255.0f / 360.0f);
					_satellite_info->snr[rec] = cno;
				}
			}
		}
	}

	return ++_rx_payload_index >= _rx_payload_length ? 1 : 0;
}

// Identifies the board while the version message arrives. The first 40 bytes end with a 10-byte
// hardware id; after them come text blocks of 30 bytes, each read into the start of the same
// buffer.
int GPSDriverUBX::payloadRxAddMonVer(uint8_t b)
{
	const uint16_t idx = _rx_payload_index;

	if (idx < 40) {
		_buf[idx] = b;

		if (idx == 39) {
			char hw[11];
			memcpy(hw, _buf + 30, 10);
			// The field may fill all its bytes, so the terminator is added in the extra one. The
			// same is done for the text blocks.
			hw[10] = '\0';
			struct {
				const char *id;
				Board board;
			} const boards[] = {
				{"00040005", Board::u_blox5}, {"00040007", Board::u_blox6}, {"00070000", Board::u_blox7},
				{"00080000", Board::u_blox8}, {"00190000", Board::u_blox9}, {"000A0000", Board::u_blox10},
				{"000B0000", Board::u_blox_X20},
			};
			_board = Board::unknown;

			for (const auto &e : boards) {
				if (strcmp(hw, e.id) == 0) { _board = e.board; }
			}

			if (_board == Board::unknown) {
				KAV_WARN("unknown board hw: %s", hw);
			}
		}

	} else {
		const unsigned off = (idx - 40) % 30;
		_buf[off] = b;

		if (off == 29) {
			char ext[31];
			memcpy(ext, _buf, 30);
			ext[30] = '\0';

			if (strstr(ext, "FWVER=") != nullptr) {
				KAV_INFO("u-blox firmware version: %s", ext + 6);

				// The hardware id only narrows the board down to a family. Text blocks refine it,
				// and each refinement requires the plain family value, so a board already set to
				// L1L5 here is not changed to L1L2 by a later F9P module name.
				if (_board == Board::u_blox9 && strstr(ext, "HPGL1L5") != nullptr) {
					_board = Board::u_blox9_F9P_L1L5;
				}

			} else if (strstr(ext, "PROTVER=") != nullptr) {
				KAV_INFO("u-blox protocol version: %s", ext + 8);

			} else if (strstr(ext, "MOD=") != nullptr) {
				if (_board == Board::u_blox9 && strstr(ext, "F9P") != nullptr) {
					_board = Board::u_blox9_F9P_L1L2;

				} else if (_board == Board::u_blox10 && strstr(ext, "DAN-F10N") != nullptr) {
					_board = Board::u_blox10_L1L5;
				}

				KAV_INFO("u-blox module: %s", ext + 4);
			}
		}
	}

	return ++_rx_payload_index >= _rx_payload_length ? 1 : 0;
}

// Sets the system clock and the UTC field from a receiver time. Times up to the limit below count
// as not valid and give a UTC field of 0.
void GPSDriverUBX::setTime(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t min, uint8_t sec,
			   int32_t nano)
{
	const int64_t seconds = utcSeconds(year, month, day, hour, min, sec);

	if (seconds > 1234567890) {
		timespec ts{};
		ts.tv_sec = time_t(seconds);
		// The receiver can report a small negative fraction, which tv_nsec must not hold. It is
		// raised to 0, so the time is then the full second.
		ts.tv_nsec = nano < 0 ? 0 : nano;
		setClock(ts);
		_gps_position->time_utc_usec = uint64_t(seconds) * 1000000ULL + uint64_t(ts.tv_nsec / 1000);

	} else {
		_gps_position->time_utc_usec = 0;
	}
}

// Evaluates a payload whose checksum was correct and returns the bits that receive() collects. A
// result of 0 means there is nothing to report to the caller.
int GPSDriverUBX::payloadRxDone()
{
	if (_rx_state != UBX_RXMSG_HANDLE) {
		return 0;
	}

	int ret = 0;
	bool stamp_relative = true;
	const uint8_t *p = _buf;

	switch (_rx_msg) {
	case ubx::NAV_PVT: {
			const uint8_t flags = p[21];

			if (flags & 0x01) {
				uint8_t fix = p[20];

				// Later tests win over earlier ones: differential gives 4, a floating carrier
				// solution 5, a fixed one 6. Flags of 0x83 have the differential bit set, but 0x83
				// >> 6 is 2, so the result is 6.
				if (flags & 0x02) { fix = 4; }

				const uint8_t carr = (flags >> 6) & 3;

				if (carr == 1) { fix = 5; }
				else if (carr == 2) { fix = 6; }

				_gps_position->fix_type = fix;
				_gps_position->vel_ned_valid = true;

			} else {
				_gps_position->fix_type = 0;
				_gps_position->vel_ned_valid = false;
			}

			_gps_position->satellites_used = p[23];

			// With fix type 6 the position is left to NAV_HPPOSLLH, which carries more digits.
			// _got_posllh then stays unset here, so receive() waits for that message.
			if (_gps_position->fix_type <= 5) {
				_gps_position->latitude_deg = gpsField<int32_t>(p, 28) * 1e-7;
				_gps_position->longitude_deg = gpsField<int32_t>(p, 24) * 1e-7;
				_gps_position->altitude_msl_m = gpsField<int32_t>(p, 36) * 1e-3;
				_gps_position->altitude_ellipsoid_m = gpsField<int32_t>(p, 32) * 1e-3;
				_gps_position->eph = float(gpsField<uint32_t>(p, 40) * 1e-3);
				_gps_position->epv = float(gpsField<uint32_t>(p, 44) * 1e-3);
				++_rate_count_lat_lon;
				_got_posllh = true;
			}

			_gps_position->s_variance_m_s = float(gpsField<uint32_t>(p, 68) * 1e-3);
			_gps_position->vel_m_s = float(gpsField<int32_t>(p, 60) * 1e-3);
			_gps_position->vel_n_m_s = float(gpsField<int32_t>(p, 48) * 1e-3);
			_gps_position->vel_e_m_s = float(gpsField<int32_t>(p, 52) * 1e-3);
			_gps_position->vel_d_m_s = float(gpsField<int32_t>(p, 56) * 1e-3);
			_gps_position->cog_rad = float(gpsField<int32_t>(p, 64) * kDeg1e5ToRad);
			_gps_position->c_variance_rad = float(gpsField<uint32_t>(p, 72) * kDeg1e5ToRad);

			// the clock only from a valid, fully resolved time of a fix
			if ((p[11] & 0x07) == 0x07 && (flags & 0x01)) {
				setTime(gpsField<uint16_t>(p, 4), p[6], p[7], p[8], p[9], p[10], gpsField<int32_t>(p, 16));

			} else {
				_gps_position->time_utc_usec = 0;
			}

			_gps_position->timestamp = hrt_absolute_time();
			_last_timestamp_time = _gps_position->timestamp;
			_got_velned = true;
			++_rate_count_vel;
			ret = 1;
			break;
		}

	case ubx::NAV_POSLLH:
		_gps_position->latitude_deg = gpsField<int32_t>(p, 8) * 1e-7;
		_gps_position->longitude_deg = gpsField<int32_t>(p, 4) * 1e-7;
		_gps_position->altitude_ellipsoid_m = gpsField<int32_t>(p, 12) * 1e-3;
		_gps_position->altitude_msl_m = gpsField<int32_t>(p, 16) * 1e-3;
		_gps_position->eph = float(gpsField<uint32_t>(p, 20) * 1e-3);
		_gps_position->epv = float(gpsField<uint32_t>(p, 24) * 1e-3);
		_gps_position->timestamp = hrt_absolute_time();
		_got_posllh = true;
		++_rate_count_lat_lon;
		ret = 1;
		break;

	case ubx::NAV_HPPOSLLH:
		// Used only when the receiver marks the position as valid and the last fix type was 6; in
		// other cases the NAV_PVT position stands.
		if (p[3] != 0 || _gps_position->fix_type != 6) {
			return 0;
		}

		// The extra byte is a signed correction in units of 1e-9 degrees. A raw 473977420 with a
		// correction of -15 gives 47.397742 - 0.000000015 degrees.
		_gps_position->latitude_deg = gpsField<int32_t>(p, 12) * 1e-7 + int8_t(p[25]) * 1e-9;
		_gps_position->longitude_deg = gpsField<int32_t>(p, 8) * 1e-7 + int8_t(p[24]) * 1e-9;
		_gps_position->altitude_ellipsoid_m = gpsField<int32_t>(p, 16) * 1e-3 + int8_t(p[26]) * 1e-4;
		_gps_position->altitude_msl_m = gpsField<int32_t>(p, 20) * 1e-3 + int8_t(p[27]) * 1e-4;
		_gps_position->eph = float(gpsField<uint32_t>(p, 28) * 1e-4);
		_gps_position->epv = float(gpsField<uint32_t>(p, 32) * 1e-4);
		_gps_position->timestamp = hrt_absolute_time();
		_got_posllh = true;
		++_rate_count_lat_lon;
		ret = 1;
		break;

	case ubx::NAV_SOL:
		_gps_position->fix_type = p[10];
		_gps_position->s_variance_m_s = float(gpsField<uint32_t>(p, 40) * 0.01);
		_gps_position->satellites_used = p[47];
		ret = 1;
		break;

	case ubx::NAV_VELNED:
		_gps_position->vel_m_s = float(gpsField<uint32_t>(p, 20) * 0.01);
		_gps_position->vel_n_m_s = float(gpsField<int32_t>(p, 4) * 0.01);
		_gps_position->vel_e_m_s = float(gpsField<int32_t>(p, 8) * 0.01);
		_gps_position->vel_d_m_s = float(gpsField<int32_t>(p, 12) * 0.01);
		_gps_position->cog_rad = float(gpsField<int32_t>(p, 24) * kDeg1e5ToRad);
		_gps_position->c_variance_rad = float(gpsField<uint32_t>(p, 32) * kDeg1e5ToRad);
		_gps_position->vel_ned_valid = true;
		_got_velned = true;
		++_rate_count_vel;
		ret = 1;
		break;

	case ubx::NAV_TIMEUTC:
		// the clock only while the receiver has a fix
		if ((p[19] & 0x04) && _gps_position->fix_type >= 2) {
			setTime(gpsField<uint16_t>(p, 12), p[14], p[15], p[16], p[17], p[18], gpsField<int32_t>(p, 8));
		}

		_last_timestamp_time = hrt_absolute_time();
		ret = 1;
		break;

	case ubx::NAV_DOP:
		_gps_position->vdop = gpsField<uint16_t>(p, 10) * 0.01f;
		_gps_position->hdop = gpsField<uint16_t>(p, 12) * 0.01f;
		ret = 1;
		break;

	case ubx::NAV_STATUS:
		_gps_position->spoofing_state = (p[7] >> 3) & 3;
		ret = 1;
		break;

	case ubx::NAV_SAT:
	case ubx::NAV_SVINFO:
		if (_satellite_info != nullptr) {
			_satellite_info->timestamp = hrt_absolute_time();
		}

		ret = 2;
		break;

	case ubx::MON_HW:
		// This length is accepted but not evaluated, and the relative time is left as it was.
		if (_rx_payload_length == 56) {
			stamp_relative = false;
			break;
		}

		_gps_position->noise_per_ms = gpsField<uint16_t>(p, 16);
		_gps_position->automatic_gain_control = gpsField<uint16_t>(p, 18);
		// The two longer layouts hold this value at different offsets.
		_gps_position->jamming_indicator = _rx_payload_length == 60 ? p[45] : p[53];
		ret = 1;
		break;

	case ubx::MON_RF:
		_gps_position->jamming_state = p[5];
		_gps_position->noise_per_ms = gpsField<uint16_t>(p, 16);
		_gps_position->jamming_indicator = p[20];
		ret = 1;
		break;

	case ubx::RXM_RTCM:
		_gps_position->rtcm_crc_failed = p[1] & 1;
		_gps_position->rtcm_msg_used = (p[1] >> 1) & 3;
		ret = 1;
		break;

	case ubx::NAV_RELPOSNED:
		ret = handleRelPosNed(p);
		break;

	case ubx::NAV_SVIN:
		ret = handleSurveyIn(p);
		break;

	case ubx::MON_VER:
		// The version message has no separate acknowledge, so its arrival completes the wait in
		// configure().
		if (_ack_state == UBX_ACK_WAITING && _ack_waiting_msg == ubx::MON_VER) {
			_ack_state = UBX_ACK_GOT_ACK;
		}

		ret = 1;
		break;

	case ubx::ACK_ACK:
	case ubx::ACK_NAK:
		// The payload names the acknowledged message as class, then id. Read as a little-endian
		// number, that is the same form as _ack_waiting_msg. Replies to other messages are passed
		// over.
		if (_ack_state == UBX_ACK_WAITING && gpsField<uint16_t>(p, 0) == _ack_waiting_msg) {
			_ack_state = _rx_msg == ubx::ACK_ACK ? UBX_ACK_GOT_ACK : UBX_ACK_GOT_NAK;
		}

		ret = 1;
		break;

	case ubx::INF_ERROR:
	case ubx::INF_WARNING: {
			const size_t n = _rx_payload_length < kBufSize - 1 ? _rx_payload_length : kBufSize - 1;
			_buf[n] = '\0';
			KAV_WARN("ubx msg: %s", reinterpret_cast<const char *>(_buf));
			return 0;
		}

	case ubx::INF_NOTICE:
	case ubx::INF_DEBUG:
		return 0;

	default:
		break;
	}

	if (stamp_relative) {
		// Offset in microseconds from the position timestamp to the moment the time was received.
		// NAV_PVT supplies both at once and gives 0; a NAV_TIMEUTC that arrives 500 us after
		// NAV_POSLLH gives 500.
		_gps_position->timestamp_time_relative = int32_t(_last_timestamp_time - _gps_position->timestamp);
	}

	return ret;
}

// Publishes the vector between two antennas and derives the vehicle heading from it. When the
// heading cannot be used it is reported as NAN, while the rest of the message is still published.
int GPSDriverUBX::handleRelPosNed(const uint8_t *p)
{
	const uint32_t flags = gpsField<uint32_t>(p, 60);
	const float length_cm = float(gpsField<int32_t>(p, 20)) + 0.01f * float(int8_t(p[35]));
	// Heading needs a valid relative position, a valid heading flag, a fixed carrier solution and
	// a baseline below 1000 cm, that is 10 m.
	const bool heading_valid = (flags & (1u << 2)) && (flags & (1u << 8)) && length_cm < 1000.f && (flags & (1u << 4));
	float heading = NAN;
	float heading_acc = NAN;

	if (heading_valid) {
		heading = float(gpsField<int32_t>(p, 24) * kDeg1e5ToRad) - _heading_offset;

		// Brings the result into the range from -pi to pi. A heading of 350 degrees with no offset
		// becomes -10. One step is enough for a heading from 0 to 360 and an offset within 180
		// degrees either way.
		if (heading > matrix::pi<float>) { heading -= 2.f * matrix::pi<float>; }
		else if (heading < -matrix::pi<float>) { heading += 2.f * matrix::pi<float>; }

		heading_acc = float(gpsField<uint32_t>(p, 52) * kDeg1e5ToRad);
	}

	_gps_position->heading = heading;
	_gps_position->heading_accuracy = heading_acc;

	sensor_gnss_relative_s rel{};
	rel.timestamp_sample = hrt_absolute_time();
	rel.time_utc_usec = uint64_t(gpsField<uint32_t>(p, 4)) * 1000;
	rel.reference_station_id = gpsField<uint16_t>(p, 2);

	for (int i = 0; i < 3; ++i) {
		// Whole centimetres plus a signed part in hundredths of a centimetre: 123 and 45 give
		// 123.45 cm, stored as 1.2345 m. The accuracies come in 0.1 mm, hence the factor 1e-4.
		rel.position[i] = (float(gpsField<int32_t>(p, 8 + 4 * i)) + 0.01f * float(int8_t(p[32 + i]))) * 0.01f;
		rel.position_accuracy[i] = float(gpsField<uint32_t>(p, 36 + 4 * i)) * 1e-4f;
	}

	rel.heading = heading;
	rel.heading_accuracy = heading_acc;
	rel.position_length = length_cm * 0.01f;
	rel.accuracy_length = float(gpsField<uint32_t>(p, 48)) * 1e-4f;
	rel.gnss_fix_ok = flags & (1u << 0);
	rel.differential_solution = flags & (1u << 1);
	rel.relative_position_valid = flags & (1u << 2);
	rel.carrier_solution_floating = flags & (1u << 3);
	rel.carrier_solution_fixed = flags & (1u << 4);
	rel.moving_base_mode = flags & (1u << 5);
	rel.reference_position_miss = flags & (1u << 6);
	rel.reference_observations_miss = flags & (1u << 7);
	rel.heading_valid = heading_valid;
	rel.relative_position_normalized = flags & (1u << 9);
	gotRelativePositionMessage(&rel, int(sizeof(rel)));
	return 1;
}

// Reports the progress of a base station survey, with the mean position converted from
// earth-centred coordinates to latitude, longitude and altitude.
int GPSDriverUBX::handleSurveyIn(const uint8_t *p)
{
	double mean[3];

	for (int i = 0; i < 3; ++i) {
		// Computed in double because earth-centred coordinates are millions of metres, where a
		// float can no longer resolve centimetres.
		mean[i] = (double(gpsField<int32_t>(p, 12 + 4 * i)) + 0.01 * double(int8_t(p[24 + i]))) * 0.01;
	}

	SurveyInStatus status{};
	ECEF2lla(mean[0], mean[1], mean[2], status.latitude, status.longitude, status.altitude);
	// Arrives in units of 0.1 mm, so dividing by 10 gives millimetres.
	status.mean_accuracy = gpsField<uint32_t>(p, 28) / 10;
	status.duration = gpsField<uint32_t>(p, 8);
	const uint8_t valid = p[36];
	const uint8_t active = p[37];
	// Bit 0 says that the result is valid, bit 1 that the survey is still running. A survey in
	// progress without a valid result gives 2, a finished one 1.
	status.flags = uint8_t((valid & 1) | (active & 1) << 1);
	surveyInStatus(status);

	if (valid == 1 && active == 0 && activateRTCMOutput(true) != 0) {
		return 0;
	}

	return 1;
}
