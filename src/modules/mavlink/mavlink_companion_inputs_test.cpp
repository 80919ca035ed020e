// The conversions of the companion and simulator inputs: setpoint masks and frames, odometry frames,
// HIL GNSS, optical flow and the HIL battery.

#include <gtest/gtest.h>

#include "mavlink_companion_inputs.h"

#include <Eigen/Geometry>

#include <cmath>

namespace
{

using Setpoint = MavlinkCompanionInputs::Setpoint;

// Every field is nonzero, so a zero in a result cannot come from the message. A set mask bit
// leaves a field out: bits 0 to 2 position, 3 to 5 velocity, 6 to 8 acceleration, 10 yaw, 11 yaw
// rate; bit 9 marks the acceleration as a force. Frame 1 is local NED.
mav::set_position_target_local_ned_s local(uint16_t mask, uint8_t frame = 1)
{
	mav::set_position_target_local_ned_s m{};
	m.x = 1.f; m.y = 2.f; m.z = -3.f;
	m.vx = 0.5f; m.vy = -0.5f; m.vz = 0.25f;
	m.afx = 0.1f; m.afy = 0.2f; m.afz = 0.3f;
	m.yaw = 0.7f; m.yaw_rate = 0.1f;
	m.type_mask = mask;
	m.coordinate_frame = frame;
	return m;
}

// Identity attitude: level and facing north, so a turn from body to NED changes nothing.
const matrix::Dcmf kLevel{matrix::Quatf{}};

TEST(CompanionSetpoints, LocalNedMasksAndModes)
{
	struct Case {
		uint16_t mask;
		Setpoint result;
		bool position, velocity, acceleration, attitude, body_rate;
	};
	// 0x0FF8 has bits 0 to 2 clear and so keeps the position; its bit 9 has no effect, as no
	// acceleration is used. One used axis is enough for a mode: 0x0FFE leaves just bit 0 clear,
	// the x. 0x0FFF uses nothing and is Invalid. The last row, 0x0E3F, uses an acceleration marked
	// as force: the result is Force, yet the acceleration flag is still expected.
	const Case cases[] = {
		{0x0FF8, Setpoint::Ok, true, false, false, false, false},     // only position
		{0x0FC7, Setpoint::Ok, false, true, false, false, false},     // only velocity
		{0x0C3F, Setpoint::Ok, false, false, true, false, false},     // only acceleration
		{0x09F8, Setpoint::Ok, true, false, false, true, false},      // position and yaw
		{0x05F8, Setpoint::Ok, true, false, false, false, true},      // position and yaw rate
		{0x0FFE, Setpoint::Ok, true, false, false, false, false},     // only y of the position
		{0x0FFF, Setpoint::Invalid, false, false, false, false, false},
		{0x003F | 0x0200 | 0x0C00, Setpoint::Force, false, false, true, false, false},
	};

	for (const Case &c : cases) {
		trajectory_setpoint_s sp{};
		offboard_control_mode_s ocm{};
		EXPECT_EQ(MavlinkCompanionInputs::local_ned_setpoint(local(c.mask), kLevel, sp, ocm), c.result) << c.mask;
		EXPECT_EQ(ocm.position, c.position) << c.mask;
		EXPECT_EQ(ocm.velocity, c.velocity) << c.mask;
		EXPECT_EQ(ocm.acceleration, c.acceleration) << c.mask;
		EXPECT_EQ(ocm.attitude, c.attitude) << c.mask;
		EXPECT_EQ(ocm.body_rate, c.body_rate) << c.mask;
		EXPECT_FALSE(ocm.thrust_and_torque);
		EXPECT_FALSE(ocm.direct_actuator);
	}

	trajectory_setpoint_s sp{};
	offboard_control_mode_s ocm{};
	ASSERT_EQ(MavlinkCompanionInputs::local_ned_setpoint(local(0x0FF8), kLevel, sp, ocm), Setpoint::Ok);
	EXPECT_FLOAT_EQ(sp.position[0], 1.f);
	EXPECT_FLOAT_EQ(sp.position[1], 2.f);
	EXPECT_FLOAT_EQ(sp.position[2], -3.f);
	// sp started zeroed, so the conversion must have written these NaNs: a left-out field kept at
	// 0 would read as a valid setpoint. Jerk has no field in the message and stays 0.
	EXPECT_TRUE(std::isnan(sp.velocity[0]) && std::isnan(sp.acceleration[2]));
	EXPECT_TRUE(std::isnan(sp.yaw));
	EXPECT_TRUE(std::isnan(sp.yawspeed));
	EXPECT_EQ(sp.jerk[0], 0.f);
}

TEST(CompanionSetpoints, LocalNedUnsupportedFrames)
{
	// Mask 0 uses every field, so only the frame can cause the refusal. Frames 1 and 8 are not in
	// the list because the other tests expect them to work.
	for (uint8_t frame : {0, 2, 3, 4, 5, 6, 7, 9, 12, 20, 21}) {
		trajectory_setpoint_s sp{};
		offboard_control_mode_s ocm{};
		EXPECT_EQ(MavlinkCompanionInputs::local_ned_setpoint(local(0, frame), kLevel, sp, ocm),
			  Setpoint::UnsupportedFrame) << int(frame);
	}
}

TEST(CompanionSetpoints, BodyNedVelocityTurnsByHeadingOnly)
{
	// yawed 90 degrees and pitched 20: forward 1 m/s is east, level
	const matrix::Dcmf att{matrix::Eulerf(0.f, 0.35f, matrix::half_pi<float>)};
	mav::set_position_target_local_ned_s m = local(0x0C07, 8);   // velocity and acceleration
	m.vx = 1.f; m.vy = 0.f; m.vz = 0.f;
	m.afx = 0.f; m.afy = 0.f; m.afz = -1.f;
	trajectory_setpoint_s sp{};
	offboard_control_mode_s ocm{};
	ASSERT_EQ(MavlinkCompanionInputs::local_ned_setpoint(m, att, sp, ocm), Setpoint::Ok);
	// Turned by the whole attitude, 1 m/s forward would become 0.94 east and -0.34 down, a climb.
	// Heading alone keeps it level.
	EXPECT_NEAR(sp.velocity[0], 0.f, 1e-6f);
	EXPECT_NEAR(sp.velocity[1], 1.f, 1e-6f);
	EXPECT_NEAR(sp.velocity[2], 0.f, 1e-6f);
	// the acceleration takes the whole attitude: body up tilted 20 degrees about the pitch axis
	EXPECT_NEAR(sp.acceleration[2], -cosf(0.35f), 1e-5f);
	EXPECT_NEAR(std::hypot(sp.acceleration[0], sp.acceleration[1]), sinf(0.35f), 1e-5f);
	EXPECT_TRUE(std::isnan(sp.position[0]));
	EXPECT_FALSE(ocm.position);

	// one velocity bit drops the whole velocity
	m.type_mask = 0x0C07 | (1 << 4);
	// Bit 4 leaves out vy. The turn mixes x and y, so one missing axis makes both unusable, unlike
	// in frame 1, where a single axis still counts. The result stays Ok because the acceleration
	// is in use.
	ASSERT_EQ(MavlinkCompanionInputs::local_ned_setpoint(m, att, sp, ocm), Setpoint::Ok);
	EXPECT_TRUE(std::isnan(sp.velocity[0]) && std::isnan(sp.velocity[2]));
	EXPECT_FALSE(ocm.velocity);
}

TEST(CompanionSetpoints, GlobalFramesAndMissingReferences)
{
	vehicle_local_position_s lpos{};
	// The local origin is 47 N, 8 E at 500 m. Home at 510 m and terrain at 480 m lie on either
	// side of it, so each altitude frame gives a different result.
	lpos.xy_global = lpos.z_global = true;
	lpos.ref_lat = 47.0;
	lpos.ref_lon = 8.0;
	lpos.ref_alt = 500.f;
	home_position_s home{};
	home.alt = 510.f;
	home.valid_alt = true;
	vehicle_global_position_s gpos{};
	gpos.terrain_alt = 480.f;
	gpos.terrain_alt_valid = true;

	mav::set_position_target_global_int_s m{};
	m.lat_int = 470000000;
	m.lon_int = 80000000;
	m.alt = 20.f;
	m.type_mask = 0x0FF8;

	struct Case {
		uint8_t frame;
		float down;
	};

	// Down is the origin's altitude minus the target's. Frame 5 takes the 20 m as above sea level:
	// 500 - 20 = 480. Frame 6 counts from home: 500 - 530 = -30. Frame 11 counts from the terrain:
	// 500 - 500 = 0.
	for (const Case c : {Case{5, 480.f}, Case{6, -30.f}, Case{11, 0.f}}) {
		m.coordinate_frame = c.frame;
		trajectory_setpoint_s sp{};
		offboard_control_mode_s ocm{};
		ASSERT_EQ(MavlinkCompanionInputs::global_setpoint(m, lpos, home, gpos, sp, ocm), Setpoint::Ok);
		EXPECT_NEAR(sp.position[0], 0.f, 1e-3f);
		EXPECT_NEAR(sp.position[1], 0.f, 1e-3f);
		EXPECT_FLOAT_EQ(sp.position[2], c.down) << int(c.frame);
		EXPECT_TRUE(ocm.position);
	}

	// 0.001 degrees north is about 111 m
	m.coordinate_frame = 5;
	m.lat_int = 470010000;
	trajectory_setpoint_s sp{};
	offboard_control_mode_s ocm{};
	ASSERT_EQ(MavlinkCompanionInputs::global_setpoint(m, lpos, home, gpos, sp, ocm), Setpoint::Ok);
	EXPECT_NEAR(sp.position[0], 111.2f, 0.3f);

	m.coordinate_frame = 3;
	EXPECT_EQ(MavlinkCompanionInputs::global_setpoint(m, lpos, home, gpos, sp, ocm), Setpoint::UnsupportedFrame);

	home_position_s no_home{};
	m.coordinate_frame = 6;
	// Dropped, not UnsupportedFrame: the frame is accepted, but its reference altitude is not
	// known.
	EXPECT_EQ(MavlinkCompanionInputs::global_setpoint(m, lpos, no_home, gpos, sp, ocm), Setpoint::Dropped);
	vehicle_global_position_s no_terrain{};
	m.coordinate_frame = 11;
	EXPECT_EQ(MavlinkCompanionInputs::global_setpoint(m, lpos, home, no_terrain, sp, ocm), Setpoint::Dropped);
	vehicle_local_position_s no_global = lpos;
	// A horizontal reference alone is not enough, since the height needs ref_alt.
	no_global.z_global = false;
	m.coordinate_frame = 5;
	EXPECT_EQ(MavlinkCompanionInputs::global_setpoint(m, no_global, home, gpos, sp, ocm), Setpoint::Dropped);

	// without position no reference is needed; velocity only
	m.type_mask = 0x0FC7;
	// A frame number that is not accepted, on purpose: with the position left out it must not
	// matter.
	m.coordinate_frame = 99;
	ASSERT_EQ(MavlinkCompanionInputs::global_setpoint(m, no_global, home, gpos, sp, ocm), Setpoint::Ok);
	EXPECT_TRUE(ocm.velocity);
	EXPECT_FALSE(ocm.position);

	m.type_mask = 0x0FFF;
	EXPECT_EQ(MavlinkCompanionInputs::global_setpoint(m, lpos, home, gpos, sp, ocm), Setpoint::Invalid);
	m.type_mask = 0x0C3F | 0x0200;
	EXPECT_EQ(MavlinkCompanionInputs::global_setpoint(m, lpos, home, gpos, sp, ocm), Setpoint::Force);
}

TEST(CompanionSetpoints, ThrustByVehicleType)
{
	struct Case {
		int32_t mav_type;
		uint8_t vehicle_type;
		float x, z;
	};
	// Rows hold MAVLink type, vehicle type and the expected x and z. Types 19, 20, 22 and 25 are
	// VTOL and follow the vehicle type: 1 lifts along -z, 2 pushes along +x, 0 gives nothing. Type
	// 10 gets x even with vehicle type 0, so there the MAVLink type decides alone. The last three
	// types get no thrust at all.
	const Case cases[] = {
		{1, 2, 0.6f, 0.f}, {10, 0, 0.6f, 0.f}, {12, 0, 0.6f, 0.f},
		{2, 1, 0.f, -0.6f}, {3, 1, 0.f, -0.6f}, {4, 1, 0.f, -0.6f}, {13, 1, 0.f, -0.6f}, {14, 1, 0.f, -0.6f},
		{15, 1, 0.f, -0.6f},
		{19, 1, 0.f, -0.6f}, {22, 2, 0.6f, 0.f}, {25, 1, 0.f, -0.6f}, {20, 0, 0.f, 0.f},
		{0, 1, 0.f, 0.f}, {11, 1, 0.f, 0.f}, {26, 1, 0.f, 0.f},
	};

	for (const Case &c : cases) {
		float t[3] {};
		MavlinkCompanionInputs::fill_thrust(t, c.vehicle_type, 0.6f, c.mav_type);
		EXPECT_EQ(t[0], c.x) << c.mav_type;
		EXPECT_EQ(t[1], 0.f) << c.mav_type;
		EXPECT_EQ(t[2], c.z) << c.mav_type;
	}
}

mav::odometry_s odometry(uint8_t frame, uint8_t child, uint8_t estimator = 2)
{
	mav::odometry_s m{};
	m.x = 1.f; m.y = 2.f; m.z = 3.f;
	m.vx = 0.1f; m.vy = 0.2f; m.vz = 0.3f;
	m.q[0] = 1.f;
	m.rollspeed = 0.01f; m.pitchspeed = 0.02f; m.yawspeed = 0.03f;

	// The 21 values are the upper triangle of a 6x6 matrix, row by row, with the diagonal at 0, 6,
	// 11, 15, 18 and 20. Index plus 100 or 200 shows where a result came from: 106 is entry 6 of
	// the pose, the variance of y.
	for (int i = 0; i < 21; ++i) {
		m.pose_covariance[i] = float(i) + 100.f;
		m.velocity_covariance[i] = float(i) + 200.f;
	}

	m.frame_id = frame;
	m.child_frame_id = child;
	m.estimator_type = estimator;
	m.reset_counter = 4;
	m.quality = 77;
	return m;
}

TEST(CompanionOdometry, PositionAndVelocityFrames)
{
	struct Case {
		uint8_t frame, child;
		uint8_t pose_frame, velocity_frame;
		float p[3], v[3];
		float pvar0, vvar0;
	};
	// Frames 1, 4, 20 and 21 are NED, ENU, FRD and FLU. ENU swaps x and y and negates z, so (1, 2,
	// 3) becomes (2, 1, -3) and the first variance is entry 6. FLU only negates y and z, which
	// leaves variances as they are. Child frames 8, 9 and 12 are tied to the body and give
	// velocity frame 3.
	const Case cases[] = {
		{1, 1, 1, 1, {1, 2, 3}, {0.1f, 0.2f, 0.3f}, 100, 200},
		{4, 4, 1, 1, {2, 1, -3}, {0.2f, 0.1f, -0.3f}, 106, 206},
		{20, 20, 2, 2, {1, 2, 3}, {0.1f, 0.2f, 0.3f}, 100, 200},
		{21, 21, 2, 2, {1, -2, -3}, {0.1f, -0.2f, -0.3f}, 100, 200},
		{1, 8, 1, 3, {1, 2, 3}, {0.1f, 0.2f, 0.3f}, 100, 200},
		{1, 9, 1, 3, {1, 2, 3}, {0.1f, 0.2f, 0.3f}, 100, 200},
		{1, 12, 1, 3, {1, 2, 3}, {0.1f, 0.2f, 0.3f}, 100, 200},
	};

	for (const Case &c : cases) {
		// Not initialised, and mocap starts out wrong, so the conversion has to set both.
		vehicle_odometry_s o;
		bool mocap = true;
		ASSERT_TRUE(MavlinkCompanionInputs::odometry(odometry(c.frame, c.child), 1234, o, mocap));
		EXPECT_FALSE(mocap);
		EXPECT_EQ(o.timestamp_sample, 1234u);
		EXPECT_EQ(o.pose_frame, c.pose_frame) << int(c.frame);
		EXPECT_EQ(o.velocity_frame, c.velocity_frame) << int(c.child);

		for (int i = 0; i < 3; ++i) {
			EXPECT_FLOAT_EQ(o.position[i], c.p[i]) << int(c.frame) << " " << i;
			EXPECT_FLOAT_EQ(o.velocity[i], c.v[i]) << int(c.child) << " " << i;
		}

		EXPECT_EQ(o.position_variance[0], c.pvar0);
		EXPECT_EQ(o.position_variance[2], 111.f);
		EXPECT_EQ(o.velocity_variance[0], c.vvar0);
		EXPECT_EQ(o.orientation_variance[0], 115.f);
		EXPECT_EQ(o.orientation_variance[1], 118.f);
		EXPECT_EQ(o.orientation_variance[2], 120.f);
		EXPECT_FLOAT_EQ(o.angular_velocity[2], 0.03f);
		EXPECT_EQ(o.reset_counter, 4);
		EXPECT_EQ(o.quality, 77);
	}
}

TEST(CompanionOdometry, UnknownFramesNaiveEstimatesAndTopics)
{
	vehicle_odometry_s o;
	bool mocap = false;
	// Neither frame 8 for the pose nor child frame 0 is one the conversion knows. The message is
	// still accepted, with NaN in place of numbers whose axes are unclear.
	ASSERT_TRUE(MavlinkCompanionInputs::odometry(odometry(8, 0), 1, o, mocap));
	EXPECT_EQ(o.pose_frame, vehicle_odometry_s::POSE_FRAME_UNKNOWN);
	EXPECT_EQ(o.velocity_frame, vehicle_odometry_s::VELOCITY_FRAME_UNKNOWN);
	EXPECT_TRUE(std::isnan(o.position[0]) && std::isnan(o.velocity[0]) && std::isnan(o.position_variance[0]));

	ASSERT_TRUE(MavlinkCompanionInputs::odometry(odometry(1, 1, 1), 1, o, mocap));
	EXPECT_FLOAT_EQ(o.position[0], 1.f);
	EXPECT_TRUE(std::isnan(o.position_variance[0]) && std::isnan(o.orientation_variance[0])
		    && std::isnan(o.velocity_variance[0])) << "a naive estimate carries no variances";

	mav::odometry_s m = odometry(1, 1);
	// One bad component voids its whole group, so a different element is checked from the one
	// broken here: a vector with a hole in it must not be used in part.
	m.y = NAN;
	m.q[2] = INFINITY;
	m.rollspeed = NAN;
	ASSERT_TRUE(MavlinkCompanionInputs::odometry(m, 1, o, mocap));
	EXPECT_TRUE(std::isnan(o.position[0]) && std::isnan(o.q[0]) && std::isnan(o.angular_velocity[1]));

	for (uint8_t e : {0, 1, 2, 3}) {
		EXPECT_TRUE(MavlinkCompanionInputs::odometry(odometry(1, 1, e), 1, o, mocap));
		EXPECT_FALSE(mocap);
	}

	// Type 6 is the one that sets mocap; 0 to 3 clear it, and the types in the loop below are
	// refused.
	EXPECT_TRUE(MavlinkCompanionInputs::odometry(odometry(1, 1, 6), 1, o, mocap));
	EXPECT_TRUE(mocap);

	for (uint8_t e : {4, 5, 7, 8, 255}) {
		EXPECT_FALSE(MavlinkCompanionInputs::odometry(odometry(1, 1, e), 1, o, mocap)) << int(e);
	}
}

// The attitude of an ENU/FLU estimate as NED/FRD, checked against rotation matrices built from the
// axes: NED = (N, E, D) of ENU (E, N, U); FRD = (F, -L, -U) of FLU.
TEST(CompanionOdometry, QuaternionTurnsWithTheFrame)
{
	// Both matrices are their own inverse, so each serves in either direction. This one takes (E,
	// N, U) to (N, E, D).
	Eigen::Matrix3f ned_enu;
	ned_enu << 0, 1, 0, 1, 0, 0, 0, 0, -1;
	Eigen::Matrix3f flu_frd;
	flu_frd << 1, 0, 0, 0, -1, 0, 0, 0, -1;

	// Identity and a turn about z can hide a wrong sign or order on the other axes; the tilted
	// axis of the third sample shows it.
	const Eigen::Quaternionf samples[] = {
		Eigen::Quaternionf::Identity(),
		Eigen::Quaternionf(Eigen::AngleAxisf(0.6f, Eigen::Vector3f::UnitZ())),
		Eigen::Quaternionf(Eigen::AngleAxisf(1.1f, Eigen::Vector3f(1, -2, 0.5f).normalized())),
	};

	for (const Eigen::Quaternionf &q_enu : samples) {
		for (uint8_t frame : {4, 21}) {
			mav::odometry_s m = odometry(frame, frame);
			m.q[0] = q_enu.w(); m.q[1] = q_enu.x(); m.q[2] = q_enu.y(); m.q[3] = q_enu.z();
			vehicle_odometry_s o;
			bool mocap;
			ASSERT_TRUE(MavlinkCompanionInputs::odometry(m, 1, o, mocap));
			const Eigen::Matrix3f world = frame == 4 ? ned_enu : flu_frd;
			// Read from the right: FRD body to FLU, through the estimate to its world frame, then
			// to NED or FRD. The identity in ENU has its nose east, so it becomes a heading of 90
			// degrees in NED.
			const Eigen::Matrix3f expected = world * q_enu.toRotationMatrix() * flu_frd;
			// Matrices are compared because q and -q are the same rotation.
			const Eigen::Matrix3f got = Eigen::Quaternionf(o.q[0], o.q[1], o.q[2], o.q[3]).toRotationMatrix();
			EXPECT_TRUE(got.isApprox(expected, 1e-5f)) << int(frame) << "\n" << got << "\n" << expected;
		}
	}

	// NED and FRD attitudes pass unchanged
	mav::odometry_s m = odometry(1, 1);
	m.q[0] = 0.5f; m.q[1] = 0.5f; m.q[2] = -0.5f; m.q[3] = 0.5f;
	vehicle_odometry_s o;
	bool mocap;
	ASSERT_TRUE(MavlinkCompanionInputs::odometry(m, 1, o, mocap));
	EXPECT_EQ(o.q[2], -0.5f);
}

TEST(CompanionOdometry, VisionAndMocapPositions)
{
	mav::vision_position_estimate_s v{};
	v.x = 1.f; v.y = 2.f; v.z = 3.f;
	// A yaw of 90 degrees alone gives w = z = cos 45 degrees = 0.707.
	v.yaw = matrix::half_pi<float>;
	v.reset_counter = 9;

	for (int i = 0; i < 21; ++i) {
		v.covariance[i] = float(i);
	}

	vehicle_odometry_s o;
	MavlinkCompanionInputs::vision_position(v, 55, o);
	EXPECT_EQ(o.timestamp_sample, 55u);
	EXPECT_EQ(o.pose_frame, vehicle_odometry_s::POSE_FRAME_NED);
	EXPECT_FLOAT_EQ(o.position[2], 3.f);
	EXPECT_NEAR(o.q[0], std::sqrt(0.5f), 1e-6f);
	EXPECT_NEAR(o.q[3], std::sqrt(0.5f), 1e-6f);
	EXPECT_EQ(o.position_variance[1], 6.f);
	EXPECT_EQ(o.orientation_variance[2], 20.f);
	EXPECT_EQ(o.reset_counter, 9);
	EXPECT_TRUE(std::isnan(o.velocity[0]) && std::isnan(o.velocity_variance[0]));
	EXPECT_EQ(o.velocity_frame, vehicle_odometry_s::VELOCITY_FRAME_UNKNOWN);

	mav::att_pos_mocap_s mc{};
	mc.q[0] = 0.f; mc.q[1] = 1.f;
	mc.x = -4.f;
	mc.covariance[11] = 0.5f;
	MavlinkCompanionInputs::mocap_position(mc, 66, o);
	EXPECT_EQ(o.q[1], 1.f);
	EXPECT_EQ(o.position[0], -4.f);
	EXPECT_EQ(o.position_variance[2], 0.5f);
	EXPECT_TRUE(std::isnan(o.angular_velocity[0]));
}

TEST(CompanionHil, GpsUnitsAndCourse)
{
	// The message uses 1e-7 degrees, millimetres for the altitude, cm and cm/s for accuracies and
	// speeds, and 0.01 degrees for the course. So 488123 is 488.123 m and 27000 is 270 degrees, or
	// 4.712 rad.
	mav::hil_gps_s m{};
	m.time_usec = 1700000000000000ull;
	m.lat = 473977420;
	m.lon = 85455940;
	m.alt = 488123;
	m.eph = 150;
	m.epv = 250;
	m.vel = 1234;
	m.vn = -100; m.ve = 200; m.vd = -50;
	m.cog = 27000;
	m.fix_type = 3;
	m.satellites_visible = 11;
	sensor_gps_s g;
	MavlinkCompanionInputs::hil_gps(m, 0xAF0106, 42, g);
	EXPECT_DOUBLE_EQ(g.latitude_deg, 47.397742);
	EXPECT_DOUBLE_EQ(g.longitude_deg, 8.545594);
	EXPECT_DOUBLE_EQ(g.altitude_msl_m, 488.123);
	// The message has a single altitude, which fills both fields. The two variances below are
	// constants, as no field in it supplies them.
	EXPECT_DOUBLE_EQ(g.altitude_ellipsoid_m, 488.123);
	EXPECT_EQ(g.time_utc_usec, m.time_usec);
	EXPECT_EQ(g.device_id, 0xAF0106u);
	EXPECT_FLOAT_EQ(g.s_variance_m_s, 0.25f);
	EXPECT_FLOAT_EQ(g.c_variance_rad, 0.5f);
	EXPECT_FLOAT_EQ(g.eph, 1.5f);
	EXPECT_FLOAT_EQ(g.epv, 2.5f);
	EXPECT_FLOAT_EQ(g.vel_m_s, 12.34f);
	EXPECT_FLOAT_EQ(g.vel_n_m_s, -1.f);
	EXPECT_FLOAT_EQ(g.vel_e_m_s, 2.f);
	EXPECT_FLOAT_EQ(g.vel_d_m_s, -0.5f);
	EXPECT_NEAR(g.cog_rad, 4.712389f, 1e-5f);
	EXPECT_TRUE(std::isnan(g.heading) && std::isnan(g.heading_offset));
	EXPECT_EQ(g.fix_type, 3);
	EXPECT_TRUE(g.vel_ned_valid);
	EXPECT_EQ(g.satellites_used, 11);
	EXPECT_EQ(g.timestamp, 42u);

	m.cog = 36000;
	MavlinkCompanionInputs::hil_gps(m, 0, 42, g);
	EXPECT_NEAR(g.cog_rad, 0.f, 1e-5f) << "wrapped to [0, 2 pi)";
	// 65535 means the course is unknown, so it must become NaN and not 655.35 degrees.
	m.cog = 65535;
	MavlinkCompanionInputs::hil_gps(m, 0, 42, g);
	EXPECT_TRUE(std::isnan(g.cog_rad));
}

TEST(CompanionHil, OpticalFlowAvailability)
{
	mav::optical_flow_rad_s m{};
	m.integration_time_us = 20000;
	m.integrated_x = 0.1f;
	m.integrated_y = -0.2f;
	m.integrated_xgyro = 0.01f;
	m.integrated_ygyro = 0.02f;
	m.integrated_zgyro = 0.03f;
	m.distance = 2.5f;
	m.quality = 200;
	sensor_optical_flow_s f;
	MavlinkCompanionInputs::optical_flow(m, 7, 9, f);
	EXPECT_EQ(f.device_id, 7u);
	EXPECT_EQ(f.timestamp_sample, 9u);
	EXPECT_FLOAT_EQ(f.pixel_flow[1], -0.2f);
	EXPECT_EQ(f.integration_timespan_us, 20000u);
	EXPECT_EQ(f.quality, 200);
	EXPECT_TRUE(f.delta_angle_available);
	EXPECT_FLOAT_EQ(f.delta_angle[2], 0.03f);
	EXPECT_TRUE(f.distance_available);
	EXPECT_FLOAT_EQ(f.distance_m, 2.5f);
	EXPECT_TRUE(std::isnan(f.max_flow_rate) && std::isnan(f.min_ground_distance) && std::isnan(f.max_ground_distance));

	mav::hil_optical_flow_s h{};
	// One NaN gyro axis makes the whole delta angle unavailable, although x and y are finite.
	h.integrated_zgyro = NAN;
	// A negative distance stands for an unknown one and must not be passed on as measured.
	h.distance = -1.f;
	MavlinkCompanionInputs::optical_flow(h, 8, 9, f);
	EXPECT_FALSE(f.delta_angle_available);
	EXPECT_FALSE(f.distance_available);
	h.distance = NAN;
	MavlinkCompanionInputs::optical_flow(h, 8, 9, f);
	EXPECT_FALSE(f.distance_available);
}

TEST(CompanionHil, Battery)
{
	battery_status_s b;
	// Cells are placed at 70 percent between empty and charged: 3.6 + 0.7 * 0.45 = 3.915 V, which
	// over 4 cells makes 15.66 V.
	MavlinkCompanionInputs::hil_battery(4, 4.05f, 3.6f, 5, b);
	EXPECT_TRUE(b.connected);
	EXPECT_EQ(b.cell_count, 4);
	EXPECT_NEAR(b.voltage_cell_v[0], 3.915f, 1e-5f);
	EXPECT_NEAR(b.voltage_cell_v[3], 3.915f, 1e-5f);
	EXPECT_EQ(b.voltage_cell_v[4], 0.f);
	EXPECT_NEAR(b.voltage_v, 15.66f, 1e-4f);
	EXPECT_FLOAT_EQ(b.current_a, 10.f);
	EXPECT_FLOAT_EQ(b.discharged_mah, -1.f);
	EXPECT_FLOAT_EQ(b.remaining, 0.7f);
	EXPECT_TRUE(std::isnan(b.time_remaining_s));
	EXPECT_EQ(b.timestamp, 5u);

	// more cells than entries fill the 14 there are
	MavlinkCompanionInputs::hil_battery(16, 4.05f, 3.6f, 5, b);
	EXPECT_EQ(b.cell_count, 16);
	EXPECT_NEAR(b.voltage_cell_v[13], 3.915f, 1e-5f);
	// The total goes by the cell count, not by the entries: 62.64 V, where 14 cells would give
	// 54.81 V.
	EXPECT_NEAR(b.voltage_v, 16 * 3.915f, 1e-3f);
}

TEST(CompanionHil, DeviceIdsOfTheSimulatedSensors)
{
	// Written in decimal, apart from the header's hex, so a changed constant fails here: 1310988
	// is 0x14010C.
	EXPECT_EQ(MavlinkCompanionInputs::HIL_IMU_DEVICE_ID, 1310988u);
	EXPECT_EQ(MavlinkCompanionInputs::HIL_MAG_DEVICE_ID, 197388u);
	EXPECT_EQ(MavlinkCompanionInputs::HIL_BARO_DEVICE_ID, 6620172u);
	EXPECT_EQ(MavlinkCompanionInputs::HIL_DIFF_PRESSURE_DEVICE_ID, 1377548u);
}

} // namespace
