// Power cuts during saves: a child process saves again and again and is killed at a random point;
// the next start must import one complete set of values, from the default file or its backup.

#include <gtest/gtest.h>

#include "param_internal.h"
#include "test_support/param_test_helpers.h"

#include <kav_os/fs.h>
#include <lib/parameters/param.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace param_test;

namespace
{

constexpr const char *kSaverEnv = "KAV_PARAM_SAVER_DIR";
constexpr int kKills = 200;
constexpr int kReadyFd = 100;   // the child reports its first complete save here

// Set number k: SYS_AUTOSTART holds k; a k-dependent number of other values, so documents of
// different lengths (several staging-buffer flushes) overwrite each other.
struct Entry {
	const char *name;
	bool is_float;
};

const Entry kSet[] = {
	{"MPC_XY_CRUISE", true}, {"MC_YAWRATE_P", true}, {"BAT1_V_CHARGED", true}, {"RTL_RETURN_ALT", true},
	{"TRIG_DISTANCE", true}, {"CAL_ACC0_ID", false}, {"CAL_GYRO0_ID", false}, {"CAL_MAG0_ID", false},
	{"EKF2_PREDICT_US", false}, {"MAV_0_CONFIG", false}, {"PWM_AUX_TIM1", false}, {"CA_ROTOR7_PX", true},
	{"CA_ROTOR3_CT", true}, {"SENS_BARO_QNH", true}, {"IMU_GYRO_CUTOFF", true}, {"COM_DISARM_LAND", true},
	{"ADSB_ICAO_ID", false}, {"UAVCAN_EC_MAX5", false}, {"HEATER1_TEMP", true}, {"CAL_BARO2_OFF", true},
};
constexpr int kSetSize = int(sizeof(kSet) / sizeof(kSet[0]));

int entries_of(int32_t k)
{
	return 5 + int(k % 16);
}

float float_of(int32_t k, int i)
{
	return 3000.f + float(k) + 0.25f * float(i);
}

int32_t int_of(int32_t k, int i)
{
	return 100000 + k * 32 + i;
}

void apply_set(int32_t k)
{
	param_reset_all();
	set_int("SYS_AUTOSTART", k);

	for (int i = 0; i < entries_of(k); i++) {
		if (kSet[i].is_float) {
			set_float(kSet[i].name, float_of(k, i));

		} else {
			set_int(kSet[i].name, int_of(k, i));
		}
	}
}

// True when the store holds exactly set k, for k = SYS_AUTOSTART.
::testing::AssertionResult holds_one_set()
{
	const int32_t k = get_int("SYS_AUTOSTART");

	if (k <= 0) {
		return ::testing::AssertionFailure() << "no set (SYS_AUTOSTART " << k << ")";
	}

	for (int i = 0; i < kSetSize; i++) {
		const bool in_set = i < entries_of(k);
		const param_t p = handle(kSet[i].name);
		const bool matches = kSet[i].is_float
				     ? get_float(kSet[i].name) == (in_set ? float_of(k, i) : kav::parameters[p].val.f)
				     : get_int(kSet[i].name) == (in_set ? int_of(k, i) : kav::parameters[p].val.i);

		if (!matches) {
			return ::testing::AssertionFailure() << "set " << k << ": " << kSet[i].name << " mixed";
		}
	}

	if (kav::user_config.size() != 1 + entries_of(k)) {
		return ::testing::AssertionFailure() << "set " << k << " with " << kav::user_config.size() << " values";
	}

	return ::testing::AssertionSuccess();
}

// The FRAM as a character device over the host file, with the write time of the real part
// (about 100 us for a 256-byte burst), so that cuts often land inside a write.
int fram_host_fd = -1;
constexpr kav_off_t kFramBytes = kav_off_t(Storage::kFramSize);

kav_ssize_t fram_read(file *f, char *buf, size_t len)
{
	const size_t n = f->f_pos >= kFramBytes ? 0 : std::min<size_t>(len, size_t(kFramBytes - f->f_pos));
	const ssize_t r = pread(fram_host_fd, buf, n, f->f_pos);
	f->f_pos += r > 0 ? r : 0;
	return r < 0 ? -errno : r;
}

kav_ssize_t fram_write(file *f, const char *buf, size_t len)
{
	if (f->f_pos + kav_off_t(len) > kFramBytes) {
		return -ENOSPC;
	}

	std::this_thread::sleep_for(std::chrono::microseconds(100));
	const ssize_t r = pwrite(fram_host_fd, buf, len, f->f_pos);
	f->f_pos += r > 0 ? r : 0;
	return r < 0 ? -errno : r;
}

kav_off_t fram_seek(file *f, kav_off_t offset, int whence)
{
	const kav_off_t base = whence == KAV_SEEK_SET ? 0 : whence == KAV_SEEK_CUR ? f->f_pos : kFramBytes;

	if (base + offset < 0 || base + offset > kFramBytes) {
		return -EINVAL;
	}

	f->f_pos = base + offset;
	return f->f_pos;
}

const kav_file_operations fram_ops = {nullptr, nullptr, fram_read, fram_write, fram_seek, nullptr, nullptr};

void mount_storage(const std::string &dir, bool fram_device)
{
	if (fram_device) {
		fram_host_fd = open((dir + "/fram.bin").c_str(), O_RDWR);
		kav_register_driver(Storage::kFram, &fram_ops, 0666, nullptr);

	} else {
		kav_mount((dir + "/fram.bin").c_str(), Storage::kFram, 0);
	}

	kav_mount((dir + "/sd").c_str(), "/fs/microsd", 0);
}

// The start-up sequence: the default file, else the backup; returns 1 when the backup was used.
int boot_import()
{
	reset_store();
	int used_backup = 0;
	capture([&] {
		if (import_file(Storage::kFram) != 0) {
			reset_store();
			EXPECT_EQ(import_file(Storage::kBackup), 0);
			used_backup = 1;
		}
	});
	param_set_default_file(Storage::kFram);
	param_set_backup_file(Storage::kBackup);
	return used_backup;
}

// The child: boots from the files and saves set k+1, k+2, ... until it is killed.
TEST(ParamPowerCut, SaverChild)
{
	const char *dir = getenv(kSaverEnv);

	if (dir == nullptr) {
		GTEST_SKIP() << "runs only as the child of PowerCutsNeverLoseTheValues";
	}

	start();
	mount_storage(dir, true);
	boot_import();
	int32_t k = get_int("SYS_AUTOSTART");
	capture([&] {
		const char ready = 'r';
		bool signalled = false;

		for (;;) {
			apply_set(++k);
			param_save_default(true);

			if (!signalled) {
				(void)!write(kReadyFd, &ready, 1);
				signalled = true;
			}
		}
	});
}

TEST(ParamPowerCut, PowerCutsNeverLoseTheValues)
{
	start();
	Storage storage;
	param_set_default_file(Storage::kFram);
	param_set_backup_file(Storage::kBackup);
	apply_set(1);
	ASSERT_EQ(capture([] { param_save_default(true); }).find("ERROR"), std::string::npos);

	char self[4096];
	const ssize_t len = readlink("/proc/self/exe", self, sizeof(self) - 1);
	ASSERT_GT(len, 0);
	self[len] = '\0';

	// A killed child cannot remove its own temporary folders: they go into the storage folder,
	// which goes when the test ends.
	const std::string child_tmp = storage.host_dir() + "/tmp";
	ASSERT_EQ(mkdir(child_tmp.c_str(), 0700), 0);
	const char *tmpdir = getenv("TMPDIR");
	const std::string own_tmpdir = tmpdir != nullptr ? tmpdir : "";
	setenv("TMPDIR", child_tmp.c_str(), 1);
	setenv(kSaverEnv, storage.host_dir().c_str(), 1);
	const int null_fd = open("/dev/null", O_WRONLY);
	std::mt19937 rng(12345);
	int from_backup = 0;
	int32_t last = 1;

	for (int kill_no = 0; kill_no < kKills; kill_no++) {
		int fds[2];
		ASSERT_EQ(pipe(fds), 0);
		const pid_t child = fork();
		ASSERT_GE(child, 0);

		if (child == 0) {
			// Only async-signal-safe calls between fork and exec.
			dup2(fds[1], kReadyFd);
			close(fds[0]);
			close(fds[1]);
			dup2(null_fd, STDOUT_FILENO);
			execl(self, self, "--gtest_filter=ParamPowerCut.SaverChild", nullptr);
			_exit(127);
		}

		close(fds[1]);
		char ready = 0;
		ASSERT_EQ(read(fds[0], &ready, 1), 1) << "child did not start saving";
		std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
		kill(child, SIGKILL);
		int status = 0;
		waitpid(child, &status, 0);
		close(fds[0]);

		from_backup += boot_import();
		ASSERT_TRUE(holds_one_set()) << "after kill " << kill_no;
		const int32_t k = get_int("SYS_AUTOSTART");
		ASSERT_GE(k, last) << "an older set than one already imported";
		last = k;
	}

	unsetenv(kSaverEnv);
	own_tmpdir.empty() ? unsetenv("TMPDIR") : setenv("TMPDIR", own_tmpdir.c_str(), 1);
	close(null_fd);

	// Both outcomes occurred: cuts inside the default file's write and outside it.
	EXPECT_GT(from_backup, 0);
	EXPECT_LT(from_backup, kKills);
	printf("%d of %d starts imported the backup; %d sets saved\n", from_backup, kKills, int(last));
}

} // namespace
