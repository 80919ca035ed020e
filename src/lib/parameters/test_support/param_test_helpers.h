#pragma once

// Test fixtures of the parameter store: start-up, output capture, mounted storage, typed access.

#include <lib/parameters/param.h>
#include <vidi/topics/parameter_update.h>

#include <functional>
#include <string>
#include <vector>

namespace param_test
{

// hrt, work queues, param_init and the topic bus, once per process.
void start();

// Number of parameter_update publications so far.
uint32_t published();
// The latest parameter_update.
parameter_update_s last_published();

// The host's temporary folder (TMPDIR, else /tmp), where the fixtures make their folders.
std::string temp_dir();

// Output of the calling task while fn runs.
std::string capture(const std::function<void()> &fn);

// A host temporary folder mounted at /fs/microsd and a fixed-size FRAM file, 0xFF-filled, at
// /fs/mtd_params; both unmounted and removed on destruction.
class Storage
{
public:
	static constexpr size_t kFramSize = 16384;
	static constexpr const char *kFram = "/fs/mtd_params";
	static constexpr const char *kBackup = "/fs/microsd/parameters_backup.bson";

	Storage();
	~Storage();

	std::string host_dir() const { return _dir; }
	std::string host_fram() const { return _dir + "/fram.bin"; }
	std::string host_backup() const { return _dir + "/sd/parameters_backup.bson"; }

private:
	std::string _dir;
};

std::vector<uint8_t> read_host_file(const std::string &path);
void write_host_file(const std::string &path, const std::vector<uint8_t> &data);

// Bytes of a target file through the virtual file system.
std::vector<uint8_t> read_file(const char *path);
void write_file(const char *path, const std::vector<uint8_t> &data);

param_t handle(const char *name);
int32_t get_int(const char *name);
float get_float(const char *name);
int set_int(const char *name, int32_t value);
int set_float(const char *name, float value);

// Imports a file through the virtual file system; the import's result or -100 when it does not open.
int import_file(const char *path);

// Removes every user value and runtime default and forgets the used and unsaved marks: the store
// as at boot.
void reset_store();

} // namespace param_test
