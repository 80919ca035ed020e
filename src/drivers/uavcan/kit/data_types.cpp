// DroneCAN data types (see data_types.h).

#include "data_types.h"

#include "bit_codec.h"

#include <errno.h>
#include <math.h>
#include <kav_platform_common/posix_string.h>

namespace uavcan
{

namespace
{

// Kind and id together form the key: id 1 is both the GetNodeInfo service and the Allocation
// message. A service has a single entry, under Request, that also covers its responses.
// GetNodeInfo has to stay first, because the tests expect the lookup of service 1 to return the
// start of the table. The bound is the sum of the field widths rounded up to bytes, e.g. 20 x 14
// bits = 280 bits = 35 bytes for RawCommand.
const DataTypeInfo kTypes[] = {
	{"uavcan.protocol.GetNodeInfo", TransferKind::Request, dt::GetNodeInfo, 0xee468a8121c46a9eull, 376},
	{"uavcan.protocol.GlobalTimeSync", TransferKind::Message, dt::GlobalTimeSync, 0x20271116a793c2dbull, 7},
	{"uavcan.protocol.NodeStatus", TransferKind::Message, dt::NodeStatus, 0x0f0868d0c1a7c6f1ull, 7},
	{"uavcan.equipment.actuator.ArrayCommand", TransferKind::Message, dt::ArrayCommand, 0xd8a7486238ec3af3ull, 60},
	{"uavcan.equipment.esc.RawCommand", TransferKind::Message, dt::EscRawCommand, 0x217f5c87d7ec951dull, 35},
	{"uavcan.equipment.esc.Status", TransferKind::Message, dt::EscStatus, 0xa9af28aea2fbb254ull, 14},
	{"uavcan.equipment.hardpoint.Command", TransferKind::Message, dt::HardpointCommand, 0xa1a036268b0c3455ull, 3},
	{"uavcan.equipment.ahrs.MagneticFieldStrength", TransferKind::Message, dt::MagneticFieldStrength, 0xe2a7d4a9460bc2f2ull, 25},
	{"uavcan.equipment.ahrs.MagneticFieldStrength2", TransferKind::Message, dt::MagneticFieldStrength2, 0xb6ac0c442430297eull, 26},
	{"uavcan.equipment.ahrs.RawIMU", TransferKind::Message, dt::RawImu, 0x8280632c40e574b5ull, 120},
	{"uavcan.equipment.air_data.TrueAirspeed", TransferKind::Message, dt::TrueAirspeed, 0x306f69e0a591afaaull, 4},
	{"uavcan.equipment.air_data.IndicatedAirspeed", TransferKind::Message, dt::IndicatedAirspeed, 0x0a1892d72ab8945full, 4},
	{"uavcan.equipment.air_data.RawAirData", TransferKind::Message, dt::RawAirData, 0xc77df38ba122f5daull, 52},
	{"uavcan.equipment.air_data.StaticPressure", TransferKind::Message, dt::StaticPressure, 0xcdc7c43412bdc89aull, 6},
	{"uavcan.equipment.air_data.StaticTemperature", TransferKind::Message, dt::StaticTemperature, 0x49272a6477d96271ull, 4},
	{"uavcan.equipment.range_sensor.Measurement", TransferKind::Message, dt::RangeMeasurement, 0x68fffe70fc771952ull, 15},
	{"uavcan.equipment.gnss.Auxiliary", TransferKind::Message, dt::GnssAuxiliary, 0x9be8bdc4c3dbbfd2ull, 16},
	{"uavcan.equipment.gnss.RTCMStream", TransferKind::Message, dt::GnssRtcmStream, 0x1f56030ecb171501ull, 130},
	{"uavcan.equipment.gnss.Fix2", TransferKind::Message, dt::GnssFix2, 0xca41e7000f37435full, 221},
	{"uavcan.equipment.power.BatteryInfo", TransferKind::Message, dt::BatteryInfo, 0x249c26548a711966ull, 55},
	{"ardupilot.equipment.power.BatteryInfoAux", TransferKind::Message, dt::BatteryInfoAux, 0x7d7f49fc75484882ull, 528},
	{"uavcan.protocol.debug.LogMessage", TransferKind::Message, dt::LogMessage, 0xd654a48e0c049d75ull, 122},
	{"uavcan.protocol.dynamic_node_id.Allocation", TransferKind::Message, dt::Allocation, 0x0b2a812620a11d40ull, 17},
	{"uavcan.protocol.file.BeginFirmwareUpdate", TransferKind::Request, dt::BeginFirmwareUpdate, 0xb7d725df72724126ull, 201},
	{"uavcan.protocol.file.GetInfo", TransferKind::Request, dt::FileGetInfo, 0x5004891ee8a27531ull, 200},
	{"uavcan.protocol.file.Read", TransferKind::Request, dt::FileRead, 0x8dcdca939f33f678ull, 258},
	{"uavcan.protocol.RestartNode", TransferKind::Request, dt::RestartNode, 0x569e05394a3017f0ull, 5},
	{"uavcan.protocol.param.ExecuteOpcode", TransferKind::Request, dt::ExecuteOpcode, 0x3b131ac5eb69d2cdull, 7},
	{"uavcan.protocol.param.GetSet", TransferKind::Request, dt::GetSet, 0xa7b622f939d1a4d5ull, 370},
	{"uavcan.equipment.indication.BeepCommand", TransferKind::Message, dt::BeepCommand, 0xbe9ea9fec2b15d52ull, 4},
	{"uavcan.equipment.indication.LightsCommand", TransferKind::Message, dt::LightsCommand, 0x2031d93c8bdd1ec4ull, 61},
	{"uavcan.equipment.safety.ArmingStatus", TransferKind::Message, dt::ArmingStatus, 0x8700f375556a8003ull, 1},
	{"ardupilot.indication.SafetyState", TransferKind::Message, dt::SafetyState, 0xe965701a95a1a6a1ull, 1},
	{"uavcan.equipment.esc.StatusExtended", TransferKind::Message, dt::EscStatusExtended, 0xffdaf56982237265ull, 7},
	{"dronecan.sensors.hygrometer.Hygrometer", TransferKind::Message, dt::Hygrometer, 0xceb308892bf163e8ull, 5},
	{"uavcan.equipment.gnss.Fix", TransferKind::Message, dt::GnssFix, 0x54c1572b9e07f297ull, 79},
	{"uavcan.equipment.ice.FuelTankStatus", TransferKind::Message, dt::FuelTankStatus, 0x286b4a387ba84bc4ull, 13},
	{"ardupilot.indication.Button", TransferKind::Message, dt::Button, 0x0645a46efba7466eull, 2},
	{"ardupilot.gnss.MovingBaselineData", TransferKind::Message, dt::MovingBaselineData, 0x09f323748c32133aull, 302},
	{"ardupilot.gnss.RelPosHeading", TransferKind::Message, dt::RelPosHeading, 0xa1727af295f94478ull, 20},
	{"com.hex.equipment.flow.Measurement", TransferKind::Message, dt::FlowMeasurement, 0x6a908866bcb49c18ull, 21},
};

} // namespace

const DataTypeInfo *dataTypes(unsigned &count)
{
	count = sizeof(kTypes) / sizeof(kTypes[0]);
	return kTypes;
}

// Linear scan; the result points into the static table, so it stays valid and is not the caller's
// to free.
const DataTypeInfo *findDataType(TransferKind kind, uint16_t id)
{
	// Only Request and Message occur in the table, so the other two kinds are folded onto them
	// first. Without this a response or an anonymous message would find no entry.
	const TransferKind k = kind == TransferKind::Response ? TransferKind::Request :
			       kind == TransferKind::Anonymous ? TransferKind::Message : kind;

	for (const DataTypeInfo &t : kTypes) {
		if (t.kind == k && t.id == id) {
			return &t;
		}
	}

	return nullptr;
}

// The order of the tests matters: NaN fails every comparison and would fall through to frexpf, and
// infinity would be caught by the saturation test and become 65504. Example: 0.33325195 =
// 0.6665039 x 2^-1, so mant = 0.3330078 x 1024 = 341 (0x155), e = -1 - 1 + 15 = 13, and 13 << 10 |
// 0x155 = 0x3555.
uint16_t floatToHalf(float value)
{
	uint32_t f;
	memcpy(&f, &value, 4);
	// Float bit 31 moves to half bit 15, which also keeps the sign of a negative zero.
	const uint16_t sign = uint16_t((f >> 16) & 0x8000);

	if (isnan(value)) {
		return uint16_t(sign | 0x7e00);
	}

	if (isinf(value)) {
		return uint16_t(sign | 0x7c00);
	}

	const float a = fabsf(value);

	if (a >= 65504.f) {
		return uint16_t(sign | 0x7bff);
	}

	// Below 2^-14 the exponent field is 0. A value that rounds up to 1024 yields 0x0400, which is
	// already the code of 2^-14, the smallest normal number, so no carry is needed.
	if (a < 6.103515625e-05f) {
		// subnormal: multiples of 2^-24
		return uint16_t(sign | uint16_t(lrintf(a * 16777216.f)));
	}

	int exp;
	const float m = frexpf(a, &exp);   // a = m * 2^exp, m in [0.5, 1)
	// Doubling m and subtracting one removes the implicit leading 1 and leaves a fraction in [0,
	// 1) for the ten mantissa bits.
	uint32_t mant = uint32_t(lrintf((m * 2.f - 1.f) * 1024.f));
	int e = exp - 1 + 15;

	// Rounding can fill the mantissa completely; the carry goes into the exponent. 1.9999 gives
	// 1023.9, rounded to 1024, so mant becomes 0 and e goes from 15 to 16: 0x4000, or 2.0.
	if (mant == 1024) {
		mant = 0;
		e++;
	}

	if (e >= 31) {
		return uint16_t(sign | 0x7bff);
	}

	return uint16_t(sign | (e << 10) | mant);
}

float halfToFloat(uint16_t h)
{
	const float sign = (h & 0x8000) ? -1.f : 1.f;
	const int e = (h >> 10) & 0x1f;
	const int mant = h & 0x3ff;

	// Zero and subnormals have no implicit leading 1; the sign factor keeps -0 negative.
	if (e == 0) {
		return sign * ldexpf(float(mant), -24);
	}

	if (e == 31) {
		return mant ? NAN : sign * INFINITY;
	}

	// The implicit 1 is added as 1024, and 25 is the bias 15 plus the ten mantissa bits. 0x3555
	// has e = 13 and mant = 341: 1365 x 2^-12 = 0.33325195.
	return sign * ldexpf(float(mant + 1024), e - 25);
}

// No count is written, since the receiver derives it from the length. A count above MaxCmds is cut
// to 20 values, and a count of 0 gives an empty payload and returns 0.
int encode(const EscRawCommand &m, uint8_t *buf, size_t capacity)
{
	BitWriter w(buf, capacity);

	for (unsigned i = 0; i < m.count && i < EscRawCommand::MaxCmds; i++) {
		int v = m.cmd[i];
		// Clamping comes before signedBits, which just keeps the low 14 bits: 8192 would otherwise
		// go out as -8192.
		v = v > 8191 ? 8191 : v < -8192 ? -8192 : v;

		if (!w.write(signedBits(v, 14), 14)) {
			return -EMSGSIZE;
		}
	}

	return int(w.bytes());
}

int decode(const uint8_t *buf, size_t len, EscRawCommand &out)
{
	BitReader r(buf, len);
	out.count = 0;

	// the last array takes whole 14-bit elements up to the payload's end
	while (r.bitsLeft() >= 14 && out.count < EscRawCommand::MaxCmds) {
		uint64_t v;
		r.read(v, 14);
		out.cmd[out.count++] = int16_t(signExtend(v, 14));
	}

	// Up to 7 leftover bits are padding; a whole spare byte means the length matches no element
	// count. Two bytes hold one value and 2 padding bits, three bytes leave 10 bits and are
	// rejected. On failure out already holds the values read so far.
	return r.bitsLeft() >= 8 ? -EBADMSG : 0;
}

// 110 bits, so 14 bytes with 2 padding bits. The rpm and the power rating are clamped to their
// ranges, whereas esc_index keeps its low five bits, so 32 goes out as 0. The order of the writes
// is the wire layout.
int encode(const EscStatus &m, uint8_t *buf, size_t capacity)
{
	BitWriter w(buf, capacity);
	const int32_t rpm = m.rpm > 131071 ? 131071 : m.rpm < -131072 ? -131072 : m.rpm;
	const bool ok = w.write(m.error_count, 32) && w.write(floatToHalf(m.voltage), 16) && w.write(floatToHalf(m.current), 16)
			&& w.write(floatToHalf(m.temperature), 16) && w.write(signedBits(rpm, 18), 18)
			&& w.write(m.power_rating_pct > 127 ? 127 : m.power_rating_pct, 7) && w.write(m.esc_index & 0x1f, 5);
	return ok ? int(w.bytes()) : -EMSGSIZE;
}

int decode(const uint8_t *buf, size_t len, EscStatus &out)
{
	BitReader r(buf, len);
	uint64_t err, v, c, t, rpm, pct, idx;

	// All fields go to locals first, so a short payload leaves out unchanged.
	if (!(r.read(err, 32) && r.read(v, 16) && r.read(c, 16) && r.read(t, 16) && r.read(rpm, 18) && r.read(pct, 7)
	      && r.read(idx, 5))) {
		return -EBADMSG;
	}

	out.error_count = uint32_t(err);
	out.voltage = halfToFloat(uint16_t(v));
	out.current = halfToFloat(uint16_t(c));
	out.temperature = halfToFloat(uint16_t(t));
	out.rpm = int32_t(signExtend(rpm, 18));
	out.power_rating_pct = uint8_t(pct);
	out.esc_index = uint8_t(idx);
	return 0;
}

int encode(const GlobalTimeSync &m, uint8_t *buf, size_t capacity)
{
	BitWriter w(buf, capacity);
	// The timestamp wraps modulo 2^56 instead of saturating.
	return w.write(m.previous_transmission_timestamp_usec & ((1ull << 56) - 1), 56) ? int(w.bytes()) : -EMSGSIZE;
}

int decode(const uint8_t *buf, size_t len, GlobalTimeSync &out)
{
	BitReader r(buf, len);
	uint64_t v;

	if (!r.read(v, 56)) {
		return -EBADMSG;
	}

	out.previous_transmission_timestamp_usec = v;
	return 0;
}

// Four bytes per command, 60 for the full 15; values beyond the half range saturate in
// floatToHalf.
int encode(const ActuatorArrayCommand &m, uint8_t *buf, size_t capacity)
{
	BitWriter w(buf, capacity);

	for (unsigned i = 0; i < m.count && i < ActuatorArrayCommand::MaxCommands; i++) {
		const auto &c = m.commands[i];

		if (!(w.write(c.actuator_id, 8) && w.write(c.command_type, 8) && w.write(floatToHalf(c.command_value), 16))) {
			return -EMSGSIZE;
		}
	}

	return int(w.bytes());
}

int encode(const GetNodeInfoResponse &m, uint8_t *buf, size_t capacity)
{
	const int n = encodeNodeStatus(m.status, buf, capacity);

	if (n < 0) {
		return n;
	}

	// The status fills whole bytes, so a second writer can start right behind it and the two byte
	// counts add up.
	BitWriter w(buf + n, capacity - size_t(n));
	bool ok = w.write(m.sw_major, 8) && w.write(m.sw_minor, 8) && w.write(m.optional_field_flags, 8)
		  && w.write(m.vcs_commit, 32) && w.write(m.image_crc, 64) && w.write(m.hw_major, 8) && w.write(m.hw_minor, 8);

	for (unsigned i = 0; ok && i < 16; i++) {
		ok = w.write(m.unique_id[i], 8);
	}

	// The certificate is followed by the name, so it needs its length byte; the name comes last
	// and has none.
	ok = ok && w.write(m.certificate_len, 8);

	for (unsigned i = 0; ok && i < m.certificate_len; i++) {
		ok = w.write(m.certificate[i], 8);
	}

	for (unsigned i = 0; ok && i < 80 && m.name[i] != '\0'; i++) {
		ok = w.write(uint8_t(m.name[i]), 8);
	}

	return ok ? n + int(w.bytes()) : -EMSGSIZE;
}

int decode(const uint8_t *buf, size_t len, GetNodeInfoResponse &out)
{
	// This length check also keeps the size_t subtraction below from wrapping around. From here on
	// a failure can leave out partly filled.
	if (len < NodeStatus::MaxBytes || decodeNodeStatus(buf, NodeStatus::MaxBytes, out.status) != 0) {
		return -EBADMSG;
	}

	BitReader r(buf + NodeStatus::MaxBytes, len - NodeStatus::MaxBytes);
	uint64_t v[7];

	if (!(r.read(v[0], 8) && r.read(v[1], 8) && r.read(v[2], 8) && r.read(v[3], 32) && r.read(v[4], 64)
	      && r.read(v[5], 8) && r.read(v[6], 8))) {
		return -EBADMSG;
	}

	out.sw_major = uint8_t(v[0]);
	out.sw_minor = uint8_t(v[1]);
	out.optional_field_flags = uint8_t(v[2]);
	out.vcs_commit = uint32_t(v[3]);
	out.image_crc = v[4];
	out.hw_major = uint8_t(v[5]);
	out.hw_minor = uint8_t(v[6]);

	for (unsigned i = 0; i < 16; i++) {
		if (!r.read(v[0], 8)) {
			return -EBADMSG;
		}

		out.unique_id[i] = uint8_t(v[0]);
	}

	// Once the announced length is known to fit, the reads below cannot fail. A length byte is at
	// most 255, the size of the certificate array.
	if (!r.read(v[0], 8) || r.bitsLeft() < v[0] * 8) {
		return -EBADMSG;
	}

	out.certificate_len = uint8_t(v[0]);

	for (unsigned i = 0; i < out.certificate_len; i++) {
		r.read(v[0], 8);
		out.certificate[i] = uint8_t(v[0]);
	}

	// the name runs to the end of the payload
	unsigned n = 0;

	while (r.bitsLeft() >= 8) {
		r.read(v[0], 8);

		// At most 80 characters are stored, which leaves the last element of name for the
		// terminator.
		if (n >= 80) {
			return -EBADMSG;
		}

		out.name[n++] = char(v[0]);
	}

	out.name[n] = '\0';
	return 0;
}

int encode(const LogMessage &m, uint8_t *buf, size_t capacity)
{
	BitWriter w(buf, capacity);
	// 31 is the largest length the 5-bit field can carry; a longer source is cut.
	const size_t src_len = strnlen(m.source, 31);
	bool ok = w.write(m.level & 7, 3) && w.write(src_len, 5);

	for (size_t i = 0; ok && i < src_len; i++) {
		ok = w.write(uint8_t(m.source[i]), 8);
	}

	for (size_t i = 0; ok && i < 90 && m.text[i] != '\0'; i++) {
		ok = w.write(uint8_t(m.text[i]), 8);
	}

	return ok ? int(w.bytes()) : -EMSGSIZE;
}

// Level and source length share the first byte, so the characters after it are byte aligned.
// src_len is at most 31, which leaves room for the terminator in source.
int decode(const uint8_t *buf, size_t len, LogMessage &out)
{
	BitReader r(buf, len);
	uint64_t level, src_len, c;

	if (!r.read(level, 3) || !r.read(src_len, 5) || r.bitsLeft() < src_len * 8) {
		return -EBADMSG;
	}

	out.level = uint8_t(level);

	for (unsigned i = 0; i < src_len; i++) {
		r.read(c, 8);
		out.source[i] = char(c);
	}

	out.source[src_len] = '\0';
	unsigned n = 0;

	while (r.bitsLeft() >= 8) {
		if (n >= 90) {
			return -EBADMSG;
		}

		r.read(c, 8);
		out.text[n++] = char(c);
	}

	out.text[n] = '\0';
	return 0;
}

} // namespace uavcan
