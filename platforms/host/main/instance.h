#pragma once
// The instance folder of the host image: one image at a time, and what a new instance starts with.

#include <cstdint>
#include <map>
#include <string>

// Locks the folder (created when missing) for this process and its children. Returns 0, or -1
// after saying which folder is in use and by which process.
int instance_lock(const std::string &root);

// A parameter value of a new instance: an integer, or a float when is_float.
struct SeedValue {
	int32_t i{0};
	float f{0.f};
	bool is_float{false};

	SeedValue() = default;
	SeedValue(int32_t value) : i(value) {}
	SeedValue(float value) : f(value), is_float(true) {}
};

using SeedParams = std::map<std::string, SeedValue>;

// A new instance is one with neither a parameter FRAM file nor an SD card backup.
bool instance_is_new(const std::string &root);

// A new instance, one with neither a parameter FRAM file nor an SD card backup, gets a parameter
// file with the start script's parameter version (so that its first start needs no reset) and,
// when airframe > 0, SYS_AUTOSTART, and the parameters of setup. Returns false when the file cannot
// be written.
bool instance_seed(const std::string &root, int airframe, const SeedParams &setup);
