// The six-side walk on the virtual clock: a hand publishes the body acceleration of the side it holds,
// the walk runs in its own task; the "[cal]" texts, the answers and the sides the worker saw are checked.

#include <gtest/gtest.h>

#include "calibration_routines.h"

#include <kav_os/time.h>
#include <kav_platform_common/tasks.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/mavlink_log.h>
#include <vidi/topics/vehicle_acceleration.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>

#include <algorithm>
#include <atomic>
#include <math.h>
#include <string>
#include <vector>

namespace
{
// Each walk runs in its own task while the test plays the operator's hand: `hold` publishes
// acceleration samples on the virtual clock, and `drain` gathers the texts and command answers
// that come back. Both tasks share one `Walk` record, which the walk's task reaches through
// `g_walk`. A test calls `start`, then `hold` for the sides, then `waitEnd` before it judges the
// result. The last test needs no task, as it calls the detection directly.
constexpr float g = 9.80665f;

struct Walk {
	bool sides[detect_orientation_side_count] {};
	std::vector<int> worked;
	// Atomic because the walk's task sets it while the test polls it. It is set after `result`, so
	// the result is complete once this reads true.
	std::atomic<bool> ended{false};
	calibrate_return result{calibrate_return_ok};
};

// The task entry point receives no record of its own, so SetUp leaves the current one here before
// `start`.
Walk *g_walk{nullptr};

calibrate_return recordSide(detect_orientation_return orientation, void *data)
{
	static_cast<Walk *>(data)->worked.push_back(orientation);
	return calibrate_return_ok;
}

int runWalk(int, char *[])
{
	orb_advert_t pub{nullptr};
	g_walk->result = calibrate_from_orientation(&pub, g_walk->sides, recordSide, g_walk, false);
	g_walk->ended = true;
	return 0;
}

// body-frame acceleration at rest on each side ("back" = tail down: +x up)
const float kSide[detect_orientation_side_count][3] {
	{g, 0.f, 0.f}, {-g, 0.f, 0.f}, {0.f, g, 0.f}, {0.f, -g, 0.f}, {0.f, 0.f, g}, {0.f, 0.f, -g},
};

} // namespace

class CalibrationWalkTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		// Creates both topics with an empty message so that the subscriptions in SetUp find them;
		// SetUp then drains and discards what was queued.
		vIDI::Publication<vehicle_command_ack_s> {ORB_ID(vehicle_command_ack)}.publish(vehicle_command_ack_s{});
		vIDI::Publication<mavlink_log_s> {ORB_ID(mavlink_log)}.publish(mavlink_log_s{});
	}

	void SetUp() override
	{
		_texts.subscribe();
		_acks.subscribe();
		drain();
		texts.clear();
		acks.clear();
		g_walk = &walk;
	}

	void start() { ASSERT_GE(kav_task_spawn_cmd("cal_walk", SCHED_DEFAULT, 50, 16000, runWalk, nullptr), 0); }

	// Holds the vehicle still (with a small tremor) at the given acceleration for `us`.
	void hold(const float a[3], hrt_abstime us)
	{
		// One sample every 4 ms: 4000000 us give 1000 samples, or fewer when the walk ends first.
		for (hrt_abstime t = 0; t < us && !walk.ended; t += 4000) {
			vehicle_acceleration_s accel{};
			// With `t` in microseconds the factor 1e-4 gives 100 rad/s, a tremor of about 16 Hz.
			const float tremor = 0.02f * sinf(float(t) * 1e-4f);
			accel.xyz[0] = a[0] + tremor;
			accel.xyz[1] = a[1] - tremor;
			accel.xyz[2] = a[2] + tremor;
			accel.timestamp = accel.timestamp_sample = hrt_absolute_time();
			_accel_pub.publish(accel);
			kav_usleep(4000);
			drain();
		}
	}

	void waitEnd()
	{
		// At most 20000 steps of 10 ms, or 200 s of virtual time, so a stuck walk fails the
		// assertion below instead of hanging the test.
		for (int i = 0; i < 20000 && !walk.ended; ++i) {
			kav_usleep(10000);
			drain();
		}

		ASSERT_TRUE(walk.ended);
		// Picks up texts published between the loop's last drain and the end of the walk.
		drain();
	}

	void drain()
	{
		mavlink_log_s log;

		while (_texts.update(&log)) {
			texts.emplace_back(log.text);
			severities.push_back(log.severity);
		}

		vehicle_command_ack_s a;

		while (_acks.update(&a)) {
			acks.push_back(a);
		}
	}

	size_t count(const std::string &text) const { return size_t(std::count(texts.begin(), texts.end(), text)); }

	int severityOf(const std::string &text) const
	{
		for (size_t i = 0; i < texts.size(); ++i) {
			if (texts[i] == text) {
				return severities[i];
			}
		}

		return -1;
	}

	// A `p1` of 0 leaves all parameters zero, which makes the command a cancel; 1 asks for a new
	// calibration. The caller passes the stamp so that a command can be made to look older than
	// the walk.
	void sendCalibrationCommand(float p1, hrt_abstime stamp)
	{
		vehicle_command_s cmd{};
		cmd.command = 241;
		cmd.param1 = p1;
		cmd.from_external = true;
		cmd.source_system = 255;
		cmd.source_component = 190;
		cmd.timestamp = stamp;
		_cmd_pub.publish(cmd);
	}

	Walk walk;
	std::vector<std::string> texts;
	std::vector<int> severities;
	std::vector<vehicle_command_ack_s> acks;
	vIDI::Subscription _texts{ORB_ID(mavlink_log)};
	vIDI::Subscription _acks{ORB_ID(vehicle_command_ack)};
	vIDI::Publication<vehicle_acceleration_s> _accel_pub{ORB_ID(vehicle_acceleration)};
	vIDI::Publication<vehicle_command_s> _cmd_pub{ORB_ID(vehicle_command)};
};

TEST_F(CalibrationWalkTest, SixSidesInAnyOrder)
{
	start();
	const int order[detect_orientation_side_count] {ORIENTATION_RIGHTSIDE_UP, ORIENTATION_LEFT, ORIENTATION_TAIL_DOWN,
							 ORIENTATION_UPSIDE_DOWN, ORIENTATION_NOSE_DOWN, ORIENTATION_RIGHT};

	for (int side : order) {
		hold(kSide[side], 4000000);
	}

	waitEnd();
	EXPECT_EQ(walk.result, calibrate_return_ok);
	EXPECT_EQ(walk.worked, std::vector<int>(order, order + detect_orientation_side_count));
	EXPECT_EQ(count("[cal] pending: back front left right up down"), 1u);
	// After down, left, back and up are done, sides 1 and 3 remain, listed in enum order and not
	// in the order held.
	EXPECT_EQ(count("[cal] pending: front right"), 1u);
	EXPECT_EQ(count("[cal] down orientation detected"), 2u);
	EXPECT_EQ(count("[cal] back side done, rotate to a different side"), 2u);
	EXPECT_EQ(count("[cal] hold vehicle still on a pending side"), 6u);
	EXPECT_GE(count("[cal] detected rest position, hold still..."), 6u);
	EXPECT_EQ(severityOf("[cal] left orientation detected"), 6); // info

	for (bool side : walk.sides) {
		EXPECT_TRUE(side);
	}
}

TEST_F(CalibrationWalkTest, FiveFailedDetectionsEndTheWalk)
{
	// a side already done, and 45 degrees between two sides
	const float tilted[3] {g * 0.7071f, 0.f, -g * 0.7071f};
	// The tilted vector still measures 1 g in total, so it looks like a vehicle at rest and only
	// its direction matches no side.
	const struct {
		const float *held;
		const char *reason;
	} cases[] {{kSide[ORIENTATION_RIGHTSIDE_UP], "[cal] down side already completed"},
		{tilted, "ERROR: invalid orientation"}};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.reason);
		// `Walk` holds an atomic and cannot be assigned, so it is rebuilt in place for each case.
		// The address stays the same, which keeps `g_walk` valid, and `runWalk` no longer touches
		// the record once `ended` is set.
		walk.~Walk();
		new (&walk) Walk();
		walk.sides[ORIENTATION_RIGHTSIDE_UP] = true;
		texts.clear();
		severities.clear();
		start();
		hold(c.held, 60000000);
		waitEnd();
		EXPECT_EQ(walk.result, calibrate_return_error);
		EXPECT_TRUE(walk.worked.empty());
		EXPECT_EQ(count(c.reason), 5u);
		EXPECT_EQ(count("[cal] calibration failed: timeout: no motion"), 1u);
		EXPECT_EQ(severityOf("[cal] calibration failed: timeout: no motion"), 2); // critical
	}
}

TEST_F(CalibrationWalkTest, DenyCancelAndStaleCancel)
{
	start();
	hold(kSide[ORIENTATION_TAIL_DOWN], 500000);
	// a cancel older than the walk is ignored; a new calibration is denied and the walk goes on
	sendCalibrationCommand(0.f, 1);
	sendCalibrationCommand(1.f, hrt_absolute_time());
	hold(kSide[ORIENTATION_TAIL_DOWN], 3500000);
	hold(kSide[ORIENTATION_LEFT], 4000000);
	ASSERT_FALSE(walk.ended);
	EXPECT_EQ(walk.worked, (std::vector<int> {ORIENTATION_TAIL_DOWN, ORIENTATION_LEFT}));
	// Two commands were sent but one answer is expected: the denial. The stale cancel gets none.
	ASSERT_EQ(acks.size(), 1u);
	EXPECT_EQ(acks[0].result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED);
	EXPECT_EQ(acks[0].target_system, 255);
	EXPECT_EQ(acks[0].target_component, 190);
	EXPECT_EQ(count("command denied during calibration: 241\t"), 1u);
	EXPECT_EQ(count("[cal] calibration cancelled"), 0u);

	sendCalibrationCommand(0.f, hrt_absolute_time());
	hold(kSide[ORIENTATION_UPSIDE_DOWN], 4000000);
	waitEnd();
	EXPECT_EQ(walk.result, calibrate_return_cancelled);
	EXPECT_EQ(count("[cal] calibration cancelled"), 1u);
	ASSERT_EQ(acks.size(), 2u);
	EXPECT_EQ(acks[1].result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
}

TEST_F(CalibrationWalkTest, SilentSensorFailsDetection)
{
	orb_advert_t pub{nullptr};
	// No samples are published, so the detection has to give up by itself.
	EXPECT_EQ(detect_orientation(&pub, false), ORIENTATION_ERROR);
	drain();
	EXPECT_EQ(count("[cal] calibration failed: reading sensor"), 1u);
}
