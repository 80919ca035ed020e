// ekf2: the command, an instance fed through the bus at rest, its outputs, vehicle commands and bad input.

#include <gtest/gtest.h>

#include "ekf2_module.hpp"

#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <module_command.hpp>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/aux_global_position.h>
#include <vidi/topics/ekf2_timestamps.h>
#include <vidi/topics/estimator_aid_source2d.h>
#include <vidi/topics/estimator_event_flags.h>
#include <vidi/topics/estimator_fusion_control.h>
#include <vidi/topics/estimator_sensor_bias.h>
#include <vidi/topics/estimator_states.h>
#include <vidi/topics/estimator_status.h>
#include <vidi/topics/estimator_status_flags.h>
#include <vidi/topics/vehicle_air_data.h>
#include <vidi/topics/sensor_combined.h>
#include <vidi/topics/sensor_selection.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>
#include <vidi/topics/vehicle_global_position.h>
#include <vidi/topics/vehicle_land_detected.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_status.h>
#include <vidi/topics/wind.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

// Runs the ekf2 command in-process and checks it from outside, through the vIDI bus, the parameter
// store and the text the command prints. The fixture publishes a sensor selection, then feeds IMU
// samples one at a time; each sample lets the running instance work once, and the test reads its
// topics afterwards. Parameters are set before the instance starts, so tests that need their own
// settings start it themselves, while the derived fixture starts it in SetUp. The last tests need
// no instance and call the GNSS check and calibration functions directly with tables of inputs.
extern "C" int ekf2_main(int argc, char *argv[]);

using matrix::Dcmf;
using matrix::Eulerf;
using matrix::Quatf;
using matrix::Vector3f;

namespace
{
// Degrees to radians, pi / 180: 30 * kDeg is 0.5236.
constexpr float kDeg = 0.017453292f;
constexpr uint32_t kAccelId = 1310988;
constexpr uint32_t kGyroId = 1310996;

// args holds what follows the command name, for example {"start", "-r"}; the return value is the
// command's exit code.
int ekf2(std::vector<std::string> args) { return mc_model::runCommand(ekf2_main, "ekf2", args); }

// Returns what the command printed. Its exit code leaves the capturing lambda by reference and
// reaches the caller only when ret is given.
std::string ekf2Output(std::vector<std::string> args, int *ret = nullptr)
{
	int r = 0;
	const std::string out = param_test::capture([&] { r = ekf2(args); });

	if (ret != nullptr) {
		*ret = r;
	}

	return out;
}
} // namespace

// Base for the tests that run an instance but does not start one, so a test can set parameters
// first. gtest builds a new object per test, so publishers and the ack subscription begin anew
// while the bus keeps its contents.
class Ekf2Fixture : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override
	{
		// The selection has to be on the bus before a start, because the tests expect these two
		// device ids in the status and bias topics.
		sensor_selection_s selection{};
		selection.timestamp = hrt_absolute_time();
		selection.accel_device_id = kAccelId;
		selection.gyro_device_id = kGyroId;
		_selection_pub.publish(selection);
	}

	void TearDown() override
	{
		// This stop also runs after a test that stopped its instance itself or that failed
		// halfway; capture keeps the resulting message out of the test log. The store is reset
		// after the stop, so no changed parameter reaches the next test.
		param_test::capture([] { ekf2({"stop"}); });
		param_test::reset_store();

		// the next instance reads the last command on the bus: leave one for another system
		vehicle_command_s idle_command{};
		idle_command.target_system = 42;
		idle_command.timestamp = hrt_absolute_time();
		_command_pub.publish(idle_command);
	}

	// One 5 ms IMU sample of a vehicle at rest with the given roll and pitch; the instance runs once.
	void feed(float roll, float pitch, float dt_s = 0.005f, const Vector3f &gyro = Vector3f(), hrt_abstime time = 0)
	{
		// Gravity's reaction turned into the body frame, whose z axis points down, so a level
		// vehicle reads (0, 0, -9.80665). With roll 4 and pitch -3 degrees it becomes about
		// (-0.513, -0.683, -9.769).
		const Vector3f specific_force = Dcmf(Eulerf(roll, pitch, 0.f)).transpose() * Vector3f(0.f, 0.f, -9.80665f);
		sensor_combined_s s{};
		// A time of 0 stands for now; the replay comparison passes explicit times so that they can
		// be repeated.
		s.timestamp = time != 0 ? time : hrt_absolute_time();
		gyro.copyTo(s.gyro_rad);
		// Seconds to whole microseconds, 0.005 to 5000. Rounding is needed because the float
		// product can land just below the integer and truncation would then lose one. A dt_s of 0
		// passes through as a zero interval.
		s.gyro_integral_dt = uint32_t(lroundf(dt_s * 1e6f));
		specific_force.copyTo(s.accelerometer_m_s2);
		s.accelerometer_integral_dt = s.gyro_integral_dt;
		_imu_pub.publish(s);
		// The pause is 5 ms whatever dt_s says. It gives the instance its turn before the caller
		// reads any output and spaces samples stamped with the current time.
		kav_usleep(5000);
	}

	// 200 samples make one second, so 12 s is 2400 calls of feed. The count is truncated, so a
	// part of a sample is dropped.
	void feedFor(float seconds, float roll = 0.f, float pitch = 0.f)
	{
		for (int i = 0; i < int(seconds * 200.f); i++) {
			feed(roll, pitch);
		}
	}

	vehicle_command_ack_s command(uint32_t cmd, float p1, float p2, float p3, float p4, double p5, double p6, float p7,
				      uint8_t target_system = 1)
	{
		// Sends one command and returns its acknowledgement. With no answer the result is the
		// zeroed struct, so a timestamp of 0 tells the caller that the command was ignored.
		vehicle_command_s c{};
		c.command = cmd;
		c.param1 = p1;
		c.param2 = p2;
		c.param3 = p3;
		c.param4 = p4;
		c.param5 = p5;
		c.param6 = p6;
		c.param7 = p7;
		c.target_system = target_system;
		// These sender ids should come back as the target of the acknowledgement, which the
		// command table test checks.
		c.source_system = 255;
		c.source_component = 190;
		c.timestamp = hrt_absolute_time();
		vehicle_command_ack_s old;

		// Empties the queue first, otherwise the answer to an earlier command could be taken for
		// this one.
		while (_ack_sub.update(&old)) {}

		_command_pub.publish(c);
		// The instance runs on IMU samples, so one level sample is needed before an answer can be
		// there. Any tilt the test fed earlier is replaced by level for this sample.
		feed(0.f, 0.f);
		vehicle_command_ack_s ack{};
		_ack_sub.update(&ack);
		return ack;
	}

	// Outputs of one run of n samples on a wobbling vehicle, with the publication times cleared.
	struct Outputs {
		std::vector<vehicle_attitude_s> attitude;
		std::vector<vehicle_local_position_s> local_position;
	};

	Outputs recordRun(int n, hrt_abstime start_us)
	{
		Outputs out;
		// Fresh subscriptions see what the previous run left on the bus, so both are emptied
		// before the first sample; an old message would shift every index in the comparison.
		vIDI::Subscription att_sub{ORB_ID(vehicle_attitude)};
		vIDI::Subscription lpos_sub{ORB_ID(vehicle_local_position)};
		vehicle_attitude_s att;
		vehicle_local_position_s lpos;

		while (att_sub.update(&att)) {}

		while (lpos_sub.update(&lpos)) {}

		for (int i = 0; i < n; i++) {
			// Time comes from the index and not from the clock, so the sines give the same bits in
			// every run. The motion need not match a real flight, as the outputs are compared only
			// between runs.
			const float t = float(i) * 0.005f;
			// the same sample intervals in every run, from a start well past every timeout of the filter
			feed(0.05f * sinf(t), 0.03f * cosf(0.7f * t), 0.005f, Vector3f(0.01f * cosf(t), -0.02f * sinf(0.7f * t), 0.f),
			     start_us + hrt_abstime(i) * 5000);

			if (att_sub.update(&att)) {
				// Start times differ between runs, so both stamps have to be zeroed before the
				// structs can be compared byte by byte.
				att.timestamp = att.timestamp_sample = 0;
				out.attitude.push_back(att);
			}

			if (lpos_sub.update(&lpos)) {
				lpos.timestamp = lpos.timestamp_sample = 0;
				out.local_position.push_back(lpos);
			}
		}

		return out;
	}

	vIDI::PublicationMulti<sensor_combined_s> _imu_pub{ORB_ID(sensor_combined)};
	vIDI::Publication<sensor_selection_s> _selection_pub{ORB_ID(sensor_selection)};
	vIDI::Publication<vehicle_command_s> _command_pub{ORB_ID(vehicle_command)};
	vIDI::Subscription _ack_sub{ORB_ID(vehicle_command_ack)};
};

// For tests that are content with the default parameters: the selection goes out first, then the
// instance starts. A test that changes a parameter needed at start has to stop and restart it.
class Ekf2Test : public Ekf2Fixture
{
protected:
	void SetUp() override
	{
		Ekf2Fixture::SetUp();
		// A fatal failure in SetUp makes gtest skip the test body, so no test runs against an
		// instance that did not start.
		ASSERT_EQ(ekf2({"start"}), 0);
	}
};

using Ekf2ReplayTest = Ekf2Fixture;

// The same input stream gives the same outputs, bit for bit: twice in replay, and in a live run but for the
// publication times. Replay also publishes an all-zero attitude before the tilt is aligned.
TEST_F(Ekf2ReplayTest, AnInvalidMagnetometerTypeIsResetAndTooSmallADelayLimitRaised)
{
	const int32_t mag_type = 3;
	param_set(param_find("EKF2_MAG_TYPE"), &mag_type);
	const float of_delay = 250.f;
	param_set(param_find("EKF2_OF_DELAY"), &of_delay);
	// ASSERT_EQ returns from the enclosing function, here the lambda. A failed start is therefore
	// reported but the test goes on; the same holds for the other starts made inside capture.
	std::string out = param_test::capture([] { ASSERT_EQ(ekf2({"start"}), 0); });
	out += param_test::capture([this] { feed(0.f, 0.f); feed(0.f, 0.f); });
	int32_t stored_type = -1;
	param_get(param_find("EKF2_MAG_TYPE"), &stored_type);
	// The stored values are read back, not a copy in the test, so this shows that the instance
	// itself wrote them: type 3 became 0, and the delay limit was lifted to the 250 that
	// EKF2_OF_DELAY asks for.
	EXPECT_EQ(stored_type, 0);
	float delay_max = 0.f;
	param_get(param_find("EKF2_DELAY_MAX"), &delay_max);
	EXPECT_FLOAT_EQ(delay_max, 250.f);
	param_test::capture([] { ekf2({"stop"}); });
	param_test::reset_store();
}

// Without EKF2_LOG_VERBOSE the aid-source, innovation and state topics stay silent; the status does not.
TEST_F(Ekf2ReplayTest, VerboseTopicsFollowTheLogParameter)
{
	for (int32_t verbose : {0, 1}) {
		// Set before the start, and the instance is stopped at the end of each round, so the
		// second round gets a new instance with the new value.
		param_set(param_find("EKF2_LOG_VERBOSE"), &verbose);
		vIDI::Subscription states_sub{ORB_ID(estimator_states)};
		vIDI::Subscription gravity_sub{ORB_ID(estimator_aid_src_gravity)};
		vIDI::Subscription status_sub{ORB_ID(estimator_status)};
		// One raw buffer serves three topics because only the return value of update matters. It
		// must stay at least as large as the largest of their structs.
		uint8_t buffer[1024];

		// The operators short-circuit, so one topic is emptied before the next is looked at, and
		// the loop ends once none has anything new. Messages left by the previous round would
		// otherwise count as output of this one.
		while (states_sub.update(buffer) || gravity_sub.update(buffer) || status_sub.update(buffer)) {}

		param_test::capture([] { ASSERT_EQ(ekf2({"start"}), 0); });
		feedFor(12.f);
		EXPECT_EQ(states_sub.update(buffer), verbose == 1);
		EXPECT_EQ(gravity_sub.update(buffer), verbose == 1);
		EXPECT_TRUE(status_sub.update(buffer));
		param_test::capture([] { ekf2({"stop"}); });
	}

	param_test::reset_store();
}

// Change-driven topics are repeated at least once per second.
TEST_F(Ekf2ReplayTest, SteadyBiasAndEventFlagsAreRepeatedOncePerSecond)
{
	param_test::capture([] { ASSERT_EQ(ekf2({"start"}), 0); });
	// Long enough for the filter to settle, so that what is counted afterwards is mostly
	// repetition and not change.
	feedFor(12.f);
	vIDI::Subscription bias_sub{ORB_ID(estimator_sensor_bias)};
	vIDI::Subscription events_sub{ORB_ID(estimator_event_flags)};
	estimator_sensor_bias_s bias;
	estimator_event_flags_s events;

	// Messages from the settling time are dropped, so the counts below cover just the five seconds
	// that follow.
	while (bias_sub.update(&bias) || events_sub.update(&events)) {}

	int bias_count = 0;
	int event_count = 0;
	uint32_t changes = 0;

	for (int i = 0; i < 5 * 200; i++) {
		feed(0.f, 0.f);
		bias_count += bias_sub.update(&bias) ? 1 : 0;

		if (events_sub.update(&events)) {
			// The first message has nothing to be compared with and only supplies the reference.
			if (event_count > 0) {
				EXPECT_EQ(events.information_event_changes, changes);   // the same flags again
			}

			changes = events.information_event_changes;
			event_count++;
		}
	}

	// Five seconds at one message per second give five, and one more or less depending on where
	// the window falls between two repeats.
	EXPECT_GE(bias_count, 4);
	EXPECT_LE(bias_count, 6);
	EXPECT_GE(event_count, 4);
	param_test::capture([] { ekf2({"stop"}); });
}

// estimator_sensor_bias: a block per enabled bias (EKF2_IMU_CTRL) with its device, its limit (EKF2_GYR_B_LIM,
// EKF2_ABL_LIM) and its variances, valid while their vector is not longer than 0.1.
TEST_F(Ekf2ReplayTest, SensorBiasBlocksCarryTheirDeviceLimitAndValidity)
{
	struct Case {
		int32_t imu_ctrl;
		float gyro_init, accel_init;    // 1-sigma: the variance vector is sqrt(3) x init^2 long
		bool gyro_valid, accel_valid;
	};
	// The length limit of 0.1 decides the first two rows: 0.2 gives sqrt(3) * 0.04 = 0.069 and
	// 0.15 gives 0.039, both valid; 0.27 gives 0.126 and 0.3 gives 0.156, both too long. In the
	// last two rows the invalid block is the disabled one, although 0.2 and 0.1 would be short
	// enough.
	const Case cases[] = {{7, 0.2f, 0.15f, true, true}, {7, 0.27f, 0.3f, false, false}, {1, 0.1f, 0.2f, true, false},
		{2, 0.1f, 0.2f, false, true}};

	for (const Case &c : cases) {
		param_test::set_int("EKF2_IMU_CTRL", c.imu_ctrl);
		param_test::set_float("EKF2_GBIAS_INIT", c.gyro_init);
		param_test::set_float("EKF2_ABIAS_INIT", c.accel_init);
		param_test::capture([] { ASSERT_EQ(ekf2({"start"}), 0); });
		// Kept short so that the variances are still near their initial values; after 12 s the
		// gyroscope variance has dropped below half, as the failover test requires.
		feedFor(2.f);
		const estimator_sensor_bias_s bias = mc_model::latest<estimator_sensor_bias_s>(ORB_ID(estimator_sensor_bias));
		// Bit 0 of the parameter enables the gyroscope bias and bit 1 the accelerometer bias. A
		// disabled one is expected to leave its device id, limit and variance at zero.
		const bool gyro = c.imu_ctrl & 1;
		const bool accel = c.imu_ctrl & 2;
		EXPECT_EQ(bias.gyro_device_id, gyro ? kGyroId : 0u) << c.imu_ctrl;
		EXPECT_EQ(bias.gyro_bias_limit, gyro ? 0.15f : 0.f) << c.imu_ctrl;
		EXPECT_EQ(bias.gyro_bias_valid, c.gyro_valid) << c.imu_ctrl << " " << c.gyro_init;
		// The tolerance is a tenth of the initial variance, 0.04 +- 0.004 for 0.2, and leaves room
		// for what the filter changed in two seconds.
		EXPECT_NEAR(bias.gyro_bias_variance[2], gyro ? c.gyro_init * c.gyro_init : 0.f, 0.1f * c.gyro_init * c.gyro_init);
		EXPECT_EQ(bias.accel_device_id, accel ? kAccelId : 0u) << c.imu_ctrl;
		EXPECT_EQ(bias.accel_bias_limit, accel ? 0.4f : 0.f) << c.imu_ctrl;
		EXPECT_EQ(bias.accel_bias_valid, c.accel_valid) << c.imu_ctrl << " " << c.accel_init;
		EXPECT_NEAR(bias.accel_bias_variance[0], accel ? c.accel_init * c.accel_init : 0.f,
			    0.1f * c.accel_init * c.accel_init);
		param_test::capture([] { ekf2({"stop"}); });
	}
}

TEST_F(Ekf2ReplayTest, ReplayIsBitIdenticalAndEqualToALiveRun)
{
	Outputs runs[3];
	// Two replay runs to compare with each other, then a live one; nullptr means start without an
	// option.
	const char *modes[3] {"-r", "-r", nullptr};

	for (int r = 0; r < 3; r++) {
		std::vector<std::string> args{"start"};

		if (modes[r] != nullptr) {
			args.push_back(modes[r]);
		}

		// a new instance reads the newest record first: make it the same one, 5 ms before the run
		const hrt_abstime start_us = hrt_abstime(r + 1) * 100000000;
		feed(0.f, 0.f, 0.005f, Vector3f(), start_us - 5000);
		param_test::capture([&] { ASSERT_EQ(ekf2(args), 0); });
		runs[r] = recordRun(12 * 200, start_us);
		param_test::capture([] { ekf2({"stop"}); });
	}

	// Comparing two empty recordings would succeed, so a minimum is required first. Equal sizes
	// are asserted next because memcmp reads the length of the first recording from both.
	ASSERT_GT(runs[0].local_position.size(), 1000u);
	ASSERT_EQ(runs[0].attitude.size(), runs[1].attitude.size());
	ASSERT_EQ(runs[0].local_position.size(), runs[1].local_position.size());
	// A byte comparison also accepts equal NaN values, which == would not. The local position
	// needs that: its reference latitude is NaN while no origin is set.
	EXPECT_EQ(memcmp(runs[0].attitude.data(), runs[1].attitude.data(), runs[0].attitude.size() * sizeof(vehicle_attitude_s)), 0);
	EXPECT_EQ(memcmp(runs[0].local_position.data(), runs[1].local_position.data(),
			 runs[0].local_position.size() * sizeof(vehicle_local_position_s)), 0);

	// replay: one attitude per sample, all-zero until aligned
	EXPECT_EQ(runs[0].attitude.size(), size_t(12 * 200));
	// A unit quaternion near level has a first element close to 1, so 0 marks the all-zero
	// placeholder.
	EXPECT_EQ(runs[0].attitude.front().q[0], 0.f);

	// live: the aligned part is the same
	const size_t live = runs[2].attitude.size();
	ASSERT_GT(live, 0u);
	ASSERT_LT(live, runs[0].attitude.size());
	// The live run lacks the leading records from before alignment, so its first record belongs
	// this far into the replay. With 2300 live records out of 2400, for example, the comparison
	// would start at index 100.
	const size_t offset = runs[0].attitude.size() - live;
	EXPECT_EQ(memcmp(runs[0].attitude.data() + offset, runs[2].attitude.data(), live * sizeof(vehicle_attitude_s)), 0);
	ASSERT_EQ(runs[2].local_position.size(), runs[0].local_position.size());
	EXPECT_EQ(memcmp(runs[0].local_position.data(), runs[2].local_position.data(),
			 runs[0].local_position.size() * sizeof(vehicle_local_position_s)), 0);
}

TEST_F(Ekf2Test, AtRestTheAttitudeFollowsTheTiltAndTheStatusReportsIt)
{
	const float roll = 4.f * kDeg;
	const float pitch = -3.f * kDeg;
	// The tilt is constant and the gyroscope reads zero, so the filter can learn the angles from
	// the accelerometer alone.
	feedFor(12.f, roll, pitch);

	const vehicle_attitude_s att = mc_model::latest<vehicle_attitude_s>(ORB_ID(vehicle_attitude));
	ASSERT_GT(att.timestamp, 0u);
	// Only roll and pitch are checked, since gravity says nothing about yaw.
	const Eulerf euler(Quatf(att.q));
	EXPECT_NEAR(euler.phi(), roll, 0.5f * kDeg);
	EXPECT_NEAR(euler.theta(), pitch, 0.5f * kDeg);

	const std::string status = ekf2Output({"status"});
	// The reported step of 0.0100 s is two 5 ms samples. Attitude is valid, while both positions
	// stay 0 because no position source was fed.
	EXPECT_NE(status.find("ekf2:0 EKF dt: 0.0100s, attitude: 1, local position: 0, global position: 0"),
		  std::string::npos) << status;
	EXPECT_NE(status.find("ekf2: EKF update"), std::string::npos) << status;

	// no origin: local frame references unset, no global position
	const vehicle_local_position_s lpos = mc_model::latest<vehicle_local_position_s>(ORB_ID(vehicle_local_position));
	ASSERT_GT(lpos.timestamp, 0u);
	EXPECT_TRUE(std::isnan(lpos.ref_lat));
	EXPECT_FALSE(lpos.xy_global);
	EXPECT_FALSE(lpos.xy_valid);
	// A topic without any message reads as a zeroed struct here, so timestamp 0 means that nothing
	// was published.
	EXPECT_EQ(mc_model::latest<vehicle_global_position_s>(ORB_ID(vehicle_global_position)).timestamp, 0u);

	const estimator_status_s est = mc_model::latest<estimator_status_s>(ORB_ID(estimator_status));
	EXPECT_EQ(est.accel_device_id, kAccelId);
	EXPECT_EQ(est.gyro_device_id, kGyroId);
	EXPECT_NEAR(est.time_slip, 0.f, 1e-6f);
	EXPECT_TRUE(est.control_mode_flags & (1u << estimator_status_s::CS_TILT_ALIGN));
}

TEST_F(Ekf2Test, BaroSamplesAreFusedAndTheirTimesRecordedRelativeToTheImu)
{
	vIDI::PublicationMulti<vehicle_air_data_s> air_pub{ORB_ID(vehicle_air_data)};
	vIDI::Subscription timestamps_sub{ORB_ID(ekf2_timestamps)};

	for (int i = 0; i < 12 * 200; i++) {
		// One baro message per four IMU samples, 50 per second, published before the sample so
		// that the same pass can pick it up.
		if (i % 4 == 0) {
			vehicle_air_data_s air{};
			air.timestamp = hrt_absolute_time() - 1250;   // 12.5 units of 100 us before the IMU sample
			air.timestamp_sample = air.timestamp;
			air.baro_device_id = 42;
			air.baro_alt_meter = 488.f;
			air.rho = 1.2f;
			air_pub.publish(air);
		}

		feed(0.f, 0.f);
	}

	const estimator_status_s est = mc_model::latest<estimator_status_s>(ORB_ID(estimator_status));
	// The one is widened to 64 bits so that the shift stays defined for flag positions above 31.
	EXPECT_TRUE(est.control_mode_flags & (uint64_t(1) << estimator_status_s::CS_BARO_HGT));
	EXPECT_EQ(est.baro_device_id, 42u);
	const vehicle_local_position_s lpos = mc_model::latest<vehicle_local_position_s>(ORB_ID(vehicle_local_position));
	EXPECT_TRUE(lpos.z_valid);
	// The constant altitude of 488 m serves as the height reference, so the local z stays near 0
	// and does not show -488.
	EXPECT_NEAR(lpos.z, 0.f, 0.5f);

	// the record of a pass with an air-data message carries its relative time; the others carry none
	bool seen_rel = false;
	bool seen_invalid = false;
	ekf2_timestamps_s ts;

	// Eight passes cover two with a message, 0 and 4, and six without, so both kinds of record
	// must turn up.
	for (int i = 0; i < 8; i++) {
		if (i % 4 == 0) {
			vehicle_air_data_s air{};
			air.timestamp = hrt_absolute_time() - 1250;
			air.timestamp_sample = air.timestamp;
			air.baro_device_id = 42;
			air.baro_alt_meter = 488.f;
			air_pub.publish(air);
		}

		feed(0.f, 0.f);

		while (timestamps_sub.update(&ts)) {
			if (ts.vehicle_air_data_timestamp_rel == ekf2_timestamps_s::RELATIVE_TIMESTAMP_INVALID) {
				seen_invalid = true;

			} else {
				// Each time is divided by 100 before the subtraction. An IMU time of 10000000 us
				// gives 100000, the baro time of 9998750 gives 99987, and the difference is -13.
				// It would be -12 if the IMU time had a remainder of 50 or more, so the result
				// depends on how the test clock lies on the 100 us grid.
				EXPECT_EQ(ts.vehicle_air_data_timestamp_rel, -13);   // truncating division of both times
				seen_rel = true;
			}
		}
	}

	EXPECT_TRUE(seen_rel);
	EXPECT_TRUE(seen_invalid);
}

// A new gyroscope (sensor failover) resets the filter's gyroscope bias once.
TEST_F(Ekf2Test, ANewGyroscopeResetsItsBiasOnce)
{
	// The variance has to fall well below its initial value first, otherwise a reset back to that
	// value could not be seen.
	feedFor(12.f);
	vIDI::Subscription bias_sub{ORB_ID(estimator_sensor_bias)};
	estimator_sensor_bias_s bias{};
	bias_sub.copy(&bias);
	ASSERT_EQ(bias.gyro_device_id, kGyroId);
	const float reset_variance = 0.1f * 0.1f;   // EKF2_GBIAS_INIT squared
	ASSERT_LT(bias.gyro_bias_variance[0], 0.5f * reset_variance);

	sensor_selection_s selection{};
	selection.accel_device_id = kAccelId;
	selection.gyro_device_id = kGyroId + 8;
	std::vector<float> variances;

	// Eight seconds in all, with the selection repeated every half second to show that a repeat
	// with an unchanged id does not trigger another reset.
	for (int i = 0; i < 1600; i++) {
		if (i % 100 == 0) {
			selection.timestamp = hrt_absolute_time();
			_selection_pub.publish(selection);   // the same selection again changes nothing
		}

		feed(0.f, 0.f);

		// Records that still carry the old id are skipped, so the list begins with the first one
		// after the switch.
		if (bias_sub.update(&bias) && bias.gyro_device_id == kGyroId + 8) {
			variances.push_back(bias.gyro_bias_variance[0]);
		}
	}

	ASSERT_GT(variances.size(), 3u);
	int resets = 0;

	for (size_t i = 1; i < variances.size(); i++) {
		// A further reset would lift the variance by more than 0.005 between two records; normal
		// filtering lowers it or changes it far less.
		resets += (variances[i] > variances[i - 1] + 0.5f * reset_variance) ? 1 : 0;
	}

	// the first record after the change already carries the reset
	EXPECT_GT(variances.front(), 0.5f * reset_variance);
	EXPECT_EQ(resets, 0);
	EXPECT_LT(variances.back(), variances.front());
	EXPECT_EQ(mc_model::latest<estimator_status_s>(ORB_ID(estimator_status)).gyro_device_id, kGyroId + 8);
}

TEST_F(Ekf2Test, BrokenImuSamplesAreDropped)
{
	feedFor(10.f);
	// This stamp is the yardstick: every accepted sample would publish an attitude with a later
	// one.
	const uint64_t before = mc_model::latest<vehicle_attitude_s>(ORB_ID(vehicle_attitude)).timestamp;

	// A hundred bad samples, the two kinds alternating, over half a second.
	for (int i = 0; i < 50; i++) {
		feed(0.f, 0.f, 0.f);                                   // no integration interval
		feed(0.f, 0.f, 0.005f, Vector3f(NAN, 0.f, 0.f));         // not finite
	}

	// nothing was published for them, and the filter is whole afterwards
	EXPECT_EQ(mc_model::latest<vehicle_attitude_s>(ORB_ID(vehicle_attitude)).timestamp, before);
	// Good samples must bring new output, and that output must be finite. A NaN that had entered
	// the states would still be there, as arithmetic on NaN yields NaN.
	feedFor(1.f);
	const vehicle_attitude_s att = mc_model::latest<vehicle_attitude_s>(ORB_ID(vehicle_attitude));
	EXPECT_GT(att.timestamp, before);
	EXPECT_TRUE(Quatf(att.q).isAllFinite());
	const vehicle_local_position_s lpos = mc_model::latest<vehicle_local_position_s>(ORB_ID(vehicle_local_position));
	EXPECT_TRUE(std::isfinite(lpos.z) && std::isfinite(lpos.vz));
}

TEST_F(Ekf2Test, VehicleCommandsAreAnsweredWithTheirResult)
{
	feedFor(10.f);
	struct Case {
		const char *what;
		uint32_t cmd;
		float p1, p2, p3, p4;
		double p5, p6;
		float p7;
		uint8_t result;
	};
	// The rejected commands come before the accepted ones, so they meet a filter without an
	// external heading or origin, and the effects of the accepted ones are still in place for the
	// checks after the loop. NAN as the last value of the external heading means that no accuracy
	// is given.
	const Case cases[] = {
		{"origin out of range", 100000, 0, 0, 0, 0, 95.0, 8.0, 400.f, vehicle_command_ack_s::VEHICLE_CMD_RESULT_FAILED},
		{"origin altitude not finite", 100000, 0, 0, 0, 0, 47.0, 8.0, NAN, vehicle_command_ack_s::VEHICLE_CMD_RESULT_FAILED},
		{"external position without delay", 43003, 0, NAN, 5, 0, 47.0, 8.0, 400.f,
		 vehicle_command_ack_s::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED},
		{"external position without latitude", 43003, 0, 0.1f, 5, 0, NAN, 8.0, 400.f,
		 vehicle_command_ack_s::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED},
		{"external heading not finite", 620, 0, 0, NAN, 0, 0, 0, 0, vehicle_command_ack_s::VEHICLE_CMD_RESULT_UNSUPPORTED},
		{"wind speed not finite", 43004, NAN, 1, 90, 10, 0, 0, 0, vehicle_command_ack_s::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED},
		{"sensor enable, unknown source", 43006, 9, 0, 1, 0, 0, 0, 0, vehicle_command_ack_s::VEHICLE_CMD_RESULT_UNSUPPORTED},
		{"sensor enable, source not a number", 43006, NAN, 0, 1, 0, 0, 0, 0, vehicle_command_ack_s::VEHICLE_CMD_RESULT_UNSUPPORTED},
		{"sensor enable, aux position 5", 43006, 3, 5, 1, 0, 0, 0, 0, vehicle_command_ack_s::VEHICLE_CMD_RESULT_UNSUPPORTED},
		{"sensor enable, aux position NaN is 0 (unavailable)", 43006, 3, NAN, 1, 0, 0, 0, 0,
		 vehicle_command_ack_s::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED},
		{"sensor disable, baro", 43006, 4, 0, 0, 0, 0, 0, 0, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED},
		{"external heading", 620, 0, 0, 30, 0, 0, 0, NAN, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED},
		{"origin", 100000, 0, 0, 0, 0, 47.0, 8.0, 400.f, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED},
	};

	for (const Case &c : cases) {
		const vehicle_command_ack_s ack = command(c.cmd, c.p1, c.p2, c.p3, c.p4, c.p5, c.p6, c.p7);
		EXPECT_EQ(ack.command, c.cmd) << c.what;
		EXPECT_EQ(ack.result, c.result) << c.what;
		// The acknowledgement is addressed back to the sender that command() filled in.
		EXPECT_EQ(ack.target_system, 255) << c.what;
		EXPECT_EQ(ack.target_component, 190) << c.what;
	}

	// the accepted heading and origin took effect; the disabled baro was written to EKF2_SENS_EN
	feedFor(0.5f);
	const vehicle_attitude_s att = mc_model::latest<vehicle_attitude_s>(ORB_ID(vehicle_attitude));
	EXPECT_NEAR(Eulerf(Quatf(att.q)).psi(), 30.f * kDeg, 1.f * kDeg);
	const vehicle_local_position_s lpos = mc_model::latest<vehicle_local_position_s>(ORB_ID(vehicle_local_position));
	EXPECT_TRUE(lpos.xy_global);
	EXPECT_NEAR(lpos.ref_lat, 47.0, 1e-9);
	EXPECT_NEAR(lpos.ref_alt, 400.f, 1e-3f);
	int32_t sens_en = 0;
	param_get(param_find("EKF2_SENS_EN"), &sens_en);
	// 8191 has bits 0 to 12 set; without bits 8 and 1 it is 7933. A failure here can also mean
	// that the parameter's default changed, not just the handling of the command.
	EXPECT_EQ(sens_en, 8191 & ~(1 << 8) & ~(1 << 1));
}

// An external wind estimate on the ground sets the wind states: param3 is where the wind comes from.
TEST_F(Ekf2Test, AnExternalWindOnTheGroundIsApplied)
{
	vIDI::Publication<vehicle_land_detected_s> land_pub{ORB_ID(vehicle_land_detected)};
	vehicle_land_detected_s land{};
	land.landed = true;
	land.at_rest = true;

	// Two seconds with the landed state repeated before each sample, so that the instance knows it
	// is on the ground when the command arrives.
	for (int i = 0; i < 400; i++) {
		land.timestamp = hrt_absolute_time();
		land_pub.publish(land);
		feed(0.f, 0.f);
	}

	vIDI::Subscription wind_sub{ORB_ID(wind)};
	// Speed 5 with accuracy 0.5, from 270 degrees. Wind from a bearing blows the opposite way:
	// north is -5 * cos(270) = 0 and east is -5 * sin(270) = 5. The variance expected along the
	// wind is 0.5 squared, 0.25.
	const vehicle_command_ack_s ack = command(43004, 5.f, 0.5f, 270.f, 5.f, 0, 0, 0);
	EXPECT_EQ(ack.result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
	feedFor(0.1f);

	wind_s wind{};
	ASSERT_TRUE(wind_sub.update(&wind));
	EXPECT_NEAR(wind.windspeed_north, 0.f, 1e-3f); // from the west: blowing east
	EXPECT_NEAR(wind.windspeed_east, 5.f, 1e-3f);
	EXPECT_NEAR(wind.variance_east, 0.25f, 1e-3f);
}

// An external heading aligns the yaw with the variance of its accuracy (param7, degrees), (20 deg)^2 without one
// (EKF2_HEAD_NOISE raised so that an unobserved heading keeps it).
TEST_F(Ekf2Test, AnExternalHeadingSetsTheYawVarianceFromItsAccuracy)
{
	param_test::set_float("EKF2_HEAD_NOISE", 1.f);
	const struct {
		float accuracy_deg;
		float variance;
	} cases[] = {{NAN, 0.12184696f}, {5.f, 0.0076154f}};

	for (const auto &c : cases) {
		// SetUp already started an instance with the old noise value, and the second case must not
		// inherit the first one's heading. A restart settles both.
		param_test::capture([] { ekf2({"stop"}); ekf2({"start"}); });
		feedFor(10.f);
		ASSERT_EQ(command(620, 0, 0, 30, 0, 0, 0, c.accuracy_deg).result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
		// Four samples are enough to publish the new heading and few enough to leave its variance
		// within the 5 percent tolerance.
		feedFor(0.02f);
		const vehicle_local_position_s lpos = mc_model::latest<vehicle_local_position_s>(ORB_ID(vehicle_local_position));
		EXPECT_NEAR(lpos.heading, 30.f * kDeg, 0.5f * kDeg) << c.accuracy_deg;
		EXPECT_NEAR(lpos.heading_var, c.variance, 0.05f * c.variance) << c.accuracy_deg;
	}
}

TEST_F(Ekf2Test, CommandsForAnotherSystemAreIgnored)
{
	feedFor(10.f);
	// 42 is not the system id that the other commands are sent to. Neither an answer nor a yaw of
	// 30 degrees may follow, so both the ack stamp and the heading are checked.
	const vehicle_command_ack_s ack = command(620, 0, 0, 30, 0, 0, 0, NAN, 42);
	EXPECT_EQ(ack.timestamp, 0u);
	const vehicle_attitude_s att = mc_model::latest<vehicle_attitude_s>(ORB_ID(vehicle_attitude));
	EXPECT_NEAR(Eulerf(Quatf(att.q)).psi(), 0.f, 1.f * kDeg);
}

TEST_F(Ekf2Test, VerbsAndTheirErrors)
{
	struct Case {
		std::vector<std::string> args;
		const char *text;
		int ret;
	};
	// None of these may end instance 0, as the "already running" reply after the loop depends on
	// it. The exit code alone does not tell an error: "stop x" and an unknown verb print a message
	// but return 0.
	const Case cases[] = {
		{{"stop", "9"}, "invalid instance 9", -1},
		{{"stop", "3"}, "stopping instance 3", 0},
		{{"stop", "x"}, "invalid instance", 0},
		{{"select_instance", "1"}, "multi-EKF not active, unable to select instance", -1},
		{{"bogus"}, "unknown command", 0},
		{{}, "Request switch to new estimator instance", 0},
	};

	for (const Case &c : cases) {
		int ret = 0;
		const std::string out = ekf2Output(c.args, &ret);
		EXPECT_NE(out.find(c.text), std::string::npos) << out;
		EXPECT_EQ(ret, c.ret) << out;
	}

	// Order matters: the first line needs the instance alive, the second stops it and the third
	// finds it gone.
	EXPECT_NE(ekf2Output({"start"}).find("already running"), std::string::npos);
	EXPECT_NE(ekf2Output({"stop"}).find("stopping ekf2 instance 0"), std::string::npos);
	EXPECT_NE(ekf2Output({"stop"}).find("not running"), std::string::npos);
}

// An auxiliary position source in slot 0, its fixes on the bus: once the heading is given it is fused, reported
// active and its record published; the vehicle's global position follows it.
TEST_F(Ekf2ReplayTest, AnAuxiliaryPositionSourceIsFusedAndReported)
{
	// Slot 0 is given the id that the messages below carry; both parameters are in place before
	// the start.
	param_test::set_int("EKF2_AGP0_ID", 5);
	param_test::set_int("EKF2_AGP0_CTRL", 1);
	param_test::capture([] { ASSERT_EQ(ekf2({"start"}), 0); });
	feedFor(10.f);
	ASSERT_EQ(command(620, 0, 0, 0, 0, 0, 0, NAN).result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);

	vIDI::PublicationMulti<aux_global_position_s> agp_pub{ORB_ID(aux_global_position)};
	vIDI::Subscription record_sub{ORB_ID(estimator_aid_src_aux_global_position)};
	estimator_aid_source2d_s record{};
	int records = 0;

	for (int i = 0; i < 5 * 200; i++) {
		// Ten fixes per second, 50 over the five seconds. At least 40 records are asked for, which
		// leaves room for fixes that arrive before fusion begins.
		if (i % 20 == 0) {
			aux_global_position_s msg{};
			msg.timestamp = hrt_absolute_time();
			msg.timestamp_sample = msg.timestamp;
			msg.id = 5;
			msg.lat = 47.3977;
			msg.lon = 8.5456;
			msg.alt = 420.f;
			msg.eph = 1.f;
			msg.epv = 2.f;
			agp_pub.publish(msg);
		}

		feed(0.f, 0.f);
		records += record_sub.update(&record) ? 1 : 0;
	}

	EXPECT_GE(records, 40);
	EXPECT_NEAR(record.observation[0], 47.3977, 1e-9);
	EXPECT_TRUE(record.fused);
	EXPECT_EQ(record.estimator_instance, 0);
	// Slot 1 was not configured and has to stay inactive, which shows that the source was matched
	// to its own slot.
	EXPECT_TRUE(mc_model::latest<estimator_fusion_control_s>(ORB_ID(estimator_fusion_control)).agp_active[0]);
	EXPECT_FALSE(mc_model::latest<estimator_fusion_control_s>(ORB_ID(estimator_fusion_control)).agp_active[1]);
	EXPECT_TRUE(mc_model::latest<estimator_status_flags_s>(ORB_ID(estimator_status_flags)).cs_aux_gpos);
	const vehicle_global_position_s gpos = mc_model::latest<vehicle_global_position_s>(ORB_ID(vehicle_global_position));
	// 2e-5 degrees of latitude is about 2.2 m. A degree of longitude is shorter at this latitude,
	// by cos(47.4) = 0.68, so 3e-5 degrees is about 2.3 m.
	EXPECT_NEAR(gpos.lat, 47.3977, 2e-5);
	EXPECT_NEAR(gpos.lon, 8.5456, 3e-5);
	param_test::capture([] { ekf2({"stop"}); });
	param_test::reset_store();
}

// A new sensor id claims a free slot only while the vehicle_status says disarmed.
TEST_F(Ekf2ReplayTest, AnAuxiliaryPositionSlotIsClaimedOnlyWhileDisarmed)
{
	param_test::set_int("EKF2_AGP0_ID", 5);
	param_test::capture([] { ASSERT_EQ(ekf2({"start"}), 0); });
	vIDI::Publication<vehicle_status_s> status_pub{ORB_ID(vehicle_status)};
	// Two publications on one topic, so that each source has its own topic instance and neither
	// overwrites the other's message.
	vIDI::PublicationMulti<aux_global_position_s> agp_pubs[2] {
		vIDI::PublicationMulti<aux_global_position_s>{ORB_ID(aux_global_position)},
		vIDI::PublicationMulti<aux_global_position_s>{ORB_ID(aux_global_position)},
	};

	// Armed has to come first: once the slot is claimed the parameter keeps the id 6, and the
	// expected 0 could no longer be seen.
	for (uint8_t arming_state : {vehicle_status_s::ARMING_STATE_ARMED, vehicle_status_s::ARMING_STATE_DISARMED}) {
		vehicle_status_s status{};
		status.timestamp = hrt_absolute_time();
		status.arming_state = arming_state;
		status_pub.publish(status);
		// The arming state must reach the instance before the positions do, otherwise they would
		// be judged by the previous state.
		feedFor(0.1f);

		for (uint8_t i = 0; i < 2; i++) {
			aux_global_position_s msg{};
			msg.timestamp = hrt_absolute_time();
			msg.timestamp_sample = msg.timestamp;
			// Id 5 already owns slot 0, so 6 is the new one and slot 1 is where it can go.
			msg.id = (i == 0) ? 5 : 6;
			msg.lat = 47.3977;
			msg.lon = 8.5456;
			agp_pubs[i].publish(msg);
		}

		feedFor(0.1f);
		EXPECT_EQ(param_test::get_int("EKF2_AGP1_ID"), arming_state == vehicle_status_s::ARMING_STATE_ARMED ? 0 : 6);
	}

	param_test::capture([] { ekf2({"stop"}); });
	param_test::reset_store();
}

TEST(Ekf2GpsCheckFlags, EachFailBitIsGatedByItsOwnCheck)
{
	using M = estimator::GnssChecksMask;
	struct Case {
		const char *what;
		int32_t mask;
		uint16_t fail;
		uint16_t reported;
	};
	// Rows come in pairs where possible: the bit passes with its own check enabled and is dropped
	// when a different one is. The last row enables the twelve lowest bits, 4095 or 0x0FFF, and
	// nothing may be lost.
	const Case cases[] = {
		{"fix is always reported", 0, 0x0001, 0x0001},
		{"nsats needs kNsats", int32_t(M::kNsats), 0x0002, 0x0002},
		{"nsats without kNsats", int32_t(M::kPdop), 0x0002, 0x0000},
		{"spoofed needs kSpoofed", int32_t(M::kSpoofed), 0x0400, 0x0400},
		{"jammed needs kJammed", int32_t(M::kJammed), 0x0800, 0x0800},
		{"jammed is not gated by kFix", int32_t(M::kFix), 0x0800, 0x0000},
		{"all enabled", 4095, 0x0FFF, 0x0FFF},
	};

	for (const Case &c : cases) {
		// The function takes the failure bits first and the mask second, the reverse of the order
		// in the table.
		EXPECT_EQ(EKF2::gpsCheckFailFlags(c.fail, c.mask), c.reported) << c.what;
	}
}

TEST(Ekf2Calibration, StableAfterTenSecondsWithinTenPercentOfTheLimit)
{
	EKF2::InFlightCalibration cal{};
	// Largest over smallest is 1e-4 / 2e-6 = 50, inside the ratio of 100 that the variance test
	// covers.
	const Vector3f var(1e-4f, 1e-4f, 2e-6f);
	const Vector3f bias(0.1f, 0.f, 0.f);
	hrt_abstime t = 1000000;

	for (int i = 0; i <= 1010; i++, t += 10000) {
		// The first sample is the plain 0.1 because it becomes the reference. Later ones swing to
		// 0.061 and 0.139, each 0.039 away and just inside a tenth of the limit, 0.04. Starting
		// with a swing would put the next sample 0.078 from the reference and restart the time.
		const Vector3f b = bias + Vector3f((i % 2) ? 0.039f : -0.039f, 0.f, 0.f) * (i > 0 ? 1.f : 0.f);
		EKF2::UpdateCalibration(t, cal, b, var, 0.4f, true, true, false);
	}

	EXPECT_TRUE(cal.cal_available);

	// a jump of 0.05 restarts the time
	EKF2::UpdateCalibration(t, cal, bias + Vector3f(0.09f, 0.f, 0.f), var, 0.4f, true, true, false);
	EXPECT_FALSE(cal.cal_available);
	EXPECT_EQ(cal.total_time_us, 0u);

	// an inhibited axis pauses: availability and time stay, no time is added
	EKF2::InFlightCalibration paused{};
	paused.total_time_us = 5000000;
	paused.cal_available = true;
	paused.last_us = t;
	// The bias passed in equals the stored one, so no step can cause a restart; the false flag
	// alone is what differs from a normal call.
	EKF2::UpdateCalibration(t + 10000, paused, paused.bias, var, 0.4f, true, false, false);
	EXPECT_TRUE(paused.cal_available);
	EXPECT_EQ(paused.total_time_us, 5000000u);
	// With the last time cleared, the next accepted call has no start point, so the paused
	// interval is not counted as stable time.
	EXPECT_EQ(paused.last_us, 0u);

	// takeoff clears
	EKF2::UpdateCalibration(t + 20000, paused, paused.bias, var, 0.4f, true, true, true);
	EXPECT_FALSE(paused.cal_available);
	EXPECT_EQ(paused.total_time_us, 0u);
}

// A bias within a tenth of its limit (0.4) of the reference is available once more than 10 s have passed; a
// step beyond that tenth takes a new reference and starts the time again.
TEST(Ekf2Calibration, AvailableAfterMoreThanTenSecondsWithinATenthOfTheLimit)
{
	const Vector3f var(1e-4f, 1e-4f, 2e-6f);
	struct Case {
		const char *what;
		float late_bias;        // from step 500 on
		int available_from;
	};
	// The first call takes the reference and adds no time. Step 1000 brings exactly 10 s, which is
	// not more than 10 s, so step 1001 is the first to qualify. 0.139 is 0.039 off and keeps the
	// reference; 0.141 is 0.041 off, takes a new one at step 500 and qualifies 1001 steps later,
	// at 1501.
	const Case cases[] = {{"steady", 0.1f, 1001}, {"within a tenth", 0.139f, 1001}, {"beyond a tenth", 0.141f, 1501}};

	for (const Case &c : cases) {
		EKF2::InFlightCalibration cal{};
		int available_from = 0;

		// Stops at the first available step; 1600 leaves a margin behind the latest one expected.
		// A result of 0 means that it was not reached, which is unambiguous because step 0 has no
		// elapsed time.
		for (int i = 0; i <= 1600 && available_from == 0; i++) {
			const float b = i < 500 ? 0.1f : c.late_bias;
			EKF2::UpdateCalibration(1000000 + hrt_abstime(i) * 10000, cal, Vector3f(b, 0.f, 0.f), var, 0.4f, true, true,
						false);
			available_from = cal.cal_available ? i : 0;
		}

		EXPECT_EQ(available_from, c.available_from) << c.what;
	}
}

TEST(Ekf2Calibration, VarianceWindowAndRatio)
{
	struct Case {
		Vector3f var;
		bool accepted;
	};
	// The second ratio is 1e-4 / 9e-7 = 111. In the third row the ratio is just 10, so the
	// rejection there comes from the size of the variance alone.
	const Case cases[] = {
		{Vector3f(1e-4f, 1e-4f, 2e-6f), true},     // max/min = 50
		{Vector3f(1e-4f, 1e-4f, 9e-7f), false},    // ratio above 100
		{Vector3f(1e-3f, 1e-4f, 1e-4f), false},    // at the variance limit
	};

	for (const Case &c : cases) {
		EKF2::InFlightCalibration cal{};
		// A nonzero time gives the record something to lose, as if a calibration had already
		// begun.
		cal.total_time_us = 1;
		EKF2::UpdateCalibration(1000000, cal, Vector3f(0.1f, 0.f, 0.f), c.var, 0.4f, true, true, false);
		// accepted: a new reference is taken; rejected: the record is cleared
		EXPECT_EQ(cal.last_us != 0, c.accepted);
		// Exact comparison is fine here: an accepted bias is stored unchanged, so it has the same
		// bits as the literal passed in.
		EXPECT_EQ(cal.bias(0) == 0.1f, c.accepted);
	}
}
