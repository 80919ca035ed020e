#include <gtest/gtest.h>

#include <kav_platform_common/console_buffer.h>
#include <kav_os/kav_os.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int dmesg_main(int argc, char *argv[]);

namespace
{

std::string capture(int (*fn)(int, char **), int argc, char **argv, int *status)
{
	char dir[] = "/tmp/kav_dmesg_XXXXXX";
	EXPECT_NE(mkdtemp(dir), nullptr);
	kav_mount(dir, "/dcap", 0);
	int fd = kav_open("/dcap/out", KAV_O_WRONLY | KAV_O_CREAT | KAV_O_TRUNC, 0666);
	kav_task_set_stdout(fd);
	*status = fn(argc, argv);
	kav_task_set_stdout(-1);
	kav_close(fd);
	std::string out;
	fd = kav_open("/dcap/out", KAV_O_RDONLY);
	char buf[1024];
	kav_ssize_t n;

	while ((n = kav_read(fd, buf, sizeof(buf))) > 0) {
		out.append(buf, size_t(n));
	}

	kav_close(fd);
	kav_unlink("/dcap/out");
	kav_umount("/dcap");
	rmdir(dir);
	return out;
}

TEST(ConsoleBuffer, KeepsTheLast4095BytesAndDmesgPrintsThemOldestFirst)
{
	ASSERT_EQ(kav_console_buffer_init(), 0);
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

} // namespace
