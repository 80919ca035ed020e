#pragma once
// The allocation table in a directory: one file per key (the file name), its content the value (at
// most 32 characters). File names are plain names only.

#include "../kit/dynamic_node_id_server.h"

class FileStorageBackend : public uavcan::IStorageBackend
{
public:
	static constexpr size_t MaxPath = 96;   // of the directory, with its trailing slash
	static constexpr size_t MaxValue = 32;
	static constexpr size_t MaxKey = 32;

	// 0, -2 for an empty path, -13 for one of 97 characters or more, or a negative errno.
	int init(const char *base_path);

	void get(const char *key, char *out, size_t size) override;
	int set(const char *key, const char *value) override;

private:
	bool path(const char *key, char *out, size_t size) const;

	char _base_path[MaxPath + 1] {};
};

// The event trace: one line per event, "<real-time s>.<us>\t<code>\t<argument>".
class FileEventTracer : public uavcan::IEventTracer
{
public:
	// Creates or empties the file; 0, -2 for an empty path, or a negative errno.
	int init(const char *path);
	void onEvent(uint16_t code, int64_t argument) override;

private:
	char _path[FileStorageBackend::MaxPath + 16] {};
	bool _initialized{false};
};
