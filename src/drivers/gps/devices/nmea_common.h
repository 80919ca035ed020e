#pragma once
// What the NMEA-style text protocols share: sentence framing with the XOR checksum, field splitting
// and the conversions of positions, courses and UTC times.

#include <stddef.h>
#include <stdint.h>

#include <vidi/topics/satellite_info.h>

namespace nmea_text
{
constexpr float kKnotsToMs = 0.5144444f;
constexpr int kMaxFields = 64;

double toDouble(const char *field);
int toInt(const char *field);
// A DOP field, 99.9 when it is empty.
float dopOr99(const char *field);
bool empty(const char *field);
// ddmm.mmmm (or dddmm.mmmm) to degrees, negative for 'S' or 'W'.
double toDegrees(const char *value, const char *hemisphere);
// Track angle in degrees to radians in (-pi, pi].
float trackToRad(double deg);

// Seconds since the Unix epoch of hhmmss.ss and a date (0 when out of range); fraction: the part
// of a second.
int64_t utcSeconds(double time_utc, int day, int month, int year, double &fraction);
// The same as microseconds since the Unix epoch, 0 for a time before 2009 (no receiver time yet).
uint64_t utcMicros(double time_utc, int day, int month, int year, int64_t &seconds, double &fraction);

// The fields of "$TTSSS,f1,...,fn*hh" (len bytes, checksum included), split in place at the commas.
struct Fields {
	const char *f[kMaxFields];
	int count;
	int commas;

	const char *operator[](int i) const { return i < count ? f[i] : nullptr; }
};
bool split(char *sentence, int len, Fields &fields);

// Satellite j of GSV message number (from 1) into entry 4 * (number - 1) + j when that is below 40;
// the entry index, or -1 when dropped. prn is left to the caller.
int gsvSatellite(satellite_info_s &info, const Fields &fields, int number, int j);

// Frames "$...*hh" sentences into a caller's buffer; a '$' starts a sentence anew.
class SentenceFramer
{
public:
	// max_len: the longest sentence taken, checksum included.
	SentenceFramer(uint8_t *buffer, size_t max_len) : _buffer(buffer), _max_len(max_len) {}

	// The length of a sentence b completed with a good checksum, else 0.
	int add(uint8_t b);
	void reset();
	// Sentences dropped for a bad checksum or their length since the start.
	uint32_t dropped() const { return _dropped; }

private:
	enum State : uint8_t { uninit = 0, got_sync1, got_asteriks, got_first_cs_byte };

	uint8_t *_buffer;
	size_t _max_len;
	size_t _bytes{0};
	State _state{uninit};
	uint32_t _dropped{0};
};

} // namespace nmea_text
