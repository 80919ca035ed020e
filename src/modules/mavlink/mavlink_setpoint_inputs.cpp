// Offboard setpoints and external position and odometry estimates.

#include "mavlink_companion_inputs.h"
#include "mavlink_main.h"
#include "mavlink_timesync.h"

#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/mavlink_log.h>

#include <cmath>

namespace
{

// Converts setpoints and pose estimates from a companion computer into the vehicle's own topics,
// in NED and FRD axes. handle_message picks the handler by message ID. Setpoint handlers first
// call setpoint_accepted, which also refreshes the _vehicle_status they read afterwards, then
// convert, and publish the control mode before the setpoint. Estimates share odometry_init and
// publish_odometry, which chooses between the visual and the motion capture topic. Throughout, NaN
// marks a value that was not given, so a plain zero is a real command or measurement.
constexpr events::LogLevels kError{events::LogLevel::Error, events::LogLevelInternal::Error};

// POSITION_TARGET_TYPEMASK bits
constexpr uint16_t POS_IGNORE = 0x7;
// One bit per axis: 0x7 << 3 is 0x38, bits 3 to 5 for vx, vy and vz. A test with & is therefore
// true as soon as one axis is ignored.
constexpr uint16_t VEL_IGNORE = 0x7 << 3;
constexpr uint16_t ACC_IGNORE = 0x7 << 6;
constexpr uint16_t FORCE_SET = 1 << 9;
constexpr uint16_t YAW_IGNORE = 1 << 10;
constexpr uint16_t YAW_RATE_IGNORE = 1 << 11;

// ATTITUDE_TARGET_TYPEMASK bits
constexpr uint8_t ROLL_RATE_IGNORE = 1 << 0;
constexpr uint8_t PITCH_RATE_IGNORE = 1 << 1;
constexpr uint8_t BODY_YAW_RATE_IGNORE = 1 << 2;
constexpr uint8_t THRUST_BODY_SET = 1 << 5;
constexpr uint8_t THROTTLE_IGNORE = 1 << 6;
constexpr uint8_t ATTITUDE_IGNORE = 1 << 7;

constexpr uint8_t FRAME_GLOBAL_INT = 5;
constexpr uint8_t FRAME_GLOBAL_RELATIVE_ALT_INT = 6;
constexpr uint8_t FRAME_GLOBAL_TERRAIN_ALT_INT = 11;
constexpr uint8_t FRAME_LOCAL_NED = 1;
constexpr uint8_t FRAME_LOCAL_ENU = 4;
constexpr uint8_t FRAME_BODY_NED = 8;
constexpr uint8_t FRAME_BODY_OFFSET_NED = 9;
constexpr uint8_t FRAME_BODY_FRD = 12;
constexpr uint8_t FRAME_LOCAL_FRD = 20;
constexpr uint8_t FRAME_LOCAL_FLU = 21;

constexpr uint8_t ESTIMATOR_NAIVE = 1;
constexpr uint8_t ESTIMATOR_VIO = 3;
constexpr uint8_t ESTIMATOR_MOCAP = 6;

// Replaces an ignored value with NaN, which the later checks read as not given.
float masked(float v, uint16_t mask, uint16_t bit)
{
	return (mask & bit) ? NAN : v;
}

// Velocity, acceleration, yaw and yaw rate of a setpoint, in NED as sent.
template<typename Msg>
void fill_ned_rest(const Msg &m, trajectory_setpoint_s &sp)
{
	const uint16_t t = m.type_mask;
	sp.velocity[0] = masked(m.vx, t, 1 << 3);
	sp.velocity[1] = masked(m.vy, t, 1 << 4);
	sp.velocity[2] = masked(m.vz, t, 1 << 5);
	sp.acceleration[0] = masked(m.afx, t, 1 << 6);
	sp.acceleration[1] = masked(m.afy, t, 1 << 7);
	sp.acceleration[2] = masked(m.afz, t, 1 << 8);
	sp.yaw = masked(m.yaw, t, YAW_IGNORE);
	sp.yawspeed = masked(m.yaw_rate, t, YAW_RATE_IGNORE);
}

// One given axis is enough for a setpoint, which may control just some axes.
bool any_finite(const float (&v)[3])
{
	return std::isfinite(v[0]) || std::isfinite(v[1]) || std::isfinite(v[2]);
}

// Measurements are taken as whole vectors, so a single NaN or infinity rejects all n values.
bool all_finite(const float *v, int n)
{
	for (int i = 0; i < n; ++i) {
		if (!std::isfinite(v[i])) {
			return false;
		}
	}

	return true;
}

// The force bit and the empty setpoint, common to both position-target messages.
MavlinkCompanionInputs::Setpoint check_setpoint(const offboard_control_mode_s &ocm, uint16_t type_mask)
{
	// The force bit matters only when an acceleration is given; with all three axes ignored it has
	// no effect. This check needs the flags of fill_offboard_control_mode.
	if (ocm.acceleration && (type_mask & FORCE_SET)) {
		return MavlinkCompanionInputs::Setpoint::Force;
	}

	// Yaw or yaw rate alone is not enough to make a setpoint valid.
	if (!ocm.position && !ocm.velocity && !ocm.acceleration) {
		return MavlinkCompanionInputs::Setpoint::Invalid;
	}

	return MavlinkCompanionInputs::Setpoint::Ok;
}

void set3(float (&dst)[3], float a, float b, float c)
{
	dst[0] = a;
	dst[1] = b;
	dst[2] = c;
}

// Picks three diagonal entries of a 6x6 covariance sent as its upper triangle, row by row. The
// rows have 6, 5, 4, 3, 2 and 1 entries, so the diagonal lies at 0, 6, 11, 15, 18 and 20.
void variance(float (&dst)[3], const float *cov, int i, int j, int k)
{
	set3(dst, cov[i], cov[j], cov[k]);
}

// Clears the struct, then sets the measured fields to NaN, so that whatever a message does not
// supply cannot pass for a measured zero.
void odometry_init(vehicle_odometry_s &odom, uint64_t timestamp_sample)
{
	odom = vehicle_odometry_s{};
	odom.timestamp_sample = timestamp_sample;
	float (*const nan_fields[])[3] = {&odom.position, &odom.velocity, &odom.angular_velocity, &odom.position_variance,
					   &odom.orientation_variance, &odom.velocity_variance
					  };

	for (float (*f)[3] : nan_fields) {
		set3(*f, NAN, NAN, NAN);
	}

	for (float &q : odom.q) {
		q = NAN;
	}
}

void copy_q(float (&dst)[4], const matrix::Quatf &q)
{
	for (int i = 0; i < 4; ++i) {
		dst[i] = q(i);
	}
}

// Rotations from the ENU world and the FLU body to NED and FRD: half turns about (1, 1, 0) and x.
const matrix::Quatf Q_NED_ENU{0.f, 0.70710678f, 0.70710678f, 0.f};
// The half turn about x keeps x and negates y and z. Q_NED_ENU swaps x and y and negates z, the
// same mapping that odometry applies to positions.
const matrix::Quatf Q_FRD_FLU{0.f, 1.f, 0.f, 0.f};

} // namespace

// True means the ID belongs here, even if the handler then drops the message; false leaves the
// message to the caller.
bool MavlinkCompanionInputs::handle_message(const mav::message_s &msg)
{
	switch (msg.msgid) {
	case mav::set_position_target_local_ned_s::MSG_ID: handle_message_set_position_target_local_ned(msg); break;

	case mav::set_position_target_global_int_s::MSG_ID: handle_message_set_position_target_global_int(msg); break;

	case mav::set_attitude_target_s::MSG_ID: handle_message_set_attitude_target(msg); break;

	case mav::odometry_s::MSG_ID: handle_message_odometry(msg); break;

	case mav::vision_position_estimate_s::MSG_ID: handle_message_vision_position_estimate(msg); break;

	case mav::att_pos_mocap_s::MSG_ID: handle_message_att_pos_mocap(msg); break;

	case mav::hil_sensor_s::MSG_ID: handle_message_hil_sensor(msg); break;

	case mav::hil_state_quaternion_s::MSG_ID: handle_message_hil_state_quaternion(msg); break;

	case mav::hil_gps_s::MSG_ID: handle_message_hil_gps(msg); break;

	case mav::hil_optical_flow_s::MSG_ID: handle_message_hil_optical_flow(msg); break;

	case mav::optical_flow_rad_s::MSG_ID: handle_message_optical_flow_rad(msg); break;

	default: return false;
	}

	return true;
}

// Derives the control flags from the values themselves, so sp must already have NaN in its ignored
// fields. A finite yaw sets attitude and a finite yaw rate sets body_rate.
void MavlinkCompanionInputs::fill_offboard_control_mode(const trajectory_setpoint_s &sp, offboard_control_mode_s &ocm)
{
	ocm.position = any_finite(sp.position);
	ocm.velocity = any_finite(sp.velocity);
	ocm.acceleration = any_finite(sp.acceleration);
	ocm.attitude = std::isfinite(sp.yaw);
	ocm.body_rate = std::isfinite(sp.yawspeed);
}

// Takes LOCAL_NED axis by axis and turns BODY_NED vectors into NED using the current attitude. Yaw
// and yaw rate stay as sent in both frames. With an unsupported frame sp is partly filled and must
// not be published.
MavlinkCompanionInputs::Setpoint MavlinkCompanionInputs::local_ned_setpoint(
	const mav::set_position_target_local_ned_s &m, const matrix::Dcmf &attitude, trajectory_setpoint_s &sp,
	offboard_control_mode_s &ocm)
{
	const uint16_t t = m.type_mask;
	fill_ned_rest(m, sp);

	if (m.coordinate_frame == FRAME_LOCAL_NED) {
		sp.position[0] = masked(m.x, t, 1 << 0);
		sp.position[1] = masked(m.y, t, 1 << 1);
		sp.position[2] = masked(m.z, t, 1 << 2);

	} else if (m.coordinate_frame == FRAME_BODY_NED) {
		// A position in the body frame is not supported. NaN has to be written because the
		// caller's zeroed sp would otherwise command the local origin.
		set3(sp.position, NAN, NAN, NAN);

		// Rotation mixes the axes, so one ignored axis drops the whole vector, unlike in
		// LOCAL_NED.
		if (t & VEL_IGNORE) {
			set3(sp.velocity, NAN, NAN, NAN);

		} else {
			// heading only: the body tilt is not applied to the velocity
			const float yaw = matrix::Eulerf(attitude).psi();
			// Rotates about the vertical axis only: at a yaw of 90 degrees, vx = 1 and vy = 0
			// become 0 north and 1 east, and vz passes unchanged.
			set3(sp.velocity, cosf(yaw) * m.vx - sinf(yaw) * m.vy, sinf(yaw) * m.vx + cosf(yaw) * m.vy, m.vz);
		}

		if (t & ACC_IGNORE) {
			set3(sp.acceleration, NAN, NAN, NAN);

		} else {
			// Unlike the velocity, the acceleration is turned by the full attitude, roll and pitch
			// included.
			const matrix::Vector3f a = attitude * matrix::Vector3f(m.afx, m.afy, m.afz);
			set3(sp.acceleration, a(0), a(1), a(2));
		}

	} else {
		return Setpoint::UnsupportedFrame;
	}

	fill_offboard_control_mode(sp, ocm);
	return check_setpoint(ocm, t);
}

// Projects latitude and longitude into the local frame and converts the altitude to a distance
// below its origin. The velocity, acceleration and yaw fields are already NED and need no
// conversion.
MavlinkCompanionInputs::Setpoint MavlinkCompanionInputs::global_setpoint(
	const mav::set_position_target_global_int_s &m, const vehicle_local_position_s &lpos,
	const home_position_s &home, const vehicle_global_position_s &gpos, trajectory_setpoint_s &sp,
	offboard_control_mode_s &ocm)
{
	// One ignored position axis drops the whole position. A velocity setpoint then needs neither a
	// global reference nor a home altitude.
	if (m.type_mask & POS_IGNORE) {
		set3(sp.position, NAN, NAN, NAN);

	} else {
		// Without a global reference for the local frame, ref_lat, ref_lon and ref_alt cannot be
		// used. Dropped is not reported to the operator, nor are the missing home and terrain
		// altitudes below.
		if (!lpos.xy_global || !lpos.z_global) {
			return Setpoint::Dropped;
		}

		float down;

		switch (m.coordinate_frame) {
		case FRAME_GLOBAL_INT:
			// Down is positive: a reference at 500 m and a target at 520 m give -20.
			down = lpos.ref_alt - m.alt;
			break;

		case FRAME_GLOBAL_RELATIVE_ALT_INT:
			if (!home.valid_alt) {
				return Setpoint::Dropped;
			}

			// The altitude counts from home: a home at 490 m and 30 m above it with a reference at
			// 500 m give -20.
			down = lpos.ref_alt - (m.alt + home.alt);
			break;

		case FRAME_GLOBAL_TERRAIN_ALT_INT:
			if (!gpos.terrain_alt_valid) {
				return Setpoint::Dropped;
			}

			down = lpos.ref_alt - (m.alt + gpos.terrain_alt);
			break;

		default:
			return Setpoint::UnsupportedFrame;
		}

		MapProjection proj;
		proj.initReference(lpos.ref_lat, lpos.ref_lon, lpos.ref_timestamp);
		float x, y;
		// Scaled in double, since a float has about seven digits and would lose metres at
		// 47.3977420 degrees.
		proj.project(double(m.lat_int) * 1e-7, double(m.lon_int) * 1e-7, x, y);
		set3(sp.position, x, y, down);
	}

	fill_ned_rest(m, sp);
	fill_offboard_control_mode(sp, ocm);
	return check_setpoint(ocm, m.type_mask);
}

// Places a scalar thrust on one body axis. Forward thrust is positive x; lift is negative z
// because z points down. For a type not listed, thrust_body is left as the caller set it.
void MavlinkCompanionInputs::fill_thrust(float (&thrust_body)[3], uint8_t vehicle_type, float thrust, int32_t mav_type)
{
	switch (mav_type) {
	case 1: case 10: case 12:
		thrust_body[0] = thrust;
		break;

	case 2: case 3: case 4: case 13: case 14: case 15:
		thrust_body[2] = -thrust;
		break;

	case 19: case 20: case 21: case 22: case 23: case 24: case 25:
		// These types can push either way, so the current vehicle_type decides between lift and
		// forward thrust. Any other value leaves the vector untouched.
		if (vehicle_type == vehicle_status_s::VEHICLE_TYPE_ROTARY_WING) {
			thrust_body[2] = -thrust;

		} else if (vehicle_type == vehicle_status_s::VEHICLE_TYPE_FIXED_WING) {
			thrust_body[0] = thrust;
		}

		break;

	default: break;
	}
}

// Decides whether a setpoint may be used, by the link's forwarding setting, its target and its
// sender. The handlers call it first, as they later read the _vehicle_status copied here.
bool MavlinkCompanionInputs::setpoint_accepted(const mav::message_s &msg, uint8_t target_system,
		uint8_t target_component)
{
	if (!_mavlink->forward_external_setpoints()
	    || (target_system != 0 && target_system != mavlink_system.sysid)
	    || (target_component != 0 && target_component != mavlink_system.compid)) {
		return false;
	}

	_vehicle_status_sub.copy(&_vehicle_status);
	// Joins both IDs into one number: 255/190 becomes 65470. It is never negative, which leaves -1
	// free to mean no sender.
	const int sender = int(msg.sysid) << 8 | msg.compid;

	if (_vehicle_status.nav_state != vehicle_status_s::NAVIGATION_STATE_OFFBOARD) {
		// Outside OFFBOARD the claim is released and any sender is accepted, so setpoints can
		// already flow before the mode is entered.
		_offboard_sender = -1;
		return true;
	}

	// the first sender seen in OFFBOARD keeps it until OFFBOARD ends
	if (_offboard_sender < 0) {
		_offboard_sender = sender;
	}

	return sender == _offboard_sender;
}

// Reports a refused setpoint to the operator, the console and the event interface. message must
// start with SET_POSITION_TARGET_, because the character after it, G or L, selects the texts.
void MavlinkCompanionInputs::report_setpoint(Setpoint result, const char *message, uint8_t frame)
{
	orb_advert_t &pub = _mavlink->mavlink_log_pub();

	// message 84 and 86 share the texts but for the name and the order of the frame text
	const bool global = message[sizeof("SET_POSITION_TARGET_") - 1] == 'G';

	switch (result) {
	case Setpoint::UnsupportedFrame:
		if (global) {
			mavlink_log_warning(&pub, "SET_POSITION_TARGET_GLOBAL_INT invalid coordinate frame %u\t", unsigned(frame));
			KAV_WARN("SET_POSITION_TARGET_GLOBAL_INT invalid coordinate frame %u", unsigned(frame));
			events::send<uint8_t>(events::ID("mavlink_rcv_sp_target_gl_invalid_coord"), kError,
					      "SET_POSITION_TARGET_GLOBAL_INT: invalid coordinate frame {1}", frame);

		} else {
			mavlink_log_warning(&pub, "SET_POSITION_TARGET_LOCAL_NED coordinate frame %u unsupported\t", unsigned(frame));
			KAV_WARN("SET_POSITION_TARGET_LOCAL_NED coordinate frame %u unsupported", unsigned(frame));
			events::send<uint8_t>(events::ID("mavlink_rcv_sp_target_unsup_coord"), kError,
					      "SET_POSITION_TARGET_LOCAL_NED: coordinate frame {1} unsupported", frame);
		}

		break;

	case Setpoint::Force:
		mavlink_log_warning(&pub, "%s force not supported\t", message);
		KAV_WARN("%s force not supported", message);

		if (global) {
			events::send(events::ID("mavlink_rcv_sp_target_gl_unsup_force"), kError,
				     "SET_POSITION_TARGET_GLOBAL_INT: FORCE is not supported");

		} else {
			events::send(events::ID("mavlink_rcv_sp_target_unsup_force"), kError,
				     "SET_POSITION_TARGET_LOCAL_NED: FORCE is not supported");
		}

		break;

	case Setpoint::Invalid:
		// only the local message speaks of it; an empty global setpoint is dropped silently
		if (!global) {
			mavlink_log_warning(&pub, "SET_POSITION_TARGET_LOCAL_NED invalid\t");
			KAV_WARN("SET_POSITION_TARGET_LOCAL_NED invalid");
			events::send(events::ID("mavlink_rcv_sp_target_invalid"), kError,
				     "SET_POSITION_TARGET_LOCAL_NED: invalid, missing position, velocity or acceleration");
		}

		break;

	// Dropped ends here without a report: the setpoint was well formed but the vehicle lacked a
	// reference it needs.
	default: break;
	}
}

void MavlinkCompanionInputs::handle_message_set_position_target_local_ned(const mav::message_s &msg)
{
	const auto m = decoded<mav::set_position_target_local_ned_s>(msg);

	if (!setpoint_accepted(msg, m.target_system, m.target_component)) {
		return;
	}

	vehicle_attitude_s att{};
	_vehicle_attitude_sub.copy(&att);
	trajectory_setpoint_s sp{};
	offboard_control_mode_s ocm{};
	const Setpoint r = local_ned_setpoint(m, matrix::Dcmf(matrix::Quatf(att.q)), sp, ocm);

	// Nothing is published for a refused setpoint, not even the control mode, so a stream of such
	// messages does not look like a live offboard source.
	if (r != Setpoint::Ok) {
		report_setpoint(r, "SET_POSITION_TARGET_LOCAL_NED", m.coordinate_frame);
		return;
	}

	const hrt_abstime now = hrt_absolute_time();
	ocm.timestamp = now;
	_offboard_control_mode_pub.publish(ocm);

	// The control mode above goes out for every valid setpoint, while the setpoint itself must
	// wait until the vehicle accepts it.
	if (_vehicle_status.accepts_offboard_setpoints) {
		sp.timestamp = now;
		_trajectory_setpoint_pub.publish(sp);
	}
}

void MavlinkCompanionInputs::handle_message_set_position_target_global_int(const mav::message_s &msg)
{
	const auto m = decoded<mav::set_position_target_global_int_s>(msg);

	if (!setpoint_accepted(msg, m.target_system, m.target_component)) {
		return;
	}

	vehicle_local_position_s lpos{};
	home_position_s home{};
	vehicle_global_position_s gpos{};
	_vehicle_local_position_sub.copy(&lpos);
	_home_position_sub.copy(&home);
	_vehicle_global_position_sub.copy(&gpos);
	trajectory_setpoint_s sp{};
	offboard_control_mode_s ocm{};
	const Setpoint r = global_setpoint(m, lpos, home, gpos, sp, ocm);

	if (r != Setpoint::Ok) {
		report_setpoint(r, "SET_POSITION_TARGET_GLOBAL_INT", m.coordinate_frame);
		return;
	}

	const hrt_abstime now = hrt_absolute_time();
	ocm.timestamp = now;
	_offboard_control_mode_pub.publish(ocm);

	// The control mode is published before OFFBOARD is entered too; the trajectory setpoint only
	// during it.
	if (_vehicle_status.nav_state == vehicle_status_s::NAVIGATION_STATE_OFFBOARD) {
		sp.timestamp = now;
		_trajectory_setpoint_pub.publish(sp);
	}
}

void MavlinkCompanionInputs::handle_message_set_attitude_target(const mav::message_s &msg)
{
	const auto m = decoded<mav::set_attitude_target_s>(msg);

	if (!setpoint_accepted(msg, m.target_system, m.target_component)) {
		return;
	}

	const uint8_t t = m.type_mask;
	const bool attitude = !(t & ATTITUDE_IGNORE);
	// Rates need both roll and pitch. A mask of 0x07 gives attitude only, 0x80 rates only, and
	// 0x83 neither, which is dropped below. An ignored yaw rate does not count against them.
	const bool rates = !(t & (ROLL_RATE_IGNORE | PITCH_RATE_IGNORE));

	if (!attitude && !rates) {
		return;
	}

	const hrt_abstime now = hrt_absolute_time();
	offboard_control_mode_s ocm{};
	ocm.timestamp = now;
	ocm.attitude = attitude;
	ocm.body_rate = rates;
	_offboard_control_mode_pub.publish(ocm);

	const bool offboard = _vehicle_status.nav_state == vehicle_status_s::NAVIGATION_STATE_OFFBOARD;
	// NaN keeps an ignored yaw rate apart from a command to hold the yaw rate at zero.
	const float yaw_rate = (t & BODY_YAW_RATE_IGNORE) ? NAN : m.body_yaw_rate;
	const int32_t mav_type = _mavlink->mav_type();

	if (attitude) {
		vehicle_attitude_setpoint_s sp{};
		sp.timestamp = now;

		for (int i = 0; i < 4; ++i) {
			sp.q_d[i] = m.q[i];
		}

		sp.yaw_sp_move_rate = yaw_rate;

		// The full thrust vector takes precedence over the scalar throttle. If neither is given,
		// the thrust stays zero.
		if (t & THRUST_BODY_SET) {
			set3(sp.thrust_body, m.thrust_body[0], m.thrust_body[1], m.thrust_body[2]);

		} else if (!(t & THROTTLE_IGNORE)) {
			fill_thrust(sp.thrust_body, _vehicle_status.vehicle_type, m.thrust, mav_type);
		}

		if (offboard) {
			// On a VTOL the setpoint goes to the virtual topic of the current flight mode, not
			// straight to the attitude setpoint. During rotary-wing flight that is the multicopter
			// one.
			if (_vehicle_status.is_vtol && _vehicle_status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_ROTARY_WING) {
				_mc_virtual_att_sp_pub.publish(sp);

			} else if (_vehicle_status.is_vtol
				   && _vehicle_status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_FIXED_WING) {
				_fw_virtual_att_sp_pub.publish(sp);

			} else {
				_att_sp_pub.publish(sp);
			}
		}
	}

	// Not an alternative to the attitude branch: a message with both parts publishes two setpoints
	// with the same timestamp.
	if (rates) {
		vehicle_rates_setpoint_s sp{};
		sp.timestamp = now;
		sp.roll = m.body_roll_rate;
		sp.pitch = m.body_pitch_rate;
		sp.yaw = yaw_rate;

		if (!(t & THROTTLE_IGNORE)) {
			fill_thrust(sp.thrust_body, _vehicle_status.vehicle_type, m.thrust, mav_type);
		}

		if (offboard) {
			_rates_sp_pub.publish(sp);
		}
	}
}

// Converts each part on its own, so an invalid position does not cost the attitude, velocity or
// rates. timestamp_sample is stored as given. On false, odom and mocap are left unwritten.
bool MavlinkCompanionInputs::odometry(const mav::odometry_s &m, uint64_t timestamp_sample, vehicle_odometry_s &odom,
				      bool &mocap)
{
	// Accepts types 0 to 3 and 6. Types 4, 5 and those above 6 are refused.
	if (m.estimator_type > ESTIMATOR_VIO && m.estimator_type != ESTIMATOR_MOCAP) {
		return false;
	}

	mocap = m.estimator_type == ESTIMATOR_MOCAP;
	odometry_init(odom, timestamp_sample);
	const bool naive = m.estimator_type == ESTIMATOR_NAIVE;
	const bool enu = m.frame_id == FRAME_LOCAL_ENU;
	const bool flu = m.frame_id == FRAME_LOCAL_FLU;
	const float pos[3] {m.x, m.y, m.z};

	if (all_finite(pos, 3)) {
		switch (m.frame_id) {
		case FRAME_LOCAL_NED: odom.pose_frame = vehicle_odometry_s::POSE_FRAME_NED; set3(odom.position, m.x, m.y, m.z); break;

		// East, north, up becomes north, east, down: (1, 2, 3) turns into (2, 1, -3). The result
		// is labelled NED.
		case FRAME_LOCAL_ENU: odom.pose_frame = vehicle_odometry_s::POSE_FRAME_NED; set3(odom.position, m.y, m.x, -m.z); break;

		case FRAME_LOCAL_FRD: odom.pose_frame = vehicle_odometry_s::POSE_FRAME_FRD; set3(odom.position, m.x, m.y, m.z); break;

		case FRAME_LOCAL_FLU: odom.pose_frame = vehicle_odometry_s::POSE_FRAME_FRD; set3(odom.position, m.x, -m.y, -m.z); break;

		default: break;
		}

		// Variances are taken only with a known frame and not from a naive estimator, for which
		// they stay NaN.
		if (!naive && odom.pose_frame != vehicle_odometry_s::POSE_FRAME_UNKNOWN) {
			// The variances of x and y swap along with the ENU axes. Negated axes need no change,
			// since a variance has no sign.
			enu ? variance(odom.position_variance, m.pose_covariance, 6, 0, 11)
			: variance(odom.position_variance, m.pose_covariance, 0, 6, 11);
		}
	}

	if (all_finite(m.q, 4)) {
		matrix::Quatf q(m.q[0], m.q[1], m.q[2], m.q[3]);

		// an ENU/FLU attitude (FLU body) as an NED/FRD one (FRD body)
		if (enu) {
			// The left factor changes the world frame, the right one the body frame. An identity
			// attitude in ENU, nose to the east, becomes a yaw of 90 degrees in NED.
			q = Q_NED_ENU * q * Q_FRD_FLU;

		} else if (flu) {
			// World and body are both turned about x, so an identity attitude stays one (up to the
			// quaternion's sign) and a yaw to the left becomes a negative yaw.
			q = Q_FRD_FLU * q * Q_FRD_FLU;
		}

		copy_q(odom.q, q);

		if (!naive) {
			variance(odom.orientation_variance, m.pose_covariance, 15, 18, 20);
		}
	}

	const float vel[3] {m.vx, m.vy, m.vz};

	if (all_finite(vel, 3)) {
		// The velocity has its own frame in child_frame_id, which may differ from that of the
		// position, so its variances are swapped by this flag and not by enu.
		const bool venu = m.child_frame_id == FRAME_LOCAL_ENU;

		switch (m.child_frame_id) {
		case FRAME_LOCAL_NED: odom.velocity_frame = vehicle_odometry_s::VELOCITY_FRAME_NED; set3(odom.velocity, m.vx, m.vy, m.vz); break;

		case FRAME_LOCAL_ENU: odom.velocity_frame = vehicle_odometry_s::VELOCITY_FRAME_NED; set3(odom.velocity, m.vy, m.vx, -m.vz); break;

		case FRAME_BODY_NED:
		case FRAME_BODY_OFFSET_NED:
		case FRAME_BODY_FRD:
			// The three body frames are treated alike, and their axes are copied without
			// conversion.
			odom.velocity_frame = vehicle_odometry_s::VELOCITY_FRAME_BODY_FRD;
			set3(odom.velocity, m.vx, m.vy, m.vz);
			break;

		case FRAME_LOCAL_FRD: odom.velocity_frame = vehicle_odometry_s::VELOCITY_FRAME_FRD; set3(odom.velocity, m.vx, m.vy, m.vz); break;

		case FRAME_LOCAL_FLU: odom.velocity_frame = vehicle_odometry_s::VELOCITY_FRAME_FRD; set3(odom.velocity, m.vx, -m.vy, -m.vz); break;

		default: break;
		}

		if (!naive && odom.velocity_frame != vehicle_odometry_s::VELOCITY_FRAME_UNKNOWN) {
			venu ? variance(odom.velocity_variance, m.velocity_covariance, 6, 0, 11)
			: variance(odom.velocity_variance, m.velocity_covariance, 0, 6, 11);
		}
	}

	const float rates[3] {m.rollspeed, m.pitchspeed, m.yawspeed};

	// Angular rates are copied as sent; no frame conversion is applied to them.
	if (all_finite(rates, 3)) {
		set3(odom.angular_velocity, m.rollspeed, m.pitchspeed, m.yawspeed);
	}

	odom.reset_counter = m.reset_counter;
	odom.quality = m.quality;
	return true;
}

// Takes the estimate as NED without conversion. Velocity and angular velocity are not in this
// message and stay NaN from odometry_init.
void MavlinkCompanionInputs::vision_position(const mav::vision_position_estimate_s &m, uint64_t timestamp_sample,
		vehicle_odometry_s &odom)
{
	odometry_init(odom, timestamp_sample);
	odom.pose_frame = vehicle_odometry_s::POSE_FRAME_NED;
	set3(odom.position, m.x, m.y, m.z);
	// The message carries roll, pitch and yaw in radians, while the topic holds a quaternion.
	copy_q(odom.q, matrix::Quatf(matrix::Eulerf(m.roll, m.pitch, m.yaw)));
	variance(odom.position_variance, m.covariance, 0, 6, 11);
	variance(odom.orientation_variance, m.covariance, 15, 18, 20);
	odom.reset_counter = m.reset_counter;
}

// Like vision_position, but the attitude already arrives as a quaternion. No reset counter is
// sent, so that field stays zero.
void MavlinkCompanionInputs::mocap_position(const mav::att_pos_mocap_s &m, uint64_t timestamp_sample,
		vehicle_odometry_s &odom)
{
	odometry_init(odom, timestamp_sample);
	odom.pose_frame = vehicle_odometry_s::POSE_FRAME_NED;
	set3(odom.position, m.x, m.y, m.z);

	for (int i = 0; i < 4; ++i) {
		odom.q[i] = m.q[i];
	}

	variance(odom.position_variance, m.covariance, 0, 6, 11);
	variance(odom.orientation_variance, m.covariance, 15, 18, 20);
}

void MavlinkCompanionInputs::publish_odometry(const vehicle_odometry_s &odom, bool mocap)
{
	// The copy receives the publication time, while timestamp_sample keeps the time of the
	// measurement. The difference between the two is the delay of the estimate.
	vehicle_odometry_s o = odom;
	o.timestamp = hrt_absolute_time();
	(mocap ? _mocap_odometry_pub : _visual_odometry_pub).publish(o);
}

void MavlinkCompanionInputs::handle_message_odometry(const mav::message_s &msg)
{
	const auto m = decoded<mav::odometry_s>(msg);
	vehicle_odometry_s odom;
	bool mocap = false;

	// odom is not initialised until odometry accepts the estimator type, so the refusal path must
	// return before publishing it.
	if (!odometry(m, _timesync.sync_stamp(m.time_usec), odom, mocap)) {
		mavlink_log_warning(&_mavlink->mavlink_log_pub(), "ODOMETRY: estimator_type %u unsupported\t",
				    unsigned(m.estimator_type));
		KAV_WARN("ODOMETRY: estimator_type %u unsupported", unsigned(m.estimator_type));
		events::send<uint8_t>(events::ID("mavlink_rcv_odom_unsup_estimator_type"), kError,
				      "ODOMETRY: estimator_type {1} unsupported", m.estimator_type);
		return;
	}

	publish_odometry(odom, mocap);
}

void MavlinkCompanionInputs::handle_message_vision_position_estimate(const mav::message_s &msg)
{
	const auto m = decoded<mav::vision_position_estimate_s>(msg);
	vehicle_odometry_s odom;
	vision_position(m, _timesync.sync_stamp(m.usec), odom);
	// Sent to the visual topic; the motion capture handler below passes true and so uses the other
	// one.
	publish_odometry(odom, false);
}

void MavlinkCompanionInputs::handle_message_att_pos_mocap(const mav::message_s &msg)
{
	const auto m = decoded<mav::att_pos_mocap_s>(msg);
	vehicle_odometry_s odom;
	mocap_position(m, _timesync.sync_stamp(m.time_usec), odom);
	publish_odometry(odom, true);
}
