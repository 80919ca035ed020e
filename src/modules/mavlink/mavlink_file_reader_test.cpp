// The block reader on a card file: pieces across block ends equal the file, a changed file is seen
// after invalidate(), pieces larger than the block, the end of the file, and a failing seek.

#include <gtest/gtest.h>

#include "mavlink_file_reader.h"

#include <kav_os/fs.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace
{

class MavlinkFileReaderTest : public testing::Test
{
protected:
	void SetUp() override
	{
		char dir[] = "/tmp/kav_reader_XXXXXX";
		ASSERT_NE(mkdtemp(dir), nullptr);
		_dir = dir;
		ASSERT_EQ(kav_mount(_dir.c_str(), "/fs/microsd", 0), 0);
	}

	void TearDown() override
	{
		if (_fd >= 0) { kav_close(_fd); }

		kav_umount("/fs/microsd");
		ASSERT_EQ(system(("rm -rf " + _dir).c_str()), 0);
	}

	void write_file(const std::vector<uint8_t> &bytes)
	{
		std::ofstream(_dir + "/f.bin", std::ios::binary | std::ios::trunc)
		.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
	}

	void open_file()
	{
		_fd = kav_open("/fs/microsd/f.bin", KAV_O_RDONLY);
		ASSERT_GE(_fd, 0);
	}

	// The whole file read in pieces of `piece` bytes from `from`.
	std::vector<uint8_t> read_all(size_t piece, uint32_t from = 0)
	{
		std::vector<uint8_t> out;
		std::vector<uint8_t> buf(piece);

		for (uint32_t ofs = from;;) {
			const kav_ssize_t n = _reader.read(_fd, ofs, buf.data(), piece);

			if (n <= 0) {
				EXPECT_EQ(n, 0);
				break;
			}

			out.insert(out.end(), buf.begin(), buf.begin() + n);
			ofs += uint32_t(n);
		}

		return out;
	}

	static std::vector<uint8_t> pattern(size_t size, uint8_t salt)
	{
		std::vector<uint8_t> b(size);

		for (size_t i = 0; i < size; i++) { b[i] = uint8_t((i * 131u) >> 3 ^ salt); }

		return b;
	}

	std::string _dir;
	int _fd{-1};
	MavlinkFileReader _reader;
};

TEST_F(MavlinkFileReaderTest, PiecesOfAnySizeGiveTheFile)
{
	const std::vector<uint8_t> bytes = pattern(3 * MavlinkFileReader::kBlockSize + 1000, 0x5A);
	write_file(bytes);
	open_file();

	for (size_t piece : {size_t(90), size_t(239), MavlinkFileReader::kBlockSize, MavlinkFileReader::kBlockSize + 7}) {
		_reader.invalidate();
		EXPECT_EQ(read_all(piece), bytes) << piece;
	}

	// from an offset inside a block, and back to the start
	const std::vector<uint8_t> tail(bytes.begin() + 12345, bytes.end());
	EXPECT_EQ(read_all(239, 12345), tail);
	EXPECT_EQ(read_all(239), bytes);
	EXPECT_EQ(_reader.failure(), MavlinkFileReader::Failure::None);
}

TEST_F(MavlinkFileReaderTest, AChangedFileIsReadAgainAfterInvalidate)
{
	write_file(pattern(5000, 1));
	open_file();
	uint8_t piece[90];
	ASSERT_EQ(_reader.read(_fd, 0, piece, sizeof(piece)), 90);

	// rewritten in place and grown
	const std::vector<uint8_t> changed = pattern(20000, 2);
	write_file(changed);
	_reader.invalidate();
	EXPECT_EQ(read_all(90), changed);

	// released: the next piece is read afresh
	_reader.release();
	ASSERT_EQ(_reader.read(_fd, 19990, piece, sizeof(piece)), 10);
	EXPECT_EQ(std::vector<uint8_t>(piece, piece + 10), std::vector<uint8_t>(changed.end() - 10, changed.end()));
}

TEST_F(MavlinkFileReaderTest, FailuresSayWhichStepFailed)
{
	uint8_t piece[90];
	EXPECT_EQ(_reader.read(-1, 0, piece, sizeof(piece)), -EBADF);
	EXPECT_EQ(_reader.failure(), MavlinkFileReader::Failure::Seek);

	write_file(pattern(100, 3));
	open_file();
	EXPECT_EQ(_reader.read(_fd, 100, piece, sizeof(piece)), 0);
	EXPECT_EQ(_reader.failure(), MavlinkFileReader::Failure::None);
	EXPECT_EQ(_reader.read(_fd, 10, piece, sizeof(piece)), 90);
}

} // namespace
