/*
 * Checks the data type table and the encoders and decoders against values derived independently of
 * them. The helpers rebuild a type's 64-bit signature from the text of its normalised definition,
 * and the first test compares the results with the entries found by kind and id. The other tests
 * take messages through encode and decode, including clamped values, full arrays and payloads that
 * are too short or too long, and pin the half-precision conversion to known bit patterns. They
 * need no bus or hardware, since they work on local buffers alone.
 */
#include "data_types.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <string>

namespace
{

// CRC-64-WE (polynomial 0x42F0E1EBA9EA3693, initial and final xor all ones) continued from a value.
uint64_t crc64we(uint64_t value, const std::string &bytes)
{
	// The first xor undoes the final xor of an earlier call, so a CRC can be continued:
	// crc64we(crc64we(0, a), b) equals crc64we(0, a + b). A start value of 0 becomes all ones, the
	// normal initial state.
	uint64_t crc = value ^ ~0ull;

	// The loop variable has to be unsigned: le64 produces bytes above 0x7f, and a signed char
	// would be sign-extended and disturb the upper CRC bits.
	for (unsigned char c : bytes) {
		crc ^= uint64_t(c) << 56;

		for (int i = 0; i < 8; i++) {
			// Most significant bit first: the bit about to be shifted out decides whether the
			// polynomial is applied.
			crc = (crc & (1ull << 63)) ? (crc << 1) ^ 0x42F0E1EBA9EA3693ull : crc << 1;
		}
	}

	return crc ^ ~0ull;
}

// The eight bytes of a value, lowest first, as the form in which one signature is fed into the CRC
// of another. 0x0102 gives 02 01 and six zero bytes. The string carries its length, so zero bytes
// inside it are kept.
std::string le64(uint64_t v)
{
	std::string s;

	for (int i = 0; i < 8; i++) {
		s += char(v >> (8 * i));
	}

	return s;
}

// The signature of a data type from its normalised definition, extended by those of nested types.
uint64_t signature(const std::string &normalized, std::initializer_list<uint64_t> nested = {})
{
	// The hash covers the exact text, so a changed space, line break, field name or cast mode
	// gives another signature. A definition without nested types is finished after this step.
	uint64_t sig = crc64we(0, normalized);

	// Each nested signature is mixed in, followed by the value held before that step. The result
	// depends on the order, so the list must follow the order of the fields and repeat a type as
	// often as it occurs. The nested values must be complete, with their own nested types already
	// mixed in.
	for (uint64_t n : nested) {
		// Saved before the first of the two updates, because the second one needs the old value.
		const uint64_t before = sig;
		sig = crc64we(sig, le64(n));
		sig = crc64we(sig, le64(before));
	}

	return sig;
}

} // namespace

// Builds the expected signatures from the definitions, checks some of them against literal
// constants, and then compares all of them with the table. The literals guard the helpers
// themselves: an error in the CRC or in the nesting would show there and not only as a mismatch
// with the table.
TEST(DataTypes, IdsAndSignaturesFollowTheDefinitions)
{
	// Types that occur only inside others get their signatures first, as the entries below pass
	// them on as nested values.
	const uint64_t actuator_command = signature("uavcan.equipment.actuator.Command\nsaturated uint8 actuator_id\n"
					  "saturated uint8 command_type\nsaturated float16 command_value");
	// Kept as text, not as a signature, next to its neighbours; it is hashed twice below, once for
	// the NodeStatus message itself and once as a nested type of GetNodeInfo.
	const std::string node_status = "uavcan.protocol.NodeStatus\nsaturated uint32 uptime_sec\nsaturated uint2 health\n"
					"saturated uint3 mode\nsaturated uint3 sub_mode\nsaturated uint16 vendor_specific_status_code";
	const uint64_t software_version = signature("uavcan.protocol.SoftwareVersion\nsaturated uint8 major\nsaturated uint8 minor\n"
					  "saturated uint8 optional_field_flags\nsaturated uint32 vcs_commit\nsaturated uint64 image_crc");
	const uint64_t hardware_version = signature("uavcan.protocol.HardwareVersion\nsaturated uint8 major\nsaturated uint8 minor\n"
					  "saturated uint8[16] unique_id\nsaturated uint8[<=255] certificate_of_authenticity");
	// Shared by the three file services, in whose requests it is nested.
	const uint64_t path = signature("uavcan.protocol.file.Path\nsaturated uint8[<=200] path");
	const uint64_t file_error = signature("uavcan.protocol.file.Error\nsaturated int16 value");
	const uint64_t entry_type = signature("uavcan.protocol.file.EntryType\nsaturated uint8 flags");
	// The cast mode is part of the hashed text, so truncated must not be replaced by saturated
	// here.
	const uint64_t timestamp = signature("uavcan.Timestamp\ntruncated uint56 usec");
	// A type without fields is hashed by its name alone, yet it still counts as a nested type of
	// the two unions below.
	const uint64_t param_empty = signature("uavcan.protocol.param.Empty");
	// The union marker is a line of the definition and is hashed like the rest. The signature is
	// already extended by that of Empty, so GetSet must not list Empty again.
	const uint64_t param_value = signature("uavcan.protocol.param.Value\n@union\nuavcan.protocol.param.Empty empty\n"
				     "saturated int64 integer_value\nsaturated float32 real_value\nsaturated uint8 boolean_value\n"
				     "saturated uint8[<=128] string_value", {param_empty});
	const uint64_t param_numeric = signature("uavcan.protocol.param.NumericValue\n@union\nuavcan.protocol.param.Empty empty\n"
				       "saturated int64 integer_value\nsaturated float32 real_value", {param_empty});
	// Two levels deep: it goes into SingleLightCommand, whose signature in turn goes into
	// LightsCommand.
	const uint64_t rgb565 = signature("uavcan.equipment.indication.RGB565\nsaturated uint5 red\nsaturated uint6 green\n"
					  "saturated uint5 blue");
	// One row for each type in the table. For a service the text holds both halves, joined by a
	// line of three dashes, and the nested list runs through the request first and then the
	// response. GetSet therefore lists the value type three times (once in the request, twice in
	// the response) and the numeric type twice. The checks right below pick rows by index, so new
	// rows belong at the end or those indices must be adapted.
	const struct {
		const char *name;
		uavcan::TransferKind kind;
		uint16_t id;
		uint64_t sig;
	} published[] = {
		{"uavcan.protocol.GetNodeInfo", uavcan::TransferKind::Request, 1, signature("uavcan.protocol.GetNodeInfo\n---\n"
			"uavcan.protocol.NodeStatus status\nuavcan.protocol.SoftwareVersion software_version\n"
			"uavcan.protocol.HardwareVersion hardware_version\nsaturated uint8[<=80] name",
			{signature(node_status), software_version, hardware_version})},
		{"uavcan.protocol.GlobalTimeSync", uavcan::TransferKind::Message, 4, signature("uavcan.protocol.GlobalTimeSync\ntruncated uint56 previous_transmission_timestamp_usec")},
		{"uavcan.protocol.NodeStatus", uavcan::TransferKind::Message, 341, signature(node_status)},
		{"uavcan.equipment.actuator.ArrayCommand", uavcan::TransferKind::Message, 1010, signature("uavcan.equipment.actuator.ArrayCommand\n"
			"uavcan.equipment.actuator.Command[<=15] commands", {actuator_command})},
		{"uavcan.equipment.esc.RawCommand", uavcan::TransferKind::Message, 1030, signature("uavcan.equipment.esc.RawCommand\nsaturated int14[<=20] cmd")},
		{"uavcan.equipment.esc.Status", uavcan::TransferKind::Message, 1034, signature("uavcan.equipment.esc.Status\nsaturated uint32 error_count\n"
			"saturated float16 voltage\nsaturated float16 current\nsaturated float16 temperature\nsaturated int18 rpm\n"
			"saturated uint7 power_rating_pct\nsaturated uint5 esc_index")},
		{"ardupilot.equipment.power.BatteryInfoAux", uavcan::TransferKind::Message, 20004, signature(
			"ardupilot.equipment.power.BatteryInfoAux\nuavcan.Timestamp timestamp\nsaturated float16[<=255] voltage_cell\n"
			"saturated uint16 cycle_count\nsaturated uint16 over_discharge_count\nsaturated float16 max_current\n"
			"saturated float16 nominal_voltage\nsaturated bool is_powering_off\nsaturated uint8 battery_id", {timestamp})},
		{"uavcan.protocol.debug.LogMessage", uavcan::TransferKind::Message, 16383, signature("uavcan.protocol.debug.LogMessage\n"
			"uavcan.protocol.debug.LogLevel level\nsaturated uint8[<=31] source\nsaturated uint8[<=90] text",
			{signature("uavcan.protocol.debug.LogLevel\nsaturated uint3 value")})},
		{"uavcan.equipment.hardpoint.Command", uavcan::TransferKind::Message, 1070, signature("uavcan.equipment.hardpoint.Command\n"
			"saturated uint8 hardpoint_id\nsaturated uint16 command")},
		{"uavcan.protocol.dynamic_node_id.Allocation", uavcan::TransferKind::Message, 1, signature("uavcan.protocol.dynamic_node_id.Allocation\n"
			"saturated uint7 node_id\nsaturated bool first_part_of_unique_id\nsaturated uint8[<=16] unique_id")},
		{"uavcan.protocol.file.BeginFirmwareUpdate", uavcan::TransferKind::Request, 40, signature("uavcan.protocol.file.BeginFirmwareUpdate\n"
			"saturated uint8 source_node_id\nuavcan.protocol.file.Path image_file_remote_path\n---\n"
			"saturated uint8 error\nsaturated uint8[<=127] optional_error_message", {path})},
		{"uavcan.protocol.file.GetInfo", uavcan::TransferKind::Request, 45, signature("uavcan.protocol.file.GetInfo\n"
			"uavcan.protocol.file.Path path\n---\nsaturated uint40 size\nuavcan.protocol.file.Error error\n"
			"uavcan.protocol.file.EntryType entry_type", {path, file_error, entry_type})},
		{"uavcan.protocol.file.Read", uavcan::TransferKind::Request, 48, signature("uavcan.protocol.file.Read\n"
			"saturated uint40 offset\nuavcan.protocol.file.Path path\n---\nuavcan.protocol.file.Error error\n"
			"saturated uint8[<=256] data", {path, file_error})},
		{"uavcan.equipment.ahrs.MagneticFieldStrength", uavcan::TransferKind::Message, 1001, signature("uavcan.equipment.ahrs.MagneticFieldStrength\n"
			"saturated float16[3] magnetic_field_ga\nsaturated float16[<=9] magnetic_field_covariance")},
		{"uavcan.equipment.ahrs.MagneticFieldStrength2", uavcan::TransferKind::Message, 1002, signature("uavcan.equipment.ahrs.MagneticFieldStrength2\n"
			"saturated uint8 sensor_id\nsaturated float16[3] magnetic_field_ga\nsaturated float16[<=9] magnetic_field_covariance")},
		{"uavcan.equipment.ahrs.RawIMU", uavcan::TransferKind::Message, 1003, signature("uavcan.equipment.ahrs.RawIMU\n"
			"uavcan.Timestamp timestamp\nsaturated float32 integration_interval\nsaturated float16[3] rate_gyro_latest\n"
			"saturated float32[3] rate_gyro_integral\nsaturated float16[3] accelerometer_latest\n"
			"saturated float32[3] accelerometer_integral\nsaturated float16[<=36] covariance", {timestamp})},
		{"uavcan.equipment.air_data.TrueAirspeed", uavcan::TransferKind::Message, 1020, signature("uavcan.equipment.air_data.TrueAirspeed\n"
			"saturated float16 true_airspeed\nsaturated float16 true_airspeed_variance")},
		{"uavcan.equipment.air_data.IndicatedAirspeed", uavcan::TransferKind::Message, 1021, signature(
			"uavcan.equipment.air_data.IndicatedAirspeed\nsaturated float16 indicated_airspeed\n"
			"saturated float16 indicated_airspeed_variance")},
		{"uavcan.equipment.air_data.RawAirData", uavcan::TransferKind::Message, 1027, signature("uavcan.equipment.air_data.RawAirData\n"
			"saturated uint8 flags\nsaturated float32 static_pressure\nsaturated float32 differential_pressure\n"
			"saturated float16 static_pressure_sensor_temperature\nsaturated float16 differential_pressure_sensor_temperature\n"
			"saturated float16 static_air_temperature\nsaturated float16 pitot_temperature\nsaturated float16[<=16] covariance")},
		{"uavcan.equipment.air_data.StaticPressure", uavcan::TransferKind::Message, 1028, signature("uavcan.equipment.air_data.StaticPressure\n"
			"saturated float32 static_pressure\nsaturated float16 static_pressure_variance")},
		{"uavcan.equipment.air_data.StaticTemperature", uavcan::TransferKind::Message, 1029, signature("uavcan.equipment.air_data.StaticTemperature\n"
			"saturated float16 static_temperature\nsaturated float16 static_temperature_variance")},
		{"uavcan.equipment.range_sensor.Measurement", uavcan::TransferKind::Message, 1050, signature(
			"uavcan.equipment.range_sensor.Measurement\nuavcan.Timestamp timestamp\nsaturated uint8 sensor_id\n"
			"uavcan.CoarseOrientation beam_orientation_in_body_frame\nsaturated float16 field_of_view\n"
			"saturated uint5 sensor_type\nsaturated uint3 reading_type\nsaturated float16 range",
			{timestamp, signature("uavcan.CoarseOrientation\nsaturated int5[3] fixed_axis_roll_pitch_yaw\n"
				"saturated bool orientation_defined")})},
		{"uavcan.equipment.gnss.Auxiliary", uavcan::TransferKind::Message, 1061, signature("uavcan.equipment.gnss.Auxiliary\n"
			"saturated float16 gdop\nsaturated float16 pdop\nsaturated float16 hdop\nsaturated float16 vdop\n"
			"saturated float16 tdop\nsaturated float16 ndop\nsaturated float16 edop\nsaturated uint7 sats_visible\n"
			"saturated uint6 sats_used")},
		{"uavcan.equipment.gnss.RTCMStream", uavcan::TransferKind::Message, 1062, signature("uavcan.equipment.gnss.RTCMStream\n"
			"saturated uint8 protocol_id\nsaturated uint8[<=128] data")},
		{"uavcan.equipment.gnss.Fix2", uavcan::TransferKind::Message, 1063, signature("uavcan.equipment.gnss.Fix2\n"
			"uavcan.Timestamp timestamp\nuavcan.Timestamp gnss_timestamp\nsaturated uint3 gnss_time_standard\nvoid13\n"
			"saturated uint8 num_leap_seconds\nsaturated int37 longitude_deg_1e8\nsaturated int37 latitude_deg_1e8\n"
			"saturated int27 height_ellipsoid_mm\nsaturated int27 height_msl_mm\nsaturated float32[3] ned_velocity\n"
			"saturated uint6 sats_used\nsaturated uint2 status\nsaturated uint4 mode\nsaturated uint6 sub_mode\n"
			"saturated float16[<=36] covariance\nsaturated float16 pdop\n"
			"uavcan.equipment.gnss.ECEFPositionVelocity[<=1] ecef_position_velocity",
			{timestamp, timestamp, signature("uavcan.equipment.gnss.ECEFPositionVelocity\nsaturated float32[3] velocity_xyz\n"
				"saturated int36[3] position_xyz_mm\nvoid6\nsaturated float16[<=36] covariance")})},
		{"uavcan.equipment.power.BatteryInfo", uavcan::TransferKind::Message, 1092, signature("uavcan.equipment.power.BatteryInfo\n"
			"saturated float16 temperature\nsaturated float16 voltage\nsaturated float16 current\n"
			"saturated float16 average_power_10sec\nsaturated float16 remaining_capacity_wh\n"
			"saturated float16 full_charge_capacity_wh\nsaturated float16 hours_to_full_charge\nsaturated uint11 status_flags\n"
			"saturated uint7 state_of_health_pct\nsaturated uint7 state_of_charge_pct\n"
			"saturated uint7 state_of_charge_pct_stdev\nsaturated uint8 battery_id\nsaturated uint32 model_instance_id\n"
			"saturated uint8[<=31] model_name")},
		{"uavcan.protocol.RestartNode", uavcan::TransferKind::Request, 5, signature("uavcan.protocol.RestartNode\n"
			"saturated uint40 magic_number\n---\nsaturated bool ok")},
		{"uavcan.protocol.param.ExecuteOpcode", uavcan::TransferKind::Request, 10, signature("uavcan.protocol.param.ExecuteOpcode\n"
			"saturated uint8 opcode\nsaturated int48 argument\n---\nsaturated int48 argument\nsaturated bool ok")},
		{"uavcan.protocol.param.GetSet", uavcan::TransferKind::Request, 11, signature("uavcan.protocol.param.GetSet\n"
			"saturated uint13 index\nuavcan.protocol.param.Value value\nsaturated uint8[<=92] name\n---\n"
			"void5\nuavcan.protocol.param.Value value\nvoid5\nuavcan.protocol.param.Value default_value\n"
			"void6\nuavcan.protocol.param.NumericValue max_value\nvoid6\nuavcan.protocol.param.NumericValue min_value\n"
			"saturated uint8[<=92] name", {param_value, param_value, param_value, param_numeric, param_numeric})},
		{"uavcan.equipment.indication.BeepCommand", uavcan::TransferKind::Message, 1080, signature(
			"uavcan.equipment.indication.BeepCommand\nsaturated float16 frequency\nsaturated float16 duration")},
		{"uavcan.equipment.indication.LightsCommand", uavcan::TransferKind::Message, 1081, signature(
			"uavcan.equipment.indication.LightsCommand\nuavcan.equipment.indication.SingleLightCommand[<=20] commands",
			{signature("uavcan.equipment.indication.SingleLightCommand\nsaturated uint8 light_id\n"
			 "uavcan.equipment.indication.RGB565 color", {rgb565})})},
		{"uavcan.equipment.safety.ArmingStatus", uavcan::TransferKind::Message, 1100, signature(
			"uavcan.equipment.safety.ArmingStatus\nsaturated uint8 status")},
		{"ardupilot.indication.SafetyState", uavcan::TransferKind::Message, 20000, signature(
			"ardupilot.indication.SafetyState\nsaturated uint8 status")},
		{"uavcan.equipment.esc.StatusExtended", uavcan::TransferKind::Message, 1036, signature(
			"uavcan.equipment.esc.StatusExtended\nsaturated uint7 input_pct\nsaturated uint7 output_pct\n"
			"saturated int8 motor_temperature_degC\nsaturated uint9 motor_angle\nsaturated uint19 status_flags\n"
			"saturated uint5 esc_index")},
		{"dronecan.sensors.hygrometer.Hygrometer", uavcan::TransferKind::Message, 1032, signature(
			"dronecan.sensors.hygrometer.Hygrometer\nsaturated float16 temperature\nsaturated float16 humidity\n"
			"saturated uint8 id")},
		{"uavcan.equipment.gnss.Fix", uavcan::TransferKind::Message, 1060, signature("uavcan.equipment.gnss.Fix\n"
			"uavcan.Timestamp timestamp\nuavcan.Timestamp gnss_timestamp\nsaturated uint3 gnss_time_standard\nvoid5\n"
			"saturated uint8 num_leap_seconds\nsaturated int37 longitude_deg_1e8\nsaturated int37 latitude_deg_1e8\n"
			"saturated int27 height_ellipsoid_mm\nsaturated int27 height_msl_mm\nsaturated float16[3] ned_velocity\n"
			"saturated uint6 sats_used\nsaturated uint2 status\nsaturated float16 pdop\nvoid4\n"
			"saturated float16[<=9] position_covariance\nsaturated float16[<=9] velocity_covariance", {timestamp, timestamp})},
		{"uavcan.equipment.ice.FuelTankStatus", uavcan::TransferKind::Message, 1129, signature(
			"uavcan.equipment.ice.FuelTankStatus\nvoid9\nsaturated uint7 available_fuel_volume_percent\n"
			"saturated float32 available_fuel_volume_cm3\nsaturated float32 fuel_consumption_rate_cm3pm\n"
			"saturated float16 fuel_temperature\nsaturated uint8 fuel_tank_id")},
		{"ardupilot.indication.Button", uavcan::TransferKind::Message, 20001, signature(
			"ardupilot.indication.Button\nsaturated uint8 button\nsaturated uint8 press_time")},
		{"ardupilot.gnss.MovingBaselineData", uavcan::TransferKind::Message, 20005, signature(
			"ardupilot.gnss.MovingBaselineData\nsaturated uint8[<=300] data")},
		{"ardupilot.gnss.RelPosHeading", uavcan::TransferKind::Message, 20006, signature(
			"ardupilot.gnss.RelPosHeading\nuavcan.Timestamp timestamp\nsaturated bool reported_heading_acc_available\n"
			"saturated float32 reported_heading_deg\nsaturated float32 reported_heading_acc_deg\n"
			"saturated float16 relative_distance_m\nsaturated float16 relative_down_pos_m", {timestamp})},
		{"com.hex.equipment.flow.Measurement", uavcan::TransferKind::Message, 20200, signature(
			"com.hex.equipment.flow.Measurement\nsaturated float32 integration_interval\n"
			"saturated float32[2] rate_gyro_integral\nsaturated float32[2] flow_integral\nsaturated uint8 quality")},
	};
	// the published constants themselves, for some of them
	EXPECT_EQ(published[0].sig, 0xee468a8121c46a9eull);
	// Row 3 is ArrayCommand, which covers one nested type; row 4 is RawCommand, which has none.
	EXPECT_EQ(published[3].sig, 0xd8a7486238ec3af3ull);
	EXPECT_EQ(published[4].sig, 0x217f5c87d7ec951dull);
	// These are looked up by name, so their order is free. They cover services, repeated nested
	// types (Fix, GetSet) and definitions with void padding (Fix2, FuelTankStatus).
	const struct {
		const char *name;
		uint64_t sig;
	} constants[] = {
		{"uavcan.protocol.dynamic_node_id.Allocation", 0x0b2a812620a11d40ull},
		{"uavcan.protocol.file.Read", 0x8dcdca939f33f678ull},
		{"uavcan.equipment.gnss.Fix2", 0xca41e7000f37435full},
		{"uavcan.protocol.param.GetSet", 0xa7b622f939d1a4d5ull},
		{"uavcan.equipment.gnss.Fix", 0x54c1572b9e07f297ull},
		{"uavcan.equipment.ice.FuelTankStatus", 0x286b4a387ba84bc4ull},
		{"dronecan.sensors.hygrometer.Hygrometer", 0xceb308892bf163e8ull},
		{"com.hex.equipment.flow.Measurement", 0x6a908866bcb49c18ull},
	};

	for (const auto &c : constants) {
		// Counts the matches, since a misspelt name would otherwise compare nothing and pass.
		unsigned found = 0;

		for (const auto &p : published) {
			if (strcmp(p.name, c.name) == 0) {
				EXPECT_EQ(p.sig, c.sig) << c.name;
				found++;
			}
		}

		// Exactly one match also rules out a duplicated row.
		EXPECT_EQ(found, 1u) << c.name;
	}

	unsigned count = 0;
	const uavcan::DataTypeInfo *table = uavcan::dataTypes(count);
	// With equal counts, and each differently named row found in the table below, no table entry
	// is left unchecked. A type added to the table alone fails here.
	ASSERT_EQ(count, sizeof(published) / sizeof(published[0]));

	for (const auto &p : published) {
		const uavcan::DataTypeInfo *t = uavcan::findDataType(p.kind, p.id);
		// Has to stop the test, because the next lines dereference the pointer.
		ASSERT_NE(t, nullptr) << p.name;
		// The name shows that kind and id led to the intended entry, not to another type with the
		// same id.
		EXPECT_STREQ(t->full_name, p.name);
		EXPECT_EQ(t->signature, p.sig) << p.name;
	}

	// Ties the pointer comparison below to GetNodeInfo, the first entry.
	EXPECT_EQ(table[0].id, 1);
	// A response must resolve to the service entry. The Allocation message has id 1 too, so this
	// also shows that the kind is taken into account.
	EXPECT_EQ(uavcan::findDataType(uavcan::TransferKind::Response, 1), table);
	// Ids without an entry give nullptr; 1031 lies in a gap between the used ids 1030 and 1032.
	EXPECT_EQ(uavcan::findDataType(uavcan::TransferKind::Message, 2), nullptr);
	EXPECT_EQ(uavcan::findDataType(uavcan::TransferKind::Message, 1031), nullptr);
}

// The inputs include both ends of the int14 range and -1, whose 14 bits are all ones and which
// comes back negative only if the decoder extends the sign.
TEST(DataTypes, RawCommandPacks14BitValuesAndSaturates)
{
	uavcan::EscRawCommand m;
	const int16_t in[] = {0, 8191, -8192, -1};
	m.count = 4;

	for (int i = 0; i < 4; i++) {
		m.cmd[i] = in[i];
	}

	uint8_t buf[40];
	// 56 bits fill seven bytes without padding. The values straddle the byte boundaries: the 14
	// zero bits of the first are followed by 8191 as 11111111 011111, so the payload starts with
	// 00 03 fd f0.
	ASSERT_EQ(uavcan::encode(m, buf, sizeof(buf)), 7);   // 4 x 14 bits
	uavcan::EscRawCommand out;
	ASSERT_EQ(uavcan::decode(buf, 7, out), 0);
	// The count is not transmitted; the decoder works it out from the seven bytes.
	ASSERT_EQ(out.count, 4);

	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(out.cmd[i], in[i]);
	}

	// The full array; the elements not set above are still zero.
	m.count = 20;
	EXPECT_EQ(uavcan::encode(m, buf, sizeof(buf)), 35);
	// One byte short: 19 values take 266 of the 272 bits, and the 20th does not fit.
	EXPECT_EQ(uavcan::encode(m, buf, 34), -EMSGSIZE);
}

// Voltage and current are chosen to be exact in half precision, so they must return unchanged. The
// last two rows exceed the int18 range on either side and must come back as its limits, not
// wrapped around.
TEST(DataTypes, EscStatusRoundTripsAndClampsRpm)
{
	const struct {
		float temperature;
		int32_t rpm;
		int32_t rpm_out;
	} cases[] = {{300.f, 5230, 5230}, {273.f, -4000, -4000}, {350.f, 200000, 131071}, {290.f, -200000, -131072}};

	for (const auto &c : cases) {
		uavcan::EscStatus m;
		m.error_count = 7;
		m.voltage = 15.5f;
		m.current = 3.25f;
		m.temperature = c.temperature;
		m.rpm = c.rpm;
		m.power_rating_pct = 55;
		m.esc_index = 3;
		uint8_t buf[14];
		// The buffer has exactly the needed size, so this also shows that the 110 bits take no
		// more than 14 bytes.
		ASSERT_EQ(uavcan::encode(m, buf, sizeof(buf)), 14);
		uavcan::EscStatus out;
		ASSERT_EQ(uavcan::decode(buf, 14, out), 0);
		EXPECT_EQ(out.error_count, 7u);
		EXPECT_FLOAT_EQ(out.voltage, 15.5f);
		EXPECT_FLOAT_EQ(out.current, 3.25f);
		// Between 256 and 512 half precision has steps of 0.25, so rounding is off by at most
		// 0.125.
		EXPECT_NEAR(out.temperature, c.temperature, 0.13f);
		EXPECT_EQ(out.rpm, c.rpm_out);
		EXPECT_EQ(out.power_rating_pct, 55);
		EXPECT_EQ(out.esc_index, 3);
		// 13 bytes are 104 bits; the power rating would end at bit 105, so decoding fails there.
		EXPECT_EQ(uavcan::decode(buf, 13, out), -EBADMSG);
	}
}

// The rows cover zero, normal numbers of both signs, the largest finite value, saturation on both
// sides, infinity and the smallest subnormal, 2^-24. For 1.0, frexpf gives 0.5 x 2^1, so e = 1 - 1
// + 15 = 15 and the mantissa is 0: 15 << 10 = 0x3c00.
TEST(DataTypes, HalfFloatConversions)
{
	const struct {
		float in;
		uint16_t half;
	} cases[] = {{0.f, 0x0000}, {1.f, 0x3c00}, {-1.f, 0xbc00}, {-2.f, 0xc000}, {0.5f, 0x3800}, {65504.f, 0x7bff},
		{1e6f, 0x7bff}, {-1e6f, 0xfbff}, {INFINITY, 0x7c00}, {5.9604645e-08f, 0x0001}, {0.33325195f, 0x3555}};

	for (const auto &c : cases) {
		EXPECT_EQ(uavcan::floatToHalf(c.in), c.half) << c.in;
	}

	// NaN compares unequal even to itself, so the round trip is checked with isnan.
	EXPECT_TRUE(isnan(uavcan::halfToFloat(uavcan::floatToHalf(NAN))));
	EXPECT_FLOAT_EQ(uavcan::halfToFloat(0x3555), 0.33325195f);
	// Exponent 30 and a full mantissa: 2047 x 2^5 = 65504, negative through the top bit.
	EXPECT_FLOAT_EQ(uavcan::halfToFloat(0xfbff), -65504.f);
}

// Values are set at the far ends of the id and the certificate, with zeros before them, so a shift
// by a single byte anywhere in the layout would show up.
TEST(DataTypes, NodeInfoNameRunsToThePayloadsEnd)
{
	uavcan::GetNodeInfoResponse m;
	m.status.uptime_sec = 77;
	m.sw_major = 1;
	m.sw_minor = 2;
	m.optional_field_flags = 1;
	m.vcs_commit = 0xdeadbeef;
	m.hw_major = 3;
	m.unique_id[15] = 0xaa;
	m.certificate_len = 2;
	m.certificate[1] = 9;
	snprintf(m.name, sizeof(m.name), "org.example.node");
	// Larger than the 376 bytes of the largest response.
	uint8_t buf[400];
	const int n = uavcan::encode(m, buf, sizeof(buf));
	// Status, software version, hardware version, unique id, certificate length, certificate and
	// name, 59 bytes in all. The terminator of the name is not sent.
	ASSERT_EQ(n, 7 + 15 + 2 + 16 + 1 + 2 + 16);
	uavcan::GetNodeInfoResponse out;
	ASSERT_EQ(uavcan::decode(buf, size_t(n), out), 0);
	EXPECT_EQ(out.status.uptime_sec, 77u);
	EXPECT_EQ(out.vcs_commit, 0xdeadbeefu);
	EXPECT_EQ(out.hw_major, 3);
	EXPECT_EQ(out.unique_id[15], 0xaa);
	EXPECT_EQ(out.certificate_len, 2);
	EXPECT_EQ(out.certificate[1], 9);
	// The decoder adds the terminator itself, after the last byte of the payload.
	EXPECT_STREQ(out.name, "org.example.node");
	// a certificate longer than the payload, a name over 80 characters
	EXPECT_EQ(uavcan::decode(buf, 7 + 15 + 2 + 16 + 1 + 1, out), -EBADMSG);
	// The name starts at byte 43 and has 16 characters; 65 more zero bytes make it 81, one over
	// the limit. The zeros count as characters because the length alone ends the name, not a NUL
	// in the payload.
	uint8_t longer[200] {};
	memcpy(longer, buf, size_t(n));
	EXPECT_EQ(uavcan::decode(longer, size_t(n) + 65, out), -EBADMSG);
}
