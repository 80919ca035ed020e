// CPU load with its 2 s hysteresis, RAM usage, missing load data, and the logger's health.

#include "checks_test_harness.h"

#include "resourceChecks.hpp"

#include <vidi/Publication.hpp>

class ResourceChecksTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }
	void SetUp() override { param_test::reset_store(); }

	CheckRun _r;
};

TEST_F(ResourceChecksTest, CpuLoadAndRam)
{
	CpuResourceChecks check;
	_r.run(check);
	EXPECT_TRUE(_r.ids().empty()) << "no load topic: nothing";

	vIDI::Publication<cpuload_s> pub{ORB_ID(cpuload)};
	cpuload_s load{};
	load.load = 0.97f;
	load.ram_usage = 0.5f;
	const hrt_abstime start = hrt_absolute_time();

	// Passes every 100 ms under constant 97% load. Each sample is stamped anew, or the 2 s age
	// limit would report missing data instead.
	while (hrt_absolute_time() - start < 1900000) {
		load.timestamp = hrt_absolute_time();
		pub.publish(load);
		_r.run(check);
		EXPECT_TRUE(_r.ids().empty());
		kav_usleep(100000);
	}

	// The loop ends no sooner than 1.9 s after the first pass, so this sleep carries the load past
	// the 2 s delay.
	kav_usleep(100000);
	load.timestamp = hrt_absolute_time();
	pub.publish(load);
	_r.run(check);
	ASSERT_EQ(_r.ids(), std::vector<uint32_t> {events::ID("check_cpuload_too_high")});
	EXPECT_EQ(_r.texts, std::vector<std::string> {"Preflight Fail: CPU load too high: 97.0%"});
	EXPECT_TRUE(_r.canArmNone());

	// RAM has no delay; a disabled CPU limit hides the load
	param_test::set_float("COM_CPU_MAX", 0.f);
	// The earlier 50% raised nothing; 96% is reported on the very next pass.
	load.ram_usage = 0.96f;
	load.timestamp = hrt_absolute_time();
	pub.publish(load);
	_r.run(check);
	ASSERT_EQ(_r.ids(), std::vector<uint32_t> {events::ID("check_ram_usage_too_high")});
	EXPECT_EQ(_r.texts, std::vector<std::string> {"Preflight Fail: RAM usage too high: 96.0%"});

	// No new sample is sent, so the last one is now older than 2 s. The RAM limit is still on and
	// needs the data, hence the failure despite the disabled CPU limit.
	kav_usleep(2100000);
	_r.run(check);
	EXPECT_EQ(_r.ids(), std::vector<uint32_t> {events::ID("check_missing_cpuload")});
	EXPECT_EQ(_r.texts, std::vector<std::string> {"Preflight Fail: No CPU and RAM load information"});

	param_test::set_float("COM_RAM_MAX", 0.f);
	_r.run(check);
	EXPECT_TRUE(_r.ids().empty()) << "both limits off";
}

TEST_F(ResourceChecksTest, LoggerHealth)
{
	const uint32_t logging = uint32_t(health_component_t::logging);
	vIDI::Publication<logger_status_s> pub{ORB_ID(logger_status)};
	struct Case {
		int32_t sdlog_mode;
		bool is_logging;
		hrt_abstime age_us;
		bool present;
	};
	// Only a fresh status that says it is logging, with a mode of 0 or above, marks the logger
	// present; 3.1 s is just over the 3 s age limit.
	const Case cases[] {
		{0, true, 0, true},
		{0, false, 0, false},
		{0, true, 3100000, false},
		{-1, true, 0, false},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.sdlog_mode);
		param_test::set_int("SDLOG_MODE", c.sdlog_mode);
		LoggerChecks check;   // reads SDLOG_MODE once
		logger_status_s status{};
		status.timestamp = hrt_absolute_time();
		status.is_logging = c.is_logging;
		pub.publish(status);
		// Ages the status by sleeping after publishing, so its stamp stays a real past time.
		kav_usleep(c.age_us);
		_r.run(check);
		EXPECT_EQ((_r.present() & logging) != 0, c.present);
		// An idle logger is simply absent, neither an error nor a warning.
		EXPECT_EQ(_r.healthError() | _r.healthWarning(), 0u);
		EXPECT_TRUE(_r.ids().empty());
	}
}
