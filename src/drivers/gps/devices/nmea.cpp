// NMEA sentence framing and decoding.

#include "nmea.h"

#include <kav_platform_common/log.h>

#include <math.h>
#include <new>
#include <stdlib.h>
#include <string.h>
#include <matrix/math.hpp>

namespace
{
using namespace nmea_text;

// hhmmss.ss of a sentence later than the last one counted; a time 12 h or more before it is the
// next day's.
bool newerTime(double time_utc, double last)
{
	// After 235959.8 a time of 0.0 is newer, as it lies 235959.8 behind; after 120000.2 a time of
	// 120000.0 is not. An equal time is not newer either, so a repeat within the epoch does not
	// count.
	return time_utc > last || last - time_utc >= 120000.0;
}

} // namespace

GPSDriverNMEA::GPSDriverNMEA(GPSCallbackPtr callback, void *callback_user, sensor_gps_s *gps_position,
			     satellite_info_s *satellite_info, float heading_offset) :
	GPSHelper(callback, callback_user),
	_gps_position(gps_position),
	_satellite_info(satellite_info),
	_framer(_rx_buffer, kMaxSentence),
	_heading_offset(heading_offset)
{
	decodeInit();
}

GPSDriverNMEA::~GPSDriverNMEA()
{
	// Stays null unless configure() was asked for RTCM, and deleting null does nothing.
	delete _rtcm_parsing;
}

void GPSDriverNMEA::decodeInit()
{
	_framer.reset();
}

// Returns the length the framer reports for a sentence, or 0 while there is none. RTCM detector
// and NMEA framer see the same bytes, and whichever completes its unit resets the other, so that
// bytes of a finished frame cannot start a sentence, nor those of a sentence a frame.
int GPSDriverNMEA::parseChar(uint8_t b)
{
	if (_rtcm_parsing != nullptr && _rtcm_parsing->addByte(b)) {
		// Handed over before the reset, because the message belongs to the detector.
		gotRTCMMessage(const_cast<uint8_t *>(_rtcm_parsing->message()), _rtcm_parsing->messageLength());
		decodeInit();
		_rtcm_parsing->reset();
		return 0;
	}

	const int len = _framer.add(b);

	if (len > 0 && _rtcm_parsing != nullptr) {
		_rtcm_parsing->reset();
	}

	return len;
}

// Several sentences of an epoch may carry its position. The flag blocks repeats while the epoch is
// open; the time blocks them after handleMessage() has closed it: with GGA and RMC at 120000.00, a
// later GLL of the same time does not open another.
void GPSDriverNMEA::countPosition(double time_utc)
{
	if (!_POS_received && newerTime(time_utc, _last_POS_timeUTC)) {
		_last_POS_timeUTC = time_utc;
		_POS_received = true;
		++_rate_count_lat_lon;
	}
}

// Works like countPosition(), but a caller without a time of its own passes check_time as false
// and relies on the flag alone.
void GPSDriverNMEA::countVelocity(double time_utc, bool check_time)
{
	if (!_VEL_received && (!check_time || newerTime(time_utc, _last_VEL_timeUTC))) {
		_last_VEL_timeUTC = time_utc;
		_VEL_received = true;
		++_rate_count_vel;
	}
}

// Stores the UTC time, where 0 stands for none, and sets the system clock at most once, from the
// first usable time that comes with a valid fix.
void GPSDriverNMEA::setUtcTime(double time_utc, int day, int month, int year, bool valid)
{
	int64_t seconds = 0;
	double fraction = 0.0;
	_gps_position->time_utc_usec = utcMicros(time_utc, day, month, year, seconds, fraction);

	// the clock only from a time the receiver gives with a valid fix
	if (_gps_position->time_utc_usec != 0 && !_clock_set && valid) {
		setClock(seconds, fraction);
		_clock_set = true;
	}

	// The arrival time of the sentence, from which handleMessage() later gets
	// timestamp_time_relative.
	_last_timestamp_time = hrt_absolute_time();
	_TIME_received = true;
}

void GPSDriverNMEA::setHeading(float heading_deg)
{
	float heading = heading_deg * matrix::pi<float> / 180.f - _heading_offset;

	// One turn is enough for the 180 degrees handleUnicore() adds: with no offset, 480 degrees
	// becomes 120, and 350 becomes -10.
	if (heading > matrix::pi<float>) { heading -= 2.f * matrix::pi<float>; }

	_gps_position->heading = heading;
	_HEAD_received = true;
}

// Decodes one sentence into the shared position and satellite structures. The flags it sets live
// across calls, as an epoch is spread over several sentences; bit 0 of the result reports a
// completed epoch, bit 1 a completed satellite list.
int GPSDriverNMEA::handleMessage(int len)
{
	// The lower bound keeps the three type letters at offset 3 inside the sentence.
	if (len < 7 || len > int(kBufferSize) - 1) {
		return 0;
	}

	Fields f;
	char *sentence = reinterpret_cast<char *>(_rx_buffer);

	if (!split(sentence, len, f)) {
		return 0;
	}

	auto field = [&](int i) -> const char * { return f[i]; };
	const int commas = f.commas;
	// Skips the dollar sign and the two talker letters, so $GPGGA and $GNGGA take the same branch.
	const char *type = sentence + 3;
	const hrt_abstime now = hrt_absolute_time();
	// While AGRICA data are valid, they supply the velocity, and RMC and VTG must not overwrite
	// it.
	const bool agrica = _unicore_parser.agricaValid();
	int ret = 0;

	if (strncmp(type, "ZDA", 3) == 0 && commas == 6) {
		// ZDA has no status field, so the fix type of earlier sentences decides whether the clock
		// may be set.
		setUtcTime(toDouble(field(1)), toInt(field(2)), toInt(field(3)), toInt(field(4)), _gps_position->fix_type >= 2);

	} else if (strncmp(type, "GLL", 3) == 0 && commas >= 7) {
		// Both the status and the mode must be A; any other value leaves the former position in
		// place.
		if (!empty(field(6)) && *field(6) == 'A' && !empty(field(7)) && *field(7) == 'A') {
			_gps_position->latitude_deg = toDegrees(field(1), field(2));
			_gps_position->longitude_deg = toDegrees(field(3), field(4));
			countPosition(toDouble(field(5)));
		}

	} else if (strncmp(type, "GGA", 3) == 0 && commas >= 14) {
		const double time_utc = toDouble(field(1));
		const int quality = toInt(field(6));
		_gps_position->latitude_deg = toDegrees(field(2), field(3));
		_gps_position->longitude_deg = toDegrees(field(4), field(5));
		_sat_num_gga = uint8_t(toInt(field(7)));
		_gps_position->hdop = dopOr99(field(8));
		_gps_position->altitude_msl_m = toDouble(field(9));
		// The ellipsoid height is the sea-level height plus the geoid separation: 488.12 and 47.40
		// give 535.52.
		_gps_position->altitude_ellipsoid_m = toDouble(field(9)) + toDouble(field(11));
		// Quality 1 becomes 3, 2 becomes 4 and 4 (RTK fixed) becomes 6; 5 (RTK float) stays 5, as
		// adding 2 would rank it above fixed.
		_gps_position->fix_type = uint8_t(quality == 0 ? 0 : quality == 5 ? 5 : quality + 2);
		_gps_position->c_variance_rad = 0.1f;
		countPosition(time_utc);
		_gps_position->timestamp = now;
		_ALT_received = _SVNUM_received = _FIX_received = true;

	} else if (strncmp(type, "HDT", 3) == 0 && commas == 2) {
		if (!empty(field(1))) {
			setHeading(float(toDouble(field(1))));
			// HDT gives no accuracy, so one from an earlier heading source must not remain.
			_gps_position->heading_accuracy = NAN;
		}

	} else if (strncmp(type, "GNS", 3) == 0 && commas >= 12) {
		_gps_position->latitude_deg = toDegrees(field(2), field(3));
		_gps_position->longitude_deg = toDegrees(field(4), field(5));
		_sat_num_gns = uint8_t(toInt(field(7)));
		_gps_position->hdop = dopOr99(field(8));
		_gps_position->altitude_msl_m = toDouble(field(9));
		_gps_position->altitude_ellipsoid_m = toDouble(field(9)) + toDouble(field(10));
		_gps_position->c_variance_rad = 0.1f;
		countPosition(toDouble(field(1)));
		_gps_position->timestamp = now;
		// The fix flag is left alone, as GNS does not set the fix type here.
		_ALT_received = _SVNUM_received = true;

	} else if (strncmp(type, "RMC", 3) == 0 && commas >= 11) {
		const double time_utc = toDouble(field(1));
		const bool valid = !empty(field(2)) && *field(2) == 'A';

		// An invalid RMC clears the fix type, but a valid one does not raise it, since it does not
		// tell the kind of fix.
		if (!valid) {
			_gps_position->fix_type = 0;
		}

		const float track = trackToRad(toDouble(field(8)));
		_gps_position->cog_rad = track;
		_gps_position->c_variance_rad = 0.1f;

		if (!agrica) {
			const float speed = float(toDouble(field(7))) * kKnotsToMs;
			_gps_position->latitude_deg = toDegrees(field(3), field(4));
			_gps_position->longitude_deg = toDegrees(field(5), field(6));
			countPosition(time_utc);
			_gps_position->timestamp = now;
			_gps_position->vel_m_s = speed;
			// The track runs clockwise from north: at 90 degrees the whole speed goes to the east
			// component.
			_gps_position->vel_n_m_s = speed * cosf(track);
			_gps_position->vel_e_m_s = speed * sinf(track);
			_gps_position->vel_ned_valid = valid;
			_gps_position->s_variance_m_s = 0.f;
			countVelocity(time_utc, true);
		}

		// The date is ddmmyy: 10626 gives day 1, month 6, year 2026.
		const int date = toInt(field(9));
		setUtcTime(time_utc, date / 10000, date / 100 % 100, date % 100 + 2000, valid);

	} else if (strncmp(type, "GST", 3) == 0 && commas == 8) {
		const double lat_err = toDouble(field(6));
		const double lon_err = toDouble(field(7));
		// Combines both axes into one horizontal error: 0.6 m and 0.8 m give 1.0 m.
		_gps_position->eph = float(sqrt(lat_err * lat_err + lon_err * lon_err));
		_gps_position->epv = float(toDouble(field(8)));
		_EPH_received = true;

	} else if (strncmp(type, "GSA", 3) == 0 && commas >= 17) {
		// A mode below 2 means no fix; modes 2 and 3 only update the DOPs and leave the fix type
		// to GGA.
		if (toInt(field(2)) < 2) {
			_gps_position->fix_type = 0;

		} else {
			_gps_position->hdop = dopOr99(field(16));
			_gps_position->vdop = dopOr99(field(17));
			_DOP_received = true;
		}

	} else if (strncmp(type, "GSV", 3) == 0) {
		const int total = toInt(field(1));
		const int number = toInt(field(2));
		const int in_view = toInt(field(3));

		// A group is numbered from 1 to its total; a sentence outside that range is ignored.
		if (number >= 1 && number <= total) {
			const uint8_t view = uint8_t(in_view < 0 ? 0 : in_view > 255 ? 255 : in_view);

			// Each constellation sends its own group, so the counts are kept by talker and added
			// up below.
			if (strncmp(sentence, "$GP", 3) == 0) { _sat_num_gpgsv = view; }
			else if (strncmp(sentence, "$GL", 3) == 0) { _sat_num_glgsv = view; }
			else if (strncmp(sentence, "$GA", 3) == 0) { _sat_num_gagsv = view; }
			else if (strncmp(sentence, "$GB", 3) == 0) { _sat_num_gbgsv = view; }
			else if (strncmp(sentence, "$BD", 3) == 0) { _sat_num_bdgsv = view; }

			int in_sentence = 4;

			if (number == total) {
				// The last sentence holds the remainder: with 11 in view, the third of three has
				// 11 - 8 = 3. The clamp covers counts that contradict the sentence number.
				in_sentence = in_view - 4 * (number - 1);
				in_sentence = in_sentence < 0 ? 0 : in_sentence > 4 ? 4 : in_sentence;
			}

			if (number == 1) {
				// The first sentence of each group restarts the count, so the published count is
				// that of the latest group, not of all constellations.
				_gsv_entries = 0;
			}

			for (int j = 0; j < in_sentence && _satellite_info != nullptr; ++j) {
				const int entry = gsvSatellite(*_satellite_info, f, number, j);

				if (entry < 0) {
					break;
				}

				_satellite_info->prn[entry] = _satellite_info->svid[entry];

				// Keeps the highest entry filled so far, so the count covers all of them.
				if (entry + 1 > _gsv_entries) { _gsv_entries = uint8_t(entry + 1); }
			}

			if (number == total) {
				_SVNUM_received = _SVINFO_received = true;

				// The count and the timestamp change only with the last sentence of a group.
				if (_satellite_info != nullptr) {
					_satellite_info->count = _gsv_entries;
					_satellite_info->timestamp = now;
					ret |= 2;
				}
			}
		}

	} else if (strncmp(type, "VTG", 3) == 0 && commas >= 8) {
		if (!agrica) {
			const float track = trackToRad(toDouble(field(1)));
			const float speed = float(toDouble(field(5))) * kKnotsToMs;
			_gps_position->cog_rad = track;
			_gps_position->vel_m_s = speed;
			_gps_position->vel_n_m_s = speed * cosf(track);
			_gps_position->vel_e_m_s = speed * sinf(track);
			_gps_position->vel_ned_valid = true;
			_gps_position->c_variance_rad = 0.1f;
			_gps_position->s_variance_m_s = 0.f;

			// VTG carries no time: it completes the epoch of a position, never starts one (after
			// the RMC of an epoch it would pair the next epoch's position with this one's time)
			if (_POS_received) {
				countVelocity(0.0, false);
			}
		}
	}

	// The number used in the fix, from GGA, wins over the numbers from GNS and GSV, which serve
	// only while it is 0.
	if (_sat_num_gga > 0) {
		_gps_position->satellites_used = _sat_num_gga;

	} else if (_SVNUM_received && _SVINFO_received && _FIX_received) {
		const unsigned sum = unsigned(_sat_num_gpgsv) + _sat_num_glgsv + _sat_num_gagsv + _sat_num_gbgsv + _sat_num_bdgsv;
		_sat_num_gsv = uint8_t(sum > 255 ? 255 : sum);
		_gps_position->satellites_used = _sat_num_gns > _sat_num_gsv ? _sat_num_gns : _sat_num_gsv;
	}

	if (_POS_received && _VEL_received) {
		// Negative when the time sentence came before the position: 30 ms earlier gives -30000.
		_gps_position->timestamp_time_relative = int32_t(_last_timestamp_time - _gps_position->timestamp);
		// Cleared together, so the next epoch again needs both a position and a velocity.
		_POS_received = false;
		_VEL_received = false;
		ret |= 1;
	}

	return ret;
}

void GPSDriverNMEA::requestUnicoreOutput()
{
	const char *requests[] = {"GPGGA COM1 0.2\r\n", "UNIAGRICA COM1 0.2\r\n", "UNIHEADINGA COM1 0.2\r\n",
				  "GPGST COM1 1.0\r\n", "GPGSA COM1 1.0\r\n", "GPRMC COM1 1.0\r\n"
				 };

	for (const char *r : requests) {
		// The result is not checked; handleUnicore() repeats the requests for as long as headings
		// stay away.
		write(r, int(strlen(r)));
	}
}

void GPSDriverNMEA::handleUnicore(UnicoreParser::Result result)
{
	const hrt_abstime now = hrt_absolute_time();

	if (result == UnicoreParser::Result::GotHeading) {
		// Noted even for a heading that is then rejected, as its arrival shows that the output is
		// already on.
		_unicore_heading_received_last = now;
		const UnicoreParser::Heading &h = _unicore_parser.heading();

		// A deviation of 0 is taken as no solution and leaves the former heading in place.
		if (h.heading_stddev_deg > 0.f) {
			setHeading(h.heading_deg + 180.f);
			_gps_position->heading_accuracy = h.heading_stddev_deg * matrix::pi<float> / 180.f;
		}

	} else if (result == UnicoreParser::Result::GotAgrica) {
		// Zero means no heading yet; after more than 1 s without one, each AGRICA message asks
		// again.
		if (_unicore_heading_received_last == 0 || now - _unicore_heading_received_last > 1000000) {
			requestUnicoreOutput();
		}

		const UnicoreParser::Agrica &a = _unicore_parser.agrica();
		_gps_position->vel_m_s = a.velocity_m_s;
		_gps_position->vel_n_m_s = a.velocity_north_m_s;
		_gps_position->vel_e_m_s = a.velocity_east_m_s;
		// The receiver counts up as positive, the position message down.
		_gps_position->vel_d_m_s = -a.velocity_up_m_s;
		// The mean of the three variances: deviations of 0.1, 0.1 and 0.2 give 0.06 / 3 = 0.02.
		_gps_position->s_variance_m_s = (a.stddev_velocity_north_m_s * a.stddev_velocity_north_m_s +
						 a.stddev_velocity_east_m_s * a.stddev_velocity_east_m_s +
						 a.stddev_velocity_up_m_s * a.stddev_velocity_up_m_s) / 3.f;
		_gps_position->cog_rad = atan2f(a.velocity_east_m_s, a.velocity_north_m_s);
		_gps_position->vel_ned_valid = true;
		// Only marks the velocity as present; the epoch is closed and reported by the next
		// sentence handleMessage() decodes, provided a position is there too.
		_VEL_received = true;
		++_rate_count_vel;
	}
}

int GPSDriverNMEA::handleByte(uint8_t b)
{
	int handled = 0;
	const int len = parseChar(b);

	if (len > 0) {
		handled |= handleMessage(len);
	}

	// The Unicore parser sees every byte, also those of NMEA sentences; its results do not enter
	// the return value.
	handleUnicore(_unicore_parser.parseChar(char(b)));
	return handled;
}

int GPSDriverNMEA::receive(unsigned timeout_ms)
{
	const hrt_abstime deadline = hrt_absolute_time() + hrt_abstime(timeout_ms) * 1000;
	// The done condition never holds, so only a handled result, a read error or the deadline ends
	// the wait.
	return receiveBytes(int(timeout_ms), deadline, [this](uint8_t b) { return handleByte(b); }, [] { return false; });
}

bool GPSDriverNMEA::tryBaudrate(unsigned baudrate)
{
	if (setBaudrate(int(baudrate)) != 0) {
		return false;
	}

	// Drops a partial sentence and a position flag left from the previous rate, which would
	// otherwise count as proof for this one.
	decodeInit();
	_POS_received = false;
	const int ret = receive(400);
	kav_usleep(2000);
	// A position alone also proves the rate, for a receiver that sends no velocity and so
	// completes no epoch.
	return ret > 0 || _POS_received;
}

int GPSDriverNMEA::configure(unsigned &baudrate, const GPSConfig &config)
{
	_output_mode = config.output_mode;

	if (_output_mode != OutputMode::GPS) {
		KAV_WARN("RTCM output have to be configured manually");

		// Allocated once and reused by later calls; if the allocation fails, the driver goes on
		// without RTCM, as parseChar() checks for null.
		if (_rtcm_parsing == nullptr) {
			_rtcm_parsing = new (std::nothrow) RTCMParsing();
		}

		if (_rtcm_parsing != nullptr) {
			_rtcm_parsing->reset();
		}
	}

	// The configured rate is only the first try; when it stays silent, the whole list follows.
	if (baudrate != 0 && tryBaudrate(baudrate)) {
		return 0;
	}

	const unsigned rates[] = {9600, 19200, 38400, 57600, 115200, 230400};

	for (unsigned rate : rates) {
		if (tryBaudrate(rate)) {
			baudrate = rate;
			return 0;
		}
	}

	// With no answer at any rate, the port goes to the configured rate or 115200, and success then
	// means only that the port accepted it.
	baudrate = baudrate != 0 ? baudrate : 115200;
	return setBaudrate(int(baudrate)) == 0 ? 0 : -1;
}
