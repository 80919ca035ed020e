// Packing rules of the telemetry streams: units, scales, the markers for missing values and the edge
// cases of each conversion.

#include <gtest/gtest.h>

#include "streams/control_streams.h"
#include "streams/gimbal_streams.h"
#include "streams/gnss_streams.h"
#include "streams/imu_streams.h"
#include "streams/position_streams.h"
#include "streams/power_streams.h"
#include "streams/sensor_streams.h"
#include "streams/storage_streams.h"

#include <string>

namespace
{

// Baseline record that the GNSS test changes field by field. The heading is NaN, and the UTC time
// and heading accuracy stay 0, so the fallbacks are met first. The course is negative to exercise
// the wrap into 0 to 360 degrees.
sensor_gps_s gps_record()
{
	sensor_gps_s gps{};
	gps.timestamp = 5000000;
	gps.latitude_deg = 47.3977419;
	gps.longitude_deg = 8.5455938;
	gps.altitude_msl_m = 488.2;
	gps.altitude_ellipsoid_m = 535.6;
	gps.hdop = 0.9f;
	gps.vdop = 1.2f;
	gps.eph = 1.5f;
	gps.epv = 2.25f;
	gps.vel_m_s = 3.5f;
	gps.cog_rad = -0.5f * float(M_PI);
	gps.fix_type = 3;
	gps.satellites_used = 14;
	gps.heading = NAN;
	return gps;
}

TEST(MavlinkStreamsGnss, GpsRawIntUnitsAndHeading)
{
	sensor_gps_s gps = gps_record();
	mav::gps_raw_int_s m = StreamGpsRawInt::build(gps);
	EXPECT_EQ(m.time_usec, 5000000u) << "no UTC time: the record's time stamp";
	// Degrees times 1e7: 47.3977419 becomes 473977419. The altitudes go from metres to
	// millimetres.
	EXPECT_EQ(m.lat, 473977419);
	EXPECT_EQ(m.lon, 85455938);
	EXPECT_EQ(m.alt, 488200);
	EXPECT_EQ(m.alt_ellipsoid, 535600);
	// The message's eph comes from hdop, 0.9 times 100, and not from the record's eph. That one,
	// 1.5 m, goes to h_acc as 1500 mm, and epv goes to v_acc in the same way.
	EXPECT_EQ(m.eph, 90);
	EXPECT_EQ(m.vel, 350);
	// -90 degrees wraps to 270, sent in hundredths of a degree.
	EXPECT_EQ(m.cog, 27000) << "course west";
	EXPECT_EQ(m.h_acc, 1500u);
	EXPECT_EQ(m.v_acc, 2250u);
	EXPECT_EQ(m.yaw, 0) << "NaN heading";
	EXPECT_EQ(m.hdg_acc, 0u);

	gps.heading = 0.f;
	gps.heading_accuracy = 0.01f;
	gps.time_utc_usec = 1780000000000000ull;
	gps.vel_m_s = NAN;
	m = StreamGpsRawInt::build(gps);
	EXPECT_EQ(m.yaw, 36000) << "north is 36000, 0 means unknown";
	// Radians to degrees times 1e5, cut to a whole number: 0.01 rad is about 0.573 degrees and
	// gives 57295.
	EXPECT_EQ(m.hdg_acc, uint32_t(0.01f * 57.295776f * 100000.f));
	EXPECT_EQ(m.time_usec, 1780000000000000ull);
	// A missing speed is UINT16_MAX, while a missing heading is 0; the marker differs from field
	// to field.
	EXPECT_EQ(m.vel, UINT16_MAX);
	gps.heading = float(M_PI) / 2.f;
	EXPECT_EQ(StreamGps2Raw::build(gps).yaw, 9000) << "the second receiver packs the same way";

	// The record for a receiver without data uses the largest values as markers, but a fix type of
	// 0.
	const mav::gps_raw_int_s none = StreamGpsRawInt::no_fix();
	EXPECT_EQ(none.eph, UINT16_MAX);
	EXPECT_EQ(none.cog, UINT16_MAX);
	EXPECT_EQ(none.satellites_visible, UINT8_MAX);
	EXPECT_EQ(none.fix_type, 0);
}

TEST(MavlinkStreamsPower, BatteryVoltagesAndMarkers)
{
	battery_status_s b{};
	b.connected = true;
	b.id = 1;
	b.voltage_v = 50.4f;
	b.current_a = 12.34f;
	b.remaining = 0.456f;
	b.discharged_mah = 321.9f;
	b.time_remaining_s = 0.2f;
	b.temperature = 31.5f;
	b.warning = battery_status_s::WARNING_CRITICAL;
	mav::battery_status_s m = StreamBatteryStatus::build(b);
	// The record counts batteries from 1, the message from 0.
	EXPECT_EQ(m.id, 0);
	EXPECT_EQ(m.voltages[0], 50400) << "no cells: the pack voltage";

	// The unused slots must hold the marker, as a 0 there would read as a cell at 0 V.
	for (int i = 1; i < 10; ++i) {
		EXPECT_EQ(m.voltages[i], UINT16_MAX) << i;
	}

	EXPECT_EQ(m.current_battery, 1234);
	// 45.6 percent is rounded up to 46, while the consumed charge below is cut from 321.9 to 321.
	EXPECT_EQ(m.battery_remaining, 46);
	EXPECT_EQ(m.current_consumed, 321);
	// Cutting 0.2 s would give 0, the value a disconnected battery gets at the end of this test.
	EXPECT_EQ(m.time_remaining, 1) << "at least one second";
	EXPECT_EQ(m.temperature, 3150);
	EXPECT_EQ(m.charge_state, 3);
	EXPECT_EQ(m.energy_consumed, -1);

	b.voltage_v = 100.f;   // more than one 16-bit field holds
	m = StreamBatteryStatus::build(b);
	// 65535 is the marker for an unused slot, so one slot holds at most 65534 mV. The rest of the
	// 100000 mV, 34466, goes into the next slot, and a reader gets the pack voltage by adding them
	// up.
	EXPECT_EQ(m.voltages[0], 65534);
	EXPECT_EQ(m.voltages[1], 100000 - 65534);
	EXPECT_EQ(m.voltages[2], UINT16_MAX);

	// The count exceeds the 14 slots of the message, 10 in voltages and 4 in voltages_ext, so the
	// packing has to stop at 14.
	b.cell_count = 16;

	for (int i = 0; i < 14; ++i) {
		b.voltage_cell_v[i] = 3.7f + 0.01f * float(i);
	}

	m = StreamBatteryStatus::build(b);
	EXPECT_EQ(m.voltages[0], 3700);
	EXPECT_EQ(m.voltages[9], 3790);
	// Index 3 of the extension is cell index 10 + 3 = 13, at 3.7 + 0.13 V.
	EXPECT_EQ(m.voltages_ext[3], 3830) << "14 cells of 16";

	b.remaining = -1.f;
	b.current_a = -1.f;
	b.warning = 5;   // no charge state of its own
	m = StreamBatteryStatus::build(b);
	// A negative input becomes the marker -1 itself; scaling it by 100 would give -100.
	EXPECT_EQ(m.battery_remaining, -1);
	EXPECT_EQ(m.current_battery, -1);
	EXPECT_EQ(m.charge_state, 0);

	// The voltages and the temperature remain in the record, so the markers below depend on the
	// connected flag alone.
	b.connected = false;
	m = StreamBatteryStatus::build(b);
	EXPECT_EQ(m.voltages[0], UINT16_MAX);
	EXPECT_EQ(m.temperature, INT16_MAX);
	EXPECT_EQ(m.time_remaining, 0);
}

TEST(MavlinkStreamsPower, BatteryInfoFromTheSlotOfItsId)
{
	// No link is needed, since the test calls take, find and build but sends nothing.
	StreamBatteryInfo stream(nullptr);
	battery_info_s info{};
	info.id = 2;
	strcpy(info.serial_number, "4711");
	stream.take(info, 0);
	info.id = 1;
	memset(info.serial_number, 'x', sizeof(info.serial_number));   // no terminator
	// Id 2 went into slot 0 and id 1 goes into slot 2, so find must compare ids and cannot use the
	// slot number. Slot 1 stays empty.
	stream.take(info, 2);
	EXPECT_EQ(stream.find(0), nullptr) << "no battery id";
	EXPECT_EQ(stream.find(3), nullptr) << "no info for this battery";
	// ASSERT stops the test here if a record is missing, because both pointers are dereferenced
	// below.
	ASSERT_NE(stream.find(2), nullptr);
	ASSERT_NE(stream.find(1), nullptr);

	battery_status_s b{};
	b.id = 2;
	b.capacity = 5000;
	b.state_of_health = 90;
	b.cycle_count = 17;
	// The date is packed as years since 1980 from bit 9, the month from bit 5 and the day in the
	// low five bits: 1980 + 44 is 2024.
	b.manufacture_date = uint16_t((44u << 9) | (3u << 5) | 9u);   // 9 March 2024
	mav::battery_info_s m = StreamBatteryInfo::build(b, *stream.find(2));
	EXPECT_EQ(m.id, 1) << "zero-based";
	EXPECT_STREQ(m.serial_number, "4711");
	EXPECT_FLOAT_EQ(m.design_capacity, 5.f) << "Ah";
	// 90 percent health of the 5000 mAh design capacity, in Ah.
	EXPECT_FLOAT_EQ(m.full_charge_capacity, 4.5f);
	EXPECT_EQ(m.cycle_count, 17);
	// The length 9 is given on both sides so that the terminator is compared too; a plain string
	// would stop before it.
	EXPECT_EQ(std::string(m.manufacture_date, 9), std::string("09032024\0", 9)) << "DDMMYYYY";

	b.id = 1;
	b.manufacture_date = 0;
	m = StreamBatteryInfo::build(b, *stream.find(1));
	// The source fills its whole field with text, so the last character gives way to the
	// terminator.
	EXPECT_EQ(strnlen(m.serial_number, sizeof(m.serial_number)), sizeof(m.serial_number) - 1u) << "terminated";
	EXPECT_EQ(m.manufacture_date[0], '\0') << "no date";
}

TEST(MavlinkStreamsPower, EscSlotsByMotorFunction)
{
	StreamEscStatus stream(nullptr);
	esc_status_s st{};
	st.esc_count = 3;
	st.esc[0].actuator_function = 100;   // not a motor
	st.esc[1].actuator_function = 102;
	st.esc[1].esc_rpm = 4200;
	st.esc[2].actuator_function = 113;   // not a motor either
	// The entry sits at index 2, so its 9999 would show up in rpm[2] if slots were filled by
	// position or if function 113 passed for a motor.
	st.esc[2].esc_rpm = 9999;
	stream.take(st, 1000000);
	stream.set_counts(3, 0);
	mav::esc_status_s m = stream.build(0, 1050000);
	// Function 101 is the first motor, so 102 lands in slot 102 - 101 = 1.
	EXPECT_EQ(m.rpm[1], 4200) << "motor 2 in slot 1";
	EXPECT_EQ(m.rpm[0], 0);
	EXPECT_EQ(m.rpm[2], 0);
	EXPECT_EQ(m.index, 0);
	// 100001 us after take, one past the limit; the 50 ms old value above was still sent.
	m = stream.build(0, 1100001);
	EXPECT_EQ(m.rpm[1], 0) << "silent for more than 100 ms";

	StreamEscInfo info(nullptr);
	st.esc_online_flags = 0x2;
	st.esc[1].esc_temperature = 41.5f;
	info.take(st, 1000000);
	info.set_counts(3, 7);
	// The online flag 0x2 is bit 1, the same slot that carries the temperature of motor 2. The two
	// values given to set_counts come back as count and counter.
	const mav::esc_info_s i = info.build(0, 1000000);
	EXPECT_EQ(i.info, 0x2);
	EXPECT_EQ(i.temperature[1], 4150);
	EXPECT_EQ(i.count, 3);
	EXPECT_EQ(i.counter, 7);
}

TEST(MavlinkStreamsImu, TemperatureMarkers)
{
	vehicle_imu_s imu{};
	imu.timestamp = 2000000;
	// The deltas are integrals over 5000 us and must be divided by that time: -9.80665 * 0.005
	// over 0.005 s is -1 g, sent as -1000 mG.
	imu.delta_velocity_dt = imu.delta_angle_dt = 5000;
	imu.delta_velocity[2] = -9.80665f * 0.005f;
	imu.delta_angle[0] = 0.1f * 0.005f;
	vehicle_imu_status_s status{};
	status.temperature_accel = 0.004f;
	mav::scaled_imu_s m = StreamScaledImu1::build(&imu, status, nullptr);
	// 0.004 degC is 0.4 hundredths and would be cut to 0, so the smallest nonzero value is sent in
	// its place.
	EXPECT_EQ(m.temperature, 1) << "0 would read as no temperature";
	EXPECT_EQ(m.zacc, -1000) << "mG";
	EXPECT_EQ(m.xgyro, 100) << "mrad/s";
	EXPECT_EQ(m.time_boot_ms, 2000u);
	status.temperature_accel = NAN;
	// Both IMU temperatures are NaN, which leaves the magnetometer's as the last source.
	status.temperature_gyro = NAN;
	sensor_mag_s mag{};
	mag.timestamp = 3000000;
	mag.x = 0.21f;
	mag.temperature = 40.f;
	m = StreamScaledImu1::build(nullptr, status, &mag);
	EXPECT_EQ(m.temperature, 4000) << "the magnetometer's when the IMU has none";
	// With no IMU record the time stamp comes from the magnetometer as well.
	EXPECT_EQ(m.time_boot_ms, 3000u);
	EXPECT_EQ(m.xmag, 210);
	mag.temperature = NAN;
	// No source has a temperature, so the 0 here is the real marker.
	EXPECT_EQ(StreamScaledImu1::build(nullptr, status, &mag).temperature, 0);

	sensor_baro_s baro{};
	baro.pressure = 101325.f;
	baro.temperature = 0.004f;
	const mav::scaled_pressure_s p = StreamScaledPressure1::build(&baro, nullptr);
	// The IMU rule of sending 1 does not apply to the barometer message.
	EXPECT_EQ(p.temperature, 0) << "a barometer at 0.004 degC is 0";
	// Pascal to hectopascal.
	EXPECT_FLOAT_EQ(p.press_abs, 1013.25f);
}

TEST(MavlinkStreamsSensors, DistanceSensorTypeAndQuality)
{
	distance_sensor_s d{};
	d.current_distance = 1.234f;
	d.variance = 0.0004f;
	struct Case {
		uint8_t type;
		int8_t quality;
		uint8_t mav_type, mav_quality;
	};
	// A quality of 0 is sent as 1 because 0 means unknown in the message, and -1, unknown in the
	// record, becomes that 0. Type 3 has no counterpart of its own and falls back to 0.
	const Case cases[] {{1, 50, 1, 50}, {2, 0, 2, 1}, {3, -1, 0, 0}, {0, 100, 0, 100}};

	for (const Case &c : cases) {
		d.type = c.type;
		d.signal_quality = c.quality;
		const mav::distance_sensor_s m = StreamDistanceSensor::build(d, 4);
		EXPECT_EQ(m.type, c.mav_type) << int(c.type);
		EXPECT_EQ(m.signal_quality, c.mav_quality) << int(c.quality);
		EXPECT_EQ(m.id, 4);
		EXPECT_EQ(m.current_distance, 123);
		// The variance goes from square metres to square centimetres, 0.0004 times 10000; the
		// distance is cut from 123.4 to 123 cm.
		EXPECT_EQ(m.covariance, 4);
	}
}

TEST(MavlinkStreamsControl, MasksScalesAndAbsentChannels)
{
	vehicle_local_position_setpoint_s sp{};
	sp.x = NAN;
	sp.vz = NAN;
	sp.yaw = 1.f;
	sp.yawspeed = NAN;
	const mav::position_target_local_ned_s t = StreamPositionTargetLocalNed::build(sp);
	// A set bit tells the receiver to ignore a field: 0x1 for x, 0x20 for vz and 0x800 for the yaw
	// rate, the three that are NaN. The zeroed fields are finite and so count as real setpoints.
	EXPECT_EQ(t.type_mask, 0x1 | 0x20 | 0x800);
	EXPECT_FLOAT_EQ(t.yaw, 1.f);
	EXPECT_EQ(t.coordinate_frame, 1);

	input_rc_s rc{};
	rc.channel_count = 2;
	rc.values[0] = 1100;
	rc.values[1] = 1900;
	rc.values[2] = 1500;   // beyond the count
	rc.rssi = 0x1FF;
	const mav::rc_channels_s r = StreamRcChannels::build(rc);
	EXPECT_EQ(r.chan1_raw, 1100);
	EXPECT_EQ(r.chan2_raw, 1900);
	// The 1500 stored in the third value is plausible, so the marker shows that the channel count
	// decides, not the value.
	EXPECT_EQ(r.chan3_raw, UINT16_MAX);
	EXPECT_EQ(r.chan18_raw, UINT16_MAX);
	EXPECT_EQ(r.rssi, 0xFF) << "low 8 bits";
	rc.channel_count = 0;
	// Without channels the signal strength is 0, although the record still holds 0x1FF.
	EXPECT_EQ(StreamRcChannels::build(rc).rssi, 0);

	manual_control_setpoint_s mc{};
	mc.pitch = 0.5f;
	mc.roll = -0.25f;
	mc.throttle = 0.f;
	mc.yaw = 1.f;
	mc.aux1 = 0.3f;
	mc.aux2 = mc.aux3 = mc.aux4 = mc.aux5 = NAN;
	mc.aux6 = -1.f;
	manual_control_switches_s sw{};
	sw.return_switch = 1;
	sw.kill_switch = 1;
	const mav::manual_control_s m = StreamManualControl::build(mc, &sw, 7);
	EXPECT_EQ(m.x, 500);
	EXPECT_EQ(m.y, -250);
	// (0 + 1) / 2 * 1000 is 500; the other sticks are simply multiplied by 1000 and keep their
	// sign.
	EXPECT_EQ(m.z, 500) << "throttle -1..1 to 0..1000";
	EXPECT_EQ(m.r, 1000);
	EXPECT_EQ(m.target, 7);
	EXPECT_EQ(m.buttons, (1 << 2) | (1 << 12));
	// Bits 2 to 7 stand for aux1 to aux6. aux2 to aux5 are NaN, so bits 3 to 6 stay clear and the
	// receiver ignores them.
	EXPECT_EQ(m.enabled_extensions, (1 << 2) | (1 << 7));
	EXPECT_EQ(m.aux1, 300);
	EXPECT_EQ(m.aux6, -1000);

	actuator_outputs_s out{};
	out.noutputs = 16;

	for (int i = 0; i < 16; ++i) {
		// A different value for each output makes a swapped or shifted channel visible.
		out.output[i] = 1000.f + float(i);
	}

	const mav::servo_output_raw_s s = StreamServoOutputRaw1::build(out);
	EXPECT_EQ(s.port, 1);
	EXPECT_EQ(s.servo1_raw, 1000);
	EXPECT_EQ(s.servo8_raw, 1007);
	EXPECT_EQ(s.servo9_raw, 1008);
	EXPECT_EQ(s.servo16_raw, 1015);
}

TEST(MavlinkStreamsPosition, AltitudesAndHeading)
{
	vehicle_global_position_s gpos{};
	gpos.lat = 47.5;
	gpos.lon = -122.25;
	gpos.alt = 500.f;
	vehicle_local_position_s lpos{};
	lpos.vx = 1.239f;
	lpos.heading = -0.25f * float(M_PI);
	home_position_s home{};
	home.alt = 480.f;
	home.valid_alt = true;
	mav::global_position_int_s g = StreamGlobalPositionInt::build(gpos, lpos, &home);
	// 500 m less the home altitude of 480 m, in millimetres.
	EXPECT_EQ(g.relative_alt, 20000);
	EXPECT_EQ(g.alt, 500000);
	EXPECT_EQ(g.lon, -1222500000);
	EXPECT_EQ(g.vx, 123) << "cm/s, truncated";
	// -45 degrees wraps to 315, in hundredths.
	EXPECT_EQ(g.hdg, 31500);
	g = StreamGlobalPositionInt::build(gpos, lpos, nullptr);
	EXPECT_EQ(g.relative_alt, 500000) << "without home: the altitude itself";

	// z points down, so the heights below are its negative: 400 + 12 = 412 m over sea level, 12 -
	// 1 = 11 m over home, whose own z is -1, and 12 - 11 = 1 m for the terrain.
	lpos.z = -12.f;
	lpos.z_valid = true;
	lpos.z_global = true;
	lpos.ref_alt = 400.f;
	lpos.dist_bottom_valid = true;
	lpos.dist_bottom = 11.f;
	home.z = -1.f;
	vehicle_air_data_s air{};
	air.baro_alt_meter = 405.f;
	mav::altitude_s a;
	ASSERT_TRUE(StreamAltitude::build(1000000, &lpos, &air, &home, a));
	EXPECT_FLOAT_EQ(a.altitude_amsl, 412.f);
	EXPECT_FLOAT_EQ(a.altitude_local, 12.f);
	EXPECT_FLOAT_EQ(a.altitude_relative, 11.f);
	EXPECT_FLOAT_EQ(a.altitude_terrain, 1.f);
	EXPECT_FLOAT_EQ(a.bottom_clearance, 11.f);
	// The monotonic altitude follows the barometer, not the local position.
	EXPECT_FLOAT_EQ(a.altitude_monotonic, 405.f);
	lpos.z_valid = false;
	// The record is 5 ms old at the first call and 15 ms at the second. While it is fresh, the
	// barometer does not step in for it and no message is made.
	lpos.timestamp = 995000;
	EXPECT_FALSE(StreamAltitude::build(1000000, &lpos, &air, &home, a)) << "a fresh local position without z";
	ASSERT_TRUE(StreamAltitude::build(1010001, &lpos, &air, &home, a)) << "the barometer once it is stale";
	EXPECT_TRUE(std::isnan(a.altitude_local));
	// Neither a usable local position nor a barometer is left.
	EXPECT_FALSE(StreamAltitude::build(1010001, &lpos, nullptr, &home, a));
}

TEST(MavlinkStreamsPosition, ExtendedSysStateLandedAndVtol)
{
	mav::extended_sys_state_s m{};
	// The message keeps its state between calls: update_state changes it in place, and a null
	// record leaves its part untouched.
	m.landed_state = 1;
	vehicle_status_s status{};
	status.is_vtol = true;
	status.vehicle_type = vehicle_status_s::VEHICLE_TYPE_FIXED_WING;
	vehicle_land_detected_s land{};
	land.landed = false;
	vehicle_control_mode_s mode{};
	mode.flag_control_auto_enabled = true;
	position_setpoint_triplet_s triplet{};
	triplet.current.valid = true;
	triplet.current.type = position_setpoint_s::SETPOINT_TYPE_LAND;
	StreamExtendedSysState::update_state(m, &status, &land, mode, triplet);
	EXPECT_EQ(m.vtol_state, 4);
	// The landing state needs three things together: not landed, an auto mode and a valid land
	// setpoint.
	EXPECT_EQ(m.landed_state, 4) << "landing in an auto mode";
	status.in_transition_mode = true;
	// The vehicle type still says fixed wing, so the 1 below shows that a transition takes
	// precedence over it.
	status.in_transition_to_fw = true;
	StreamExtendedSysState::update_state(m, &status, nullptr, mode, triplet);
	EXPECT_EQ(m.vtol_state, 1);
	EXPECT_EQ(m.landed_state, 4) << "kept without a new land record";
	land.landed = true;
	StreamExtendedSysState::update_state(m, nullptr, &land, mode, triplet);
	// Being on the ground outranks the land setpoint, which is still valid in the triplet.
	EXPECT_EQ(m.landed_state, 1);
}

} // namespace

TEST(MavlinkStreamsStorage, CapacitiesInMibAndNoCard)
{
	// Sizes are block size, blocks and free blocks. For the first card 512 * 4194304 bytes are
	// 2048 MiB, of which 512 are free and 1536 used. When more is free than exists, the free part
	// is capped at the total, so the used part is 0 and not negative. The failed query carries
	// plausible sizes that must be ignored.
	struct Case {
		const char *what;
		int query;
		kav_statfs_s st;
		uint8_t count, status;
		float total, used, available;
	} cases[] = {
		{"a card", 0, {512, 4194304, 1048576}, 1, 2, 2048.f, 1536.f, 512.f},
		{"4 KiB blocks", 0, {4096, 2560, 2560}, 1, 2, 10.f, 0.f, 10.f},
		{"more free than in all", 0, {512, 2048, 4096}, 1, 2, 1.f, 0.f, 1.f},
		{"no blocks", 0, {512, 0, 0}, 0, 0, 0.f, 0.f, 0.f},
		{"the query failed", -19, {512, 2048, 1024}, 0, 0, 0.f, 0.f, 0.f},
	};

	for (const Case &c : cases) {
		const mav::storage_information_s m = StreamStorageInformation::build(c.query, c.st, 7500000);
		// The time and the storage id are filled in even when there is no card.
		EXPECT_EQ(m.time_boot_ms, 7500u) << c.what;
		EXPECT_EQ(m.storage_id, 1) << c.what;
		EXPECT_EQ(m.storage_count, c.count) << c.what;
		EXPECT_EQ(m.status, c.status) << c.what;
		EXPECT_FLOAT_EQ(m.total_capacity, c.total) << c.what;
		EXPECT_FLOAT_EQ(m.used_capacity, c.used) << c.what;
		EXPECT_FLOAT_EQ(m.available_capacity, c.available) << c.what;
		EXPECT_EQ(m.read_speed, 0.f) << c.what;
	}
}

TEST(MavlinkStreamsGimbal, MountOrientationInDegreesWithTheAbsoluteYaw)
{
	struct Case {
		float roll, pitch, yaw, heading;   // rad
		float yaw_absolute;                // deg
	};
	const float d = float(M_PI) / 180.f;
	// The absolute yaw is the mount's yaw plus the vehicle's heading: -40 + 10 = -30 becomes 330,
	// and 170 + 170 = 340 needs no wrap.
	const Case cases[] {
		{0.f, -30.f * d, 10.f * d, 20.f * d, 30.f},
		{5.f * d, 0.f, -40.f * d, 10.f * d, 330.f},     // below north wraps to [0, 360)
		{0.f, 0.f, 170.f * d, 170.f * d, 340.f},
	};

	for (const Case &c : cases) {
		mount_orientation_s mount{};
		mount.attitude_euler_angle[0] = c.roll;
		mount.attitude_euler_angle[1] = c.pitch;
		mount.attitude_euler_angle[2] = c.yaw;
		const mav::mount_orientation_s m = StreamMountOrientation::build(mount, c.heading);
		EXPECT_NEAR(m.roll, c.roll / d, 1e-3f);
		EXPECT_NEAR(m.pitch, c.pitch / d, 1e-3f);
		// The relative yaw keeps its sign, so the second row stays at -40 here while the absolute
		// one is wrapped.
		EXPECT_NEAR(m.yaw, c.yaw / d, 1e-3f);
		EXPECT_NEAR(m.yaw_absolute, c.yaw_absolute, 1e-3f);
	}
}

TEST(MavlinkStreamsGimbal, AutopilotStateForGimbalDevice)
{
	vehicle_attitude_s attitude{};
	attitude.timestamp = 12345678;
	// The quaternion is stored with its scalar part first, which is why the identity further down
	// has a 1 in q[0].
	matrix::Quatf(matrix::Eulerf(0.1f, -0.2f, 1.f)).copyTo(attitude.q);
	vehicle_local_position_s local{};
	local.vx = 1.f;
	local.vy = -2.f;
	local.vz = 0.5f;
	vehicle_attitude_setpoint_s setpoint{};
	setpoint.yaw_sp_move_rate = 0.3f;
	estimator_status_s estimator{};
	estimator.solution_status_flags = 0x1234;
	vehicle_land_detected_s land{};
	land.landed = true;

	mav::autopilot_state_for_gimbal_device_s m = StreamAutopilotStateForGimbalDevice::build(attitude, false, &local,
			&setpoint, &estimator, &land);
	EXPECT_EQ(m.time_boot_us, 12345678u);
	EXPECT_FLOAT_EQ(m.q[3], attitude.q[3]);
	EXPECT_FLOAT_EQ(m.vy, -2.f);
	EXPECT_FLOAT_EQ(m.feed_forward_angular_velocity_z, 0.3f);
	EXPECT_EQ(m.estimator_status, 0x1234);
	EXPECT_EQ(m.landed_state, 1) << "on the ground";
	EXPECT_EQ(m.target_system, 0);

	land.landed = false;
	// The attitude and the setpoint are the same as before, so the identity and the zero rate come
	// from the HIL flag alone.
	m = StreamAutopilotStateForGimbalDevice::build(attitude, true, &local, &setpoint, nullptr, &land);
	EXPECT_FLOAT_EQ(m.q[0], 1.f) << "the identity in HIL";
	EXPECT_FLOAT_EQ(m.q[1], 0.f);
	EXPECT_FLOAT_EQ(m.q[3], 0.f);
	EXPECT_FLOAT_EQ(m.feed_forward_angular_velocity_z, 0.f) << "no yaw feed-forward in HIL";
	EXPECT_EQ(m.landed_state, 2) << "in the air";

	// Every source but the attitude may be null; its fields then stay 0.
	m = StreamAutopilotStateForGimbalDevice::build(attitude, false, nullptr, nullptr, nullptr, nullptr);
	EXPECT_EQ(m.landed_state, 0) << "no land detector";
	EXPECT_FLOAT_EQ(m.vx, 0.f);
}
