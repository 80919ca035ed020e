// The log_message mirror: every printed console line is published with its severity.

#include <gtest/gtest.h>

#include <kav_platform_common/log.h>

#include "output_capture_test.h"

#include <kav_log_test/console_capture.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/log_message.h>

#include <string>

namespace
{

TEST(LogPublication, EveryPrintedLineIsPublished)
{
	vidi_test::start_platform();
	kav_usleep(1000);
	kav_log_initialize();

	vIDI::Subscription sub{ORB_ID(log_message)};
	log_message_s rec{};
	ASSERT_TRUE(sub.copy(&rec));
	EXPECT_EQ(rec.severity, 6);
	EXPECT_STREQ(rec.text, "initialized vIDI logging");
	EXPECT_GT(rec.timestamp, 0u);

	struct Case {
		int level;
		uint8_t severity;
	};

	const Case cases[] = {
		{_KAV_LOG_LEVEL_INFO, 6}, {_KAV_LOG_LEVEL_WARN, 4}, {_KAV_LOG_LEVEL_ERROR, 3}, {_KAV_LOG_LEVEL_PANIC, 0},
	};

	kav_log_test::ConsoleCapture cap;

	for (const Case &c : cases) {
		const hrt_abstime before = hrt_absolute_time();
		kav_log_modulename(c.level, "mod", "line %d", c.level);
		ASSERT_TRUE(sub.update(&rec)) << "level " << c.level;
		EXPECT_EQ(rec.severity, c.severity);
		EXPECT_EQ(std::string(rec.text), "[mod] line " + std::to_string(c.level));
		EXPECT_GE(rec.timestamp, before);
		EXPECT_FALSE(sub.update(&rec)) << "one record per line";
	}

	KAV_WARN("from the macro");
	ASSERT_TRUE(sub.update(&rec));
	EXPECT_EQ(std::string(rec.text), "[" MODULE_NAME "] from the macro");

	kav_log_modulename(_KAV_LOG_LEVEL_INFO, "mod", "%s", std::string(200, 'z').c_str());
	ASSERT_TRUE(sub.update(&rec));
	EXPECT_EQ(std::string(rec.text), "[mod] " + std::string(120, 'z'));

	kav_log_modulename(_KAV_LOG_LEVEL_DEBUG, "mod", "debug");
	kav_log_raw(_KAV_LOG_LEVEL_INFO, "raw\n");
	EXPECT_FALSE(sub.update(&rec)) << "debug and raw lines are not published";

	const std::string out = cap.text();
	EXPECT_NE(out.find("PANIC [mod] line 4\n"), std::string::npos);
	EXPECT_EQ(out.find("debug"), std::string::npos);
}

} // namespace
