#pragma once
// The two media of the mission store: a file (persistent) and a buffer in RAM.

#include "dataman_store.h"

namespace dataman
{

class FileMedium
{
public:
	FileMedium() = default;
	~FileMedium() { close(); }
	FileMedium(const FileMedium &) = delete;
	FileMedium &operator=(const FileMedium &) = delete;

	// Opens (creating) the file; existed tells whether it was there before. 0 or -1 (logged).
	int open(const char *path, uint32_t size, bool &existed);
	void close();

	Medium medium() { return Medium{this, &FileMedium::read, &FileMedium::write, &FileMedium::sync}; }

private:
	static int read(void *ctx, uint32_t offset, uint8_t *buf, uint32_t len, bool quiet);
	static int write(void *ctx, uint32_t offset, const uint8_t *buf, uint32_t len);
	static int sync(void *ctx);

	int _fd{-1};
};

class RamMedium
{
public:
	RamMedium() = default;
	~RamMedium() { close(); }
	RamMedium(const RamMedium &) = delete;
	RamMedium &operator=(const RamMedium &) = delete;

	// Allocates the zeroed image. 0 or -1 (logged).
	int open(uint32_t size);
	void close();

	Medium medium() { return Medium{this, &RamMedium::read, &RamMedium::write, &RamMedium::sync}; }

private:
	static int read(void *ctx, uint32_t offset, uint8_t *buf, uint32_t len, bool quiet);
	static int write(void *ctx, uint32_t offset, const uint8_t *buf, uint32_t len);
	static int sync(void *) { return 0; }

	uint8_t *_data{nullptr};
	uint32_t _size{0};
};

} // namespace dataman
