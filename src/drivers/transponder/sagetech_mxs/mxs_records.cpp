/*
 * Converts between the vehicle's units and the transponder's records, in both directions, with
 * constant tables and no state of its own. Going out, gps_record clears its record first, while
 * operating_from_gps sets just the velocity fields and leaves the rest to the caller. Coming in,
 * both report functions update a record that may hold earlier data, and the flags tell which
 * fields count. The state vector and the callsign manage separate validity flags, so either may
 * arrive first.
 */
#include "mxs_records.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace mxs
{

namespace
{
constexpr double kKnotsPerMs = 1.94384;
constexpr double kDegreesPerRadian = 57.295779513082321;

// ADSB_EMIT_TYPE index to the transponder's code.
constexpr uint8_t kEmitterCodes[] {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x10, 0x11, 0x12, 0x13, 0x14, 0x10,
				   0x16, 0x17, 0x20, 0x21, 0x22, 0x23};
// One past the last table index, so type 20 is sent as 0x30 and 0x30 reads back as 20.
constexpr int32_t kEmitterOther = 20;

// fmod keeps the sign of its input, so a negative angle needs the added turn: -57.3 becomes 302.7.
double wrap_360(double deg)
{
	deg = fmod(deg, 360.0);
	return deg < 0.0 ? deg + 360.0 : deg;
}
} // namespace

bool squawk_valid(int32_t code)
{
	// The digit check alone would pass 17777, whose five digits are all octal.
	if (code < 0 || code > 7777) {
		return false;
	}

	for (int32_t c = code; c > 0; c /= 10) {
		if (c % 10 > 7) {
			return false;
		}
	}

	return true;
}

uint16_t squawk_octal(int32_t code)
{
	if (!squawk_valid(code)) {
		code = 7777;
	}

	uint16_t out = 0;

	for (int32_t scale = 1000; scale > 0; scale /= 10) {
		// 1200 builds up as 1, 10, 80, 640.
		out = uint16_t(out * 8 + (code / scale) % 10);
	}

	return out;
}

uint8_t emitter_code(int32_t type)
{
	return type >= 0 && type < int32_t(sizeof(kEmitterCodes)) ? kEmitterCodes[type] : 0x30;
}

int32_t emitter_type(uint8_t code)
{
	if (code <= 0x07) {
		return code;
	}

	// 0x10 is both 8 and 13: it reads back as 8
	for (int32_t i = 8; i < int32_t(sizeof(kEmitterCodes)); i++) {
		if (kEmitterCodes[i] == code) {
			return i;
		}
	}

	return kEmitterOther;
}

uint32_t baud_of_index(int32_t index)
{
	static constexpr uint32_t kRates[] {38400, 600, 4800, 9600, 57600, 57600, 115200, 230400, 19200, 460800, 921600};
	return index >= 0 && index < int32_t(sizeof(kRates) / sizeof(kRates[0])) ? kRates[index] : 57600;
}

int parse_op_mode(const char *text)
{
	static const char *const kNames[][2] {{"off", "0"}, {"on", "1"}, {"stby", "2"}, {"alt", "3"}};

	// The row index is the returned mode, so the order of kNames must match the numbers in its
	// second column.
	for (int i = 0; i < 4; i++) {
		if (strcmp(text, kNames[i][0]) == 0 || strcmp(text, kNames[i][1]) == 0) {
			return i;
		}
	}

	return -1;
}

void operating_from_gps(Operating &op, const sensor_gps_s &gps)
{
	op.climb_valid = op.heading_valid = op.airspeed_valid = gps.vel_ned_valid;

	if (gps.vel_ned_valid) {
		// Down is positive in the fix, hence the sign; 2 m/s upward is 393.7 ft/min, cut to 393.
		op.climb_rate = int32_t(-gps.vel_d_m_s * 196.85f);
		op.heading = wrap_360(double(gps.cog_rad) * kDegreesPerRadian);
		const double kt = double(gps.vel_m_s) * kKnotsPerMs;
		// Limited before the cast, because converting a double outside the target's range is
		// undefined; 32767 fills the 15 bits of the message.
		op.airspeed = uint16_t(kt <= 0.0 ? 0.0 : (kt > 32767.0 ? 32767.0 : kt));

	} else {
		op.climb_rate = 0;
		op.heading = 0.0;
		op.airspeed = 0;
	}
}

void gps_record(Gps &out, const sensor_gps_s &gps)
{
	out = Gps{};

	// degrees, whole minutes and 1e-5 minutes of the position truncated to 1e-7 degrees
	auto angle = [](double deg, char *buf, size_t n, const char *format) {
		// Whole-number arithmetic that truncates, so minutes cannot round up to 60. For 47.3977423
		// the fraction 3977423 times 60 is 238645380: 23 minutes and 86453, giving 4723.86453. The
		// sign travels in lon_east and lat_north.
		const uint64_t e7 = uint64_t(fabs(deg) * 1e7);
		const uint64_t minutes_e7 = (e7 % 10000000) * 60;
		snprintf(buf, n, format, unsigned(e7 / 10000000), unsigned(minutes_e7 / 10000000),
			 unsigned((minutes_e7 % 10000000) / 100));
	};
	angle(gps.longitude_deg, out.lon, sizeof(out.lon), "%03u%02u.%05u");
	angle(gps.latitude_deg, out.lat, sizeof(out.lat), "%02u%02u.%05u");
	out.lon_east = gps.longitude_deg >= 0.0;
	out.lat_north = gps.latitude_deg >= 0.0;

	double kt = double(gps.vel_m_s) * kKnotsPerMs;
	// The cap keeps the text at its fixed six characters.
	kt = kt < 0.0 ? 0.0 : (kt > 999.99 ? 999.99 : kt);
	const uint32_t kt_100 = uint32_t(kt * 100.0) % 100000;
	snprintf(out.speed, sizeof(out.speed), "%03u.%02u", unsigned(kt_100 / 100) % 1000, unsigned(kt_100 % 100));

	// A tiny negative course plus 360 can round to exactly 360; the modulo turns that into
	// 000.0000.
	const uint32_t track_e4 = uint32_t(wrap_360(double(gps.cog_rad) * kDegreesPerRadian) * 10000.0) % 3600000;
	snprintf(out.track, sizeof(out.track), "%03u.%04u", unsigned(track_e4 / 10000) % 1000, unsigned(track_e4 % 10000));

	out.gps_invalid = gps.fix_type <= 1;
	out.fde_fail = false;

	// hours, minutes and seconds with milliseconds of the day
	const uint64_t ms = (gps.time_utc_usec / 1000) % 86400000;
	snprintf(out.time_of_fix, sizeof(out.time_of_fix), "%02u%02u%02u.%03u", unsigned(ms / 3600000),
		 unsigned(ms / 60000 % 60), unsigned(ms / 1000 % 60), unsigned(ms % 1000));

	out.height = float(gps.altitude_ellipsoid_m);
	out.hpl = 38000.f;
	out.hfom = gps.eph < 0.f ? 0.f : gps.eph;
	out.vfom = gps.epv < 0.f ? 0.f : gps.epv;

	const float s = gps.s_variance_m_s;
	// The range test is negated so that NaN, which fails both comparisons, gives 0 like a negative
	// value. A variance of 0.5 gives 3.
	out.nacv = !(s >= 0.f && s < 10.f) ? 0 : (s >= 3.f ? 1 : (s >= 1.f ? 2 : (s >= 0.3f ? 3 : 4)));
}

bool report_from_state_vector(const StateVector &svr, transponder_report_s &r)
{
	if (svr.address_type != kSvrAdrIcaoUnknown && svr.address_type != kSvrAdrIcao
	    && svr.address_type != kSvrAdrIcaoSurface) {
		// Returns before anything is written, so a refused report leaves the record as it was.
		return false;
	}

	// what this report says is valid replaces what an earlier one said: nothing stale stays marked valid
	r.icao_address = svr.address;
	r.flags &= uint16_t(~(transponder_report_s::KAV_ADSB_FLAGS_VALID_COORDS | transponder_report_s::KAV_ADSB_FLAGS_VALID_ALTITUDE
			      | transponder_report_s::KAV_ADSB_FLAGS_VALID_HEADING | transponder_report_s::KAV_ADSB_FLAGS_VALID_VELOCITY
			      | transponder_report_s::KAV_ADSB_FLAGS_VALID_SQUAWK));
	r.flags |= transponder_report_s::KAV_ADSB_FLAGS_RETRANSLATE;

	if (svr.validity & kSvrPosition) {
		r.lat = svr.lat;
		r.lon = svr.lon;
		r.flags |= transponder_report_s::KAV_ADSB_FLAGS_VALID_COORDS;
	}

	if (svr.validity & (kSvrGeoAlt | kSvrBaroAlt)) {
		// Geometric altitude wins when both are valid, and altitude_type records which was used;
		// 1000 ft becomes 304.8 m.
		const bool geometric = svr.validity & kSvrGeoAlt;
		r.altitude = float((geometric ? svr.geo_alt : svr.baro_alt) * 0.3048);
		r.altitude_type = geometric ? 1 : 0;
		r.flags |= transponder_report_s::KAV_ADSB_FLAGS_VALID_ALTITUDE;
	}

	if (svr.validity & (kSvrVrateGeo | kSvrVrateBaro)) {
		r.ver_velocity = float(svr.vrate * 0.00508);
		r.flags |= transponder_report_s::KAV_ADSB_FLAGS_VALID_VELOCITY;
	}

	const bool surface = svr.type == StateVector::kSurface;
	const double speed = surface ? svr.surface_speed : svr.speed;
	const double heading = surface ? svr.surface_heading : svr.heading;
	// In the air one validity bit covers speed and heading; on the surface each has its own.
	const bool speed_valid = surface ? (svr.validity & kSvrSurfSpeed) : (svr.validity & kSvrAirVel);
	const bool heading_valid = surface ? (svr.validity & kSvrSurfHeading) : (svr.validity & kSvrAirVel);

	if (speed_valid) {
		r.hor_velocity = float(speed * 0.514444);
		r.flags |= transponder_report_s::KAV_ADSB_FLAGS_VALID_VELOCITY;
	}

	if (heading_valid) {
		r.heading = float(wrap_360(heading) * 0.017453292);
		r.flags |= transponder_report_s::KAV_ADSB_FLAGS_VALID_HEADING;
	}

	return true;
}

void report_from_mode_status(const ModeStatus &msr, transponder_report_s &r)
{
	r.flags |= transponder_report_s::KAV_ADSB_FLAGS_RETRANSLATE;

	if (msr.has_callsign && msr.callsign[0] != '\0') {
		// Padded to eight characters with spaces, so ABC12 gets three.
		snprintf(r.callsign, sizeof(r.callsign), "%-8s", msr.callsign);
		r.flags |= transponder_report_s::KAV_ADSB_FLAGS_VALID_CALLSIGN;

	} else {
		// The old text stays in the record; clearing the flag is what withdraws it.
		r.flags &= uint16_t(~transponder_report_s::KAV_ADSB_FLAGS_VALID_CALLSIGN);
	}
}

} // namespace mxs
