// Hardware-in-the-loop sensors and state, simulated GNSS and optical flow.

#include "mavlink_companion_inputs.h"
#include "mavlink_inputs.h"
#include "mavlink_main.h"

#include <kav_platform_common/log.h>
#include <lib/drivers/accelerometer/KAVAccelerometer.hpp>
#include <lib/drivers/gyroscope/KAVGyroscope.hpp>
#include <lib/drivers/magnetometer/KAVMagnetometer.hpp>
#include <lib/parameters/param.h>

#include <cmath>
#include <new>

namespace
{

// HIL_SENSOR fields_updated bits
constexpr uint32_t ACCEL_BITS = 0x7;
// Three-axis groups count only when complete. GYRO_BITS is 0x38, so a message flagging just x and
// y (0x18) fails the masked comparison in handle_message_hil_sensor and gives no gyro sample.
constexpr uint32_t GYRO_BITS = 0x7 << 3;
constexpr uint32_t MAG_BITS = 0x7 << 6;
constexpr uint32_t ABS_PRESSURE = 1 << 9;
constexpr uint32_t DIFF_PRESSURE = 1 << 10;
constexpr uint32_t PRESSURE_ALT = 1 << 11;
constexpr uint32_t TEMPERATURE = 1 << 12;
// Pressure, pressure altitude and temperature are required together (0x1A00). Differential
// pressure, bit 10, lies between them but is tested on its own.
constexpr uint32_t BARO_BITS = ABS_PRESSURE | PRESSURE_ALT | TEMPERATURE;

// Turns milli-g into m/s²: 1000 becomes 9.80665.
constexpr float MILLI_G = 0.00980665f;

// NAN stands for a parameter that is missing or can't be read. It runs on through the arithmetic
// in hil_battery, so an unknown cell voltage shows as NAN rather than as a plausible number.
float param_float(const char *name)
{
	float v = NAN;
	const param_t h = param_find(name);
	return (h != PARAM_INVALID && param_get(h, &v) == 0) ? v : NAN;
}

// An integer has no NAN, so a missing or unreadable parameter reads as 0, which hil_battery
// reports as a battery without cells.
int32_t param_int(const char *name)
{
	int32_t v = 0;
	const param_t h = param_find(name);
	return (h != PARAM_INVALID && param_get(h, &v) == 0) ? v : 0;
}

// A sensor publisher made on first use; null (and logged when asked) when it cannot be had.
template<typename Pub>
Pub *made(Pub *&pub, uint32_t device_id, const char *failure = nullptr)
{
	// pub refers to the caller's member pointer, so the new object is kept for later messages and
	// freed by the destructor. After a failed allocation it stays null and the next call tries
	// again. device_id counts only on the call that creates the object.
	if (pub == nullptr) {
		pub = new (std::nothrow) Pub(device_id);

		if (pub == nullptr && failure != nullptr) {
			KAV_ERR("%s", failure);
		}
	}

	return pub;
}

// One HIL sample in SI units into a sensor publisher (skipped when it could not be made).
template<typename Pub>
void feed(Pub *pub, float temperature, hrt_abstime t, float x, float y, float z, float scale = 1.f)
{
	if (pub == nullptr) {
		return;
	}

	// NAN means this message brought no temperature; the publisher then keeps what it was last
	// given.
	if (std::isfinite(temperature)) {
		pub->set_temperature(temperature);
	}

	// Set for every sample because both HIL handlers share the accelerometer publisher, one with
	// m/s² and the other with milli-g. Without this, a sample could go out with the scale left by
	// the other message.
	pub->set_scale(scale);
	pub->update(t, x, y, z);
}

} // namespace

MavlinkCompanionInputs::~MavlinkCompanionInputs()
{
	delete _kav_accel;
	delete _kav_gyro;
	delete _kav_mag;
}

// Builds a battery resting at 70 % charge, using nothing but its arguments. With 4 cells, 4.2 V
// charged and 3.6 V empty, a cell is 0.7 * 4.2 + 0.3 * 3.6 = 4.02 V and the pack 16.08 V.
void MavlinkCompanionInputs::hil_battery(int32_t cells, float v_charged, float v_empty, hrt_abstime now,
		battery_status_s &bat)
{
	bat = battery_status_s{};
	bat.timestamp = now;
	bat.connected = true;
	// Clamped before the narrowing, since 256 would otherwise wrap to 0 cells.
	bat.cell_count = uint8_t(cells < 0 ? 0 : (cells > 255 ? 255 : cells));
	const float cell = 0.7f * v_charged + 0.3f * v_empty;
	// At most 14 per-cell voltages are written, while the pack voltage below still uses the full
	// count: 16 cells fill 14 entries but add up to 16 cell voltages.
	const int n = bat.cell_count < 14 ? bat.cell_count : 14;

	for (int i = 0; i < n; ++i) {
		bat.voltage_cell_v[i] = cell;
	}

	bat.voltage_v = float(bat.cell_count) * cell;
	bat.current_a = 10.f;
	bat.discharged_mah = -1.f;
	// Matches the 0.7 weight in the cell voltage; change both together or charge and voltage
	// disagree.
	bat.remaining = 0.7f;
	bat.time_remaining_s = NAN;
}

// Caches the battery parameters so that publish_hil_battery needs no lookup per message. A changed
// parameter has no effect on the simulated battery until this runs again.
void MavlinkCompanionInputs::update_params()
{
	_bat_n_cells = param_int("BAT1_N_CELLS");
	_bat_v_charged = param_float("BAT1_V_CHARGED");
	_bat_v_empty = param_float("BAT1_V_EMPTY");
}

void MavlinkCompanionInputs::publish_hil_battery()
{
	battery_status_s bat;
	hil_battery(_bat_n_cells, _bat_v_charged, _bat_v_empty, hrt_absolute_time(), bat);
	_battery_pub.publish(bat);
}

void MavlinkCompanionInputs::handle_message_hil_sensor(const mav::message_s &msg)
{
	if (!_mavlink->get_hil_enabled()) {
		return;
	}

	const auto m = decoded<mav::hil_sensor_s>(msg);
	// One sample time for the whole message, so its accelerometer, gyro, magnetometer and pressure
	// samples line up. The publication timestamps are taken separately, later.
	const hrt_abstime t = hrt_absolute_time();
	const uint32_t f = m.fields_updated;
	const float temperature = (f & BARO_BITS) == BARO_BITS ? m.temperature : NAN;

	if ((f & GYRO_BITS) == GYRO_BITS) {
		feed(made(_kav_gyro, HIL_IMU_DEVICE_ID), temperature, t, m.xgyro, m.ygyro, m.zgyro);
	}

	if ((f & ACCEL_BITS) == ACCEL_BITS) {
		feed(made(_kav_accel, HIL_IMU_DEVICE_ID), temperature, t, m.xacc, m.yacc, m.zacc);
	}

	if ((f & MAG_BITS) == MAG_BITS) {
		feed(made(_kav_mag, HIL_MAG_DEVICE_ID), temperature, t, m.xmag, m.ymag, m.zmag);
	}

	if ((f & BARO_BITS) == BARO_BITS) {
		sensor_baro_s baro{};
		baro.timestamp_sample = t;
		baro.device_id = HIL_BARO_DEVICE_ID;
		// The message has hectopascals and the topic pascals: 1013.25 becomes 101325. The
		// differential pressure below is scaled the same way.
		baro.pressure = m.abs_pressure * 100.f;
		baro.temperature = temperature;
		baro.timestamp = hrt_absolute_time();
		_sensor_baro_pub.publish(baro);
	}

	if (f & DIFF_PRESSURE) {
		differential_pressure_s dp{};
		dp.timestamp_sample = t;
		dp.device_id = HIL_DIFF_PRESSURE_DEVICE_ID;
		dp.differential_pressure_pa = m.diff_pressure * 100.f;
		dp.temperature = temperature;
		dp.timestamp = hrt_absolute_time();
		_differential_pressure_pub.publish(dp);
	}

	// Runs for each message accepted in HIL, even one with no sensor bits set, so the battery
	// topic follows the simulator's message rate.
	publish_hil_battery();
}

void MavlinkCompanionInputs::handle_message_hil_state_quaternion(const mav::message_s &msg)
{
	if (!_mavlink->get_hil_enabled()) {
		return;
	}

	const auto m = decoded<mav::hil_state_quaternion_s>(msg);
	const hrt_abstime t = hrt_absolute_time();

	airspeed_s as{};
	as.timestamp_sample = t;
	// Airspeeds arrive in cm/s: 1500 is 15 m/s.
	as.indicated_airspeed_m_s = float(m.ind_airspeed) * 0.01f;
	as.true_airspeed_m_s = float(m.true_airspeed) * 0.01f;
	as.timestamp = hrt_absolute_time();
	_airspeed_pub.publish(as);

	vehicle_attitude_s att{};
	att.timestamp_sample = t;

	for (int i = 0; i < 4; ++i) {
		att.q[i] = m.attitude_quaternion[i];
	}

	att.timestamp = hrt_absolute_time();
	_attitude_pub.publish(att);

	// Kept in double: at 473977418 neighbouring floats are 32 units apart, which is about 0.35 m
	// on the ground.
	const double lat = double(m.lat) * 1e-7;
	const double lon = double(m.lon) * 1e-7;
	const float alt = float(m.alt) * 0.001f;

	vehicle_global_position_s gpos{};
	gpos.timestamp_sample = t;
	gpos.lat = lat;
	gpos.lon = lon;
	gpos.alt = alt;
	gpos.eph = 2.f;
	gpos.epv = 4.f;
	gpos.timestamp = hrt_absolute_time();
	_global_pos_pub.publish(gpos);

	// The first state message becomes the local origin, so its own local position is 0, 0, 0.
	// Later messages are measured from that point and altitude, and the reference fields below
	// repeat it for the readers.
	if (!_global_local_proj_ref.isInitialized() || !std::isfinite(_global_local_alt0)) {
		_global_local_proj_ref.initReference(lat, lon, hrt_absolute_time());
		_global_local_alt0 = alt;
	}

	vehicle_local_position_s lpos{};
	lpos.timestamp_sample = t;
	lpos.ref_timestamp = _global_local_proj_ref.getProjectionReferenceTimestamp();
	lpos.ref_lat = _global_local_proj_ref.getProjectionReferenceLat();
	lpos.ref_lon = _global_local_proj_ref.getProjectionReferenceLon();
	lpos.ref_alt = _global_local_alt0;
	_global_local_proj_ref.project(lat, lon, lpos.x, lpos.y);
	// Local z points down: with the origin at 488 m, an altitude of 498 m gives -10.
	lpos.z = _global_local_alt0 - alt;
	lpos.vx = float(m.vx) * 0.01f;
	lpos.vy = float(m.vy) * 0.01f;
	lpos.vz = float(m.vz) * 0.01f;
	// Taken from att.q, so the attitude must be filled in before this. A quaternion with NAN
	// yields a NAN heading, and the next line then marks it unfit for control.
	lpos.heading = matrix::Eulerf(matrix::Quatf(att.q)).psi();
	lpos.heading_good_for_control = std::isfinite(lpos.heading);
	lpos.unaided_heading = NAN;
	lpos.xy_valid = lpos.z_valid = lpos.v_xy_valid = lpos.v_z_valid = true;
	lpos.xy_global = lpos.z_global = true;
	// Infinity means that no speed or height limit applies.
	lpos.vxy_max = lpos.vz_max = INFINITY;
	lpos.hagl_min = lpos.hagl_max_z = lpos.hagl_max_xy = INFINITY;
	lpos.timestamp = hrt_absolute_time();
	_local_pos_pub.publish(lpos);

	// Accelerations here are in milli-g, hence the scale; the gyro rates below need none. This
	// message has no temperature, so NAN is passed.
	feed(made(_kav_accel, HIL_IMU_DEVICE_ID, "KAVAccelerometer alloc failed"), NAN, t, m.xacc, m.yacc, m.zacc,
	     MILLI_G);
	feed(made(_kav_gyro, HIL_IMU_DEVICE_ID, "KAVGyroscope alloc failed"), NAN, t, m.rollspeed, m.pitchspeed,
	     m.yawspeed);

	publish_hil_battery();
}

void MavlinkCompanionInputs::hil_gps(const mav::hil_gps_s &m, uint32_t device_id, hrt_abstime now, sensor_gps_s &gps)
{
	gps = sensor_gps_s{};
	gps.timestamp_sample = now;
	gps.latitude_deg = double(m.lat) * 1e-7;
	gps.longitude_deg = double(m.lon) * 1e-7;
	gps.altitude_msl_m = double(m.alt) * 1e-3;
	gps.altitude_ellipsoid_m = gps.altitude_msl_m;
	gps.time_utc_usec = m.time_usec;
	gps.device_id = device_id;
	gps.s_variance_m_s = 0.25f;
	gps.c_variance_rad = 0.5f;
	gps.eph = float(m.eph) * 0.01f;
	gps.epv = float(m.epv) * 0.01f;
	gps.vel_m_s = float(m.vel) * 0.01f;
	gps.vel_n_m_s = float(m.vn) * 0.01f;
	gps.vel_e_m_s = float(m.ve) * 0.01f;
	gps.vel_d_m_s = float(m.vd) * 0.01f;
	// 65535 means the course is unknown. Other values are hundredths of a degree: 9000 is 90
	// degrees, or about 1.571 rad.
	gps.cog_rad = m.cog == 65535 ? NAN : matrix::wrap_2pi(float(m.cog) * 0.01f * matrix::pi<float> / 180.f);
	gps.heading = NAN;
	gps.heading_offset = NAN;
	gps.fix_type = m.fix_type;
	gps.vel_ned_valid = true;
	gps.satellites_used = m.satellites_visible;
	gps.timestamp = now;
}

void MavlinkCompanionInputs::handle_message_hil_gps(const mav::message_s &msg)
{
	// Two ways in: HIL is on, or the link is set to use HIL GPS and the sender has this vehicle's
	// own system id.
	if (!_mavlink->get_hil_enabled() && !(_mavlink->use_hil_gps() && msg.sysid == mavlink_system.sysid)) {
		return;
	}

	sensor_gps_s gps;
	hil_gps(decoded<mav::hil_gps_s>(msg),
		MavlinkInputs::device_id(_mavlink->get_instance_id(), msg.sysid, DEVTYPE_HIL_GPS), hrt_absolute_time(), gps);
	_sensor_gps_pub.publish(gps);
}

// Serves both flow messages, which share these field names. The deltas and the distance are copied
// even when not finite, so readers have to look at the two availability flags.
template<typename Flow>
void MavlinkCompanionInputs::optical_flow(const Flow &m, uint32_t device_id, hrt_abstime now,
		sensor_optical_flow_s &flow)
{
	flow = sensor_optical_flow_s{};
	flow.timestamp_sample = now;
	flow.device_id = device_id;
	flow.pixel_flow[0] = m.integrated_x;
	flow.pixel_flow[1] = m.integrated_y;
	flow.integration_timespan_us = m.integration_time_us;
	flow.quality = m.quality;
	flow.delta_angle[0] = m.integrated_xgyro;
	flow.delta_angle[1] = m.integrated_ygyro;
	flow.delta_angle[2] = m.integrated_zgyro;
	flow.delta_angle_available = std::isfinite(m.integrated_xgyro) && std::isfinite(m.integrated_ygyro)
				     && std::isfinite(m.integrated_zgyro);
	flow.distance_m = m.distance;
	// A negative distance means unknown, while 0 counts as a measurement.
	flow.distance_available = std::isfinite(m.distance) && m.distance >= 0.f;
	flow.max_flow_rate = NAN;
	flow.min_ground_distance = NAN;
	flow.max_ground_distance = NAN;
	flow.timestamp = now;
}

// The template body is in this source file, so the two versions are instantiated here for other
// source files to link against.
template void MavlinkCompanionInputs::optical_flow(const mav::optical_flow_rad_s &, uint32_t, hrt_abstime,
		sensor_optical_flow_s &);
template void MavlinkCompanionInputs::optical_flow(const mav::hil_optical_flow_s &, uint32_t, hrt_abstime,
		sensor_optical_flow_s &);

// Not tied to HIL mode, unlike handle_message_hil_optical_flow. Both publish to the same topic,
// and the device type in the id tells the sources apart.
void MavlinkCompanionInputs::handle_message_optical_flow_rad(const mav::message_s &msg)
{
	sensor_optical_flow_s flow;
	optical_flow(decoded<mav::optical_flow_rad_s>(msg),
		     MavlinkInputs::device_id(_mavlink->get_instance_id(), msg.sysid, DEVTYPE_OPTICAL_FLOW_RAD),
		     hrt_absolute_time(), flow);
	_sensor_optical_flow_pub.publish(flow);
}

void MavlinkCompanionInputs::handle_message_hil_optical_flow(const mav::message_s &msg)
{
	if (!_mavlink->get_hil_enabled()) {
		return;
	}

	sensor_optical_flow_s flow;
	optical_flow(decoded<mav::hil_optical_flow_s>(msg),
		     MavlinkInputs::device_id(_mavlink->get_instance_id(), msg.sysid, DEVTYPE_HIL_OPTICAL_FLOW),
		     hrt_absolute_time(), flow);
	_sensor_optical_flow_pub.publish(flow);
}
