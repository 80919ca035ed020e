// The builtin command table: its rows, and running a command as a task.

#include <gtest/gtest.h>

#include <kav_platform_common/builtins.h>

#include <kav_os/kav_os.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "capture_test.h"

// Stands in for the real command: the table refers to it weakly.
extern "C" int top_main(int argc, char *argv[])
{
	kav_task_info_t info{};
	kav_task_info(kav_getpid(), &info);
	std::string line = std::string(info.name) + " " + std::to_string(info.priority) + " "
			   + std::to_string(info.stack_size);

	for (int i = 1; i < argc; ++i) {
		line += std::string(" ") + argv[i];
	}

	line += "\n";
	kav_task_stdout_write(line.data(), line.size());
	return argc;
}

namespace
{

const builtin_s *row(const char *name)
{
	for (int i = 0; i < g_builtin_count; ++i) {
		if (strcmp(g_builtins[i].name, name) == 0) {
			return &g_builtins[i];
		}
	}

	return nullptr;
}

TEST(BuiltinsTest, TableHasEveryRowInOrderWithItsPriorityAndStack)
{
	ASSERT_EQ(g_builtin_count, 120);
	EXPECT_STREQ(g_builtins[0].name, "nsh");
	EXPECT_STREQ(g_builtins[61].name, "uavcan");
	EXPECT_STREQ(g_builtins[119].name, "sh");

	struct Expected {
		const char *name;
		int priority;
		int stack;
	};
	const Expected expected[] = {
		{"nsh", 100, 2048}, {"uavcan", 100, 4096}, {"control_allocator", 100, 3000}, {"ekf2", 237, 2048},
		{"logger", 225, 2500}, {"uxrce_dds_client", 100, 9000}, {"nshterm", 70, 2048}, {"top", 237, 4096},
		{"tune_control", 239, 2048}, {"param", 100, 4096}, {"listener", 100, 4096}, {"work_queue", 100, 2048},
	};

	for (const Expected &e : expected) {
		const builtin_s *r = row(e.name);
		ASSERT_NE(r, nullptr) << e.name;
		EXPECT_EQ(r->priority, e.priority) << e.name;
		EXPECT_EQ(r->stacksize, e.stack) << e.name;
	}

	int marked = 0;

	for (int i = 0; i < g_builtin_count; ++i) {
		marked += (g_builtins[i].priority != 100 || g_builtins[i].stacksize != 2048) ? 1 : 0;

		for (int j = 0; j < i; ++j) {
			EXPECT_STRNE(g_builtins[i].name, g_builtins[j].name);
		}
	}

	EXPECT_EQ(marked, 15);
}

TEST(BuiltinsTest, OnlyLinkedCommandsAreFound)
{
	EXPECT_NE(builtin_find("top"), nullptr);
	EXPECT_EQ(builtin_find("mavlink"), nullptr);   // a row without code in this image
	EXPECT_EQ(builtin_find("no_such_command"), nullptr);

	char name[] = "mavlink";
	char *argv[] = {name, nullptr};
	errno = 0;
	EXPECT_EQ(exec_builtin("mavlink", argv, nullptr, 0), -1);
	EXPECT_EQ(errno, ENOENT);
}

TEST(BuiltinsTest, CommandRunsAsItsOwnTask)
{
	char name[] = "top";
	char once[] = "once";
	char *argv[] = {name, once, nullptr};
	int status = 0;
	const std::string out = kav::test::capture([&] {
		const int pid = exec_builtin("top", argv, nullptr, 0);
		ASSERT_GT(pid, 0);
		EXPECT_NE(pid, kav_getpid());
		status = kav_task_join(pid);
	});
	EXPECT_EQ(out, "top 237 4096 once\n");
	EXPECT_EQ(status, 2);
}

TEST(BuiltinsTest, RedirectedCommandWritesToItsFile)
{
	char dir[] = "/tmp/kav_builtins_XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	ASSERT_EQ(kav_mount(dir, "/b", 0), 0);
	char name[] = "top";
	char *argv[] = {name, nullptr};

	for (int flags : {KAV_O_WRONLY | KAV_O_CREAT | KAV_O_TRUNC, KAV_O_WRONLY | KAV_O_CREAT | KAV_O_APPEND}) {
		const int pid = exec_builtin("top", argv, "/b/out.txt", flags);
		ASSERT_GT(pid, 0);
		EXPECT_EQ(kav_task_join(pid), 1);
	}

	char buf[128] {};
	const int fd = kav_open("/b/out.txt", KAV_O_RDONLY);
	ASSERT_GE(fd, 0);
	EXPECT_GT(kav_read(fd, buf, sizeof(buf) - 1), 0);
	kav_close(fd);
	EXPECT_STREQ(buf, "top 237 4096\ntop 237 4096\n");

	kav_unlink("/b/out.txt");
	kav_umount("/b");
	rmdir(dir);
}

} // namespace
