// The logger task on a simulated card: a write error or a removed card closes the log with what was
// written before still readable and a new log starts 10 s later; a card that fills up stops the log
// and the next start is refused as storage full.

#include "Logger.h"
#include "messages.h"

#include <bus_reset_test.h>
#include <kav_host/vfs_hooks.h>
#include <kav_os/fs.h>
#include <kav_os/kav_os.h>
#include <kav_platform_common/log.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/topics/sensor_combined.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/ruzi_stream.h>
#include <vidi/topics/ruzi_stream_ack.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>
#include <vidi/topics/battery_status.h>
#include <vidi/topics/logger_status.h>
#include <vidi/topics/manual_control_setpoint.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_status.h>

#include <cmath>

#include <algorithm>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <iterator>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int logger_main(int argc, char *argv[]);

namespace
{

std::mutex g_log_mutex;
std::vector<std::string> g_lines;

void mirror(uint8_t, const char *text)
{
	std::lock_guard<std::mutex> lock(g_log_mutex);
	g_lines.push_back(text);
}

bool logged(const std::string &part)
{
	std::lock_guard<std::mutex> lock(g_log_mutex);

	for (const std::string &l : g_lines) {
		if (l.find(part) != std::string::npos) { return true; }
	}

	return false;
}

int run(std::vector<std::string> args)
{
	std::vector<char *> argv;
	static char name[] = "logger";
	argv.push_back(name);

	for (auto &a : args) { argv.push_back(a.data()); }

	argv.push_back(nullptr);
	return logger_main(int(argv.size() - 1), argv.data());
}

// What a reader finds in a log: complete records, data records, bytes after the last complete one.
struct Walk {
	bool header_ok{false};
	size_t records{0};
	size_t data{0};
	size_t leftover{0};
	size_t bad_types{0};   // complete records of no known type: the file is corrupt
	std::vector<std::string> info_multiple_keys;   // of the first piece of each series
	std::vector<std::string> info_keys;
	std::vector<std::string> parameters_after_data;   // PARAMETER keys in the data section
	std::vector<std::pair<std::string, int>> announced;   // topic name, message id
	std::vector<size_t> data_before_announcement;   // of each announcement, the DATA records before it
	std::vector<std::string> info_values;   // of the string INFO records, "key=value"
};

Walk walk(const std::vector<uint8_t> &f)
{
	Walk w;

	if (f.size() < kav::logger::FILE_HEADER_SIZE) { w.leftover = f.size(); return w; }

	w.header_ok = memcmp(f.data(), kav::logger::FILE_MAGIC, 7) == 0;
	size_t pos = kav::logger::FILE_HEADER_SIZE;

	while (pos + 3 <= f.size()) {
		const size_t size = f[pos] | (f[pos + 1] << 8);

		if (pos + 3 + size > f.size()) { break; }

		w.records++;
		const char type = char(f[pos + 2]);
		w.bad_types += strchr("BIMFPQADLSO", type) == nullptr || type == '\0';
		w.data += type == 'D';

		if (type == 'M' && f[pos + 3] == 0) {
			w.info_multiple_keys.emplace_back(reinterpret_cast<const char *>(&f[pos + 5]), f[pos + 4]);

		} else if (type == 'I') {
			w.info_keys.emplace_back(reinterpret_cast<const char *>(&f[pos + 4]), f[pos + 3]);
			const std::string key = w.info_keys.back();
			const size_t value_at = pos + 4 + f[pos + 3];
			w.info_values.push_back(key.substr(key.find(' ') + 1) + "=" +
						std::string(reinterpret_cast<const char *>(&f[value_at]), pos + 3 + size - value_at));

		} else if (type == 'A') {
			w.announced.emplace_back(std::string(reinterpret_cast<const char *>(&f[pos + 6]), size - 3),
						 f[pos + 4] | (f[pos + 5] << 8));
			w.data_before_announcement.push_back(w.data);

		} else if (type == 'P' && w.data > 0) {
			w.parameters_after_data.emplace_back(reinterpret_cast<const char *>(&f[pos + 4]), f[pos + 3]);
		}

		pos += 3 + size;
	}

	w.leftover = f.size() - pos;
	return w;
}

class LoggerModuleTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		kav_log_set_mirror(mirror);
	}

	void SetUp() override
	{
		// what the cases before left: the records of their topics and their parameters
		vidi_test::reset_bus();
		param_test::reset_store();
		std::string tmpl = param_test::temp_dir() + "/kav_logger_XXXXXX";
		ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
		_dir = tmpl;
		mkdir((_dir + "/microsd").c_str(), 0755);
		ASSERT_EQ(kav_mount(_dir.c_str(), "/fs", 0), 0);
		std::lock_guard<std::mutex> lock(g_log_mutex);
		g_lines.clear();
	}

	void TearDown() override
	{
		run({"stop"});

		for (int i = 0; i < 200 && ModuleBase::is_running(kav::logger::Logger::desc); i++) { kav_usleep(10000); }

		EXPECT_FALSE(ModuleBase::is_running(kav::logger::Logger::desc));
		kav_card_set("/fs", 0, 0, false);
		kav_umount("/fs");
		ASSERT_EQ(system(("rm -rf " + _dir).c_str()), 0);
	}

	// Publishes sensor_combined at 1 kHz for the given virtual time; collects the MAVLink stream and
	// acknowledges the chunks that ask for it.
	void fly(hrt_abstime us)
	{
		for (hrt_abstime t = 0; t < us; t += 1000) {
			sensor_combined_s s{};
			s.timestamp = hrt_absolute_time();
			s.gyro_rad[0] = float(t) * 1e-6f;
			_pub.publish(s);
			kav_usleep(1000);
			ruzi_stream_s chunk;

			while (_stream_sub.update(&chunk)) {
				_stream.insert(_stream.end(), chunk.data, chunk.data + chunk.length);

				if (chunk.flags & ruzi_stream_s::FLAGS_NEED_ACK) {
					ruzi_stream_ack_s ack{};
					ack.timestamp = hrt_absolute_time();
					ack.msg_sequence = chunk.msg_sequence;
					_ack_pub.publish(ack);
				}
			}
		}
	}

	std::vector<uint8_t> file(const std::string &rel) const
	{
		std::ifstream f(_dir + "/microsd/log/" + rel, std::ios::binary);
		return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
	}

	bool exists(const std::string &rel) const
	{
		struct stat st;
		return stat((_dir + "/microsd/log/" + rel).c_str(), &st) == 0;
	}

	void set_int(const char *name, int32_t v) { param_set_no_notification(param_find(name), &v); }

	std::string _dir;
	vIDI::Publication<sensor_combined_s> _pub{ORB_ID(sensor_combined)};
	vIDI::Subscription _stream_sub{ORB_ID(ruzi_stream)};
	vIDI::Publication<ruzi_stream_ack_s> _ack_pub{ORB_ID(ruzi_stream_ack)};
	std::vector<uint8_t> _stream;
};

TEST_F(LoggerModuleTest, WriteErrorAndRemovedCardCloseTheLogAndLoggingResumes)
{
	struct Case {
		int write_err;
		bool removed;
		const char *next_log;
	};
	const Case cases[] = {{EIO, false, "sess000/log101.ulg"}, {0, true, "sess000/log101.ulg"}};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.removed ? "removed" : "write error");
		set_int("SDLOG_ROTATE", 90);
		ASSERT_EQ(run({"start", "-f", "-m", "file", "-b", "12"}), 0);
		fly(2000000);
		ASSERT_TRUE(ModuleBase::is_running(kav::logger::Logger::desc));
		ASSERT_TRUE(exists("sess000/log100.ulg"));

		ASSERT_EQ(kav_card_set("/fs", 0, c.write_err, c.removed), 0);
		fly(1000000);
		EXPECT_TRUE(logged("write failed ("));
		ASSERT_EQ(kav_card_set("/fs", 0, 0, false), 0);

		const Walk before = walk(file("sess000/log100.ulg"));
		EXPECT_TRUE(before.header_ok);
		EXPECT_GT(before.data, 400u);   // two seconds of data survive
		EXPECT_LT(before.leftover, 64u);

		fly(10500000);   // a new log 10 s after the last start
		EXPECT_TRUE(exists(c.next_log));
		EXPECT_GT(walk(file(c.next_log)).data, 0u);

		run({"stop"});

		for (int i = 0; i < 200 && ModuleBase::is_running(kav::logger::Logger::desc); i++) { kav_usleep(10000); }

		ASSERT_EQ(system(("rm -rf " + _dir + "/microsd/log").c_str()), 0);
	}
}

TEST_F(LoggerModuleTest, FullCardStopsTheLogAndTheNextStartIsRefused)
{
	set_int("SDLOG_ROTATE", 90);   // the space rule would delete old logs: none but this run's exist
	const uint64_t capacity = 4 << 20;
	ASSERT_EQ(kav_card_set("/fs", capacity, 0, false), 0);
	ASSERT_EQ(run({"start", "-f", "-m", "file", "-b", "12"}), 0);
	fly(1000000);

	// Something else fills the card up to 100 KiB.
	kav_statfs_s st{};
	ASSERT_EQ(kav_statfs("/fs/microsd", &st), 0);
	std::ofstream(_dir + "/microsd/filler.bin", std::ios::binary) << std::string(size_t(st.f_bavail * st.f_bsize) - (100 << 10), 'f');
	ASSERT_EQ(kav_card_set("/fs", capacity, 0, false), 0);

	for (int i = 0; i < 30 && !logged("write failed ("); i++) { fly(1000000); }

	ASSERT_TRUE(logged("write failed ("));
	const Walk w = walk(file("sess000/log100.ulg"));
	EXPECT_TRUE(w.header_ok);
	EXPECT_GT(w.data, 400u);
	EXPECT_LT(w.leftover, 64u);

	fly(11000000);
	EXPECT_TRUE(logged("Storage full"));
	EXPECT_TRUE(exists("sess000/log100.ulg"));   // this run's log is never cleaned up
	EXPECT_FALSE(exists("sess000/log101.ulg"));
}

constexpr const char *kPowerCutEnv = "KAV_LOGGER_POWER_CUT_DIR";
constexpr int kReadyFd = 100;   // above anything the parent has open

// The child: logs from boot on its card folder until it is killed.
TEST_F(LoggerModuleTest, PowerCutChild)
{
	const char *dir = getenv(kPowerCutEnv);

	if (dir == nullptr) { GTEST_SKIP() << "runs only as the child of PowerCutsLeaveReadableLogs"; }

	kav_umount("/fs");
	ASSERT_EQ(kav_mount(dir, "/fs", 0), 0);
	ASSERT_EQ(run({"start", "-f", "-m", "file"}), 0);
	kav_statbuf st{};

	while (kav_stat("/fs/microsd/log/sess000/log100.ulg", &st) != 0 || st.st_size == 0) { fly(10000); }

	const char ready = 'r';
	(void)!write(kReadyFd, &ready, 1);

	for (;;) { fly(1000000); }
}

// The process killed at a random moment, 50 times: the reader reads every log up to its last complete
// record, and every complete record is one of the log's types.
TEST_F(LoggerModuleTest, PowerCutsLeaveReadableLogs)
{
	char self[4096];
	const ssize_t len = readlink("/proc/self/exe", self, sizeof(self) - 1);
	ASSERT_GT(len, 0);
	self[len] = '\0';
	const int null_fd = open("/dev/null", O_WRONLY);
	std::mt19937 rng(4242);
	// A killed child cannot remove its own temporary folder: it goes below this test's folder.
	const char *tmpdir = getenv("TMPDIR");
	const std::string own_tmpdir = tmpdir != nullptr ? tmpdir : "";
	const std::string child_tmp = _dir + "/tmp";
	ASSERT_EQ(mkdir(child_tmp.c_str(), 0700), 0);
	setenv("TMPDIR", child_tmp.c_str(), 1);
	size_t total_data = 0;

	for (int kill_no = 0; kill_no < 50; kill_no++) {
		const std::string card = _dir + "/cut" + std::to_string(kill_no);
		ASSERT_EQ(mkdir(card.c_str(), 0755), 0);
		ASSERT_EQ(mkdir((card + "/microsd").c_str(), 0755), 0);
		setenv(kPowerCutEnv, card.c_str(), 1);
		int fds[2];
		ASSERT_EQ(pipe(fds), 0);
		const pid_t child = fork();
		ASSERT_GE(child, 0);

		if (child == 0) {
			// Only async-signal-safe calls between fork and exec.
			dup2(null_fd, STDOUT_FILENO);
			dup2(null_fd, STDERR_FILENO);
			dup2(fds[1], kReadyFd);
			close(fds[0]);
			close(fds[1]);
			execl(self, self, "--gtest_filter=LoggerModuleTest.PowerCutChild", nullptr);
			_exit(127);
		}

		close(fds[1]);
		char ready = 0;
		ASSERT_EQ(read(fds[0], &ready, 1), 1) << "child did not start logging";
		ASSERT_EQ(ready, 'r');
		std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
		kill(child, SIGKILL);
		int status = 0;
		waitpid(child, &status, 0);
		close(fds[0]);

		std::ifstream f(card + "/microsd/log/sess000/log100.ulg", std::ios::binary);
		const Walk w = walk(std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()));
		ASSERT_TRUE(w.header_ok) << "kill " << kill_no;
		EXPECT_EQ(w.bad_types, 0u) << "kill " << kill_no;
		EXPECT_LT(w.leftover, 2048u) << "kill " << kill_no;   // at most a part of one record
		total_data += w.data;
	}

	unsetenv(kPowerCutEnv);
	own_tmpdir.empty() ? unsetenv("TMPDIR") : setenv("TMPDIR", own_tmpdir.c_str(), 1);
	close(null_fd);
	EXPECT_GT(total_data, 0u);
}

TEST_F(LoggerModuleTest, ManualWatchdogTriggerRaisesPrioritiesAndWritesTheReport)
{
	ASSERT_EQ(run({"start", "-f", "-m", "file"}), 0);
	fly(1500000);   // after the pre-flight report (a pending report takes the watchdog's place)
	const int pid = kav::logger::Logger::desc.task_id.load();
	kav_task_info_t info{};
	ASSERT_EQ(kav_task_info(pid, &info), 0);
	EXPECT_EQ(info.priority, 230);
	ASSERT_EQ(run({"trigger_watchdog"}), 0);
	fly(100000);
	ASSERT_EQ(kav_task_info(pid, &info), 0);
	EXPECT_EQ(info.priority, kav::logger::WATCHDOG_PRIORITY);
	fly(400000);
	EXPECT_TRUE(logged("Watchdog triggers - cycle trigger: 0, ready trigger: 0"));
	fly(1200000);
	ASSERT_EQ(kav_task_info(pid, &info), 0);
	EXPECT_EQ(info.priority, 230);   // back after 1.5 s
	run({"stop"});

	for (int i = 0; i < 200 && ModuleBase::is_running(kav::logger::Logger::desc); i++) { kav_usleep(10000); }

	const Walk w = walk(file("sess000/log100.ulg"));

	for (const char *key : {" perf_counter_watchdog", " perf_top_watchdog"}) {
		EXPECT_TRUE(std::any_of(w.info_multiple_keys.begin(), w.info_multiple_keys.end(),
		[&](const std::string & k) { return k.find(key) != std::string::npos; })) << key;
	}
}

TEST_F(LoggerModuleTest, Aux1SwitchAndBootBatteryDecideTheLog)
{
	vIDI::Publication<manual_control_setpoint_s> manual_pub{ORB_ID(manual_control_setpoint)};
	const auto aux1 = [&](float v) {
		manual_control_setpoint_s m{};
		m.timestamp = hrt_absolute_time();
		m.aux1 = v;
		manual_pub.publish(m);
		fly(1500000);
	};
	ASSERT_EQ(run({"start", "-x", "-m", "file"}), 0);
	aux1(NAN);   // no aux1 channel: no log
	EXPECT_FALSE(exists("sess000/log100.ulg"));
	aux1(0.8f);
	EXPECT_TRUE(exists("sess000/log100.ulg"));
	aux1(-1.f);
	EXPECT_TRUE(logged("closed logfile"));
	aux1(0.5f);
	EXPECT_TRUE(exists("sess000/log101.ulg"));
	run({"stop"});

	for (int i = 0; i < 200 && ModuleBase::is_running(kav::logger::Logger::desc); i++) { kav_usleep(10000); }

	// SDLOG_BOOT_BAT: boot logging without a battery report, with a disconnected one, with a connected one
	set_int("SDLOG_BOOT_BAT", 1);
	vIDI::Publication<battery_status_s> battery_pub{ORB_ID(battery_status)};
	struct Case {
		int publish;   // -1: nothing published, else connected
		bool logs;
	};
	const Case cases[] = {{-1, true}, {0, false}, {1, true}};

	for (const Case &c : cases) {
		ASSERT_EQ(system(("rm -rf " + _dir + "/microsd/log").c_str()), 0);

		if (c.publish >= 0) {
			battery_status_s b{};
			b.timestamp = hrt_absolute_time();
			b.connected = c.publish == 1;
			battery_pub.publish(b);
		}

		ASSERT_EQ(run({"start", "-e", "-m", "file"}), 0);
		fly(300000);
		EXPECT_EQ(exists("sess000/log100.ulg"), c.logs) << c.publish;
		run({"stop"});

		for (int i = 0; i < 200 && ModuleBase::is_running(kav::logger::Logger::desc); i++) { kav_usleep(10000); }
	}

	EXPECT_TRUE(logged("battery_status not published. Logging anyway"));
	set_int("SDLOG_BOOT_BAT", 0);
}

TEST_F(LoggerModuleTest, RawFifoProfileRaisesPriorityAndRate)
{
	set_int("SDLOG_PROFILE", 1 | 256);
	ASSERT_EQ(run({"start", "-f", "-m", "file"}), 0);
	fly(300000);
	kav_task_info_t info{};
	ASSERT_EQ(kav_task_info(kav::logger::Logger::desc.task_id.load(), &info), 0);
	EXPECT_EQ(info.priority, 236);
	EXPECT_TRUE(logged("Logging FIFO data: increasing task prio and logging rate"));
	const size_t before = walk(file("sess000/log100.ulg")).data;
	fly(1000000);
	run({"stop"});

	for (int i = 0; i < 200 && ModuleBase::is_running(kav::logger::Logger::desc); i++) { kav_usleep(10000); }

	EXPECT_GT(walk(file("sess000/log100.ulg")).data - before, 900u);   // 1 kHz sensor_combined at 800 us cycles
	set_int("SDLOG_PROFILE", 1);
}

TEST_F(LoggerModuleTest, MessageGapsOfTopicsLoggedAtEverySample)
{
	struct Case {
		const char *poll;   // 1 kHz sensor_combined: the 3.5 ms loop misses samples, polling on it (almost) none
		uint32_t min_gaps, max_gaps;
	};
	const Case cases[] = {{nullptr, 100, 100000}, {"sensor_combined", 0, 2}};

	for (const Case &c : cases) {
		std::vector<std::string> args{"start", "-f", "-m", "file"};

		if (c.poll) { args.insert(args.end(), {"-p", c.poll}); }

		ASSERT_EQ(run(args), 0);
		fly(2500000);
		vIDI::Subscription status_sub{ORB_ID(logger_status), 0};
		logger_status_s st{};
		ASSERT_TRUE(status_sub.copy(&st));
		EXPECT_TRUE(st.is_logging);
		EXPECT_GE(st.message_gaps, c.min_gaps);
		EXPECT_LE(st.message_gaps, c.max_gaps);
		run({"stop"});

		for (int i = 0; i < 200 && ModuleBase::is_running(kav::logger::Logger::desc); i++) { kav_usleep(10000); }

		ASSERT_EQ(system(("rm -rf " + _dir + "/microsd/log").c_str()), 0);
	}
}

TEST_F(LoggerModuleTest, PollingTopicDrivesTheLoop)
{
	struct Case {
		const char *topic;
		size_t min_data, max_data;   // sensor_combined records of 1 s at 1 kHz, and the rest
	};
	const Case cases[] = {
		{"sensor_combined", 900, 1100},   // every sample wakes the loop
		{"debug_value", 40, 70},          // never published: a cycle every 20 ms
		{"no_such_topic", 250, 350},      // reported; the 3.5 ms timer runs it
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.topic);
		ASSERT_EQ(run({"start", "-f", "-m", "file", "-p", c.topic}), 0);
		fly(300000);
		const size_t before = walk(file("sess000/log100.ulg")).data;
		fly(1000000);
		run({"stop"});

		for (int i = 0; i < 200 && ModuleBase::is_running(kav::logger::Logger::desc); i++) { kav_usleep(10000); }

		const size_t data = walk(file("sess000/log100.ulg")).data - before;
		EXPECT_GE(data, c.min_data);
		EXPECT_LE(data, c.max_data);
		ASSERT_EQ(system(("rm -rf " + _dir + "/microsd/log").c_str()), 0);
	}

	EXPECT_TRUE(logged("Failed to find topic no_such_topic"));
}

bool has(const std::vector<std::string> &keys, const std::string &want)
{
	return std::find(keys.begin(), keys.end(), want) != keys.end();
}

TEST_F(LoggerModuleTest, OneLogPerArmingClosedAfterThePostFlightReport)
{
	vIDI::Publication<vehicle_status_s> status_pub{ORB_ID(vehicle_status)};
	const auto arm = [&](bool armed) {
		vehicle_status_s st{};
		st.timestamp = hrt_absolute_time();
		st.arming_state = armed ? 2 : 1;
		status_pub.publish(st);
	};
	ASSERT_EQ(run({"start", "-m", "file"}), 0);
	arm(false);
	fly(500000);
	EXPECT_FALSE(exists("sess000/log100.ulg"));
	arm(true);
	fly(2000000);
	const int32_t dirs = 7;
	ASSERT_EQ(param_set(param_find("SDLOG_DIRS_MAX"), &dirs), 0);   // changed in flight
	fly(1500000);
	arm(false);
	fly(600000);
	EXPECT_FALSE(logged("closed logfile"));   // still open: the report comes 1 s after disarming
	fly(1000000);
	EXPECT_TRUE(logged("closed logfile"));

	const Walk w = walk(file("sess000/log100.ulg"));
	EXPECT_EQ(w.leftover, 0u);

	for (const char *key : {"perf_counter_preflight", "perf_top_preflight", "perf_top_postflight",
				"perf_counter_postflight"}) {
		EXPECT_TRUE(std::any_of(w.info_multiple_keys.begin(), w.info_multiple_keys.end(),
		[&](const std::string & k) { return k.find(std::string(" ") + key) != std::string::npos; })) << key;
	}

	for (const char *key : {"char[3] sys_name", "uint32_t ver_sw_release", "uint32_t ver_data_format", "int32_t time_ref_utc"}) {
		EXPECT_TRUE(has(w.info_keys, key)) << key;
	}

	EXPECT_TRUE(has(w.parameters_after_data, "int32_t SDLOG_DIRS_MAX"));
	const int32_t zero = 0;
	param_set_no_notification(param_find("SDLOG_DIRS_MAX"), &zero);
	EXPECT_FALSE(exists("sess000/log101.ulg"));
}

TEST_F(LoggerModuleTest, MissionLogAtItsOwnRatesWithTheFullLogsIds)
{
	vIDI::Publication<vehicle_status_s> status_pub{ORB_ID(vehicle_status)};
	set_int("SDLOG_MISSION", 1);
	ASSERT_EQ(run({"start", "-m", "file"}), 0);
	fly(200000);

	// vehicle_status at 10 Hz for 3 s armed: every sample in the full log, one per second in the mission log
	for (int i = 0; i < 32; i++) {
		vehicle_status_s st{};
		st.timestamp = hrt_absolute_time();
		st.arming_state = i < 30 ? 2 : 1;
		status_pub.publish(st);
		fly(100000);
	}

	EXPECT_TRUE(logged("closed logfile"));   // the mission log closes at once on disarming
	set_int("SDLOG_MISSION", 0);
	run({"stop"});

	for (int i = 0; i < 200 && ModuleBase::is_running(kav::logger::Logger::desc); i++) { kav_usleep(10000); }

	std::ifstream f(_dir + "/microsd/mission_log/sess001/log100.ulg", std::ios::binary);
	const Walk mission = walk(std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()));
	const Walk full = walk(file("sess000/log100.ulg"));
	ASSERT_TRUE(mission.header_ok);
	EXPECT_EQ(mission.leftover, 0u);
	EXPECT_TRUE(has(mission.info_values, "log_type=mission"));
	EXPECT_FALSE(has(full.info_values, "log_type=mission"));
	// vehicle_status once a second; the 300-byte buffer still holds the definitions when the first
	// sample comes, which is then a dropout
	EXPECT_GE(mission.data, 2u);
	EXPECT_LE(mission.data, 3u);
	EXPECT_GE(full.data, 30u);
	ASSERT_EQ(mission.announced.size(), 2u);   // vehicle_status and event: the others were never published

	for (const auto &a : mission.announced) {
		EXPECT_TRUE(std::find(full.announced.begin(), full.announced.end(), a) != full.announced.end()) << a.first;
	}
}

// Topics that appear while logging are subscribed one per cycle and announced in the data section.
TEST_F(LoggerModuleTest, TopicsAppearingMidLogAreSubscribedOnePerCycle)
{
	ASSERT_EQ(mkdir((_dir + "/microsd/etc").c_str(), 0755), 0);
	ASSERT_EQ(mkdir((_dir + "/microsd/etc/logging").c_str(), 0755), 0);
	std::ofstream(_dir + "/microsd/etc/logging/logger_topics.txt")
			<< "sensor_combined 0\nvehicle_attitude 0\nvehicle_local_position 0\n";
	ASSERT_EQ(run({"start", "-f", "-m", "file"}), 0);
	fly(300000);
	vIDI::Publication<vehicle_attitude_s> attitude_pub{ORB_ID(vehicle_attitude)};
	vIDI::Publication<vehicle_local_position_s> position_pub{ORB_ID(vehicle_local_position)};
	vehicle_attitude_s att{};
	att.timestamp = hrt_absolute_time();
	vehicle_local_position_s pos{};
	pos.timestamp = att.timestamp;
	attitude_pub.publish(att);
	position_pub.publish(pos);
	fly(1000000);   // one pass over the set (the file adds to the default set) at 3.5 ms a subscription
	run({"stop"});

	for (int i = 0; i < 200 && ModuleBase::is_running(kav::logger::Logger::desc); i++) { kav_usleep(10000); }

	const Walk w = walk(file("sess000/log100.ulg"));
	size_t at[2] {};
	int found = 0;

	for (size_t i = 0; i < w.announced.size(); i++) {
		for (int t = 0; t < 2; t++) {
			if (w.announced[i].first == (t == 0 ? "vehicle_attitude" : "vehicle_local_position")) {
				at[t] = w.data_before_announcement[i];
				found++;
			}
		}
	}

	ASSERT_EQ(found, 2);
	EXPECT_GT(at[0], 0u) << "in the data section";
	EXPECT_NE(at[0], at[1]) << "in two cycles, with sensor_combined samples between";
}

TEST_F(LoggerModuleTest, MavlinkStreamStartedAndStoppedByCommands)
{
	vIDI::Publication<vehicle_command_s> cmd_pub{ORB_ID(vehicle_command)};
	vIDI::Subscription ack_sub{ORB_ID(vehicle_command_ack)};
	const auto command = [&](uint32_t id, float param1) {
		vehicle_command_s cmd{};
		cmd.timestamp = hrt_absolute_time();
		cmd.command = id;
		cmd.param1 = param1;
		cmd.source_system = 255;
		cmd.source_component = 190;
		cmd_pub.publish(cmd);
		fly(300000);
		std::vector<uint8_t> results;
		vehicle_command_ack_s ack;

		while (ack_sub.update(&ack)) {
			EXPECT_EQ(ack.command, id);
			EXPECT_EQ(ack.target_system, 255);
			EXPECT_EQ(ack.target_component, 190);
			results.push_back(ack.result);
		}

		return results;
	};
	using Ack = vehicle_command_ack_s;
	ASSERT_EQ(run({"start", "-m", "mavlink"}), 0);
	fly(200000);
	_stream.clear();
	EXPECT_EQ(command(2510, 1.f), std::vector<uint8_t> {Ack::VEHICLE_CMD_RESULT_UNSUPPORTED});
	EXPECT_TRUE(_stream.empty());
	EXPECT_EQ(command(2510, 0.f), std::vector<uint8_t> {Ack::VEHICLE_CMD_RESULT_ACCEPTED});
	EXPECT_EQ(command(2510, 0.f), std::vector<uint8_t> {Ack::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED});
	fly(2000000);
	EXPECT_EQ(command(2511, 0.f), (std::vector<uint8_t> {Ack::VEHICLE_CMD_RESULT_IN_PROGRESS, Ack::VEHICLE_CMD_RESULT_ACCEPTED}));
	const size_t streamed = _stream.size();
	EXPECT_EQ(command(2511, 0.f), std::vector<uint8_t> {Ack::VEHICLE_CMD_RESULT_ACCEPTED});
	EXPECT_EQ(_stream.size(), streamed);   // nothing after the stop

	const Walk w = walk(_stream);   // a complete log: header, definitions, data, post-flight counters
	EXPECT_TRUE(w.header_ok);
	EXPECT_GT(w.data, 400u);
	EXPECT_EQ(w.leftover, 0u);
	EXPECT_TRUE(std::any_of(w.info_multiple_keys.begin(), w.info_multiple_keys.end(),
	[](const std::string & k) { return k.find(" perf_counter_postflight") != std::string::npos; }));
	EXPECT_FALSE(exists("sess000"));   // no file back end
}

} // namespace
