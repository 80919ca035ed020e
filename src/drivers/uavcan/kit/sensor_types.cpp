// DroneCAN sensor message layouts (see sensor_types.h).

#include "sensor_types.h"

#include "bit_codec.h"
#include "data_types.h"

#include <errno.h>
#include <kav_platform_common/posix_string.h>

namespace uavcan
{

namespace
{

// Keeps the low bits of the two's complement form, so a negative value fits its wire width: -2 in
// 4 bits is 14. The shift needs bits below 64; the widths used here are 27, 36 and 37.
uint64_t twos(int64_t v, unsigned bits)
{
	return uint64_t(v) & ((1ull << bits) - 1);
}

// The inverse of twos: flipping the sign bit and subtracting it carries the sign upwards. In 4
// bits, 14 ^ 8 = 6 and 6 - 8 = -2, while 5 ^ 8 = 13 and 13 - 8 = 5. v must have no bits set above
// the width.
int64_t extend(uint64_t v, unsigned bits)
{
	const uint64_t sign = 1ull << (bits - 1);
	return int64_t((v ^ sign) - sign);
}

// Clamps to the signed range of the width before masking, since masking alone would turn an
// over-range value into an unrelated one, even of the other sign. For 27 bits the range is
// -67108864 to 67108863, so 70000000 goes out as 67108863.
uint64_t saturate(int64_t v, unsigned bits)
{
	const int64_t hi = (int64_t(1) << (bits - 1)) - 1;
	return twos(v > hi ? hi : v < -hi - 1 ? -hi - 1 : v, bits);
}

uint32_t floatBits(float f)
{
	// memcpy moves the bit pattern without converting the number and without breaking the aliasing
	// rules.
	uint32_t u;
	memcpy(&u, &f, 4);
	return u;
}

// Takes the 64-bit word that BitReader fills; only its low 32 bits count.
float bitsFloat(uint64_t u)
{
	const uint32_t v = uint32_t(u);
	float f;
	memcpy(&f, &v, 4);
	return f;
}

// Stops at the first element that does not fit; the elements before it are already written, so a
// caller must drop the whole message on false.
bool writeHalves(BitWriter &w, const float *v, unsigned n)
{
	for (unsigned i = 0; i < n; i++) {
		if (!w.write(floatToHalf(v[i]), 16)) {
			return false;
		}
	}

	return true;
}

// Stores each element as it is read. A false return can therefore leave the front of v
// overwritten, which is why several decoders read into a local array first.
bool readHalves(BitReader &r, float *v, unsigned n)
{
	for (unsigned i = 0; i < n; i++) {
		uint64_t h;

		if (!r.read(h, 16)) {
			return false;
		}

		v[i] = halfToFloat(uint16_t(h));
	}

	return true;
}

// A float16 array with its 6-bit length (bound 36).
bool writeCovariance(BitWriter &w, const float *v, uint8_t len)
{
	// The bound is tested first, so that a too large len neither reads past the caller's 36 floats
	// nor reaches the wire.
	return len <= GnssFix2::MaxCovariance && w.write(len, 6) && writeHalves(w, v, len);
}

bool readCovariance(BitReader &r, float *v, uint8_t &len)
{
	uint64_t n;

	// Six bits can carry up to 63, but the destination holds 36 floats, so the count has to be
	// checked before readHalves uses it.
	if (!r.read(n, 6) || n > GnssFix2::MaxCovariance) {
		return false;
	}

	len = uint8_t(n);
	return readHalves(r, v, len);
}

// A value and its variance, both float16.
int encodeHalfPair(float a, float b, uint8_t *buf, size_t capacity)
{
	BitWriter w(buf, capacity);
	const float v[2] = {a, b};
	return writeHalves(w, v, 2) ? int(w.bytes()) : -EMSGSIZE;
}

// Sets a and b only once both halves are read. Bytes after the pair are ignored.
int decodeHalfPair(const uint8_t *buf, size_t len, float &a, float &b)
{
	BitReader r(buf, len);
	float v[2];

	if (!readHalves(r, v, 2)) {
		return -EBADMSG;
	}

	a = v[0];
	b = v[1];
	return 0;
}

// 216 bits, or 27 bytes: three float32 velocities, three int36 positions, 6 bits of padding and
// the 6-bit covariance count.
constexpr unsigned EcefBits = 96 + 108 + 6 + 6;   // an element with an empty covariance

} // namespace

// The chained && makes the field order the wire order, and nothing more is written after the first
// failure. decode must read the same widths in the same order. Signed fields and the satellite
// count saturate, while timestamps and the small enumerations keep just their low bits.
int encode(const GnssFix2 &m, uint8_t *buf, size_t capacity)
{
	BitWriter w(buf, capacity);
	const uint64_t mask56 = (1ull << 56) - 1;
	// Longitude goes before latitude, and the 13 zero bits after the time standard are padding
	// that decode reads and drops.
	bool ok = w.write(m.timestamp_usec & mask56, 56) && w.write(m.gnss_timestamp_usec & mask56, 56)
		  && w.write(m.gnss_time_standard & 7, 3) && w.write(0, 13) && w.write(m.num_leap_seconds, 8)
		  && w.write(saturate(m.longitude_deg_1e8, 37), 37) && w.write(saturate(m.latitude_deg_1e8, 37), 37)
		  && w.write(saturate(m.height_ellipsoid_mm, 27), 27) && w.write(saturate(m.height_msl_mm, 27), 27);

	for (int i = 0; ok && i < 3; i++) {
		ok = w.write(floatBits(m.ned_velocity[i]), 32);
	}

	ok = ok && w.write(m.sats_used > 63 ? 63 : m.sats_used, 6) && w.write(m.status & 3, 2) && w.write(m.mode & 15, 4)
	     && w.write(m.sub_mode & 63, 6) && writeCovariance(w, m.covariance, m.covariance_len) && w.write(floatToHalf(m.pdop), 16);

	// No count or flag announces this element. The receiver infers it from the bytes that remain,
	// so it has to stay last in the message.
	if (ok && m.has_ecef) {
		for (int i = 0; ok && i < 3; i++) {
			ok = w.write(floatBits(m.ecef_velocity_xyz[i]), 32);
		}

		for (int i = 0; ok && i < 3; i++) {
			ok = w.write(saturate(m.ecef_position_xyz_mm[i], 36), 36);
		}

		// The 6 zero bits bring the element's fixed part to 216 bits, a whole number of bytes.
		ok = ok && w.write(0, 6) && writeCovariance(w, m.ecef_covariance, m.ecef_covariance_len);
	}

	return ok ? int(w.bytes()) : -EMSGSIZE;
}

// The scalar fields go through locals and are copied after the checked read, but the covariance is
// read straight into out. Later checks can still fail after out has been filled, so its contents
// count only when the result is 0.
int decode(const uint8_t *buf, size_t len, GnssFix2 &out)
{
	BitReader r(buf, len);
	uint64_t ts, gts, std_, v13, leap, lon, lat, he, hm, sats, st, mode, sub, pdop;
	uint64_t vel[3];
	bool ok = r.read(ts, 56) && r.read(gts, 56) && r.read(std_, 3) && r.read(v13, 13) && r.read(leap, 8)
		  && r.read(lon, 37) && r.read(lat, 37) && r.read(he, 27) && r.read(hm, 27) && r.read(vel[0], 32)
		  && r.read(vel[1], 32) && r.read(vel[2], 32) && r.read(sats, 6) && r.read(st, 2) && r.read(mode, 4)
		  && r.read(sub, 6) && readCovariance(r, out.covariance, out.covariance_len) && r.read(pdop, 16);

	if (!ok) {
		return -EBADMSG;
	}

	out.timestamp_usec = ts;
	out.gnss_timestamp_usec = gts;
	out.gnss_time_standard = uint8_t(std_);
	out.num_leap_seconds = uint8_t(leap);
	// The reader returns raw 37-bit and 27-bit patterns; without extend a southern latitude or a
	// western longitude would come out as a large positive number.
	out.longitude_deg_1e8 = extend(lon, 37);
	out.latitude_deg_1e8 = extend(lat, 37);
	out.height_ellipsoid_mm = int32_t(extend(he, 27));
	out.height_msl_mm = int32_t(extend(hm, 27));

	for (int i = 0; i < 3; i++) {
		out.ned_velocity[i] = bitsFloat(vel[i]);
	}

	out.sats_used = uint8_t(sats);
	out.status = uint8_t(st);
	out.mode = uint8_t(mode);
	out.sub_mode = uint8_t(sub);
	out.pdop = halfToFloat(uint16_t(pdop));
	// the last array runs to the payload's end: an element when its bytes are there
	out.has_ecef = false;
	// Cleared up front so that a reused out does not keep the count of an earlier message when
	// this one has no element.
	out.ecef_covariance_len = 0;

	// Fewer than 216 bits cannot hold an element. Under 8 bits left is mere padding and the
	// message is complete; a byte or more is a truncated element. For example, 5 extra bytes leave
	// 40 bits and give -EBADMSG.
	if (r.bitsLeft() < EcefBits) {
		return r.bitsLeft() >= 8 ? -EBADMSG : 0;
	}

	uint64_t v, pad;

	for (int i = 0; i < 3; i++) {
		// The reads up to the covariance need no check of their own, because the test above has
		// shown that 216 bits are there.
		r.read(v, 32);
		out.ecef_velocity_xyz[i] = bitsFloat(v);
	}

	for (int i = 0; i < 3; i++) {
		r.read(v, 36);
		out.ecef_position_xyz_mm[i] = extend(v, 36);
	}

	r.read(pad, 6);

	// The covariance can still fail, as its count may exceed 36 or promise more halves than
	// remain. A whole byte left after it is refused too, since the array holds at most one
	// element.
	if (!readCovariance(r, out.ecef_covariance, out.ecef_covariance_len) || r.bitsLeft() >= 8) {
		return -EBADMSG;
	}

	// Set last, so that an element that fails to decode is not reported as present.
	out.has_ecef = true;
	return 0;
}

int encode(const GnssAuxiliary &m, uint8_t *buf, size_t capacity)
{
	BitWriter w(buf, capacity);
	// This order is the wire order, and the dops indices in decode have to match it.
	const float dops[7] = {m.gdop, m.pdop, m.hdop, m.vdop, m.tdop, m.ndop, m.edop};
	// The counts saturate instead of wrapping: 130 visible satellites are sent as 127, where a
	// mask would send 2.
	const bool ok = writeHalves(w, dops, 7) && w.write(m.sats_visible > 127 ? 127 : m.sats_visible, 7)
			&& w.write(m.sats_used > 63 ? 63 : m.sats_used, 6);
	return ok ? int(w.bytes()) : -EMSGSIZE;
}

int decode(const uint8_t *buf, size_t len, GnssAuxiliary &out)
{
	BitReader r(buf, len);
	float dops[7];
	uint64_t vis, used;

	if (!(readHalves(r, dops, 7) && r.read(vis, 7) && r.read(used, 6))) {
		return -EBADMSG;
	}

	out.gdop = dops[0];
	out.pdop = dops[1];
	out.hdop = dops[2];
	out.vdop = dops[3];
	out.tdop = dops[4];
	out.ndop = dops[5];
	out.edop = dops[6];
	out.sats_visible = uint8_t(vis);
	out.sats_used = uint8_t(used);
	return 0;
}

// The fields are whole bytes, so they are copied directly. No length is sent: the receiver takes
// it from the payload size, at most 129 bytes. Both limits are checked before buf is touched.
int encode(const GnssRtcmStream &m, uint8_t *buf, size_t capacity)
{
	if (m.len > GnssRtcmStream::MaxData || capacity < size_t(m.len) + 1) {
		return -EMSGSIZE;
	}

	buf[0] = m.protocol_id;
	memcpy(buf + 1, m.data, m.len);
	return m.len + 1;
}

int decode(const uint8_t *buf, size_t len, GnssRtcmStream &out)
{
	// An empty payload has no protocol byte to read, and the upper limit keeps the copy inside
	// data. A single byte is valid and gives len 0.
	if (len < 1 || len > GnssRtcmStream::MaxData + 1) {
		return -EBADMSG;
	}

	out.protocol_id = buf[0];
	out.len = uint8_t(len - 1);
	memcpy(out.data, buf + 1, out.len);
	return 0;
}

// The two message kinds differ only by the leading id byte, so with_id must match the message type
// on both sides; otherwise the field values shift by 8 bits.
int encode(const MagneticFieldStrength &m, bool with_id, uint8_t *buf, size_t capacity)
{
	BitWriter w(buf, capacity);
	const bool ok = (!with_id || w.write(m.sensor_id, 8)) && writeHalves(w, m.magnetic_field_ga, 3);
	return ok ? int(w.bytes()) : -EMSGSIZE;   // no covariance
}

int decode(const uint8_t *buf, size_t len, bool with_id, MagneticFieldStrength &out)
{
	BitReader r(buf, len);
	// Stays 0 for the kind without an id, where the read is skipped.
	uint64_t id = 0;

	// the covariance runs to the end: at most 9 halves
	if (!((!with_id || r.read(id, 8)) && readHalves(r, out.magnetic_field_ga, 3)) || r.bitsLeft() > 9 * 16 + 7) {
		return -EBADMSG;
	}

	out.sensor_id = uint8_t(id);
	return 0;
}

int encode(const StaticPressure &m, uint8_t *buf, size_t capacity)
{
	BitWriter w(buf, capacity);
	const bool ok = w.write(floatBits(m.static_pressure), 32) && w.write(floatToHalf(m.static_pressure_variance), 16);
	return ok ? int(w.bytes()) : -EMSGSIZE;
}

int decode(const uint8_t *buf, size_t len, StaticPressure &out)
{
	// Both values are read into locals first, so a short payload leaves out unchanged.
	BitReader r(buf, len);
	uint64_t p, v;

	if (!(r.read(p, 32) && r.read(v, 16))) {
		return -EBADMSG;
	}

	out.static_pressure = bitsFloat(p);
	out.static_pressure_variance = halfToFloat(uint16_t(v));
	return 0;
}

int encode(const Airspeed &m, uint8_t *buf, size_t capacity)
{
	return encodeHalfPair(m.airspeed, m.variance, buf, capacity);
}

int decode(const uint8_t *buf, size_t len, Airspeed &out)
{
	return decodeHalfPair(buf, len, out.airspeed, out.variance);
}

int encode(const RawAirData &m, uint8_t *buf, size_t capacity)
{
	BitWriter w(buf, capacity);
	// The order of the four temperatures is the wire order; decode unpacks t by the same indices.
	const float t[4] = {m.static_pressure_sensor_temperature, m.differential_pressure_sensor_temperature,
			    m.static_air_temperature, m.pitot_temperature};
	const bool ok = w.write(m.flags, 8) && w.write(floatBits(m.static_pressure), 32)
			&& w.write(floatBits(m.differential_pressure), 32) && writeHalves(w, t, 4);
	return ok ? int(w.bytes()) : -EMSGSIZE;   // no covariance
}

int decode(const uint8_t *buf, size_t len, RawAirData &out)
{
	BitReader r(buf, len);
	uint64_t flags, sp, dp;
	float t[4];

	// the covariance runs to the end: at most 16 halves
	if (!(r.read(flags, 8) && r.read(sp, 32) && r.read(dp, 32) && readHalves(r, t, 4)) || r.bitsLeft() > 16 * 16 + 7) {
		return -EBADMSG;
	}

	out.flags = uint8_t(flags);
	out.static_pressure = bitsFloat(sp);
	out.differential_pressure = bitsFloat(dp);
	out.static_pressure_sensor_temperature = t[0];
	out.differential_pressure_sensor_temperature = t[1];
	out.static_air_temperature = t[2];
	out.pitot_temperature = t[3];
	return 0;
}

int encode(const StaticTemperature &m, uint8_t *buf, size_t capacity)
{
	return encodeHalfPair(m.static_temperature, m.static_temperature_variance, buf, capacity);
}

int decode(const uint8_t *buf, size_t len, StaticTemperature &out)
{
	return decodeHalfPair(buf, len, out.static_temperature, out.static_temperature_variance);
}

int encode(const BatteryInfoAux &m, uint8_t *buf, size_t capacity)
{
	BitWriter w(buf, capacity);
	bool ok = w.write(m.timestamp_usec & ((1ull << 56) - 1), 56) && w.write(m.cell_count, 8);

	// Writes exactly as many elements as the count announces, because the receiver uses the count
	// to find the fields behind them. With cell_count 16, the 14 stored voltages are followed by
	// two zeros, and the index test keeps the read inside voltage_cell.
	for (unsigned i = 0; ok && i < m.cell_count; i++) {
		ok = w.write(floatToHalf(i < BatteryInfoAux::MaxCells ? m.voltage_cell[i] : 0.f), 16);
	}

	ok = ok && w.write(m.cycle_count, 16) && w.write(m.over_discharge_count, 16) && w.write(floatToHalf(m.max_current), 16)
	     && w.write(floatToHalf(m.nominal_voltage), 16) && w.write(m.is_powering_off ? 1 : 0, 1) && w.write(m.battery_id, 8);
	return ok ? int(w.bytes()) : -EMSGSIZE;
}

int decode(const uint8_t *buf, size_t len, BatteryInfoAux &out)
{
	BitReader r(buf, len);
	uint64_t ts, n, cycles, over, max_current, nominal, off, id;

	if (!(r.read(ts, 56) && r.read(n, 8))) {
		return -EBADMSG;
	}

	// Every announced cell is read, even those not kept, to bring the reader to the cycle count. A
	// count larger than the payload can hold ends in -EBADMSG.
	for (unsigned i = 0; i < n; i++) {
		uint64_t h;

		if (!r.read(h, 16)) {
			return -EBADMSG;
		}

		if (i < BatteryInfoAux::MaxCells) {
			out.voltage_cell[i] = halfToFloat(uint16_t(h));
		}
	}

	if (!(r.read(cycles, 16) && r.read(over, 16) && r.read(max_current, 16) && r.read(nominal, 16) && r.read(off, 1)
	      && r.read(id, 8))) {
		return -EBADMSG;
	}

	out.timestamp_usec = ts;
	// This is the announced number and can exceed 14, so a loop over voltage_cell has to stop at
	// MaxCells as well. Entries beyond a smaller count keep what out held before.
	out.cell_count = uint8_t(n);
	out.cycle_count = uint16_t(cycles);
	out.over_discharge_count = uint16_t(over);
	out.max_current = halfToFloat(uint16_t(max_current));
	out.nominal_voltage = halfToFloat(uint16_t(nominal));
	out.is_powering_off = off != 0;
	out.battery_id = uint8_t(id);
	return 0;
}

int encode(const RangeMeasurement &m, uint8_t *buf, size_t capacity)
{
	BitWriter w(buf, capacity);
	// the orientation: three int5 angles and its flag, all 0 (not defined)
	const bool ok = w.write(m.timestamp_usec & ((1ull << 56) - 1), 56) && w.write(m.sensor_id, 8) && w.write(0, 16)
			&& w.write(floatToHalf(m.field_of_view), 16) && w.write(m.sensor_type & 0x1f, 5)
			&& w.write(m.reading_type & 7, 3) && w.write(floatToHalf(m.range), 16);
	return ok ? int(w.bytes()) : -EMSGSIZE;
}

int decode(const uint8_t *buf, size_t len, RangeMeasurement &out)
{
	BitReader r(buf, len);
	// orientation is read only to step over its 16 bits.
	uint64_t ts, id, orientation, fov, type, reading, range;

	if (!(r.read(ts, 56) && r.read(id, 8) && r.read(orientation, 16) && r.read(fov, 16) && r.read(type, 5)
	      && r.read(reading, 3) && r.read(range, 16))) {
		return -EBADMSG;
	}

	out.timestamp_usec = ts;
	out.sensor_id = uint8_t(id);
	out.field_of_view = halfToFloat(uint16_t(fov));
	out.sensor_type = uint8_t(type);
	out.reading_type = uint8_t(reading);
	out.range = halfToFloat(uint16_t(range));
	return 0;
}

// Float16 and float32 groups alternate: the latest gyro rates, their integral, the latest
// accelerations, their integral. The fixed part takes 376 bits, or 47 bytes.
int encode(const RawImu &m, uint8_t *buf, size_t capacity)
{
	BitWriter w(buf, capacity);
	bool ok = w.write(m.timestamp_usec & ((1ull << 56) - 1), 56) && w.write(floatBits(m.integration_interval), 32)
		  && writeHalves(w, m.rate_gyro_latest, 3);

	for (int i = 0; ok && i < 3; i++) {
		ok = w.write(floatBits(m.rate_gyro_integral[i]), 32);
	}

	ok = ok && writeHalves(w, m.accelerometer_latest, 3);

	for (int i = 0; ok && i < 3; i++) {
		ok = w.write(floatBits(m.accelerometer_integral[i]), 32);
	}

	return ok ? int(w.bytes()) : -EMSGSIZE;   // no covariance
}

int decode(const uint8_t *buf, size_t len, RawImu &out)
{
	BitReader r(buf, len);
	// v holds the six float32 integrals, gyro in 0 to 2 and accelerometer in 3 to 5.
	uint64_t ts, dt, v[6];
	bool ok = r.read(ts, 56) && r.read(dt, 32) && readHalves(r, out.rate_gyro_latest, 3) && r.read(v[0], 32)
		  && r.read(v[1], 32) && r.read(v[2], 32) && readHalves(r, out.accelerometer_latest, 3) && r.read(v[3], 32)
		  && r.read(v[4], 32) && r.read(v[5], 32);

	// the covariance runs to the end: at most 36 halves
	if (!ok || r.bitsLeft() > 36 * 16 + 7) {
		return -EBADMSG;
	}

	out.timestamp_usec = ts;
	out.integration_interval = bitsFloat(dt);

	for (int i = 0; i < 3; i++) {
		out.rate_gyro_integral[i] = bitsFloat(v[i]);
		out.accelerometer_integral[i] = bitsFloat(v[3 + i]);
	}

	return 0;
}

int encode(const BatteryInfo &m, uint8_t *buf, size_t capacity)
{
	BitWriter w(buf, capacity);
	const float f[7] = {m.temperature, m.voltage, m.current, m.average_power_10sec, m.remaining_capacity_wh,
			    m.full_charge_capacity_wh, m.hours_to_full_charge};
	// The length comes from the text itself; model_name_len is not consulted. At most 31
	// characters are looked at and no terminator is sent.
	const size_t name_len = strnlen(m.model_name, 31);
	// The percentages are masked, not clamped: 128 would be sent as 0. The fixed fields add up to
	// 184 bits, so the name starts on a byte boundary, at byte 23.
	bool ok = writeHalves(w, f, 7) && w.write(m.status_flags & 0x7ff, 11) && w.write(m.state_of_health_pct & 0x7f, 7)
		  && w.write(m.state_of_charge_pct & 0x7f, 7) && w.write(m.state_of_charge_pct_stdev & 0x7f, 7)
		  && w.write(m.battery_id, 8) && w.write(m.model_instance_id, 32);

	for (size_t i = 0; ok && i < name_len; i++) {
		ok = w.write(uint8_t(m.model_name[i]), 8);
	}

	return ok ? int(w.bytes()) : -EMSGSIZE;
}

int decode(const uint8_t *buf, size_t len, BatteryInfo &out)
{
	BitReader r(buf, len);
	float f[7];
	uint64_t flags, soh, soc, stdev, id, model;

	if (!(readHalves(r, f, 7) && r.read(flags, 11) && r.read(soh, 7) && r.read(soc, 7) && r.read(stdev, 7)
	      && r.read(id, 8) && r.read(model, 32))) {
		return -EBADMSG;
	}

	out.temperature = f[0];
	out.voltage = f[1];
	out.current = f[2];
	out.average_power_10sec = f[3];
	out.remaining_capacity_wh = f[4];
	out.full_charge_capacity_wh = f[5];
	out.hours_to_full_charge = f[6];
	out.status_flags = uint16_t(flags);
	out.state_of_health_pct = uint8_t(soh);
	out.state_of_charge_pct = uint8_t(soc);
	out.state_of_charge_pct_stdev = uint8_t(stdev);
	out.battery_id = uint8_t(id);
	out.model_instance_id = uint32_t(model);
	// the name runs to the payload's end (whole bytes, at most 31)
	out.model_name_len = 0;

	while (r.bitsLeft() >= 8) {
		uint64_t c;

		// Tested before the store: a 32nd character would take the place reserved for the
		// terminator.
		if (out.model_name_len >= 31) {
			return -EBADMSG;
		}

		r.read(c, 8);
		out.model_name[out.model_name_len++] = char(c);
	}

	// The index is at most 31, the last element of model_name. An empty name gives an empty
	// string.
	out.model_name[out.model_name_len] = '\0';
	return 0;
}

} // namespace uavcan
