// Console log lines: format, truncation, dropped debug lines and the log_message mirror text.

#include <gtest/gtest.h>

#include <kav_platform_common/log.h>

#include <kav_log_test/console_capture.h>

#include <string>
#include <vector>

namespace
{

struct Mirrored {
	uint8_t severity;
	std::string text;
};

std::vector<Mirrored> g_mirrored;

void record(uint8_t severity, const char *text)
{
	g_mirrored.push_back({severity, text});
}

class KavLogTest : public testing::Test
{
protected:
	void SetUp() override
	{
		g_mirrored.clear();
		kav_log_set_mirror(record);
	}

	void TearDown() override { kav_log_set_mirror(nullptr); }
};

TEST_F(KavLogTest, LevelsAndSeverities)
{
	struct Case {
		int level;
		const char *line;
		uint8_t severity;
	};

	const Case cases[] = {
		{_KAV_LOG_LEVEL_INFO, "INFO  [vIDI] already loaded\n", 6},
		{_KAV_LOG_LEVEL_WARN, "WARN  [vIDI] already loaded\n", 4},
		{_KAV_LOG_LEVEL_ERROR, "ERROR [vIDI] already loaded\n", 3},
		{_KAV_LOG_LEVEL_PANIC, "PANIC [vIDI] already loaded\n", 0},
	};

	for (const Case &c : cases) {
		g_mirrored.clear();
		kav_log_test::ConsoleCapture cap;
		kav_log_modulename(c.level, "vIDI", "already %s", "loaded");
		EXPECT_EQ(cap.text(), c.line);
		ASSERT_EQ(g_mirrored.size(), 1u);
		EXPECT_EQ(g_mirrored[0].severity, c.severity);
		EXPECT_EQ(g_mirrored[0].text, "[vIDI] already loaded");
	}

	EXPECT_EQ(kav_log_severity(_KAV_LOG_LEVEL_DEBUG), 7);
}

TEST_F(KavLogTest, DebugAndUnknownLevelsAreDropped)
{
	kav_log_test::ConsoleCapture cap;
	kav_log_modulename(_KAV_LOG_LEVEL_DEBUG, "mod", "hidden");
	kav_log_modulename(-1, "mod", "hidden");
	kav_log_modulename(5, "mod", "hidden");
	kav_log_raw(_KAV_LOG_LEVEL_DEBUG, "hidden\n");
	EXPECT_EQ(cap.text(), "");
	EXPECT_TRUE(g_mirrored.empty());
}

TEST_F(KavLogTest, LongMessageIsCut)
{
	const std::string message(200, 'x');
	kav_log_test::ConsoleCapture cap;
	kav_log_modulename(_KAV_LOG_LEVEL_WARN, "mod", "%s", message.c_str());
	const std::string line = cap.text();
	ASSERT_EQ(line.size(), 127u);
	EXPECT_EQ(line, "WARN  [mod] " + std::string(126 - 12, 'x') + "\n");
	ASSERT_EQ(g_mirrored.size(), 1u);
	EXPECT_EQ(g_mirrored[0].text, "[mod] " + std::string(126 - 6, 'x'));
}

TEST_F(KavLogTest, TextFillingTheBufferExactly)
{
	// 12 prefix characters + 115 = 127: the newline takes position 126.
	kav_log_test::ConsoleCapture cap;
	kav_log_modulename(_KAV_LOG_LEVEL_INFO, "mod", "%s", std::string(115, 'y').c_str());
	EXPECT_EQ(cap.text(), "INFO  [mod] " + std::string(114, 'y') + "\n");

	cap.clear();
	kav_log_modulename(_KAV_LOG_LEVEL_INFO, "mod", "%s", std::string(114, 'y').c_str());
	EXPECT_EQ(cap.text(), "INFO  [mod] " + std::string(114, 'y') + "\n");
}

TEST_F(KavLogTest, RawOutput)
{
	struct Case {
		std::string text;
		const char *fmt;
		std::string expected;
	};

	const std::vector<Case> cases = {
		{"plain", "%s\n", "plain\n"},
		{"no newline", "%s", "no newline"},
		{std::string(126, 'r'), "%s\n", std::string(126, 'r') + "\n"},
		{std::string(200, 'r'), "%s\n", std::string(126, 'r') + "\n"},
		{std::string(200, 'r'), "%s", std::string(127, 'r')},
	};

	for (const Case &c : cases) {
		kav_log_test::ConsoleCapture cap;
		kav_log_raw(_KAV_LOG_LEVEL_INFO, c.fmt, c.text.c_str());
		EXPECT_EQ(cap.text(), c.expected);
	}

	EXPECT_TRUE(g_mirrored.empty());
}

TEST_F(KavLogTest, LongModuleNameLeavesNoRoomForTheMessage)
{
	const std::string module(130, 'm');
	kav_log_test::ConsoleCapture cap;
	kav_log_modulename(_KAV_LOG_LEVEL_ERROR, module.c_str(), "lost");
	EXPECT_EQ(cap.text(), "ERROR [" + std::string(126 - 7, 'm') + "\n");
	ASSERT_EQ(g_mirrored.size(), 1u);
	EXPECT_EQ(g_mirrored[0].text, "[" + std::string(125, 'm'));
}

} // namespace
