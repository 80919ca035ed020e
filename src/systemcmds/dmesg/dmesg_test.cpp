#include <gtest/gtest.h>

#include <kav_platform_common/console_buffer.h>
#include <kav_log_test/console_capture.h>
#include <kav_os/kav_os.h>

#include <cstdlib>
#include <string>

extern "C" int dmesg_main(int argc, char *argv[]);

namespace
{

std::string capture(int (*fn)(int, char **), int argc, char **argv, int *status)
{
	kav_log_test::ConsoleCapture console;
	*status = fn(argc, argv);
	return console.text();
}

TEST(ConsoleBuffer, KeepsTheLast4095BytesAndDmesgPrintsThemOldestFirst)
{
	if (!kav_driver_exists(CONSOLE_BUFFER_DEVICE)) {   // the other case registers it too
		ASSERT_EQ(kav_console_buffer_init(), 0);
	}

	EXPECT_EQ(kav_console_buffer_init(), -EEXIST);
	int fd = kav_open(CONSOLE_BUFFER_DEVICE, KAV_O_RDWR);
	ASSERT_GE(fd, 0);
	std::string text;

	for (int i = 0; i < 5000; i++) {
		text.push_back(char('a' + i % 26));
	}

	EXPECT_EQ(kav_write(fd, text.data(), text.size()), 5000);
	kav_close(fd);
	EXPECT_EQ(kav_console_buffer_size(), 4095);

	int status = 0;
	char name[] = "dmesg";
	char *argv[] = {name, nullptr};
	const std::string out = capture(dmesg_main, 1, argv, &status);
	EXPECT_EQ(status, 0);
	EXPECT_EQ(out, text.substr(5000 - 4095));

	char small[10];
	int offset = -1;
	EXPECT_EQ(kav_console_buffer_read(small, 10, &offset), 10);
	EXPECT_EQ(std::string(small, 10), text.substr(905, 10));

	char bad[] = "-x";
	char *argv_bad[] = {name, bad, nullptr};
	const std::string usage = capture(dmesg_main, 2, argv_bad, &status);
	EXPECT_EQ(status, -1);
	EXPECT_EQ(usage, "Usage: dmesg <command> [arguments...]\n Commands:\n     [-f]        Follow: wait for new messages\n");
}

TEST(ConsoleBuffer, DmesgOntoTheRingPrintsItOnceAndAddsNothing)
{
	if (!kav_driver_exists(CONSOLE_BUFFER_DEVICE)) {
		ASSERT_EQ(kav_console_buffer_init(), 0);
	}

	const int fd = kav_open(CONSOLE_BUFFER_DEVICE, KAV_O_RDWR);
	ASSERT_GE(fd, 0);
	std::string text;

	for (int i = 0; i < 4095; i++) {
		text.push_back(char('A' + i % 26));
	}

	testing::internal::CaptureStdout();
	kav_write(fd, text.data(), text.size());   // the ring now holds exactly this
	testing::internal::GetCapturedStdout();

	const int old_stdout = kav_task_get_stdout();
	kav_task_set_stdout(fd);   // as every shell command: its output is the ring
	char name[] = "dmesg";
	char *argv[] = {name, nullptr};
	testing::internal::CaptureStdout();
	const int status = dmesg_main(1, argv);
	const std::string serial = testing::internal::GetCapturedStdout();
	kav_task_set_stdout(old_stdout);

	EXPECT_EQ(status, 0);
	EXPECT_EQ(serial, text);   // once, on the serial console
	char back[CONSOLE_BUFFER_SIZE];
	int offset = -1;
	EXPECT_EQ(kav_console_buffer_read(back, sizeof(back), &offset), 4095);
	EXPECT_EQ(std::string(back, 4095), text);   // not read back into the ring
	kav_close(fd);
}

} // namespace
