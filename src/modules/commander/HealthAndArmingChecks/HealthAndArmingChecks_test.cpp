// The check pass: result sets, can-arm and can-run masks, event queue limits and the 2 s reporting throttle.

#include <gtest/gtest.h>

#include "HealthAndArmingChecks.hpp"

#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>

#include <vector>

namespace
{

// The fake check adds its loop index to this, which gives each of its failures a different event
// id.
constexpr uint32_t kEventId = 0x01123456;

// A check whose failures the test sets.
class FakeCheck : public HealthAndArmingCheckBase
{
public:
	// Reports the same findings in every pass until a test changes the fields, so a difference
	// between two updates comes from the test alone. arming_request holds the value of the latest
	// pass only.
	void checkAndReport(const Context &context, Report &reporter) override
	{
		passes++;
		arming_request = context.isArmingRequest();
		reporter.setIsPresent(health_component_t::gyro);

		for (int i = 0; i < events; ++i) {
			// Index 29 is the bit number of health_component_t::gyro, which is why the tests
			// expect gyro in the error sets. The index i is the check's own one-byte argument.
			reporter.armingCheckFailure(fail_modes, HealthComponentIndex{29}, kEventId + uint32_t(i),
						    {events::LogLevel::Error, events::LogLevelInternal::Error}, "Fake failure {3}",
						    uint8_t(i));
		}

		if (health_warning) {
			reporter.healthFailure(NavModes::None, Report::index(health_component_t::battery), events::LogLevel::Warning);
		}

		if (block_run) {
			reporter.clearCanRunBits(NavModes::Mission);
		}

		// Written straight into the shared flags, to show that what a check sets there reaches
		// failsafeFlags().
		reporter.failsafeFlags().gcs_connection_lost = true;
	}

	int events{0};
	NavModes fail_modes{NavModes::All};
	bool health_warning{false};
	bool block_run{false};
	int passes{0};
	bool arming_request{false};
};

// Every event published since the subscription was made.
std::vector<event_s> drainEvents(vIDI::Subscription &sub)
{
	std::vector<event_s> out;
	event_s e;

	while (sub.update(&e)) {
		out.push_back(e);
	}

	return out;
}

} // namespace

class HealthAndArmingChecksTest : public testing::Test
{
protected:
	// Runs once for the whole suite, before the first fixture is built.
	static void SetUpTestSuite()
	{
		param_test::start();
		// the topic exists before the test subscribes, so its queue is read from the start
		events::send(kEventId, {events::LogLevel::Info, events::LogLevelInternal::Info}, "advertise");
	}

	void SetUp() override
	{
		_status.vehicle_type = vehicle_status_s::VEHICLE_TYPE_ROTARY_WING;
		_events.subscribe();
		drainEvents(_events);
		// The fixture's Report also counts its own construction as a report. Sleeping 2.1 s
		// against the 2 s interval lets the first unforced update() of a test send one.
		kav_usleep(2100000); // past the reporting interval of an earlier test's report
	}

	vehicle_status_s _status{};
	FakeCheck _check;
	// Declared between _check and _checks on purpose: the constructor of _checks reads this list,
	// and the check it points to is destroyed after _checks.
	HealthAndArmingCheckBase *_list[2] {&_check, nullptr};
	HealthAndArmingChecks _checks{nullptr, _status, _list};
	vIDI::Subscription _events{ORB_ID(event)};
};

// can_arm and can_run start as None, so arming is refused until a pass has filled them, and the
// estimate and home flags start as invalid.
TEST_F(HealthAndArmingChecksTest, NothingCanArmBeforeTheFirstPass)
{
	for (uint8_t n = 0; n < vehicle_status_s::NAVIGATION_STATE_MAX; ++n) {
		EXPECT_FALSE(_checks.canArm(n));
		EXPECT_FALSE(_checks.canRun(n));
	}

	EXPECT_TRUE(_checks.failsafeFlags().local_position_invalid);
	EXPECT_TRUE(_checks.failsafeFlags().home_position_invalid);
}

TEST_F(HealthAndArmingChecksTest, FailuresClearOnlyTheirModes)
{
	_check.events = 1;
	_check.fail_modes = NavModes::Mission;
	_check.block_run = true;
	_checks.update();

	EXPECT_FALSE(_checks.canArm(vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION));
	EXPECT_TRUE(_checks.canArm(vehicle_status_s::NAVIGATION_STATE_POSCTL));
	EXPECT_FALSE(_checks.canRun(vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION));
	EXPECT_TRUE(_checks.canRun(vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER));
	EXPECT_TRUE(_checks.failsafeFlags().gcs_connection_lost);
	// The requirement masks are filled by the pass itself, not by the fake check; 0x8 is bit 3
	// alone.
	EXPECT_EQ(_checks.failsafeFlags().mode_req_mission, 0x8u);

	const Report::Results &r = _checks.reporter().results();
	EXPECT_EQ(uint32_t(r.arming_checks.error), uint32_t(health_component_t::gyro));
	EXPECT_EQ(uint32_t(r.health.is_present), uint32_t(health_component_t::gyro));
}

TEST_F(HealthAndArmingChecksTest, WarningLevelsSetWarningSets)
{
	_check.health_warning = true;
	_checks.update();
	const Report::Results &r = _checks.reporter().results();
	EXPECT_EQ(uint32_t(r.health.warning), uint32_t(health_component_t::battery));
	EXPECT_EQ(uint32_t(r.health.error), 0u);
	// The failure was reported with an empty mode mask, so the warning is recorded but no mode
	// loses can_arm.
	EXPECT_TRUE(_checks.canArm(vehicle_status_s::NAVIGATION_STATE_MANUAL)); // None withholds nothing

	health_report_s report{};
	_checks.reporter().getHealthReport(report);
	EXPECT_EQ(report.health_warning_flags, uint64_t(health_component_t::battery));
	EXPECT_EQ(report.can_arm_mode_flags, 0x7FFFFFFFull); // nav states 0..30 only
}

TEST_F(HealthAndArmingChecksTest, EventCarriesModesComponentAndOwnArguments)
{
	_check.events = 1;
	_check.fail_modes = NavModes::None;
	ASSERT_TRUE(_checks.update(true, false));
	const std::vector<event_s> sent = drainEvents(_events);
	// summary, the check's event, health summary
	ASSERT_EQ(sent.size(), 3u);
	EXPECT_EQ(sent[0].id, events::ID("commander_arming_check_summary"));
	EXPECT_EQ(sent[1].id, kEventId);
	EXPECT_EQ(sent[1].log_levels, 0x33);
	// The mode mask takes four bytes, then come the component index 29 and the check's own
	// argument, 0 for the first failure.
	const uint8_t expected[] = {0xff, 0xff, 0xff, 0xff, 29, 0};
	EXPECT_EQ(0, memcmp(sent[1].arguments, expected, sizeof(expected))); // an empty mask is shown for all modes
	EXPECT_EQ(sent[2].id, events::ID("commander_health_summary"));
}

TEST_F(HealthAndArmingChecksTest, AFifteenthEventIsNotSent)
{
	// Each event takes 6 header bytes and 6 argument bytes, so 14 of them fill the 168-byte buffer
	// exactly.
	_check.events = 15; // 15 x 12 bytes do not fit either: the buffer holds 14
	// A failed ASSERT inside the lambda leaves only the lambda; the expectations after it still
	// run.
	std::string log = param_test::capture([&] { ASSERT_TRUE(_checks.update(true, false)); });
	const std::vector<event_s> sent = drainEvents(_events);
	// The two summaries are sent on top of the 14 queued events and do not count against the
	// limit.
	EXPECT_EQ(sent.size(), 14u + 2u);
	EXPECT_NE(log.find("Too many arming check events"), std::string::npos) << log;
}

TEST_F(HealthAndArmingChecksTest, ReportsAreThrottledToTwoSeconds)
{
	_check.events = 1;
	EXPECT_TRUE(_checks.update());           // changed results: reported
	drainEvents(_events);
	EXPECT_FALSE(_checks.update());          // same results: nothing
	kav_usleep(500000);
	// The new failure has the same component and modes as the first, so the error sets stay as
	// they were and only the events differ.
	_check.events = 2;                       // a new failure within 2 s
	EXPECT_FALSE(_checks.update());
	EXPECT_TRUE(drainEvents(_events).empty());
	// 0.5 s and 1.6 s add up to 2.1 s since the first report, just past the interval. The change
	// held back earlier is still pending and goes out now.
	kav_usleep(1600000);
	EXPECT_TRUE(_checks.update());           // sent once the interval has passed
	EXPECT_FALSE(drainEvents(_events).empty());
	EXPECT_TRUE(_checks.update(true, false)); // forced: sent at once
}

TEST_F(HealthAndArmingChecksTest, ArmingRequestReachesTheChecks)
{
	_checks.update(false, true);
	EXPECT_TRUE(_check.arming_request);
	// The second call shows that the request does not carry over from the update before it.
	_checks.update(false, false);
	EXPECT_FALSE(_check.arming_request);
}

TEST_F(HealthAndArmingChecksTest, ReportingPassRunsTheChecksAgainWithTheTextPublisher)
{
	_check.events = 1;
	const int before = _check.passes;
	ASSERT_TRUE(_checks.update(true, false));
	// One pass decides whether to report and the second sends the operator texts; an update that
	// reports nothing would add only one.
	EXPECT_EQ(_check.passes - before, 2);
	vIDI::Subscription health{ORB_ID(health_report)};
	health_report_s report{};
	// The health report is published inside the reporting update, so a subscription made
	// afterwards can still copy the last sample.
	EXPECT_TRUE(health.copy(&report));
	EXPECT_EQ(report.arming_check_error_flags, uint64_t(health_component_t::gyro));
}
