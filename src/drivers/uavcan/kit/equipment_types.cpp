// Further DroneCAN message layouts (see equipment_types.h).

#include "equipment_types.h"

#include "bit_codec.h"
#include "data_types.h"

#include <errno.h>

namespace uavcan
{

namespace
{

// Entries stand in wire order, so reordering or resizing one changes the message. The 9 void bits
// and the 7-bit percentage fill two bytes, which puts the first float at byte 2; the whole is 104
// bits, or 13 bytes.
const Field kFuelTank[] = {
	UAVCAN_VOID(9),
	UAVCAN_FIELD(FuelTankStatus, available_fuel_volume_percent, Unsigned, 7),
	UAVCAN_FIELD(FuelTankStatus, available_fuel_volume_cm3, Float32, 32),
	UAVCAN_FIELD(FuelTankStatus, fuel_consumption_rate_cm3pm, Float32, 32),
	UAVCAN_FIELD(FuelTankStatus, fuel_temperature, Float16, 16),
	UAVCAN_FIELD(FuelTankStatus, fuel_tank_id, Unsigned, 8),
};

const Field kHygrometer[] = {
	UAVCAN_FIELD(Hygrometer, temperature, Float16, 16),
	UAVCAN_FIELD(Hygrometer, humidity, Float16, 16),
	UAVCAN_FIELD(Hygrometer, id, Unsigned, 8),
};

const Field kFlow[] = {
	UAVCAN_FIELD(FlowMeasurement, integration_interval, Float32, 32),
	UAVCAN_ARRAY(FlowMeasurement, rate_gyro_integral, Float32, 32, 2),
	UAVCAN_ARRAY(FlowMeasurement, flow_integral, Float32, 32, 2),
	UAVCAN_FIELD(FlowMeasurement, quality, Unsigned, 8),
};

const Field kButton[] = {
	UAVCAN_FIELD(Button, button, Unsigned, 8),
	UAVCAN_FIELD(Button, press_time, Unsigned, 8),
};

// The single flag bit after the 56-bit timestamp makes the heading start at bit 57, so the fields
// after it are not byte-aligned. The total is 153 bits, which takes 20 bytes.
const Field kRelPosHeading[] = {
	UAVCAN_FIELD(GnssRelPosHeading, timestamp_usec, Unsigned, 56),
	UAVCAN_FIELD(GnssRelPosHeading, reported_heading_acc_available, Unsigned, 1),
	UAVCAN_FIELD(GnssRelPosHeading, reported_heading_deg, Float32, 32),
	UAVCAN_FIELD(GnssRelPosHeading, reported_heading_acc_deg, Float32, 32),
	UAVCAN_FIELD(GnssRelPosHeading, relative_distance_m, Float16, 16),
	UAVCAN_FIELD(GnssRelPosHeading, relative_down_pos_m, Float16, 16),
};

// The widths add up to 55 bits, one short of 7 bytes.
const Field kEscStatusExtended[] = {
	UAVCAN_FIELD(EscStatusExtended, input_pct, Unsigned, 7),
	UAVCAN_FIELD(EscStatusExtended, output_pct, Unsigned, 7),
	UAVCAN_FIELD(EscStatusExtended, motor_temperature_degC, Signed, 8),
	UAVCAN_FIELD(EscStatusExtended, motor_angle, Unsigned, 9),
	UAVCAN_FIELD(EscStatusExtended, status_flags, Unsigned, 19),
	UAVCAN_FIELD(EscStatusExtended, esc_index, Unsigned, 5),
};

// Holds only the fixed part of the message; encode() and decode() below handle the covariances,
// whose lengths vary.
const Field kFixHead[] = {
	UAVCAN_FIELD(GnssFix, timestamp_usec, Unsigned, 56),
	UAVCAN_FIELD(GnssFix, gnss_timestamp_usec, Unsigned, 56),
	UAVCAN_FIELD(GnssFix, gnss_time_standard, Unsigned, 3),
	UAVCAN_VOID(5),
	UAVCAN_FIELD(GnssFix, num_leap_seconds, Unsigned, 8),
	UAVCAN_FIELD(GnssFix, longitude_deg_1e8, Signed, 37),
	UAVCAN_FIELD(GnssFix, latitude_deg_1e8, Signed, 37),
	UAVCAN_FIELD(GnssFix, height_ellipsoid_mm, Signed, 27),
	UAVCAN_FIELD(GnssFix, height_msl_mm, Signed, 27),
	UAVCAN_ARRAY(GnssFix, ned_velocity, Float16, 16, 3),
	UAVCAN_FIELD(GnssFix, sats_used, Unsigned, 6),
	UAVCAN_FIELD(GnssFix, status, Unsigned, 2),
	UAVCAN_FIELD(GnssFix, pdop, Float16, 16),
	UAVCAN_VOID(4),
};

// Must equal the sum of the widths in kFixHead, because encode() and decode() use it to find where
// the covariance length starts. 332 bits are 41 whole bytes and 4 bits, so FixHeadBytes is 42.
constexpr unsigned FixHeadBits = 332;   // then the 4-bit length of the position covariance
constexpr unsigned FixHeadBytes = (FixHeadBits + 7) / 8;

} // namespace

const Layout FuelTankStatus::layout = UAVCAN_LAYOUT(kFuelTank);
const Layout Hygrometer::layout = UAVCAN_LAYOUT(kHygrometer);
const Layout FlowMeasurement::layout = UAVCAN_LAYOUT(kFlow);
const Layout Button::layout = UAVCAN_LAYOUT(kButton);
const Layout GnssRelPosHeading::layout = UAVCAN_LAYOUT(kRelPosHeading);
const Layout EscStatusExtended::layout = UAVCAN_LAYOUT(kEscStatusExtended);
// Named head rather than layout, so encodeMessage() and decodeMessage(), which use T::layout,
// don't compile for a GnssFix.
const Layout GnssFix::head = UAVCAN_LAYOUT(kFixHead);

// Returns the number of bytes written or -EMSGSIZE. Head and length nibble take 42 bytes and each
// covariance entry 2 more: six entries in both arrays give 66 bytes, nine in both give 78.
int encode(const GnssFix &m, uint8_t *buf, size_t capacity)
{
	if (m.position_covariance_len > GnssFix::MaxCovariance || m.velocity_covariance_len > GnssFix::MaxCovariance
	    || capacity < FixHeadBytes) {
		return -EMSGSIZE;
	}

	// the head ends within its last byte, where the covariances begin
	uint8_t head[FixHeadBytes];
	encodeFields(GnssFix::head, &m, head, sizeof(head));
	BitWriter w(buf, capacity);
	bool ok = true;

	// Copies the 41 full bytes of the encoded head. Once a write fails, ok stops this loop and
	// skips all later writes.
	for (unsigned i = 0; ok && i < FixHeadBits / 8; i++) {
		ok = w.write(head[i], 8);
	}

	// The last 4 head bits sit in the upper half of byte 41, hence the shift. The length fills the
	// lower half, so the covariances start on a byte boundary.
	ok = ok && w.write(head[FixHeadBits / 8] >> 4, FixHeadBits % 8) && w.write(m.position_covariance_len, 4);

	for (unsigned i = 0; ok && i < m.position_covariance_len; i++) {
		ok = w.write(floatToHalf(m.position_covariance[i]), 16);
	}

	// No length is written for this array; the receiver works it out from the payload size.
	for (unsigned i = 0; ok && i < m.velocity_covariance_len; i++) {
		ok = w.write(floatToHalf(m.velocity_covariance[i]), 16);
	}

	return ok ? int(w.bytes()) : -EMSGSIZE;
}

// On -EBADMSG out may already be partly filled, so callers must not use it then.
int decode(const uint8_t *buf, size_t len, GnssFix &out)
{
	if (decodeFields(GnssFix::head, buf, len, &out) != 0) {
		return -EBADMSG;
	}

	BitReader r(buf, len);
	uint64_t v;
	// Only moves the reader past the head, which decodeFields() has already decoded: five reads of
	// 64 bits and one of 12. The values are dropped.
	for (unsigned left = FixHeadBits; left > 0; left -= left > 64 ? 64 : left) {
		r.read(v, left > 64 ? 64 : left);
	}

	// Four bits can say up to 15, so the limit of 9 keeps the loop below inside the array. The
	// bits left are checked once for the whole array: a length of 6 needs 96.
	if (!r.read(v, 4) || v > GnssFix::MaxCovariance || r.bitsLeft() < v * 16) {
		return -EBADMSG;
	}

	out.position_covariance_len = uint8_t(v);

	for (unsigned i = 0; i < out.position_covariance_len; i++) {
		r.read(v, 16);
		out.position_covariance[i] = halfToFloat(uint16_t(v));
	}

	// the last array: whole elements to the payload's end
	out.velocity_covariance_len = 0;

	// In a 66-byte payload with six position entries, 528 - 336 - 96 leaves 96 bits, so six
	// velocity entries. Fewer than 16 leftover bits are ignored, and a tenth entry rejects the
	// message.
	while (r.bitsLeft() >= 16) {
		if (out.velocity_covariance_len >= GnssFix::MaxCovariance) {
			return -EBADMSG;
		}

		r.read(v, 16);
		out.velocity_covariance[out.velocity_covariance_len++] = halfToFloat(uint16_t(v));
	}

	return 0;
}

} // namespace uavcan
