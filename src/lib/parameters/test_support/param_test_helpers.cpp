/*
 * Gives the parameter tests a running system, a store they can reset and files on both sides of
 * the virtual file system. Call start() once before anything else and reset_store() before each
 * test, since the store is shared by the whole process. Storage and capture() create folders on
 * the host and mount them at target paths. The host file functions take host paths, while
 * read_file, write_file and import_file take target paths and so need the mount to be in place.
 */
#include "param_test_helpers.h"
#include "../param_internal.h"

#include <gtest/gtest.h>

#include <drivers/drv_hrt.h>
#include <kav_os/kav_os.h>
#include <kav_platform_common/kav_work_queue/WorkQueueManager.hpp>
#include <lib/parameters/parameters_table.hpp>
#include <vidi/vIDI.h>
#include <vidi/vidi_command.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace param_test
{

void start()
{
	// A plain flag without a lock: the first call has to finish before other threads can call
	// this.
	static bool started = false;

	if (!started) {
		hrt_init();
		kav::WorkQueueManagerStart();
		param_init();
		vidi_start();
		// As on a board, time has passed since reset before anything runs: a time stamp of 0 stays
		// distinguishable from none.
		kav_usleep(1000);
		started = true;
	}
}

parameter_update_s last_published()
{
	// Zeroed first, so a failed subscription returns an empty update; published() is what tells
	// that apart from a real one.
	parameter_update_s update{};
	const int sub = orb_subscribe(ORB_ID(parameter_update));

	if (sub >= 0) {
		orb_copy(ORB_ID(parameter_update), sub, &update);
		orb_unsubscribe(sub);
	}

	return update;
}

uint32_t published()
{
	if (orb_exists(ORB_ID(parameter_update), 0) != 0) {
		return 0;
	}

	// Instances count from 0, so the first publication, instance 0, gives 1.
	return last_published().instance + 1;
}

std::string temp_dir()
{
	// The overload with an error code does not throw; on failure the path is empty and /tmp is
	// used.
	std::error_code ignored;
	const std::filesystem::path dir = std::filesystem::temp_directory_path(ignored);
	return dir.empty() ? "/tmp" : dir.string();
}

std::string capture(const std::function<void()> &fn)
{
	static int counter = 0;
	std::string pattern = temp_dir() + "/kav_param_cap_XXXXXX";
	// mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer.
	char *dir = pattern.data();
	EXPECT_NE(mkdtemp(dir), nullptr);
	// A new mount point for each call, so one capture cannot collide with another.
	const std::string target = "/capture" + std::to_string(counter++);
	kav_mount(dir, target.c_str(), 0);
	const std::string path = target + "/out.txt";
	int fd = kav_open(path.c_str(), KAV_O_WRONLY | KAV_O_CREAT | KAV_O_TRUNC, 0666);
	const int old = kav_task_get_stdout();
	kav_task_set_stdout(fd);
	fn();
	// The old output is restored before the file is closed, so the task never prints to a closed
	// descriptor.
	kav_task_set_stdout(old);
	kav_close(fd);
	std::string out;
	fd = kav_open(path.c_str(), KAV_O_RDONLY);
	char buf[512];
	kav_ssize_t n;

	while ((n = kav_read(fd, buf, sizeof(buf))) > 0) {
		out.append(buf, size_t(n));
	}

	kav_close(fd);
	// The file is reachable by this path only while mounted, and the host folder can be removed
	// only when empty, so the order is unlink, unmount, remove.
	kav_unlink(path.c_str());
	kav_umount(target.c_str());
	std::filesystem::remove(dir);
	return out;
}

Storage::Storage()
{
	std::string pattern = temp_dir() + "/kav_param_fs_XXXXXX";
	char *dir = pattern.data();
	EXPECT_NE(mkdtemp(dir), nullptr);
	_dir = dir;
	std::filesystem::create_directories(_dir + "/sd");
	write_host_file(host_fram(), std::vector<uint8_t>(kFramSize, 0xFF));
	EXPECT_EQ(kav_mount(host_fram().c_str(), kFram, 0), 0);
	EXPECT_EQ(kav_mount((_dir + "/sd").c_str(), "/fs/microsd", 0), 0);
}

Storage::~Storage()
{
	// Unmounted before the host folder is deleted, so no mount is left pointing at missing files.
	kav_umount(kFram);
	kav_umount("/fs/microsd");
	std::filesystem::remove_all(_dir);
}

std::vector<uint8_t> read_host_file(const std::string &path)
{
	// A file that cannot be opened reads as empty, the same as one of zero length.
	std::ifstream f(path, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_host_file(const std::string &path, const std::vector<uint8_t> &data)
{
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}

std::vector<uint8_t> read_file(const char *path)
{
	std::vector<uint8_t> data;
	const int fd = kav_open(path, KAV_O_RDONLY);

	if (fd < 0) {
		return data;
	}

	uint8_t buf[512];
	kav_ssize_t n;

	while ((n = kav_read(fd, buf, sizeof(buf))) > 0) {
		data.insert(data.end(), buf, buf + n);
	}

	kav_close(fd);
	return data;
}

void write_file(const char *path, const std::vector<uint8_t> &data)
{
	// Opened without truncation, unlike write_host_file: writing 4 bytes over a 16384-byte file
	// leaves the other 16380 as they were.
	const int fd = kav_open(path, KAV_O_WRONLY | KAV_O_CREAT, 0666);
	// A failed assertion leaves only this function; the calling test goes on.
	ASSERT_GE(fd, 0) << path;
	ASSERT_EQ(kav_write(fd, data.data(), data.size()), kav_ssize_t(data.size()));
	kav_close(fd);
}

param_t handle(const char *name)
{
	// The lookup that does not mark the parameter used, so the helpers do not disturb tests that
	// count used parameters. An unknown name is recorded as a failure and PARAM_INVALID is
	// returned.
	const param_t p = param_find_no_notification(name);
	EXPECT_NE(p, PARAM_INVALID) << name;
	return p;
}

int32_t get_int(const char *name)
{
	int32_t v = 0;
	EXPECT_EQ(param_get(handle(name), &v), 0) << name;
	return v;
}

float get_float(const char *name)
{
	float v = 0;
	EXPECT_EQ(param_get(handle(name), &v), 0) << name;
	return v;
}

int set_int(const char *name, int32_t value)
{
	// The store gets only an untyped pointer, so the caller must pick the setter that fits the
	// parameter's type. The result is returned unchecked so that tests can expect a refusal.
	return param_set(handle(name), &value);
}

int set_float(const char *name, float value)
{
	return param_set(handle(name), &value);
}

int import_file(const char *path)
{
	const int fd = kav_open(path, KAV_O_RDONLY);

	if (fd < 0) {
		return -100;
	}

	const int result = param_import(fd);
	kav_close(fd);
	return result;
}

void reset_store()
{
	// Autosave stays off until the end, so the half-reset store is not saved along the way.
	param_control_autosave(false);
	param_reset_all();

	for (param_t p = 0; p < kav::param_count; p++) {
		// Setting a runtime default equal to the compiled value removes the runtime entry, so this
		// loop empties that layer.
		param_set_default_value(p, &kav::parameters[p].val);
	}

	param_set_default_file(nullptr);
	param_set_backup_file(nullptr);
	// The marks are cleared after the resets, so that any left by the calls above go too.
	param_clear_used();
	param_mark_all_saved();
	param_control_autosave(true);
}

} // namespace param_test
