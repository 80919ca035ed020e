// Crash record: building, storing, the boot check, the report, the commit and the flight-log append.

#include <gtest/gtest.h>

#include "hardfault_log.h"

#include <kav_platform_common/hardfault.h>
#include <kav_log_test/console_capture.h>
#include <kav_os/kav_os.h>
#include <kav_os/crash.h>

#include <chip/bbsram.h>
#include <kav_os/boardctl.h>
#include <kav_host/reset_exit.h>
#include <chip/regs.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

namespace
{

constexpr time_t kCrashTime = 1614834367;   // 2021-03-04 05:06:07 UTC
constexpr const char *kReport = "/fs/microsd/fault_2021_03_04_05_06_07.log";

std::vector<uint8_t> host_read(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void host_write(const std::string &path, const std::vector<uint8_t> &data)
{
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}

std::string target_text(const char *path)
{
	std::string out;
	const int fd = kav_open(path, KAV_O_RDONLY);

	if (fd < 0) {
		return out;
	}

	char buf[512];
	kav_ssize_t n;

	while ((n = kav_read(fd, buf, sizeof(buf))) > 0) {
		out.append(buf, size_t(n));
	}

	kav_close(fd);
	return out;
}

int run(std::vector<std::string> args)
{
	std::vector<char *> argv;
	static char name[] = "hardfault_log";
	argv.push_back(name);

	for (auto &a : args) { argv.push_back(a.data()); }

	argv.push_back(nullptr);
	return hardfault_log_main(int(argv.size() - 1), argv.data());
}

class HardfaultTest : public testing::Test
{
protected:
	void SetUp() override
	{
		char dir[] = "/tmp/kav_hardfault_XXXXXX";
		ASSERT_NE(mkdtemp(dir), nullptr);
		_dir = dir;
		mkdir((_dir + "/microsd").c_str(), 0755);
		ASSERT_EQ(kav_mount(_dir.c_str(), "/fs", 0), 0);
		int sizes[] = {4, 384, 384, 64, -1, 0};
		ASSERT_EQ(stm32_bbsraminitialize(HARDFAULT_BBSRAM_BASE, sizes), 5);
	}

	void TearDown() override
	{
		kav_umount("/fs");
		std::string cmd = "rm -rf " + _dir;
		ASSERT_EQ(system(cmd.c_str()), 0);
	}

	std::string host(const char *target) const { return _dir + (target + 3); }   // strip "/fs"

	// A task stack of 1 KiB at a target-like address window is not available on the host: the
	// record is built from a buffer standing in for the stack.
	void fabricate_assertion(const char *file, int line)
	{
		for (auto &w : _stack) { w = 0xDEADBEEFu; }

		for (int i = 200; i < 256; ++i) { _stack[i] = 0x1000u + uint32_t(i); }

		kav_tcb_s tcb{};
		tcb.pid = 7;
		snprintf(tcb.name, sizeof(tcb.name), "commander");
		tcb.stack_base = uintptr_t(_stack);
		tcb.stack_size = sizeof(_stack);
		fullcontext_s record;
		hardfault_build_record(&record, uintptr_t(&_stack[220]), &tcb, file, line, nullptr, 0, 0);
		_record = record;
		store(record);
	}

	void store(const fullcontext_s &record)
	{
		ASSERT_EQ(stm32_bbsram_savepanic(HARDFAULT_FILENO, reinterpret_cast<const uint8_t *>(&record), sizeof(record)),
			  int(sizeof(record)));
		utimbuf t{kCrashTime, kCrashTime};
		ASSERT_EQ(utime(host(HARDFAULT_PATH).c_str(), &t), 0);
	}

	void write_ruzi_name(const std::string &name)
	{
		std::vector<uint8_t> b(64, 0);
		memcpy(b.data(), name.data(), name.size());
		host_write(host(HARDFAULT_RUZI_PATH), b);
	}

	// A flight log with its 59-byte header area and some payload.
	std::vector<uint8_t> make_ruzi(const std::string &name, uint64_t used_offsets = 0)
	{
		std::vector<uint8_t> log(100, 0);
		const uint8_t magic[7] = {'R', 'U', 'z', 'i', 0x01, 0x12, 0x35};
		memcpy(log.data(), magic, sizeof(magic));

		for (uint64_t i = 0; i < used_offsets; ++i) {
			const uint64_t v = 80 + i;
			memcpy(&log[35 + 8 * i], &v, 8);
		}

		for (size_t i = 59; i < log.size(); ++i) { log[i] = uint8_t(i); }

		host_write(host(("/fs/microsd/" + name).c_str()), log);
		write_ruzi_name("/fs/microsd/" + name);
		return log;
	}

	std::string _dir;
	uint32_t _stack[256] {};
	fullcontext_s _record{};
};

TEST_F(HardfaultTest, AssertionRecordLayout)
{
	const char *file = "src/modules/some/very/long/path/to/the/source/file.cpp";
	putreg32(0x00000400u, 0xE000ED28);   // CFSR
	fabricate_assertion(file, 42);
	putreg32(0, 0xE000ED28);
	EXPECT_EQ(_record.flags, uint32_t(eUserStackPresent | eFaultRegPresent));
	EXPECT_EQ(_record.lineno, 42);
	EXPECT_EQ(_record.pid, 7);
	EXPECT_STREQ(_record.name, "commander");
	EXPECT_STREQ(_record.filename, file + strlen(file) - 39);
	EXPECT_EQ(_record.fault_regs.cfsr, 0x400u);
	EXPECT_EQ(_record.current_regs, 0u);
	// 175 words above sp down to 175 below it; words beyond the stack's top read as 0
	EXPECT_EQ(_record.ustack[175], 0x1000u + 220);
	EXPECT_EQ(_record.ustack[175 - 35], 0x1000u + 255);
	EXPECT_EQ(_record.ustack[175 - 36], 0u);
	EXPECT_EQ(_record.ustack[175 + 21], 0xDEADBEEFu);
	EXPECT_EQ(_record.stacks.user.size, sizeof(_stack));
}

TEST_F(HardfaultTest, InvalidStackPointerFlagged)
{
	kav_tcb_s tcb{};
	tcb.pid = 3;
	tcb.stack_base = uintptr_t(_stack);
	tcb.stack_size = sizeof(_stack);
	uint32_t regs[KAV_XCPTCONTEXT_WORDS] {};
	regs[CTX_SP] = uint32_t(uintptr_t(&_stack[100]));
	fullcontext_s record;
	// the interrupt stack pointer lies above its stack
	hardfault_build_record(&record, uintptr_t(&_stack[255]) + 64, &tcb, nullptr, 0, regs, uintptr_t(&_stack[256]), 1024);
	EXPECT_EQ(record.flags, uint32_t(eRegsPresent | eUserStackPresent | eIntStackPresent | eFaultRegPresent
					 | eInvalidIntStackPrt));
	EXPECT_EQ(record.istack[HARDFAULT_STACK_WORDS - 1], 0u);
}

TEST_F(HardfaultTest, AStackAcrossA4GiBBoundaryKeepsItsPointer)
{
	// two pages, the boundary between them
	const uintptr_t boundary = uintptr_t(0x6000) << 32;
	const size_t page = size_t(sysconf(_SC_PAGESIZE));
	void *const want = reinterpret_cast<void *>(boundary - page);
	void *const base = mmap(want, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
				-1, 0);

	if (base != want) {
		if (base != MAP_FAILED) { munmap(base, 2 * page); }

		GTEST_SKIP() << "the address below the boundary is taken";
	}

	kav_tcb_s tcb{};
	tcb.pid = 3;
	tcb.stack_base = uintptr_t(base);
	tcb.stack_size = 2 * page;
	uint32_t regs[KAV_XCPTCONTEXT_WORDS] {};

	// pointers on either side of the boundary
	for (const uintptr_t sp : {boundary + 64, boundary - 64}) {
		*reinterpret_cast<uint32_t *>(sp) = 0xCAFEF00Du;
		regs[CTX_SP] = uint32_t(sp);
		fullcontext_s record;
		hardfault_build_record(&record, uintptr_t(&_stack[255]), &tcb, nullptr, 0, regs, uintptr_t(&_stack[256]), 1024);
		EXPECT_EQ(record.flags & eInvalidUserStackPtr, 0u) << std::hex << sp;
		EXPECT_EQ(record.ustack[175], 0xCAFEF00Du) << std::hex << sp;
	}

	munmap(base, 2 * page);
}

TEST_F(HardfaultTest, BootFindsRecordAndCommitWritesReport)
{
	kav_log_test::ConsoleCapture console;
	EXPECT_EQ(hardfault_boot_check(2, true, -1, -1), 0);   // nothing stored
	fabricate_assertion("lib/thing.cpp", 77);

	EXPECT_EQ(hardfault_boot_check(2, true, -1, -1), 1);
	EXPECT_NE(console.text().find("[boot] There is a hard fault logged. Hold down the SPACE BAR, while booting to review!"),
		  std::string::npos);
	EXPECT_NE(console.text().find("[boot] Fault Logged on 2021-03-04-05:06:07 - Valid"), std::string::npos);
	EXPECT_EQ(console.text().find("Fault Log --"), std::string::npos);   // not shown on the first starts

	EXPECT_EQ(run({"check"}), 0);
	EXPECT_EQ(run({"commit"}), 0);
	const std::string report = target_text(kReport);
	EXPECT_EQ(report.rfind("[hardfault_log] -- 2021-03-04-05:06:07 Begin Fault Log --\n", 0), 0u);
	EXPECT_NE(report.find("System fault Occurred on: 2021-03-04-05:06:07\n Type:Assertion failed\n"
			      " in file:lib/thing.cpp at line: 77 running task: commander\n"), std::string::npos);
	EXPECT_EQ(report.find("Processor registers"), std::string::npos);
	EXPECT_NE(report.find(" User stack: \n"), std::string::npos);
	EXPECT_NE(report.find("User sp memory region, stack pointer lies within stack\n"), std::string::npos);
	EXPECT_NE(report.find(" 0x000010dc<-- User sp\n"), std::string::npos);
	EXPECT_EQ(report.find("IRQ stack"), std::string::npos);
	EXPECT_NE(report.find("[hardfault_log] -- 2021-03-04-05:06:07 END Fault Log --\n"), std::string::npos);
	EXPECT_NE(console.text().find("[hardfault_log] No RUzi to append to"), std::string::npos);

	// committed: the record is gone
	EXPECT_EQ(run({"check"}), -ENOENT);
	EXPECT_EQ(hardfault_boot_check(2, true, -1, -1), 0);
}

TEST_F(HardfaultTest, RecordKeptWhenReportCannotBeWritten)
{
	fabricate_assertion("x.cpp", 1);
	kav_log_test::ConsoleCapture console;

	// the report file can be created but not written (a full card)
	ASSERT_EQ(kav_mount("/dev/full", kReport, 0), 0);
	EXPECT_LT(run({"commit"}), 0);
	kav_umount(kReport);
	EXPECT_NE(console.text().find("Failed to Write Fault Log"), std::string::npos);
	EXPECT_EQ(run({"check"}), 0);

	// no card at all
	std::string cmd = "rm -rf " + _dir + "/microsd";
	ASSERT_EQ(system(cmd.c_str()), 0);
	EXPECT_LT(run({"commit"}), 0);
	EXPECT_EQ(run({"check"}), 0);
}

TEST_F(HardfaultTest, ThirdStartShowsRecordAndMenuClearsIt)
{
	fabricate_assertion("x.cpp", 1);
	kav_log_test::ConsoleCapture console;
	EXPECT_EQ(hardfault_boot_check(2, true, -1, -1), 1);
	EXPECT_EQ(hardfault_boot_check(2, true, -1, -1), 1);
	EXPECT_EQ(console.text().find("Fault Log --"), std::string::npos);
	EXPECT_EQ(hardfault_boot_check(2, true, -1, -1), 1);
	EXPECT_NE(console.text().find("[boot] -- 2021-03-04-05:06:07 Begin Fault Log --"), std::string::npos);
	EXPECT_NE(console.text().find("[boot] There were 3 reboots with Hard fault that were not committed to disk\n"),
		  std::string::npos);

	// a key waits on the console: the menu reads " c", then B continues
	host_write(_dir + "/keys", {' ', 'c', '\n', 'B'});
	const int in = kav_open("/fs/keys", KAV_O_RDONLY);
	ASSERT_GE(in, 0);
	console.clear();
	EXPECT_EQ(hardfault_boot_check(2, true, in, -1), 1);
	kav_close(in);
	EXPECT_NE(console.text().find(" - Boot halted Due to Key Press"), std::string::npos);
	const std::string prompt = "Enter B - Continue booting\nEnter C - Clear the fault log\nEnter D - Dump fault log\n\n?>";
	EXPECT_NE(console.text().find(prompt + "c\n[boot] Fault Log is Armed\n"), std::string::npos);
	EXPECT_NE(console.text().find(prompt + "B\n"), std::string::npos);
	EXPECT_EQ(run({"check"}), -ENOENT);
	EXPECT_EQ(run({"count"}), 1);   // counter was reset by C
}

TEST_F(HardfaultTest, CounterVerbs)
{
	kav_log_test::ConsoleCapture console;
	EXPECT_EQ(run({"reset"}), 0);
	EXPECT_EQ(run({"count"}), 1);
	EXPECT_EQ(run({"count"}), 2);
	EXPECT_EQ(run({"reset"}), 0);
	EXPECT_EQ(run({"count"}), 1);
	EXPECT_EQ(run({}), 1);
	EXPECT_EQ(run({"bogus"}), -EINVAL);
	EXPECT_EQ(run({"rearm"}), -EIO);   // nothing stored
}

TEST_F(HardfaultTest, AFaultOfAnUnknownKindIsRefused)
{
	kav_log_test::ConsoleCapture console;
	EXPECT_EQ(run({"fault", "7"}), -EINVAL);
	EXPECT_EQ(run({"fault", "-1"}), -EINVAL);
	EXPECT_EQ(run({"fault", "2x"}), -EINVAL);
	EXPECT_NE(console.text().find("Hardfault type: 0=divide by 0"), std::string::npos) << console.text();
}

TEST_F(HardfaultTest, CounterOverLimitIsReset)
{
	fabricate_assertion("x.cpp", 1);
	const int32_t count = HARDFAULT_REBOOT_LIMIT;
	host_write(host(HARDFAULT_REBOOT_PATH), std::vector<uint8_t>(reinterpret_cast<const uint8_t *>(&count),
			reinterpret_cast<const uint8_t *>(&count) + 4));
	kav_log_test::ConsoleCapture console;
	EXPECT_EQ(hardfault_boot_check(2, true, -1, -1), -ENOSPC);
	EXPECT_EQ(run({"count"}), 1);
}

TEST_F(HardfaultTest, CommitAppendsToLastFlightLog)
{
	fabricate_assertion("x.cpp", 1);
	const std::vector<uint8_t> before = make_ruzi("log1.ruzi");
	kav_log_test::ConsoleCapture console;
	ASSERT_EQ(run({"commit"}), 0);
	EXPECT_NE(console.text().find("Successfully appended to RUzi"), std::string::npos);

	const std::string report = target_text(kReport);
	const std::vector<uint8_t> log = host_read(host("/fs/microsd/log1.ruzi"));
	ASSERT_GT(log.size(), before.size());
	EXPECT_EQ(log[27] & 1, 1);
	uint64_t offset = 0;
	memcpy(&offset, &log[35], 8);
	EXPECT_EQ(offset, before.size());
	EXPECT_TRUE(std::equal(before.begin() + 59, before.end(), log.begin() + 59));
	const std::string key = "char[" + std::to_string(report.size()) + "] hardfault_plain";
	uint16_t msg_size = 0;
	memcpy(&msg_size, &log[offset], 2);
	EXPECT_EQ(msg_size, key.size() + report.size() + 2);
	EXPECT_EQ(log[offset + 2], 'M');
	EXPECT_EQ(log[offset + 3], 0);
	EXPECT_EQ(log[offset + 4], key.size());
	EXPECT_EQ(std::string(log.begin() + long(offset) + 5, log.begin() + long(offset) + 5 + long(key.size())), key);
	EXPECT_EQ(std::string(log.begin() + long(offset) + 5 + long(key.size()), log.end()), report);
}

TEST_F(HardfaultTest, NoOffsetLeftLeavesLogUnchanged)
{
	fabricate_assertion("x.cpp", 1);
	const std::vector<uint8_t> before = make_ruzi("full.ruzi", 3);
	kav_log_test::ConsoleCapture console;
	EXPECT_EQ(run({"commit"}), 0);   // the report is written and the record deleted all the same
	EXPECT_NE(console.text().find("Cannot append more data to RUzi (no offsets left)"), std::string::npos);
	std::vector<uint8_t> after = host_read(host("/fs/microsd/full.ruzi"));
	after[27] &= uint8_t(~1u);
	EXPECT_EQ(after, before);
	EXPECT_EQ(run({"check"}), -ENOENT);
}

TEST_F(HardfaultTest, LargeReportSplitIntoContinuedMessages)
{
	make_ruzi("big.ruzi");
	const std::vector<uint8_t> before = host_read(host("/fs/microsd/big.ruzi"));
	std::vector<uint8_t> text(70000);

	for (size_t i = 0; i < text.size(); ++i) { text[i] = uint8_t('a' + i % 26); }

	host_write(_dir + "/microsd/report.txt", text);
	const int fd = kav_open("/fs/microsd/report.txt", KAV_O_RDONLY);
	ASSERT_GE(fd, 0);
	kav_log_test::ConsoleCapture console;
	ASSERT_EQ(hardfault_append_to_ruzi("test", fd), 0);
	kav_close(fd);

	const std::vector<uint8_t> log = host_read(host("/fs/microsd/big.ruzi"));
	size_t at = before.size();
	const size_t pieces[2] = {65436, 4564};
	std::vector<uint8_t> joined;

	for (int i = 0; i < 2; ++i) {
		const std::string key = "char[" + std::to_string(pieces[i]) + "] hardfault_plain";
		uint16_t msg_size = 0;
		memcpy(&msg_size, &log[at], 2);
		EXPECT_EQ(msg_size, key.size() + pieces[i] + 2);
		EXPECT_EQ(log[at + 3], i);
		EXPECT_EQ(log[at + 4], key.size());
		at += 5 + key.size();
		joined.insert(joined.end(), log.begin() + long(at), log.begin() + long(at + pieces[i]));
		at += pieces[i];
	}

	EXPECT_EQ(at, log.size());
	EXPECT_EQ(joined, text);
}

// Runs fault() in a child process with the board's crash hook; true when the child ended as the hook
// ends the board and left its record at record_path, which is returned.
bool crash_in_child(void (*fault)(), const std::string &record_path, fullcontext_s &record)
{
	const pid_t child = fork();

	if (child == 0) {
		kav_crash_set_hook(board_crashdump);
		fault();
		_exit(1);
	}

	int status = 0;

	if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)
	    || WEXITSTATUS(status) != KAV_SYSTEM_RESET_EXIT_NORMAL) {
		return false;
	}

	const std::vector<uint8_t> raw = host_read(record_path);

	if (raw.size() != sizeof(fullcontext_s)) {
		return false;
	}

	memcpy(&record, raw.data(), sizeof(record));
	return true;
}

TEST_F(HardfaultTest, FatalSignalStoresHardFaultRecord)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "the sanitizers' own fault handlers take the signal";
#endif
	fullcontext_s record;
	ASSERT_TRUE(crash_in_child([] {
		volatile uintptr_t null_address = 0;
		*reinterpret_cast<volatile int *>(null_address) = 1;
	}, host(HARDFAULT_PATH), record));
	EXPECT_EQ(record.flags & 0xF, 15u);
	EXPECT_EQ(record.flags & eInvalidUserStackPtr, 0u);
	EXPECT_NE(record.current_regs, 0u);
	EXPECT_EQ(record.lineno, 0);

	kav_log_test::ConsoleCapture console;
	EXPECT_EQ(run({"check"}), 0);
	EXPECT_EQ(run({"commit"}), 0);
	kav_dir_t *d = kav_opendir("/fs/microsd");
	ASSERT_NE(d, nullptr);
	std::string report_name;

	while (kav_dirent *e = kav_readdir(d)) {
		if (strncmp(e->d_name, "fault_", 6) == 0) { report_name = e->d_name; }
	}

	kav_closedir(d);
	ASSERT_EQ(report_name.size(), 29u);
	const std::string report = target_text(("/fs/microsd/" + report_name).c_str());
	EXPECT_NE(report.find(" Type:Hard Fault\n"), std::string::npos);
	EXPECT_NE(report.find(" Processor registers: from 0x"), std::string::npos);
	EXPECT_NE(report.find("Interrupt sp memory region"), std::string::npos);
}

// Recurses until the stack's guard page stops it.
int overflow_depth(int n)
{
	volatile char frame[512];
	frame[0] = char(n);
	return n > 1000000 ? frame[0] : overflow_depth(n + 1) + frame[0];
}

int overflow_main(int, char **)
{
	return overflow_depth(0);
}

TEST_F(HardfaultTest, StackOverflowOfATaskStoresItsRecord)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "the sanitizers' own fault handlers take the signal";
#endif
	fullcontext_s record;
	ASSERT_TRUE(crash_in_child([] {
		kav_task_join(kav_task_create("overflow", 100, 2048, overflow_main, nullptr));   // the guard page stops it
	}, host(HARDFAULT_PATH), record));
	EXPECT_STREQ(record.name, "overflow");
	EXPECT_EQ(record.flags & 0xF, 15u);
	EXPECT_NE(record.current_regs, 0u);
}

} // namespace
