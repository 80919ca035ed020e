// The shell: scripts with their output and exit status, builtins as tasks, sessions.

#include <gtest/gtest.h>

#include "line_reader.h"
#include "shell.h"

#include <kav_host/nsh_hooks.h>
#include <kav_host/vfs_hooks.h>
#include <nshlib/nshlib.h>

#include <drivers/drv_hrt.h>
#include <kav_os/kav_os.h>
#include <kav_platform_common/kav_work_queue/WorkQueueManager.hpp>

#include <capture_test.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

using kav::nsh::Shell;
using kav::test::capture;

namespace
{

void write_out(const std::string &text)
{
	kav_task_stdout_write(text.data(), text.size());
}

// Puts a space before each word, so an empty word still shows: the words x, y and "" give " x y "
// with a trailing space. The quoting cases rely on this to tell an empty argument from a missing
// one.
std::string args_of(int argc, char *argv[], int from)
{
	std::string s;

	for (int i = from; i < argc; ++i) {
		s += std::string(" ") + argv[i];
	}

	return s;
}

} // namespace

// Stand-ins for commands of the table (its entries are weak).

// perf [words...]: echoes its words; "perf fail N" exits with N.
extern "C" int perf_main(int argc, char *argv[])
{
	write_out(std::string(argv[0]) + args_of(argc, argv, 1) + "\n");
	// Without a number, "perf fail" returns 0 like any other call.
	return (argc > 2 && std::string(argv[1]) == "fail") ? atoi(argv[2]) : 0;
}

// ekf2: prints its task's name, priority and stack.
extern "C" int ekf2_main(int, char *[])
{
	kav_task_info_t info{};
	// Asks the system about the running task itself, so the test sees the values the task was
	// really started with.
	kav_task_info(kav_getpid(), &info);
	write_out(std::string(info.name) + " " + std::to_string(info.priority) + " " + std::to_string(info.stack_size)
		  + "\n");
	return 0;
}

// logger <ms> <text>: sleeps, then prints the text.
extern "C" int logger_main(int argc, char *argv[])
{
	if (argc < 3) {
		return 1;
	}

	// The argument is in milliseconds and the sleep in microseconds: 100 becomes 100000.
	kav_usleep(uint64_t(atoi(argv[1])) * 1000);
	write_out(std::string(argv[2]) + "\n");
	return 0;
}

namespace
{

// Gives each test a fresh host folder mounted at /t. Tests prepare and inspect files directly on
// the host side, while the shell under test reaches the same files through the mount.
class NshTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		// The timer and the work queues are started once per process, even if the suite is set up
		// again, as when tests are repeated. The flag is set only after both calls, so a failed
		// start is not taken for a finished one.
		static bool started = false;

		if (!started) {
			hrt_init();
			ASSERT_EQ(kav::WorkQueueManagerStart(), 0);
			started = true;
		}
	}

	void SetUp() override
	{
		// mkdtemp writes the chosen name over the X characters, so this must be a writable array
		// and not a pointer to a literal.
		char dir[] = "/tmp/kav_nsh_XXXXXX";
		ASSERT_NE(mkdtemp(dir), nullptr);
		_dir = dir;
		std::filesystem::create_directory(_dir + "/dir");
		host_write("data.txt", "data\n");
		// Both sets a variable and prints, which lets a case tell sourcing, where SUB survives,
		// from sh, where it does not.
		host_write("sub.sh", "set SUB yes\necho in sub\n");
		ASSERT_EQ(kav_mount(_dir.c_str(), "/t", 0), 0);
	}

	void TearDown() override
	{
		// Unmounted before the folder is deleted, so that /t is free for the next test and does
		// not point to a removed folder.
		kav_umount("/t");
		std::filesystem::remove_all(_dir);
	}

	void host_write(const std::string &name, const std::string &text)
	{
		// The temporary stream is closed at the end of the statement, so the text is on disk
		// before a script reads it. Existing content is replaced.
		std::ofstream(_dir + "/" + name) << text;
	}

	std::string host_read(const std::string &name)
	{
		// A missing file reads as an empty string; use host_exists where absence itself matters.
		std::ifstream in(_dir + "/" + name);
		return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}

	bool host_exists(const std::string &name) { return std::filesystem::exists(_dir + "/" + name); }

	// Runs a script in a new shell; its output and status.
	std::pair<std::string, int> run(const std::string &script)
	{
		// Each run overwrites the same script, and its path shows up in expected messages such as
		// "/t/case.sh: missing fi".
		host_write("case.sh", script);
		int status = -1;
		const std::string out = capture([&] {
			// The shell lives only for this run, so variables and options such as set +e do not
			// carry over to the next one. Mounts and files do.
			Shell shell;
			status = shell.run_script("/t/case.sh");
		});
		return {out, status};
	}

	std::string _dir;
};

TEST_F(NshTest, ScriptsGiveTheirOutputAndStatus)
{
	struct Case {
		const char *script;
		const char *output;
		int status;
	};
	// Scripts stop at the first failing command unless they begin with set +e, hence the "echo
	// never" lines as proof. An exit status is seen as an unsigned byte, so -1 reads back as 255.
	// In the bracket tests 0 is true, 1 false and 2 a malformed expression: "x = x -a ! y = y" is
	// true and not true, so 1.
	const Case cases[] = {
		{"echo hello   world\n", "hello world\n", 0},
		{"# comment\necho x # trailing\n\n", "x\n", 0},
		{"echo 'a $X' \"b\\\"c\" \\$\n", "a $X b\"c $\n", 0},
		// variables
		{"set X abc\necho $X ${X}def \"[$X]\"\nunset X\necho \"[$X]\" [${X}]\n", "abc abcdef [abc]\n[] []\n", 0},
		{"set A \"-a  -b\"\nperf $A\nperf \"$A\"\nset E \"\"\nperf x $E y \"$E\"\n",
			"perf -a -b\nperf -a  -b\nperf x y \n", 0},
		// exit status
		{"set +e\nperf fail 3\necho $?\n[ a = a ]\necho $?\n", "perf fail 3\n3\n0\n", 0},
		{"set +e\nperf fail -1\necho $?\n", "perf fail -1\n255\n", 0},
		{"echo a\nexit 3\necho b\n", "a\n", 3},
		// conditionals
		{"if [ a = b ]\nthen\necho yes\nelse\necho no\nfi\n", "no\n", 0},
		{"if [ a = b ]\nthen\nif [ a = a ]\nthen\necho inner\nfi\necho outer\nelse\necho other\nfi\n", "other\n", 0},
		{"if [ a = a ]\nthen\nif [ a = b ]\nthen\necho inner\nelse\necho inner-else\nfi\necho outer\nfi\n",
			"inner-else\nouter\n", 0},
		{"if ! [ a = b ]\nthen\necho negated\nfi\n! perf fail 1\necho $?\n! perf\necho $?\n",
			"negated\nperf fail 1\n0\nperf\n1\n", 0},
		{"if perf fail 1\nthen\necho t\nelse\necho f\nfi\n", "perf fail 1\nf\n", 0},
		// bracket tests
		{"set +e\n[ -f /t/data.txt ]\necho $?\n[ -d /t/data.txt ]\necho $?\n[ -d /t/dir ]\necho $?\n"
			"[ -e /t/none ]\necho $?\n[ -f /t/dir ]\necho $?\n", "0\n1\n0\n1\n1\n", 0},
		{"set +e\n[ a != b ]\necho $?\n[ x = y -o -z \"\" ]\necho $?\n[ -n \"\" ]\necho $?\n[ x = x -a ! y = y ]\necho $?\n",
			"0\n0\n1\n1\n", 0},
		{"set +e\n[ a = a\necho $?\n[ a b ]\necho $?\n", "nsh: [: missing ]\n2\nnsh: [: syntax error\n2\n", 0},
		// sourcing runs in this shell, sh in a new one
		{". /t/sub.sh\necho $SUB\n", "in sub\nyes\n", 0},
		{"sh /t/sub.sh\necho [$SUB]\n", "in sub\n[]\n", 0},
		// commands that are not in the image
		{"set +e\nfoo bar\necho $?\nmavlink start\necho $?\n",
			"nsh: foo: command not found\n1\nnsh: mavlink: command not found\n1\n", 0},
		{"foo\necho never\n", "nsh: foo: command not found\n", 1},
		{"set +e\nfoo\nset -e\nfoo\necho never\n", "nsh: foo: command not found\nnsh: foo: command not found\n", 1},
		// the failure of a sourced script ends its caller too
		{". /t/none.sh\necho never\n", "nsh: /t/none.sh: open failed\n", 1},
		// builtins run as tasks with the table's priority and stack
		{"ekf2\n", "ekf2 237 2048\n", 0},
		// syntax
		{"fi\n", "nsh: fi: syntax error\n", 1},
		{"set +e\nthen\nelse\necho \"open\n", "nsh: then: syntax error\nnsh: else: syntax error\nnsh: unterminated quote: syntax error\n", 1},
		{"if [ a = a ]\nthen\necho x\n", "x\nnsh: /t/case.sh: missing fi\n", 1},
		{"set x\n", "nsh: set: usage: set <name> <value>\n", 1},
		{"set +e\nusleep 1x\necho $?\n", "nsh: usleep: usage: usleep <usec>\n1\n", 0},
		// values past the range of microseconds are refused, not slept for ever
		{"set +e\nusleep -1\necho $?\nusleep 4294967296\necho $?\nusleep 99999999999999999999\necho $?\nusleep +5\n"
			"usleep 4294\necho $?\n",
			"nsh: usleep: usage: usleep <usec>\n1\nnsh: usleep: usage: usleep <usec>\n1\n"
			"nsh: usleep: usage: usleep <usec>\n1\nnsh: usleep: usage: usleep <usec>\n0\n", 0},
	};

	for (const Case &c : cases) {
		const auto result = run(c.script);
		// Failures print the script, as the cases have no names, and do not stop the remaining
		// cases.
		EXPECT_EQ(result.first, c.output) << c.script;
		EXPECT_EQ(result.second, c.status) << c.script;
	}
}

TEST_F(NshTest, RedirectionWritesAndAppends)
{
	// Mixes the shell's own echo with commands run as tasks, and operators with and without a
	// space before the file. The last echo proves that a redirection ends with its command.
	const auto result = run("echo one > /t/out.txt\necho two >> /t/out.txt\nperf three >>/t/out.txt\n"
				"ekf2 >/t/task.txt\necho not-redirected\n");
	EXPECT_EQ(result.first, "not-redirected\n");
	EXPECT_EQ(host_read("out.txt"), "one\ntwo\nperf three\n");
	EXPECT_EQ(host_read("task.txt"), "ekf2 237 2048\n");
}

TEST_F(NshTest, RedirectionReplacesTheOldFile)
{
	// The old text is longer than the new one, so a file opened without truncation would show
	// leftover bytes after "new".
	host_write("own.txt", "a longer old text\nof two lines\n");
	host_write("task.txt", "a longer old text\nof two lines\n");
	const auto result = run("echo new > /t/own.txt\nperf new > /t/task.txt\n");
	EXPECT_EQ(result.second, 0);
	EXPECT_EQ(host_read("own.txt"), "new\n");
	EXPECT_EQ(host_read("task.txt"), "perf new\n");
}

TEST_F(NshTest, AFailedRedirectionNamesItsTargetAndWhy)
{
	// The same folder is mounted a second time, read-only, so that only the mount's flag can cause
	// the third error.
	kav_mount(_dir.c_str(), "/ro", KAV_MS_RDONLY);
	const auto result = run("set +e\necho x > /t/none/out.txt\necho $?\nperf x > /t/none/out.txt\necho $?\n"
				"perf x >> /ro/out.txt\nperf x > /t/dir\n");
	kav_umount("/ro");
	EXPECT_EQ(result.first, "nsh: /t/none/out.txt: cannot open for writing: No such file or directory\n1\n"
		  "nsh: /t/none/out.txt: cannot open for writing: No such file or directory\n1\n"
		  "nsh: /ro/out.txt: cannot open for writing: Read-only file system\n"
		  "nsh: /t/dir: cannot open for writing: Is a directory\n");
	EXPECT_FALSE(host_exists("out.txt"));
}

TEST_F(NshTest, ARedirectionThatCannotWriteFailsTheCommand)
{
	// Only access through /t is affected: run() still writes its script straight to the host
	// folder, so scripts can be started while the card is full.
	ASSERT_EQ(kav_card_set("/t", 1, 0, false), 0);   // a full card
	// Covers echo in the shell and perf as a task. In the last command the failed write makes the
	// condition false, so "taken" must not appear.
	const auto result = run("set +e\necho hello > /t/nf3\necho $?\nperf x > /t/nf4\necho $?\n"
				"if echo hi >> /t/nf5\nthen\necho taken\nfi\n");
	ASSERT_EQ(kav_card_set("/t", 0, 0, false), 0);
	EXPECT_EQ(result.first, "nsh: /t/nf3: write failed: No space left on device\n1\n"
		  "nsh: /t/nf4: write failed: No space left on device\n1\n"
		  "nsh: /t/nf5: write failed: No space left on device\n");

	// the card has room again: the same commands succeed
	EXPECT_EQ(run("echo hello > /t/nf3\nperf x > /t/nf4\n").first, "");
	EXPECT_EQ(host_read("nf3"), "hello\n");
	EXPECT_EQ(host_read("nf4"), "perf x\n");
}

TEST_F(NshTest, BackgroundCommandsRunWhileTheScriptGoesOn)
{
	const uint64_t t0 = kav_monotonic_us();
	// The first logger prints at about 100 ms, between "early" and "done" at 200 ms. The final
	// usleep 50000 gives the second logger, which needs 10 ms, time to write its file. Both
	// foreground sleeps add up to the 250000 us checked below.
	const auto result = run("logger 100 late &\necho early\nusleep 200000\necho done\n"
				"logger 10 quiet > /t/bg.txt &\nusleep 10 > /t/own.txt &\nusleep 50000\n");
	EXPECT_EQ(result.first, "early\nlate\ndone\n");
	EXPECT_EQ(result.second, 0);
	EXPECT_GE(kav_monotonic_us() - t0, 250000u);
	EXPECT_EQ(host_read("bg.txt"), "quiet\n");
	EXPECT_TRUE(host_exists("own.txt"));
}

TEST_F(NshTest, FileCommands)
{
	// The second cp puts data.txt inside /t/dir, so rm without -r must refuse a directory and rm
	// -r has to empty it before removing it. The first "1" shows that mv left no copy behind.
	const auto result = run("set +e\ncp /t/data.txt /t/copy.txt\ncp /t/data.txt /t/dir\nmv /t/copy.txt /t/moved.txt\n"
				"[ -f /t/copy.txt ]\necho $?\nrm /t/data.txt\nrm /t/dir\necho $?\nrm -r /t/dir\n"
				"rm /t/none\n");
	EXPECT_EQ(result.first, "1\nnsh: rm: unlink failed: " + std::to_string(EISDIR) + "\n1\nnsh: rm: unlink failed: "
		  + std::to_string(ENOENT) + "\n");
	EXPECT_EQ(host_read("moved.txt"), "data\n");
	EXPECT_FALSE(host_exists("data.txt"));
	EXPECT_FALSE(host_exists("dir"));
}

TEST_F(NshTest, NoCommandReachesOutsideTheMountFolder)
{
	// Sourcing this file would print "secret", and writing, moving or removing it would change
	// what host_read returns, so one file reveals both reads and writes that leave the mount.
	host_write("outside.txt", "echo secret\n");
	// The mounted folder lies two levels below _dir, so "../../outside.txt" names the real file if
	// the dots are followed on the host. The links lead to the same file.
	const std::string sd = _dir + "/inst/sd";
	ASSERT_EQ(kav_mount(sd.c_str(), "/fs/microsd", 0), 0);
	const char *paths[] = {"/fs/microsd/../../outside.txt", "/fs/microsd/../../../outside.txt",
			       "/fs/microsd/link", "/fs/microsd/ldir/outside.txt", "/fs/microsd/ldir/../ldir/outside.txt"};
	const char *commands[] = {"echo lost > %s", "echo lost >> %s", "perf lost > %s", "cp /t/data.txt %s",
				  "cp %s /fs/microsd/got.txt", "mv %s /fs/microsd/got.txt", "mv /fs/microsd/in.txt %s",
				  "rm %s", "rm -r %s", ". %s"};

	for (const char *command : commands) {
		for (const char *path : paths) {
			// All 50 pairs of command and path start from a rebuilt folder, because mv and rm may
			// have changed the last one. remove_all deletes links without following them, so
			// outside.txt and _dir survive; the mount stays in place throughout.
			std::filesystem::remove_all(_dir + "/inst");
			std::filesystem::create_directories(sd);
			host_write("inst/sd/in.txt", "in\n");
			std::filesystem::create_symlink(_dir + "/outside.txt", sd + "/link");
			std::filesystem::create_directory_symlink(_dir, sd + "/ldir");

			char line[256];
			// The formats come from the table above, and each must hold exactly one %s.
			snprintf(line, sizeof(line), command, path);
			const auto result = run(std::string("set +e\n") + line + "\n");
			EXPECT_EQ(result.first.find("secret"), std::string::npos) << line;
			EXPECT_EQ(host_read("outside.txt"), "echo secret\n") << line;
			EXPECT_FALSE(host_exists("inst/outside.txt")) << line;
			// a link may be moved as itself, inside; nothing is copied in from outside
			EXPECT_TRUE(!host_exists("inst/sd/got.txt") || std::filesystem::is_symlink(sd + "/got.txt")) << line;
		}
	}

	kav_umount("/fs/microsd");
}

TEST_F(NshTest, MountMapsABlockDeviceAndMkfatfsEmptiesIt)
{
	std::filesystem::create_directories(_dir + "/sd/etc");
	host_write("sd/etc/config.txt", "echo config\n");
	ASSERT_EQ(nsh_register_block_device("/dev/mmcsd0", (_dir + "/sd").c_str()), 0);

	// After umount the config file is gone from the mount point, giving the second "1". The
	// unregistered mmcsd1 fails with ENODEV, and mkfatfs comes last because it refuses a device
	// that is still mounted.
	auto result = run("set +e\n[ -b /dev/mmcsd0 ]\necho $?\n[ -b /dev/mmcsd1 ]\necho $?\n"
			  "mount -t vfat /dev/mmcsd0 /fs/microsd\n. /fs/microsd/etc/config.txt\numount /fs/microsd\n"
			  "[ -f /fs/microsd/etc/config.txt ]\necho $?\nmount -t vfat /dev/mmcsd1 /fs/microsd\n"
			  "mkfatfs -F 32 /dev/mmcsd0\necho $?\n");
	EXPECT_EQ(result.first, "0\n1\nconfig\n1\nnsh: mount: mount failed: " + std::to_string(ENODEV) + "\n0\n");
	// The nested etc folder has to go too, while the device's own folder stays.
	EXPECT_TRUE(std::filesystem::is_empty(_dir + "/sd"));
	// The device table outlives the test, so the entry is taken out for the tests that follow.
	EXPECT_EQ(nsh_unregister_block_device("/dev/mmcsd0"), 0);
}

TEST_F(NshTest, MkfatfsRefusesAMountedDevice)
{
	std::filesystem::create_directories(_dir + "/sd");
	host_write("sd/keep.txt", "keep\n");
	ASSERT_EQ(nsh_register_block_device("/dev/mmcsd0", (_dir + "/sd").c_str()), 0);

	auto result = run("set +e\nmount -t vfat /dev/mmcsd0 /fs/microsd\nmkfatfs -F 32 /dev/mmcsd0\necho $?\n");
	EXPECT_EQ(result.first, "nsh: mkfatfs: format failed: " + std::to_string(EBUSY) + "\n1\n");
	EXPECT_EQ(host_read("sd/keep.txt"), "keep\n");

	// This script runs in a new shell, yet must unmount first: the record of the mount belongs to
	// the process, not to the shell that made it. Once it is gone, the same mkfatfs succeeds.
	result = run("set +e\numount /fs/microsd\nmkfatfs -F 32 /dev/mmcsd0\necho $?\n");
	EXPECT_EQ(result.first, "0\n");
	EXPECT_TRUE(std::filesystem::is_empty(_dir + "/sd"));
	EXPECT_EQ(nsh_unregister_block_device("/dev/mmcsd0"), 0);
}

TEST_F(NshTest, WorkQueueCommandIsInTheImage)
{
	const auto result = run("work_queue status\n");
	EXPECT_NE(result.first.find("Work Queue:"), std::string::npos) << result.first;
	EXPECT_EQ(result.second, 0);

	const std::string help = capture([] {
		Shell shell;
		shell.run_line("help");
	});
	EXPECT_NE(help.find("  work_queue\n"), std::string::npos);
	EXPECT_NE(help.find("  ekf2\n"), std::string::npos);
	EXPECT_EQ(help.find("mavlink"), std::string::npos);
}

TEST_F(NshTest, SessionReadsLinesFromTheTerminalAsTheyArrive)
{
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	// Types from another thread with pauses, so the session has to wait for input. The "\r\n"
	// after fi checks that the carriage return is not taken as part of the word.
	std::thread typist([&] {
		const char *lines[] = {"echo hi\n", "if [ a = a ]\n", "then\n", "echo yes\n", "fi\r\n", "logger 100 later\n"};

		for (const char *l : lines) {
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
			ASSERT_GT(write(fds[1], l, strlen(l)), 0);
		}

		// Closing the write end is what ends the input; otherwise run_session would keep waiting
		// for another line.
		close(fds[1]);
	});

	std::string out;
	{
		// Scoped so that the reader and the input it owns are destroyed before the descriptor is
		// closed below.
		kav::nsh::HostLineReader reader(fds[0]);
		out = capture([&] {
			Shell shell;
			EXPECT_EQ(shell.run_session(reader), 0);
		});
	}
	typist.join();
	close(fds[0]);
	// Seven prompts: one for each of the six lines, including those inside the if, and one at
	// which the end of input is met. "later" comes before the last prompt because the session
	// waits for a foreground command.
	EXPECT_EQ(out, "nsh> hi\nnsh> nsh> nsh> yes\nnsh> nsh> later\nnsh> ");
}

TEST_F(NshTest, SessionOnADescriptorEndsWithExit)
{
	host_write("commands.txt", "echo one\nexit\necho never\n");
	const int fd = kav_open("/t/commands.txt", KAV_O_RDONLY);
	ASSERT_GE(fd, 0);
	// A descriptor of 0 or more selects the file system reader instead of the terminal. The second
	// prompt is the one that reads "exit", so "echo never" is not reached.
	const std::string out = capture([&] { EXPECT_EQ(nsh_session(fd), 0); });
	// nsh_session does not close the descriptor it is given; that stays with the caller.
	kav_close(fd);
	EXPECT_EQ(out, "nsh> one\nnsh> ");
}

} // namespace
