#pragma once
// The file server's back end: files under the card's root, else the read-only alternative root; a
// path is relative, without "..", and root plus path fit 200 characters. Descriptors of files being
// read stay open between a node's successive reads (FDCache: closed when the read ends, or 7 s after
// their last use, checked on every close and every 60 s).

#include "../kit/file_server.h"

#include <stdint.h>

class FDCache
{
public:
	static constexpr uint64_t MaxAgeUsec = 7000000;
	static constexpr uint64_t GcIntervalUsec = 60000000;
	static constexpr size_t MaxPath = 200;

	FDCache(const char *root_path, const char *alt_root_path);
	~FDCache();

	// A descriptor of root + path, else alternative root + path; negative errno.
	int open(const char *path, int oflags, uint64_t now);
	// done: the file's use ended.
	void close(int fd, bool done, uint64_t now);
	// Closes the expired entries every 60 s.
	void update(uint64_t now);
	unsigned size() const;

private:
	struct FDCacheItem {
		FDCacheItem *next_;
		uint64_t last_access_;   // 0: done
		int fd_;
		int oflags_;
		char path_[MaxPath + 1];
	};

	void removeExpired(uint64_t now);

	const char *root_path_;
	const char *alt_root_path_;
	FDCacheItem *head_{nullptr};
	uint64_t next_gc_{0};
};

class BasicFileServerBackend : public uavcan::IFileServerBackend
{
public:
	static constexpr size_t MaxRoot = 96;

	BasicFileServerBackend(uavcan::Node &node) : node_(node) {}
	~BasicFileServerBackend() override;

	// Roots without their trailing slash; 0 or a negative errno.
	int init(const char *root_path, const char *alt_root_path);

	int16_t getInfo(const char *path, uint64_t &size, uint8_t &entry_type) override;
	int16_t read(const char *path, uint64_t offset, uint8_t *buffer, uint16_t &size) override;
	void update();
	unsigned cachedFiles() const { return fdcache_ != nullptr ? fdcache_->size() : 0; }

	// 0 for a path the server may serve, else the error number.
	static int16_t checkPath(const char *root, const char *path);

private:
	uavcan::Node &node_;
	char root_path_[MaxRoot + 2] {};
	char alt_root_path_[MaxRoot + 2] {};
	FDCache *fdcache_{nullptr};
	bool fallback_{false};   // plain open and close when the cache could not be made
};
