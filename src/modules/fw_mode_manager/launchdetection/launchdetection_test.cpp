// Launch detection: the acceleration must stay above the threshold for longer than FW_LAUN_AC_T, the
// motor delay and the texts that report it.

#include <gtest/gtest.h>

#include "LaunchDetector.hpp"

#include <kav_platform_common/events.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/event.h>

#include <cstring>
#include <vector>

using launchdetection::LaunchDetector;

// Drives detectors in fixed time steps and checks both the state they reach and the events they
// send. SetUp() subscribes and then reads until nothing is left, so events from before the test
// are not counted. TearDown() resets the parameter store, because one test changes the motor delay
// and the others rely on there being none.
class LaunchDetectorTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override
	{
		_events.subscribe();
		event_s e{};

		while (_events.update(&e)) {}
	}

	void TearDown() override { param_test::reset_store(); }

	std::vector<event_s> events()
	{
		std::vector<event_s> out;
		event_s e{};

		// Reading consumes the events, so a second call returns just the newer ones. A test that
		// needs several counts has to take them from one returned list.
		while (_events.update(&e)) { out.push_back(e); }

		return out;
	}

	// Steps of 10 ms.
	static void run(LaunchDetector &detector, int steps, float accel)
	{
		for (int i = 0; i < steps; i++) { detector.update(0.01f, accel); }
	}

	ModuleParams _root{nullptr};
	vIDI::Subscription _events{ORB_ID(event)};
};

TEST_F(LaunchDetectorTest, AccelerationMustLastLongerThanTheThreshold)
{
	struct Case {
		int steps;            // of 10 ms at 35 m/s^2, FW_LAUN_AC_T 0.05 s
		float accel;
		uint8_t state;
	} cases[] = {
		{4, 35.f, launchdetection::STATE_WAITING_FOR_LAUNCH},   // 40 ms: too short
		{6, 35.f, launchdetection::STATE_FLYING},               // 60 ms, no motor delay
		{10, 30.f, launchdetection::STATE_WAITING_FOR_LAUNCH},  // at the threshold, not above
	};

	for (const Case &c : cases) {
		LaunchDetector detector(&_root);
		detector.updateParams();
		detector.reset();
		run(detector, c.steps, c.accel);
		EXPECT_EQ(detector.getLaunchDetected(), c.state) << c.steps << " at " << c.accel;
	}

	// the counter restarts when the acceleration drops below the threshold
	LaunchDetector detector(&_root);
	detector.updateParams();
	// Four steps give 40 ms, the single step at 5 m/s^2 clears the counter, and four more give 40
	// ms again, under the 50 ms limit. Without the restart the sum would be 80 ms and the state
	// would be flying.
	run(detector, 4, 35.f);
	run(detector, 1, 5.f);
	run(detector, 4, 35.f);
	EXPECT_EQ(detector.getLaunchDetected(), launchdetection::STATE_WAITING_FOR_LAUNCH);
	run(detector, 2, 35.f);
	EXPECT_EQ(detector.getLaunchDetected(), launchdetection::STATE_FLYING);
	bool no_delay_text = false;

	// Nothing has read the events since SetUp(), so the list can also hold those of the table's
	// detectors. The loop asks only whether the text was sent at all.
	for (const event_s &e : events()) {
		no_delay_text = no_delay_text || e.id == events::ID("launch_detection_no_motor_delay");
	}

	EXPECT_TRUE(no_delay_text);
}

TEST_F(LaunchDetectorTest, MotorDelayHoldsTheMotorAndReportsIt)
{
	ASSERT_EQ(param_test::set_float("FW_LAUN_MOT_DEL", 1.5f), 0);
	LaunchDetector detector(&_root);
	// Comes after set_float() so that the detector works with the new delay.
	detector.updateParams();
	run(detector, 6, 40.f);
	ASSERT_EQ(detector.getLaunchDetected(), launchdetection::STATE_LAUNCH_DETECTED_DISABLED_MOTOR);
	// Zero acceleration shows that the delay runs on time alone once the launch is detected. 149
	// steps make about 1.49 s, and the two below bring it to about 1.51 s.
	run(detector, 149, 0.f);
	EXPECT_EQ(detector.getLaunchDetected(), launchdetection::STATE_LAUNCH_DETECTED_DISABLED_MOTOR) << "1.49 s";
	run(detector, 2, 0.f);
	EXPECT_EQ(detector.getLaunchDetected(), launchdetection::STATE_FLYING) << "past 1.5 s";

	int waiting = 0;
	int enabled = 0;
	float delay = 0.f;

	for (const event_s &e : events()) {
		if (e.id == events::ID("launch_detection_wait_for_throttle")) {
			waiting++;
			// The delay is the event's first argument, so its bytes are copied from the start of
			// the argument buffer.
			memcpy(&delay, e.arguments, sizeof(delay));
		}

		enabled += e.id == events::ID("launch_detection_enable_motors");
	}

	// Exactly one of each, because the texts are sent on the state change and not on every update
	// spent in a state.
	EXPECT_EQ(waiting, 1);
	EXPECT_FLOAT_EQ(delay, 1.5f) << "the text carries the delay";
	EXPECT_EQ(enabled, 1);

	detector.reset();
	EXPECT_EQ(detector.getLaunchDetected(), launchdetection::STATE_WAITING_FOR_LAUNCH);
}

TEST_F(LaunchDetectorTest, RunningReportEveryFourSeconds)
{
	LaunchDetector detector(&_root);
	detector.updateParams();
	auto reports = [this] {
		int n = 0;

		for (const event_s &e : events()) { n += e.id == events::ID("launch_detection_running"); }

		return n;
	};
	// The report counter is built already holding the full interval, so this first step reaches it
	// and sets it back to zero.
	detector.update(0.01f, 0.f);
	EXPECT_EQ(reports(), 1) << "at once after construction";
	// 399 steps are about 3.99 s, just short of the interval; the two that follow pass it at about
	// 4.01 s.
	run(detector, 399, 0.f);
	EXPECT_EQ(reports(), 0);
	run(detector, 2, 0.f);
	EXPECT_EQ(reports(), 1) << "4 s later";
	detector.reset();
	detector.update(0.01f, 0.f);
	EXPECT_EQ(reports(), 0) << "reset starts the interval again";
}
