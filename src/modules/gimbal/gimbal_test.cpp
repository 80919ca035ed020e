// gimbal: the shell verbs and their texts; the test verb on the servo outputs; MNT_TAU's step response;
// the landed pitch limits; region-of-interest geometry; the commands of the mount and gimbal-manager inputs
// with who may take control; the rate time-out; the v2 device discovery; the RC angle scale.

#include <gtest/gtest.h>

#include "input_mavlink.h"
#include "input_rc.h"
#include "output_mavlink.h"
#include "output_rc.h"

#include <bus_reset_test.h>
#include <driver_test_helpers.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/gimbal_controls.h>
#include <vidi/topics/manual_control_setpoint.h>

#include <cmath>
#include <string>
#include <vector>

// Tests the gimbal at two levels. The shell tests start the whole task through gimbal_main and
// watch its replies and topics; the others build a single input or output object and call its
// update() themselves, doing by hand what the task's loop would do. The fixture supplies the
// vehicle's state and the commands on the bus, and run() and send() step an output or an input and
// collect the result. Parameters have to be set before parameters() takes its snapshot, and a
// fresh object per case keeps one case's motion out of the next.
extern "C" int gimbal_main(int argc, char *argv[]);

namespace
{

using gimbal::ControlData;
using gimbal::InputBase;
using Result = InputBase::UpdateResult;

constexpr float kDeg = 0.017453292f;
// Stands for "no acknowledgement came", and must stay different from the result codes that the
// tests compare with.
constexpr uint8_t kNoAnswer = 255;

int command(const std::string &line, std::string *out = nullptr)
{
	return driver_test::command(gimbal_main, "gimbal", line, out);
}

// Builds a request that gives an attitude only: the NaN rates mean "not given", and all three axes
// share one frame. The timestamp is the moment from which the rate time-out counts.
ControlData angle_request(float roll_deg, float pitch_deg, float yaw_deg, ControlData::Frame frame)
{
	ControlData cd{};
	cd.type = ControlData::Type::Angle;
	matrix::Quatf(matrix::Eulerf(roll_deg * kDeg, pitch_deg * kDeg, yaw_deg * kDeg)).copyTo(cd.type_data.angle.q);

	for (int i = 0; i < 3; i++) {
		cd.type_data.angle.angular_velocity[i] = NAN;
		cd.type_data.angle.frames[i] = frame;
	}

	cd.timestamp_last_update = hrt_absolute_time();
	return cd;
}

class GimbalTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override
	{
		vidi_test::reset_bus();
		// A zero time constant turns the smoothing off, so the outputs jump to the requested angle
		// and tests can check it after a few steps.
		param_test::set_float("MNT_TAU", 0.f);
	}

	void TearDown() override
	{
		// Runs after every test, also those that never started the task, so the result is ignored.
		// The task has to be gone before its parameters and topics are reset.
		command("stop");
		param_test::reset_store();
		driver_test::release_topics({ORB_ID(vehicle_command), ORB_ID(vehicle_command_ack), ORB_ID(gimbal_controls),
					     ORB_ID(mount_orientation), ORB_ID(gimbal_device_attitude_status), ORB_ID(gimbal_v1_command),
					     ORB_ID(gimbal_device_set_attitude), ORB_ID(gimbal_device_information),
					     ORB_ID(gimbal_manager_status), ORB_ID(gimbal_manager_information),
					     ORB_ID(vehicle_land_detected), ORB_ID(vehicle_global_position), ORB_ID(vehicle_attitude),
					     ORB_ID(manual_control_setpoint), ORB_ID(vehicle_roi)});
	}

	gimbal::Parameters parameters()
	{
		gimbal::Parameters p{};
		EXPECT_EQ(gimbal::read_parameters(p), 0);
		return p;
	}

	void landed(bool landed)
	{
		vehicle_land_detected_s land{};
		land.timestamp = hrt_absolute_time();
		land.landed = landed;
		_land_pub.publish(land);
	}

	void vehicle_at(double lat, double lon, float alt, float yaw_deg, float pitch_deg = 0.f)
	{
		vehicle_global_position_s g{};
		g.timestamp = hrt_absolute_time();
		g.lat = lat;
		g.lon = lon;
		g.alt = alt;
		_gpos_pub.publish(g);
		vehicle_attitude_s a{};
		a.timestamp = hrt_absolute_time();
		matrix::Quatf(matrix::Eulerf(0.f, pitch_deg * kDeg, yaw_deg * kDeg)).copyTo(a.q);
		_att_pub.publish(a);
	}

	// Runs an output for `seconds` at the AUX loop's 10 ms; the output angles in degrees.
	matrix::Vector3f run(gimbal::OutputBase &out, const ControlData &cd, float seconds)
	{
		uint8_t id = 0;
		out.update(cd, true, id);

		// The half-step margin keeps rounding in the summed float time from adding a step: 0.05 s
		// gives exactly five updates, and 0 s gives none after the first. Only the first update
		// counts as a new request.
		for (float t = 0.f; t < seconds - 0.005f; t += 0.01f) {
			kav_usleep(10000);
			out.update(cd, false, id);
		}

		return matrix::Vector3f(out.angle_outputs()) / kDeg;
	}

	vehicle_command_s cmd(uint32_t id, std::vector<double> params, uint8_t src_sys = 255, uint8_t src_comp = 190,
			      bool external = true)
	{
		vehicle_command_s c{};
		c.timestamp = hrt_absolute_time();
		c.command = id;
		// Parameters left out become 0, not NaN. Numbers 5 and 6 stay double because they can
		// carry coordinates, which would lose precision as float.
		params.resize(7, 0.0);
		c.param1 = float(params[0]);
		c.param2 = float(params[1]);
		c.param3 = float(params[2]);
		c.param4 = float(params[3]);
		c.param5 = params[4];
		c.param6 = params[5];
		c.param7 = float(params[6]);
		c.target_system = 1;
		c.target_component = 1;
		c.source_system = src_sys;
		c.source_component = src_comp;
		c.from_external = external;
		return c;
	}

	// Publishes a command, lets the input take it; the input's result and the answer (kNoAnswer for none).
	Result send(InputBase &input, ControlData &cd, const vehicle_command_s &c, uint8_t &answer)
	{
		vehicle_command_ack_s ack{};

		// Drops old acknowledgements first, so that the one read below can only come from this
		// command.
		while (_ack_sub.update(&ack)) {}

		_cmd_pub.publish(c);
		const Result r = input.update(20, cd, false);
		// An acknowledgement for a different command counts as no answer.
		answer = _ack_sub.update(&ack) && ack.command == c.command ? ack.result : kNoAnswer;
		return r;
	}

	vIDI::Publication<vehicle_land_detected_s> _land_pub{ORB_ID(vehicle_land_detected)};
	vIDI::Publication<vehicle_global_position_s> _gpos_pub{ORB_ID(vehicle_global_position)};
	vIDI::Publication<vehicle_attitude_s> _att_pub{ORB_ID(vehicle_attitude)};
	vIDI::Publication<vehicle_command_s> _cmd_pub{ORB_ID(vehicle_command)};
	vIDI::Subscription _ack_sub{ORB_ID(vehicle_command_ack)};
};

struct ShellCase {
	const char *line;
	int status;
	const char *text;
};

template<size_t N>
void expect_texts(const ShellCase(&cases)[N])
{
	for (const ShellCase &c : cases) {
		std::string out;
		EXPECT_EQ(command(c.line, &out), c.status) << c.line;
		EXPECT_TRUE(driver_test::contains(out, c.text)) << c.line << ": " << out;
	}
}

TEST_F(GimbalTest, ShellVerbsAndTheirTexts)
{
	const ShellCase stopped[] {
		{"", 1, "missing command"},
		{"tilt", 1, "unrecognized command"},
		{"status", 1, "not running"},
		{"test pitch 5", 1, "not running"},
		{"primary-control 1 1", 1, "not running"},
		{"stop", 1, "mount driver not running"},
	};
	expect_texts(stopped);

	param_test::set_int("MNT_MODE_IN", 4);
	ASSERT_EQ(command("start"), 0);
	// The rows run in order against one running task: "primary-control 7 9" has to come before the
	// status row that expects 7/9. "test pitch" has a name but no value and fails on the argument
	// count, while the odd "yaw" in the fourth row fails in the pair parser.
	const ShellCase running[] {
		{"start", 1, "mount driver already running"},
		{"test pitch", 1, "unrecognized command"},
		{"test tilt 5", 1, "Unknown argument: tilt"},
		{"test pitch 5 yaw", 1, "Unknown argument: yaw"},
		{"test pitch 5 yawrate 3", 1, "This driver doesn't support both, angles and rates, to be set"},
		{"primary-control 7", 1, "not enough arguments"},
		{"primary-control 7 9", 0, "Control set to: 7/9"},
		{"status", 0, "Primary control:   7/9"},
		{"status", 0, "Input: Mavlink (Gimbal V2)"},
		{"status", 0, "Output: AUX"},
	};
	expect_texts(running);

	EXPECT_EQ(command("stop"), 0);
	EXPECT_EQ(command("status"), 1) << "stopped";
}

TEST_F(GimbalTest, TestVerbPointsTheServos)
{
	// The test input exists in every input mode, so the verb works here although the mode selects
	// RC.
	param_test::set_int("MNT_MODE_IN", 1);
	ASSERT_EQ(command("start"), 0);
	vIDI::Subscription orientation_sub{ORB_ID(mount_orientation)};
	vIDI::Subscription controls_sub{ORB_ID(gimbal_controls)};

	struct Case {
		const char *line;
		float roll, pitch, yaw;   // deg
		float pitch_control;
	};
	// Each line replaces the whole request: roll goes back to 0 in the third row although the
	// second set it to 10. Values are read as whole degrees, so 12.7 becomes 12. A pitch of 60 is
	// limited to 45, which is full deflection: 45 / 45 = 1.
	const Case cases[] {
		{"test pitch -30", 0.f, -30.f, 0.f, -30.f / 45.f},
		{"test roll 10 pitch -30", 10.f, -30.f, 0.f, -30.f / 45.f},
		{"test pitch 12.7", 0.f, 12.f, 0.f, 12.f / 45.f},
		{"test yaw 90 pitch 60", 0.f, 45.f, 90.f, 1.f},
	};

	for (const Case &c : cases) {
		ASSERT_EQ(command(c.line), 0) << c.line;
		// 100 ms leave time for several passes of the servo output's 10 ms loop, since copy()
		// takes the latest sample and does not wait.
		kav_usleep(100000);
		mount_orientation_s o{};
		gimbal_controls_s controls{};
		ASSERT_TRUE(orientation_sub.copy(&o));
		ASSERT_TRUE(controls_sub.copy(&controls));
		EXPECT_NEAR(o.attitude_euler_angle[0] / kDeg, c.roll, 0.01f) << c.line;
		EXPECT_NEAR(o.attitude_euler_angle[1] / kDeg, c.pitch, 0.01f) << c.line;
		EXPECT_NEAR(o.attitude_euler_angle[2] / kDeg, c.yaw, 0.01f) << c.line;
		EXPECT_NEAR(controls.control[1], c.pitch_control, 1e-4f) << c.line;
		EXPECT_NEAR(controls.control[2], c.yaw / 180.f, 1e-4f) << c.line;
	}
}

TEST_F(GimbalTest, TauIsTheTimeConstantOfTheOutput)
{
	struct Case {
		float tau, after;   // s
		float fraction;     // of the -45 deg step
	};
	// A first-order response covers 1 - exp(-t / tau) of the step: after one time constant 0.632,
	// after three (0.9 s at 0.3 s) 0.95. With tau 0 the whole step arrives in the first update.
	const Case cases[] {{0.3f, 0.3f, 0.632f}, {1.f, 1.f, 0.632f}, {0.3f, 0.9f, 0.95f}, {0.f, 0.f, 1.f}};

	for (const Case &c : cases) {
		param_test::set_float("MNT_TAU", c.tau);
		const gimbal::Parameters p = parameters();
		gimbal::OutputRC out(p);
		const matrix::Vector3f angles = run(out, angle_request(0.f, -45.f, 0.f, ControlData::Frame::AngleAbsoluteFrame),
						    c.after);
		EXPECT_NEAR(angles(1) / -45.f, c.fraction, 0.01f) << "tau " << c.tau << " after " << c.after;
	}
}

TEST_F(GimbalTest, LandedPitchLimits)
{
	param_test::set_float("MNT_LND_P_MIN", -20.f);
	param_test::set_float("MNT_LND_P_MAX", 10.f);
	const gimbal::Parameters p = parameters();

	struct Case {
		int land;          // -1: no land detector yet, else landed
		float request;     // deg
		float pitch;
	};
	// The case without a land detector has to run first, because a published landed state would
	// remain for the cases after it. No detector counts as landed, so -40 is held at -20. In the
	// air the general limits apply: -40 passes, and 60 stops at 45.
	const Case cases[] {{-1, -40.f, -20.f}, {1, -40.f, -20.f}, {1, 30.f, 10.f}, {0, -40.f, -40.f}, {0, 60.f, 45.f}};

	for (const Case &c : cases) {
		gimbal::OutputRC out(p);

		if (c.land >= 0) {
			landed(c.land == 1);
		}

		EXPECT_NEAR(run(out, angle_request(0.f, c.request, 0.f, ControlData::Frame::AngleAbsoluteFrame), 0.05f)(1), c.pitch,
			    0.01f) << c.land << " " << c.request;
	}
}

TEST_F(GimbalTest, RegionOfInterestGeometry)
{
	param_test::set_int("MNT_DO_STAB", 1);
	// Declared airborne, so that the landed pitch limits cannot shape the angles.
	landed(false);
	const double lat = 47.397742, lon = 8.545594;
	// Degrees per metre. A degree of longitude shrinks with the cosine of the latitude, so a metre
	// east needs more degrees than a metre north.
	const double m_lat = 1.0 / 111195.0, m_lon = m_lat / cos(lat * M_PI / 180.0);

	struct Case {
		float north, east, below, vehicle_yaw, vehicle_pitch;   // m, m, m, deg, deg
		float yaw;                                               // deg, as sent to the mount
		bool after_neutral;
	};
	// The yaw sent is the bearing of the target less the vehicle's heading, wrapped to ±180.
	// South-west is -135: with heading -90 this leaves -45, and with heading 90 it gives -225,
	// which is 135.
	const Case cases[] {
		{30.f, 0.f, 10.f, 0.f, 0.f, 0.f, false},
		{0.f, 30.f, 30.f, 20.f, 0.f, 70.f, false},        // 45 deg down, east, less the heading
		{-20.f, -20.f, 5.f, -90.f, 0.f, -45.f, false},   // south-west: bearing -135, heading -90
		{-20.f, -20.f, 5.f, 90.f, 0.f, 135.f, false},    // -225 is 135
		{30.f, 0.f, 10.f, 0.f, 8.f, 0.f, true},          // after a neutral request still stabilised
		{0.f, 0.f, 20.f, 0.f, 0.f, 0.f, false},          // straight below: the pitch limit
	};

	for (const Case &c : cases) {
		const gimbal::Parameters p = parameters();
		gimbal::OutputRC out(p);
		// The task's loop is not running here, so the test sets the stabilised axes itself; the
		// parameter alone does not reach the output object.
		out.set_stabilize(true, true, true);
		vehicle_at(lat, lon, 500.f, c.vehicle_yaw, c.vehicle_pitch);

		if (c.after_neutral) {
			ControlData neutral{};
			run(out, neutral, 0.02f);
		}

		ControlData cd{};
		cd.type = ControlData::Type::LonLat;
		// The order is longitude, latitude, altitude, then the roll, pitch and yaw offsets. The
		// last NaN asks for the pitch from the geometry instead of a fixed angle.
		cd.type_data.lonlat = {lon + c.east * m_lon, lat + c.north * m_lat, 500.f - c.below, NAN, 0.f, 0.f, NAN};
		const matrix::Vector3f angles = run(out, cd, 0.05f);
		const float depression = atan2f(-c.below, hypotf(c.north, c.east)) / kDeg;
		// The expected pitch is the angle down to the target less the vehicle's own pitch, then
		// limited. At 30 m north and 10 m below it is -18.4, and a vehicle pitched up by 8 needs
		// -26.4. Straight below would be -90 and stops at -45.
		EXPECT_NEAR(angles(1), fmaxf(-45.f, depression - c.vehicle_pitch), 0.1f) << c.north << " " << c.east;

		// Directly overhead the bearing is undefined, so the yaw is checked only when there is a
		// horizontal distance.
		if (c.north != 0.f || c.east != 0.f) {
			EXPECT_NEAR(angles(2), c.yaw, 0.1f) << c.north << " " << c.east;
		}

		EXPECT_NEAR(angles(0), 0.f, 1e-3f);
	}
}

TEST_F(GimbalTest, MavlinkV1SendsTheLimitedAngles)
{
	landed(false);
	const gimbal::Parameters p = parameters();
	gimbal::OutputMavlinkV1 out(p);
	vIDI::Subscription v1_sub{ORB_ID(gimbal_v1_command)};
	vehicle_at(47.397742, 8.545594, 500.f, 0.f);
	ControlData cd{};
	cd.type = ControlData::Type::LonLat;
	cd.type_data.lonlat = {8.545594, 47.397742, 480.f, NAN, 0.f, 0.f, NAN};   // straight below
	run(out, cd, 0.05f);
	vehicle_command_s c{};
	bool configured = false, controlled = false;

	// Reads all that the output queued. Both the configure and the control command have to appear,
	// and the control command must carry the limited pitch of -45, not the -90 of a target
	// straight below.
	while (v1_sub.update(&c)) {
		EXPECT_EQ(c.target_system, 1);
		EXPECT_EQ(c.target_component, 154);

		if (c.command == vehicle_command_s::VEHICLE_CMD_DO_MOUNT_CONFIGURE) {
			configured = true;
			EXPECT_FLOAT_EQ(c.param1, 2.f);

		} else if (c.command == vehicle_command_s::VEHICLE_CMD_DO_MOUNT_CONTROL) {
			controlled = true;
			EXPECT_NEAR(c.param1, -45.f, 0.01f);
			EXPECT_FLOAT_EQ(c.param7, 2.f);
		}
	}

	EXPECT_TRUE(configured && controlled);
}

TEST_F(GimbalTest, GimbalManagerConfigureMovesControlOnlyFromItsHolder)
{
	const gimbal::Parameters p = parameters();
	gimbal::InputMavlinkGimbalV2 input(p);
	ASSERT_EQ(input.initialize(), 0);
	constexpr uint8_t A = vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED;
	constexpr uint8_t D = vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED;

	struct Case {
		uint8_t held_sys, held_comp;
		double p1, p2;
		uint8_t src_sys, src_comp;
		bool external;
		uint8_t answer, sys, comp;
	};
	// Param1 and param2 name the new holder's system and component. -1 keeps a field, -2 takes the
	// vehicle's own id and -3 releases control. Once someone holds control, only that holder or a
	// command from the vehicle itself may change it. A denied command has to leave the holder
	// exactly as it was.
	const Case cases[] {
		{0, 0, 255, 190, 255, 190, true, A, 255, 190},       // nobody holds it
		{0, 0, -2, -2, 255, 190, true, A, 1, 1},             // the vehicle's own
		{255, 190, -1, 7, 255, 190, true, A, 255, 7},        // the holder: one field kept
		{255, 190, -3, -3, 255, 190, true, A, 0, 0},         // the holder releases
		{255, 190, -3, -3, 250, 190, true, D, 255, 190},     // another station cannot
		{255, 190, 250, 1, 250, 1, true, D, 255, 190},
		{255, 190, -2, -2, 1, 1, false, A, 1, 1},            // the vehicle's own command keeps its right
		{1, 1, -3, -3, 1, 1, false, A, 0, 0},
		{0, 0, NAN, 190, 255, 190, true, D, 0, 0},           // fields refused, not converted
		{0, 0, 300, 190, 255, 190, true, D, 0, 0},
		{0, 0, 255, -4, 255, 190, true, D, 0, 0},
	};

	for (const Case &c : cases) {
		ControlData cd{};
		cd.sysid_primary_control = c.held_sys;
		cd.compid_primary_control = c.held_comp;
		uint8_t answer = 0;
		// The result is NoUpdate even for accepted rows: changing the holder does not move the
		// mount, so the manager must not treat this input as active.
		EXPECT_EQ(send(input, cd, cmd(1001, {c.p1, c.p2, -1, -1}, c.src_sys, c.src_comp, c.external), answer),
			  Result::NoUpdate);
		EXPECT_EQ(answer, c.answer) << c.p1 << " " << c.p2 << " from " << int(c.src_sys);
		EXPECT_EQ(cd.sysid_primary_control, c.sys) << c.p1 << " " << c.p2 << " from " << int(c.src_sys);
		EXPECT_EQ(cd.compid_primary_control, c.comp) << c.p1 << " " << c.p2 << " from " << int(c.src_sys);
	}
}

TEST_F(GimbalTest, GimbalManagerCommands)
{
	const gimbal::Parameters p = parameters();
	gimbal::InputMavlinkGimbalV2 input(p);
	ASSERT_EQ(input.initialize(), 0);
	constexpr uint8_t A = vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED;
	constexpr uint8_t D = vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED;

	struct Case {
		const char *what;
		vehicle_command_s c;
		uint8_t answer;
		Result result;
		float pitch, yaw;   // deg of the request, NaN: unchanged
	};
	vehicle_command_s elsewhere = cmd(1000, {-30, 40, NAN, NAN, 12});
	// A command for another system must get no acknowledgement at all, since a denial would answer
	// in place of the real addressee. Target 0/0 in the next one is a broadcast and is accepted.
	elsewhere.target_system = 5;
	vehicle_command_s to_any = cmd(1000, {-10, 20, NAN, NAN, 12});
	to_any.target_system = 0;
	to_any.target_component = 0;
	// Pitch/yaw requests give UpdatedActiveOnce, which lets go of the input after one request,
	// while mount control gives UpdatedActive and stays selected. Stations other than the holder
	// are denied, but a command from the vehicle itself passes. In the last row latitude 91 lies
	// beyond the pole and the location is refused.
	const Case cases[] {
		{"pitch/yaw from the controller", cmd(1000, {-30, 40, NAN, NAN, 12}), A, Result::UpdatedActiveOnce, -30.f, 40.f},
		{"pitch/yaw to everybody", to_any, A, Result::UpdatedActiveOnce, -10.f, 20.f},
		{"pitch/yaw from another station", cmd(1000, {-30, 40, NAN, NAN, 12}, 254, 190), D, Result::UpdatedNotActive, NAN, NAN},
		{"pitch/yaw with bad flags", cmd(1000, {-30, 40, NAN, NAN, NAN}), D, Result::NoUpdate, NAN, NAN},
		{"pitch/yaw for another vehicle", elsewhere, kNoAnswer, Result::NoUpdate, NAN, NAN},
		{"mount control mode 2", cmd(205, {-20, 0, 30, 0, 0, 0, 2}), A, Result::UpdatedActive, -20.f, 30.f},
		{"mount control mode 7", cmd(205, {-20, 0, 30, 0, 0, 0, 7}), D, Result::NoUpdate, NAN, NAN},
		{"mount control mode NaN", cmd(205, {-20, 0, 30, 0, 0, 0, NAN}), D, Result::NoUpdate, NAN, NAN},
		{"mount control NaN pitch", cmd(205, {NAN, 0, 30, 0, 0, 0, 2}), D, Result::NoUpdate, NAN, NAN},
		{"mount control from another station", cmd(205, {-20, 0, 30, 0, 0, 0, 2}, 254, 190), D, Result::NoUpdate, NAN, NAN},
		{"mount control from the vehicle", cmd(205, {-25, 0, 35, 0, 0, 0, 2}, 1, 1, false), A, Result::UpdatedActive, -25.f, 35.f},
		{"mount location off the globe", cmd(205, {0, 0, 0, 480, 91, 8, 4}), D, Result::NoUpdate, NAN, NAN},
	};

	for (const Case &c : cases) {
		// Starts from 5 deg pitch and yaw, so a refused command can be told from one that was
		// taken: rows with NaN expect these 5 deg to be still there.
		ControlData cd = angle_request(0.f, 5.f, 5.f, ControlData::Frame::AngleBodyFrame);
		cd.sysid_primary_control = 255;
		cd.compid_primary_control = 190;
		uint8_t answer = 0;
		EXPECT_EQ(send(input, cd, c.c, answer), c.result) << c.what;
		EXPECT_EQ(answer, c.answer) << c.what;
		// Reading the angle member is valid for the refused location row too, because a denied
		// command leaves the union as it was.
		const matrix::Eulerf e(matrix::Quatf(cd.type_data.angle.q));
		EXPECT_NEAR(e.theta() / kDeg, std::isnan(c.pitch) ? 5.f : c.pitch, 0.01f) << c.what;
		EXPECT_NEAR(e.psi() / kDeg, std::isnan(c.yaw) ? 5.f : c.yaw, 0.01f) << c.what;
		// None of these commands moves control to its sender, not even those sent by the vehicle
		// itself; that is the configure command's task.
		EXPECT_EQ(cd.sysid_primary_control, 255) << c.what;
	}
}

TEST_F(GimbalTest, MountCommandInput)
{
	const gimbal::Parameters p = parameters();
	gimbal::InputMavlinkCmdMount input(p);
	ASSERT_EQ(input.initialize(), 0);
	ControlData cd{};
	uint8_t answer = 0;

	EXPECT_EQ(send(input, cd, cmd(205, {-20, 0, 30, 0, 0, 0, 7}), answer), Result::NoUpdate);
	EXPECT_EQ(answer, vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED) << "a mode outside 0..4";
	// The refused command must not hand control to its sender either; only the valid one that
	// follows does.
	EXPECT_EQ(cd.sysid_primary_control, 0);

	EXPECT_EQ(send(input, cd, cmd(205, {-20, 0, 30, 0, 0, 0, 2}), answer), Result::UpdatedActive);
	EXPECT_EQ(answer, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_EQ(cd.sysid_primary_control, 255) << "the sender takes control";
	EXPECT_EQ(cd.type_data.angle.frames[1], ControlData::Frame::AngleAbsoluteFrame);

	// Params 5, 6 and 7 set the frames of roll, pitch and yaw. 1 and 2 match the Frame values for
	// rate and absolute angle; 5 is none of them, and the axis falls back to the body frame.
	EXPECT_EQ(send(input, cd, cmd(204, {0, 0, 0, 0, 1, 2, 5}), answer), Result::UpdatedActive);
	EXPECT_EQ(cd.type_data.angle.frames[0], ControlData::Frame::AngularRate);
	EXPECT_EQ(cd.type_data.angle.frames[1], ControlData::Frame::AngleAbsoluteFrame);
	EXPECT_EQ(cd.type_data.angle.frames[2], ControlData::Frame::AngleBodyFrame);

	vehicle_command_s other = cmd(205, {-20, 0, 30, 0, 0, 0, 2});
	other.target_component = 154;
	EXPECT_EQ(send(input, cd, other, answer), Result::NoUpdate);
	EXPECT_EQ(answer, kNoAnswer) << "for another component";
}

TEST_F(GimbalTest, RatesStopTwoSecondsAfterTheRequest)
{
	ControlData cd = angle_request(0.f, 0.f, 0.f, ControlData::Frame::AngularRate);
	cd.type_data.angle.angular_velocity[2] = 10.f * kDeg;
	const gimbal::Parameters p = parameters();
	gimbal::OutputRC out(p);
	const hrt_abstime t = cd.timestamp_last_update;
	// The time is passed in, so the two-second limit is checked without waiting: 1.9 s after the
	// request the rate stands, and at 2.1 s it is set to zero.
	EXPECT_FALSE(out.check_and_handle_setpoint_timeout(cd, t + 1900000));
	EXPECT_FLOAT_EQ(cd.type_data.angle.angular_velocity[2], 10.f * kDeg);
	EXPECT_TRUE(out.check_and_handle_setpoint_timeout(cd, t + 2100000));
	EXPECT_FLOAT_EQ(cd.type_data.angle.angular_velocity[2], 0.f);
	EXPECT_TRUE(std::isnan(cd.type_data.angle.angular_velocity[0])) << "not given stays not given";
	// The time-out reports a change only once. Otherwise the task's loop would see a new setpoint
	// in every pass after it.
	EXPECT_FALSE(out.check_and_handle_setpoint_timeout(cd, t + 2200000));

	// a yaw rate turns the mount until then, and not after
	cd = angle_request(0.f, 0.f, 0.f, ControlData::Frame::AngularRate);
	// Marks the attitude as not given, so that the yaw rate alone moves the mount.
	cd.type_data.angle.q[0] = NAN;
	cd.type_data.angle.angular_velocity[2] = 10.f * kDeg;
	landed(false);
	gimbal::OutputRC turning(p);
	uint8_t id = 0;
	turning.update(cd, true, id);
	float yaw_at_timeout = 0.f;

	// 300 steps of 10 ms are 3 s, a second past the time-out. At 10 deg/s for 2 s the yaw reaches
	// 20 deg, and the last second must not add to it.
	for (int i = 0; i < 300; i++) {
		kav_usleep(10000);
		const bool stopped = turning.check_and_handle_setpoint_timeout(cd, hrt_absolute_time());
		turning.update(cd, stopped, id);

		if (stopped) {
			yaw_at_timeout = turning.angle_outputs()[2] / kDeg;
		}
	}

	EXPECT_NEAR(yaw_at_timeout, 20.f, 0.5f);
	EXPECT_NEAR(turning.angle_outputs()[2] / kDeg, yaw_at_timeout, 0.2f);
}

TEST_F(GimbalTest, MavlinkV2FindsItsDevice)
{
	kav_usleep(1100000);   // a second since the boot: the first request goes at once
	const gimbal::Parameters p = parameters();
	gimbal::OutputMavlinkV2 out(p);
	vIDI::Subscription cmd_sub{ORB_ID(vehicle_command)};
	vIDI::Subscription set_sub{ORB_ID(gimbal_device_set_attitude)};
	const ControlData cd = angle_request(0.f, -30.f, 0.f, ControlData::Frame::AngleAbsoluteFrame);
	uint8_t id = 99;
	int requests = 0, setpoints = 0;

	// The 2.5 s hold requests at about 0, 1 and 2 s, hence three. Setpoints go out in almost every
	// update although only the first one brings a new request.
	for (int i = 0; i < 125; i++) {   // 2.5 s at 20 ms
		out.update(cd, i == 0, id);
		vehicle_command_s c{};
		gimbal_device_set_attitude_s s{};

		while (cmd_sub.update(&c)) {
			EXPECT_EQ(c.command, vehicle_command_s::VEHICLE_CMD_REQUEST_MESSAGE);
			EXPECT_FLOAT_EQ(c.param1, 283.f);
			EXPECT_EQ(c.target_system, 0);
			EXPECT_EQ(c.target_component, 0);
			requests++;
		}

		while (set_sub.update(&s)) {
			EXPECT_EQ(s.target_component, 0);
			setpoints++;
		}

		kav_usleep(20000);
	}

	EXPECT_EQ(requests, 3) << "one a second";
	EXPECT_GT(setpoints, 100);
	// The 99 it started with shows that the output really wrote the id: 0 while no device is
	// known.
	EXPECT_EQ(id, 0);

	gimbal_device_information_s info{};
	info.timestamp = hrt_absolute_time();
	info.gimbal_device_id = 154;
	vIDI::Publication<gimbal_device_information_s> info_pub{ORB_ID(gimbal_device_information)};
	info_pub.publish(info);
	// Waits longer than the one-second request period, so a further request would show up if
	// discovery did not end with the device's answer.
	kav_usleep(1100000);
	out.update(angle_request(0.f, -20.f, 0.f, ControlData::Frame::AngleAbsoluteFrame), true, id);
	EXPECT_EQ(id, 154);
	vehicle_command_s c{};
	EXPECT_FALSE(cmd_sub.update(&c)) << "no request once found";
	gimbal_device_set_attitude_s s{};
	ASSERT_TRUE(set_sub.update(&s));
	EXPECT_EQ(s.target_system, 1);
	EXPECT_EQ(s.target_component, 154);
	EXPECT_EQ(s.flags, 4 + 8 + 80) << "yaw locked in the earth frame";
	EXPECT_NEAR(matrix::Eulerf(matrix::Quatf(s.q)).theta() / kDeg, -20.f, 0.01f);
}

TEST_F(GimbalTest, RcSticksGrabControlAndScaleByPi)
{
	param_test::set_int("MNT_RC_IN_MODE", 0);
	param_test::set_int("MNT_MAN_PITCH", 2);
	param_test::set_int("MNT_MAN_YAW", 3);
	const gimbal::Parameters p = parameters();
	gimbal::InputRC input(p);
	ASSERT_EQ(input.initialize(), 0);
	vIDI::Publication<manual_control_setpoint_s> pub{ORB_ID(manual_control_setpoint)};

	struct Case {
		float pitch_aux, yaw_aux;
		bool active;
		Result result;
	};
	// The rows form a sequence on one input object. The fourth moves only 0.1 from the third and
	// is ignored while the input is inactive; the fifth moves by more than 1 and takes control
	// again.
	const Case cases[] {
		{0.1f, 0.1f, false, Result::NoUpdate},        // small moves do not grab control
		{0.2f, 0.5f, false, Result::UpdatedActive},   // a move of more than 0.25
		{0.3f, 0.6f, true, Result::UpdatedActive},    // while active every sample counts
		{0.4f, 0.7f, false, Result::NoUpdate},
		{-0.8f, -0.5f, false, Result::UpdatedActive},
	};

	for (const Case &c : cases) {
		// The location stands for another input's request. As the angles share a union with it, a
		// latitude still at 47.5 shows that nothing was written.
		ControlData cd{};
		cd.type = ControlData::Type::LonLat;
		cd.type_data.lonlat.lat = 47.5;
		manual_control_setpoint_s m{};
		m.timestamp = hrt_absolute_time();
		// The unused channels are NaN, so a pitch or yaw read from the wrong channel cannot pass
		// unnoticed.
		m.aux1 = m.aux4 = m.aux5 = m.aux6 = NAN;
		m.aux2 = c.pitch_aux;
		m.aux3 = c.yaw_aux;
		pub.publish(m);
		EXPECT_EQ(input.update(10, cd, c.active), c.result) << c.yaw_aux;

		if (c.result == Result::NoUpdate) {
			EXPECT_EQ(cd.type, ControlData::Type::LonLat) << "sticks not in control leave the request alone";
			EXPECT_EQ(cd.type_data.lonlat.lat, 47.5);
		}

		if (c.result == Result::UpdatedActive) {
			const matrix::Eulerf e(matrix::Quatf(cd.type_data.angle.q));
			// Full pitch stick is 90 deg and full yaw stick 180 deg: 0.2 gives 18 deg of pitch,
			// and 0.5 gives 90 deg of yaw.
			EXPECT_NEAR(e.theta(), c.pitch_aux * float(M_PI) / 2.f, 1e-6f);
			EXPECT_NEAR(e.psi(), c.yaw_aux * float(M_PI), 1e-6f) << "the yaw scale is pi";
			// Grabbing control writes the vehicle's own system id. An input that is already active
			// leaves the field alone, so it stays 0 in this fresh record.
			EXPECT_EQ(cd.sysid_primary_control, c.active ? 0 : 1);
		}
	}
}

} // namespace

namespace
{

TEST_F(GimbalTest, ManagerInformationAndStatus)
{
	const gimbal::Parameters p = parameters();   // AUX output
	gimbal::InputMavlinkGimbalV2 input(p);
	ASSERT_EQ(input.initialize(), 0);
	vIDI::Subscription info_sub{ORB_ID(gimbal_manager_information)};
	vIDI::Subscription status_sub{ORB_ID(gimbal_manager_status)};
	vIDI::Publication<gimbal_device_attitude_status_s> device_pub{ORB_ID(gimbal_device_attitude_status)};
	ControlData cd{};
	cd.sysid_primary_control = 255;
	cd.compid_primary_control = 190;
	input.update(0, cd, false);
	gimbal_manager_information_s info{};
	EXPECT_FALSE(info_sub.update(&info)) << "no device yet";

	// In the running task this id comes from the output's update(). While it is 0 the manager has
	// no device to describe and publishes no information.
	cd.device_compid = 1;   // the AUX output's
	gimbal_device_attitude_status_s device{};
	device.timestamp = hrt_absolute_time();
	device.device_flags = 12;
	device_pub.publish(device);
	input.update(0, cd, false);
	ASSERT_TRUE(info_sub.update(&info));
	EXPECT_EQ(info.cap_flags, 132530u);
	EXPECT_EQ(info.gimbal_device_id, 1);
	EXPECT_NEAR(info.pitch_min, -45.f * kDeg, 1e-6f);
	EXPECT_NEAR(info.pitch_max, 45.f * kDeg, 1e-6f);
	EXPECT_NEAR(info.roll_max, 45.f * kDeg, 1e-6f);
	EXPECT_NEAR(info.yaw_min, -180.f * kDeg, 1e-6f);
	gimbal_manager_status_s status{};
	ASSERT_TRUE(status_sub.update(&status));
	EXPECT_EQ(status.flags, 12u);
	EXPECT_EQ(status.gimbal_device_id, 1);
	EXPECT_EQ(status.primary_control_sysid, 255);
	EXPECT_EQ(status.primary_control_compid, 190);

	// A second pass without new device data must publish neither message: information goes out
	// once for a device, and a status follows each device status, whose flags it passes on.
	input.update(0, cd, false);
	EXPECT_FALSE(info_sub.update(&info)) << "once a device";
	EXPECT_FALSE(status_sub.update(&status)) << "a status a device status";
}

TEST_F(GimbalTest, MavlinkV2FollowsTheLocationAsTheVehicleMoves)
{
	const gimbal::Parameters p = parameters();
	gimbal::OutputMavlinkV2 out(p);
	gimbal_device_information_s info{};
	info.timestamp = hrt_absolute_time();
	info.gimbal_device_id = 154;
	vIDI::Publication<gimbal_device_information_s> info_pub{ORB_ID(gimbal_device_information)};
	// The device is announced before the first update, so the output knows it at once and needs no
	// search.
	info_pub.publish(info);
	vIDI::Subscription set_sub{ORB_ID(gimbal_device_set_attitude)};
	const double lat = 47.397742, lon = 8.545594, m_lat = 1.0 / 111195.0;
	vehicle_at(lat, lon, 500.f, 0.f);
	ControlData cd{};
	cd.type = ControlData::Type::LonLat;
	cd.type_data.lonlat = {lon, lat + 30.0 * m_lat, 500.f, NAN, 0.f, 0.f, NAN};   // 30 m north
	uint8_t id = 0;
	out.update(cd, true, id);
	gimbal_device_set_attitude_s s{};
	ASSERT_TRUE(set_sub.update(&s));
	EXPECT_NEAR(matrix::Eulerf(matrix::Quatf(s.q)).psi() / kDeg, 0.f, 0.1f);
	EXPECT_EQ(s.flags, 4 + 8 + 80);

	// The vehicle is now at the target's latitude and 30 m west of it, so the target bears 90 deg.
	// The update below has its new-request flag false, which shows that the output recalculates a
	// location from the vehicle's position by itself.
	vehicle_at(lat + 30.0 * m_lat, lon - 30.0 * m_lat / cos(lat * M_PI / 180.0), 500.f, 0.f);   // now west of it
	out.update(cd, false, id);
	ASSERT_TRUE(set_sub.update(&s));
	EXPECT_NEAR(matrix::Eulerf(matrix::Quatf(s.q)).psi() / kDeg, 90.f, 0.2f) << "the bearing of the new position";
}

} // namespace
