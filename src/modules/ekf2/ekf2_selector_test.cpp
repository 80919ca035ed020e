// ekf2 in multi mode: three instances on three IMUs and the selector; a gyro fault and a stopped IMU stream each
// move the primary, and the republished reset counters step by one with the inter-instance difference.

#include <gtest/gtest.h>

#include <drivers/drv_hrt.h>
#include <kav_os/task.h>
#include <kav_os/time.h>
#include <kav_platform_common/log.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <module_command.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/estimator_selector_status.h>
#include <vidi/topics/log_message.h>
#include <vidi/topics/sensors_status_imu.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_imu.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_magnetometer.h>

#include <matrix/math.hpp>

#include <cmath>
#include <string>
#include <vector>

// C linkage must match the module's definition, or the linker finds no such symbol. The tests use
// this entry both for direct commands and as the main function of a background task.
extern "C" int ekf2_main(int argc, char *argv[]);

using matrix::Dcmf;
using matrix::Eulerf;
using matrix::Quatf;
using matrix::Vector3f;

namespace
{
constexpr float kDeg = 0.017453292f;
constexpr int kImus = 3;
// Distinct IDs let a reported gyro inconsistency be traced to one instance.
const uint32_t kDeviceIds[kImus] {1310988, 1310996, 1311004};
// The rolls are 2 degrees or more apart, well beyond the 0.5 degree tolerance used below, so the
// published attitude reveals which instance it comes from.
const float kRoll[kImus] {0.f, 2.f * kDeg, -2.f * kDeg};

int ekf2(std::vector<std::string> args) { return mc_model::runCommand(ekf2_main, "ekf2", args); }

// Fits integer parameters only: param_set reads the value through an untyped pointer, so a float
// parameter would receive the wrong bits.
void setParam(const char *name, int32_t value)
{
	param_set(param_find(name), &value);
}
} // namespace

TEST(Ekf2MultiStart, InstanceCountParameterIsLimitedAndStored)
{
	param_test::start();
	setParam("SENS_IMU_MODE", 0);
	setParam("EKF2_MULTI_IMU", 0);
	setParam("SENS_MAG_MODE", 0);
	setParam("EKF2_MULTI_MAG", 1);
	vIDI::PublicationMulti<vehicle_imu_s> imu_pub{ORB_ID(vehicle_imu)};
	// Advertising is enough for the start to find an IMU; no sample is needed.
	imu_pub.advertise();
	int ret = -1;
	const std::string out = param_test::capture([&] { ret = ekf2({"start"}); });
	EXPECT_EQ(ret, 0);
	EXPECT_NE(out.find("EKF2_MULTI_IMU limited 0 -> 1"), std::string::npos) << out;
	EXPECT_NE(out.find("EKF2_MULTI_MAG disabled, resetting SENS_MAG_MODE"), std::string::npos) << out;
	int32_t stored = 0;
	// Reading the parameter back shows that the limited value was stored and not merely used for
	// this start.
	param_get(param_find("EKF2_MULTI_IMU"), &stored);
	EXPECT_EQ(stored, 1);
	param_get(param_find("SENS_MAG_MODE"), &stored);
	EXPECT_EQ(stored, 1);
	param_test::capture([] { ekf2({"stop"}); });
	param_test::reset_store();
}

// One instance per pair of IMU and magnetometer: three IMUs and two magnetometers make six.
TEST(Ekf2MultiStart, OneInstancePerImuAndMagnetometerPair)
{
	param_test::start();
	setParam("SENS_IMU_MODE", 0);
	setParam("EKF2_MULTI_IMU", 3);
	setParam("SENS_MAG_MODE", 0);
	setParam("EKF2_MULTI_MAG", 2);
	vIDI::PublicationMulti<vehicle_imu_s> imu_pub[3] {vIDI::PublicationMulti<vehicle_imu_s>{ORB_ID(vehicle_imu)},
		vIDI::PublicationMulti<vehicle_imu_s>{ORB_ID(vehicle_imu)}, vIDI::PublicationMulti<vehicle_imu_s>{ORB_ID(vehicle_imu)}};
	vIDI::PublicationMulti<vehicle_magnetometer_s> mag_pub[2] {
		vIDI::PublicationMulti<vehicle_magnetometer_s>{ORB_ID(vehicle_magnetometer)},
		vIDI::PublicationMulti<vehicle_magnetometer_s>{ORB_ID(vehicle_magnetometer)}};

	// All sensors are advertised before the start, because a start waits for those that are not
	// there yet.
	for (auto &p : imu_pub) { p.advertise(); }

	for (auto &p : mag_pub) { p.advertise(); }

	ASSERT_EQ(param_test::capture([] { ekf2({"start"}); }).find("failed"), std::string::npos);
	const std::string out = param_test::capture([] { ekf2({"status"}); });
	// Instances count from 0, so six of them end at index 5. Finding 5 and not 6 pins the number
	// from both sides.
	EXPECT_NE(out.find("ekf2:5 EKF dt:"), std::string::npos) << out;
	EXPECT_EQ(out.find("ekf2:6 EKF dt:"), std::string::npos) << out;
	param_test::capture([] { ekf2({"stop"}); });
	param_test::reset_store();
}

// A start that waits for a sensor not yet there (second IMU) runs in the background as rcS runs it:
// status answers meanwhile, the late IMU gets its instance at once, and a stop ends the wait.
TEST(Ekf2MultiStart, StatusAnswersWhileTheStartWaitsForAnImu)
{
	param_test::start();
	setParam("SENS_IMU_MODE", 0);
	setParam("EKF2_MULTI_IMU", 2);
	setParam("SENS_MAG_MODE", 1);
	vIDI::PublicationMulti<vehicle_imu_s> first{ORB_ID(vehicle_imu)};
	vIDI::PublicationMulti<vehicle_imu_s> second{ORB_ID(vehicle_imu)};
	const auto background_start = [] {
		// Static, so that the text outlives the lambda whose task uses it, and an array, because
		// argv needs writable characters.
		static char verb[] = "start";
		char *const argv[] = {verb, nullptr};   // the task's name comes first
		return kav_task_create("ekf2", 100, 4096, ekf2_main, argv);
	};
	const auto ended = [](int pid) {
		kav_task_info_t info{};
		// A failed lookup also counts as ended, since a finished task may no longer be known.
		return kav_task_info(pid, &info) != 0 || info.state == KAV_TASK_ENDED;
	};

	first.advertise();
	int pid = background_start();
	ASSERT_GT(pid, 0);
	kav_usleep(1000000);
	std::string out = param_test::capture([] { ekf2({"status"}); });
	// The waiting start must not keep the module lock, or status would be turned away for as long
	// as the sensor is missing.
	EXPECT_EQ(out.find("module locked"), std::string::npos) << out;
	EXPECT_NE(out.find("ekf2:0 EKF dt:"), std::string::npos) << out;
	EXPECT_FALSE(ended(pid)) << "still waiting for the second IMU";

	second.advertise();
	// The short wait is part of the check: the start has to notice the new IMU and finish within
	// 100 ms.
	kav_usleep(100000);
	EXPECT_TRUE(ended(pid));
	out = param_test::capture([] { ekf2({"status"}); });
	EXPECT_NE(out.find("ekf2:1 EKF dt:"), std::string::npos) << out;
	param_test::capture([] { ekf2({"stop"}); });

	// a stop while a start waits ends the start: no instance is created after the stop
	setParam("EKF2_MULTI_IMU", 3);
	// Two IMUs are advertised and three are asked for, so this start cannot complete by itself and
	// has to be ended by the stop.
	pid = background_start();
	ASSERT_GT(pid, 0);
	kav_usleep(1000000);
	param_test::capture([] { ekf2({"stop"}); });
	kav_usleep(100000);
	EXPECT_TRUE(ended(pid));
	out = param_test::capture([] { ekf2({"status"}); });
	EXPECT_EQ(out.find("EKF dt:"), std::string::npos) << out;
	param_test::reset_store();
}

class Ekf2SelectorTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		kav_log_initialize();   // log lines are mirrored on log_message
	}

	void SetUp() override
	{
		setParam("SENS_IMU_MODE", 0);
		setParam("EKF2_MULTI_IMU", kImus);

		// Advertised in order, so that topic instance i carries IMU i and estimator i can be
		// expected to stand at kRoll[i].
		for (int i = 0; i < kImus; i++) {
			_imu_pub[i].advertise();
		}

		// A fatal failure in SetUp makes gtest skip the test body, so no case runs without the
		// estimators.
		ASSERT_EQ(ekf2({"start"}), 0);
	}

	void TearDown() override
	{
		param_test::capture([] { ekf2({"stop"}); });
		param_test::reset_store();
	}

	// One 5 ms sample on every running IMU; IMU i stands at roll kRoll[i].
	void step(const bool running[kImus], float gyro_inconsistency0 = 0.f)
	{
		// One time for all IMUs and the status message keeps the samples of a step aligned.
		const hrt_abstime now = hrt_absolute_time();

		for (int i = 0; i < kImus; i++) {
			// A stopped IMU sends no samples but stays listed in the status message below, so the
			// outage shows only as silence of its instance.
			if (!running[i]) {
				continue;
			}

			// At rest an accelerometer measures the reaction to gravity, -9.80665 on the down
			// axis; the transpose turns it from earth to body axes. For a roll of 2 degrees this
			// gives about -0.342 on y and -9.801 on z.
			const Vector3f f = Dcmf(Eulerf(kRoll[i], 0.f, 0.f)).transpose() * Vector3f(0.f, 0.f, -9.80665f);
			vehicle_imu_s imu{};
			imu.timestamp = imu.timestamp_sample = now;
			imu.accel_device_id = imu.gyro_device_id = kDeviceIds[i];
			(f * 0.005f).copyTo(imu.delta_velocity);
			// 5000 us has to match the factor 0.005 above and the sleep below, otherwise the
			// estimator would see a wrong acceleration or gaps in time. delta_angle stays zero, as
			// the vehicle does not turn.
			imu.delta_angle_dt = imu.delta_velocity_dt = 5000;
			_imu_pub[i].publish(imu);
		}

		sensors_status_imu_s status{};
		status.timestamp = now;

		for (int i = 0; i < kImus; i++) {
			status.gyro_device_ids[i] = kDeviceIds[i];
			status.accel_device_ids[i] = kDeviceIds[i];
		}

		// Only the first IMU is reported as deviating; the other two agree, which makes it the
		// faulty one.
		status.gyro_inconsistency_rad_s[0] = gyro_inconsistency0;
		_status_pub.publish(status);
		// Paces the samples in real time and lets the work queues process them before the log is
		// read.
		kav_usleep(5000);
		collectLog();
	}

	void run(float seconds, const bool running[kImus], float gyro_inconsistency0 = 0.f)
	{
		// 200 steps of 5 ms make one second, so 15 s are 3000 steps.
		for (int i = 0; i < int(seconds * 200.f); i++) {
			step(running, gyro_inconsistency0);
		}
	}

	void collectLog()
	{
		log_message_s m;

		// Drained after each step, because a topic queue holds a limited number of messages and a
		// long run could overwrite the line a test looks for.
		while (_log_sub.update(&m)) {
			_log += std::string(m.text) + "\n";
		}
	}

	estimator_selector_status_s selectorStatus()
	{
		return mc_model::latest<estimator_selector_status_s>(ORB_ID(estimator_selector_status));
	}

	vIDI::PublicationMulti<vehicle_imu_s> _imu_pub[kImus] {vIDI::PublicationMulti<vehicle_imu_s>{ORB_ID(vehicle_imu)},
		vIDI::PublicationMulti<vehicle_imu_s>{ORB_ID(vehicle_imu)}, vIDI::PublicationMulti<vehicle_imu_s>{ORB_ID(vehicle_imu)}};
	vIDI::PublicationMulti<sensors_status_imu_s> _status_pub{ORB_ID(sensors_status_imu)};
	vIDI::Subscription _log_sub{ORB_ID(log_message)};
	std::string _log;
};

TEST_F(Ekf2SelectorTest, GyroFaultAndTimeoutEachMoveThePrimary)
{
	const bool all[kImus] {true, true, true};
	// Long enough for the filters to settle and for the 10 s hold after the first selection to
	// pass.
	run(15.f, all);

	estimator_selector_status_s status = selectorStatus();
	ASSERT_EQ(status.instances_available, kImus);
	ASSERT_EQ(status.primary_instance, 0);
	// Taken before the fault, as the reference for the counter steps and the attitude delta.
	const vehicle_attitude_s att_before = mc_model::latest<vehicle_attitude_s>(ORB_ID(vehicle_attitude));
	const vehicle_local_position_s lpos_before = mc_model::latest<vehicle_local_position_s>(ORB_ID(vehicle_local_position));
	ASSERT_GT(att_before.timestamp, 0u);
	EXPECT_NEAR(Eulerf(Quatf(att_before.q)).phi(), kRoll[0], 0.5f * kDeg);

	// the gyro of IMU 0 disagrees with the others by 20 deg/s: after about 1.2 s its instance is unhealthy
	run(2.f, all, 20.f * kDeg);
	status = selectorStatus();
	EXPECT_EQ(status.primary_instance, 1);
	EXPECT_TRUE(status.gyro_fault_detected);
	EXPECT_NE(_log.find("primary EKF changed 0 (gyro fault) -> 1"), std::string::npos) << _log;

	// the switch is a reset of the vehicle topics: one counter step, the delta is the difference
	const vehicle_attitude_s att = mc_model::latest<vehicle_attitude_s>(ORB_ID(vehicle_attitude));
	// The cast keeps the comparison right at the wrap: after 255 the expected counter is 0, while
	// the plain int sum would be 256.
	EXPECT_EQ(att.quat_reset_counter, uint8_t(att_before.quat_reset_counter + 1));
	EXPECT_NEAR(Eulerf(Quatf(att.q)).phi(), kRoll[1], 0.5f * kDeg);
	// The delta multiplies the old attitude from the left to give the new one, so new times
	// inverse old is expected, here a roll of about 2 degrees.
	const Quatf expected_delta = (Quatf(att.q) * Quatf(att_before.q).inversed()).normalized();
	EXPECT_NEAR(Eulerf(Quatf(att.delta_q_reset)).phi(), Eulerf(expected_delta).phi(), 0.2f * kDeg);
	const vehicle_local_position_s lpos = mc_model::latest<vehicle_local_position_s>(ORB_ID(vehicle_local_position));
	EXPECT_EQ(lpos.xy_reset_counter, uint8_t(lpos_before.xy_reset_counter + 1));
	EXPECT_EQ(lpos.z_reset_counter, uint8_t(lpos_before.z_reset_counter + 1));
	EXPECT_EQ(lpos.heading_reset_counter, uint8_t(lpos_before.heading_reset_counter + 1));

	// the stream of IMU 1 stops: its instance times out and the primary moves on (IMU 0 is still faulty)
	const bool without_1[kImus] {true, false, true};
	// The gyro inconsistency stays on, which leaves instance 2 as the one healthy choice; 1 s is
	// far beyond the 50 ms timeout.
	run(1.f, without_1, 20.f * kDeg);
	status = selectorStatus();
	EXPECT_EQ(status.primary_instance, 2);
	EXPECT_NE(_log.find("primary EKF changed 1 (timeout) -> 2"), std::string::npos) << _log;
	// The first selection counts too: none to 0, 0 to 1 and 1 to 2.
	EXPECT_EQ(status.instance_changed_count, 3u);
}

TEST_F(Ekf2SelectorTest, StatusListsTheInstancesAndSelectingTheCurrentPrimaryIsRefused)
{
	const bool all[kImus] {true, true, true};
	run(3.f, all);
	const std::string out = param_test::capture([] { ekf2({"status"}); });
	EXPECT_NE(out.find("available instances: 3"), std::string::npos) << out;
	EXPECT_NE(out.find("ekf2:2 EKF dt:"), std::string::npos) << out;

	// The command returns 0 although the request is refused, as it merely hands the request over.
	// The refusal appears in the log once the selector has run, hence the short run before the
	// check.
	EXPECT_EQ(ekf2({"select_instance", "0"}), 0);
	run(0.1f, all);
	EXPECT_NE(_log.find("unable to switch to user selected instance 0"), std::string::npos) << _log;

	// a start after stopping one instance creates only that pair again
	param_test::capture([] { ekf2({"stop", "1"}); });
	EXPECT_EQ(param_test::capture([] { ekf2({"status"}); }).find("ekf2:1 EKF"), std::string::npos);
	param_test::capture([] { EXPECT_EQ(ekf2({"start"}), 0); });
	const std::string restarted = param_test::capture([] { ekf2({"status"}); });
	EXPECT_NE(restarted.find("ekf2:1 EKF"), std::string::npos) << restarted;
	// An index 3 would mean that the start had added a new instance instead of filling the free
	// place 1.
	EXPECT_EQ(restarted.find("ekf2:3 EKF"), std::string::npos) << restarted;
	run(0.5f, all);

	EXPECT_EQ(ekf2({"select_instance", "2"}), 0);
	run(0.1f, all);
	EXPECT_EQ(selectorStatus().primary_instance, 2);
	// The old primary in this line is 0, so stopping and restarting instance 1 did not move the
	// primary.
	EXPECT_NE(_log.find("primary EKF changed 0 -> 2 (user selected)"), std::string::npos) << _log;
}
