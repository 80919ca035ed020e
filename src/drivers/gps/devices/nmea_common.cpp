/*
 * Turns a byte stream into checksummed sentences, cuts them into fields and converts those to
 * numbers, angles and UTC times. A caller passes bytes to add() until it returns a length, then
 * gives its buffer and that length to split(). The fields point into that buffer, so they must be
 * used before the framer stores another sentence there.
 */
#include "nmea_common.h"
#include "gps_helper.h"

#include <math.h>
#include <stdlib.h>
#include <matrix/math.hpp>

namespace nmea_text
{
namespace
{
// Lower-case digits are invalid here, so a sentence ending in *0f is dropped.
int hexDigit(uint8_t c)
{
	if (c >= '0' && c <= '9') { return c - '0'; }

	if (c >= 'A' && c <= 'F') { return c - 'A' + 10; }

	return -1;
}
} // namespace

double toDouble(const char *field) { return (field != nullptr && *field != '\0') ? strtod(field, nullptr) : 0.0; }
int toInt(const char *field) { return (field != nullptr && *field != '\0') ? atoi(field) : 0; }
float dopOr99(const char *field) { return (field != nullptr && *field != '\0') ? float(strtod(field, nullptr)) : 99.9f; }
bool empty(const char *field) { return field == nullptr || *field == '\0'; }

double toDegrees(const char *value, const char *hemisphere)
{
	// 4723.86452 becomes 47.2386452: 47 whole degrees, and the rest times 100 is 23.86452 minutes,
	// giving 47.39774 degrees.
	const double v = toDouble(value) / 100.0;
	const double d = double(int(v)) + (v - double(int(v))) * 100.0 / 60.0;
	return (hemisphere != nullptr && (*hemisphere == 'S' || *hemisphere == 'W')) ? -d : d;
}

float trackToRad(double deg)
{
	float r = float(deg * matrix::pi<double> / 180.0);

	// Takes off one turn only, enough for courses up to 360 degrees: 270 becomes -pi/2.
	if (r > matrix::pi<float>) { r -= 2.f * matrix::pi<float>; }

	return r;
}

int64_t utcSeconds(double time_utc, int day, int month, int year, double &fraction)
{
	// 123519.25 splits into 12, 35 and 19.25; the .25 goes out through fraction, as the result
	// holds whole seconds.
	const int hour = int(time_utc / 10000);
	const int min = int((time_utc - hour * 10000) / 100);
	const double sec = time_utc - hour * 10000 - min * 100;
	fraction = sec >= 0.0 ? sec - double(int(sec)) : 0.0;

	if (hour < 0 || min < 0 || sec < 0.0 || year < 1970 || day < 0 || month < 0) {
		return 0;
	}

	return GPSHelper::utcSeconds(year, unsigned(month), unsigned(day), unsigned(hour), unsigned(min), unsigned(sec));
}

uint64_t utcMicros(double time_utc, int day, int month, int year, int64_t &seconds, double &fraction)
{
	seconds = utcSeconds(time_utc, day, month, year, fraction);
	return seconds < 1234567891 ? 0 : uint64_t(seconds) * 1000000ULL + uint64_t(fraction * 1e6);
}

bool split(char *sentence, int len, Fields &fields)
{
	if (len < 7) {
		return false;
	}

	sentence[len - 3] = '\0';   // the '*'
	fields.count = 0;
	fields.commas = 0;
	fields.f[fields.count++] = sentence;

	for (char *p = sentence; *p != '\0'; ++p) {
		if (*p == ',') {
			// Counted past kMaxFields too, so exact comma checks still work when later fields are
			// not stored.
			++fields.commas;
			*p = '\0';

			if (fields.count < kMaxFields) { fields.f[fields.count++] = p + 1; }
		}
	}

	return true;
}

int gsvSatellite(satellite_info_s &info, const Fields &fields, int number, int j)
{
	const int entry = 4 * (number - 1) + j;

	if (entry < 0 || entry >= satellite_info_s::SAT_INFO_MAX_SATELLITES) {
		return -1;
	}

	// Fields 1 to 3 are the GSV header, so satellite j = 1 starts at field 8; in message 2 it
	// fills entry 5.
	const int base = 4 + 4 * j;
	const int snr = toInt(fields[base + 3]);
	info.svid[entry] = uint8_t(toInt(fields[base]));
	info.used[entry] = snr > 0;
	info.snr[entry] = uint8_t(snr);
	info.elevation[entry] = uint8_t(toInt(fields[base + 1]));
	// 0..255 for 0..360 degrees, as the topic has it
	info.azimuth[entry] = uint8_t(toInt(fields[base + 2]) * 255 / 360);
	return entry;
}

void SentenceFramer::reset()
{
	_bytes = 0;
	_state = uninit;
}

int SentenceFramer::add(uint8_t b)
{
	if (b == '$') {
		// a sentence starts, also in the middle of another one
		_buffer[0] = b;
		_bytes = 1;
		_state = got_sync1;
		return 0;
	}

	switch (_state) {
	case uninit:
		return 0;

	case got_sync1:
		// Keeps room for this byte, a '*' and two digits, because the later states store without a
		// check.
		if (_bytes + 4 > _max_len) {
			++_dropped;
			reset();
			return 0;
		}

		_buffer[_bytes++] = b;

		if (b == '*') {
			_state = got_asteriks;
		}

		return 0;

	case got_asteriks:
		_buffer[_bytes++] = b;
		_state = got_first_cs_byte;
		return 0;

	case got_first_cs_byte: {
			_buffer[_bytes++] = b;
			uint8_t checksum = 0;

			for (size_t i = 1; i + 3 < _bytes; ++i) {
				checksum ^= _buffer[i];
			}

			const int hi = hexDigit(_buffer[_bytes - 2]);
			const int lo = hexDigit(_buffer[_bytes - 1]);
			// Saved before reset() zeroes _bytes; the sentence itself stays in the buffer.
			const int len = int(_bytes);
			reset();

			if (hi < 0 || lo < 0 || checksum != uint8_t(hi << 4 | lo)) {
				++_dropped;
				return 0;
			}

			return len;
		}
	}

	return 0;
}

} // namespace nmea_text
