#pragma once
// Pieces of a file by offset through one block read ahead, so that a download in pieces costs one
// seek and one read per block instead of per piece. The block lives from the first read to release();
// without it (no memory) each piece is read on its own.

#include <kav_os/fs.h>

#include <cstddef>
#include <cstdint>

class MavlinkFileReader
{
public:
	enum class Failure : uint8_t { None, Seek, Read };

	MavlinkFileReader() = default;
	~MavlinkFileReader() { release(); }
	MavlinkFileReader(const MavlinkFileReader &) = delete;
	MavlinkFileReader &operator=(const MavlinkFileReader &) = delete;

	// Up to len bytes of fd from offset into dst: their count, 0 at the end of the file, or a negative
	// errno (failure() says which step failed).
	kav_ssize_t read(int fd, uint32_t offset, void *dst, size_t len);
	// Forgets the block's content (another file, or one that may have changed); keeps its memory.
	void invalidate() { _len = 0; }
	void release();
	Failure failure() const { return _failure; }

	static constexpr size_t kBlockSize = 8192;

private:
	kav_ssize_t fill(int fd, uint32_t offset, void *dst, size_t len);

	uint8_t *_block{nullptr};
	uint32_t _start{0};   // file offset of the block's first byte
	size_t _len{0};       // valid bytes in the block
	Failure _failure{Failure::None};
};
