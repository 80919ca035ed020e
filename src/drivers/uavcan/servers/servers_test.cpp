// The servers' file back ends on a card folder: taking images over into the firmware directory and
// its database, the firmware checker's decisions, the allocation store and the file server's paths.
#include "basic_file_server_backend.hpp"
#include "file_storage_backend.hpp"
#include "firmware_version_checker.hpp"
#include "fw_database.hpp"

#include "../kit/test_can_driver.h"

#include <kav_os/fs.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{

// Runs the servers' file code against a temporary host folder mounted as the target's /fs and
// /etc. The helpers build firmware images byte by byte, with a bitwise CRC of their own, so the
// checker's result is compared with a separate calculation. Tests place files through host paths,
// call the code with target paths, then inspect the host files again. Each test gets a fresh
// folder, so none depends on another's files.
uint64_t crc64we(const std::vector<uint8_t> &p)
{
	uint64_t crc = ~0ull;

	for (uint8_t c : p) {
		// Highest bit first: the byte enters at the top of the register and each bit shifted out
		// decides whether the polynomial is applied. With the all-ones start and the final
		// inversion, empty input gives 0.
		crc ^= uint64_t(c) << 56;

		for (int b = 0; b < 8; b++) {
			crc = (crc & (1ull << 63)) ? (crc << 1) ^ 0x42F0E1EBA9EA3693ull : crc << 1;
		}
	}

	return ~crc;
}

// Writes the lowest byte first, as the descriptor is little-endian: 1025 (0x0401) in 2 bytes
// becomes 01 04. The caller makes sure that at + bytes fits in the image.
void put(std::vector<uint8_t> &img, size_t at, uint64_t v, int bytes)
{
	for (int i = 0; i < bytes; i++) {
		img[at + i] = uint8_t(v >> (8 * i));
	}
}

// An image of size bytes with its descriptor at offset: board, version, and the CRC of the image with
// the CRC field zero (corrupted afterwards when asked).
std::vector<uint8_t> image(size_t size, size_t offset, uint16_t board, uint8_t major, bool good_crc = true,
			   uint32_t size_field = 0)
{
	std::vector<uint8_t> img(size);

	// A varying fill, so that a block copied twice or to the wrong place would show up in the
	// comparison.
	for (size_t i = 0; i < size; i++) {
		img[i] = uint8_t(i * 7 + 3);
	}

	put(img, offset, AppDescriptor::Signature, 8);
	put(img, offset + 8, 0, 8);
	// A size_field other than 0 gives an image whose CRC is right but whose stated size is wrong.
	put(img, offset + 16, size_field ? size_field : size, 4);
	put(img, offset + 20, 0xabcd, 4);
	img[offset + 24] = major;
	img[offset + 25] = 1;
	put(img, offset + 26, board, 2);
	// Must come last: the CRC covers all other fields, with its own 8 bytes still zero. A bad CRC
	// differs from the right one in its lowest bit only.
	put(img, offset + 8, crc64we(img) ^ (good_crc ? 0 : 1), 8);
	return img;
}

// Reads the stored CRC back from the image, top byte first, to play a node that reports running
// it.
uint64_t crcOf(const std::vector<uint8_t> &img, size_t offset)
{
	uint64_t v = 0;

	for (int i = 7; i >= 0; i--) {
		v = (v << 8) | img[offset + 8 + i];
	}

	return v;
}

class ServersFilesTest : public testing::Test
{
protected:
	void SetUp() override
	{
		// An array and not a string literal, because mkdtemp writes the chosen name over the X
		// characters.
		char dir[] = "/tmp/kav_uavcan_srv_XXXXXX";
		ASSERT_NE(mkdtemp(dir), nullptr);
		_dir = dir;
		mkdir((_dir + "/fs").c_str(), 0755);
		mkdir((_dir + "/fs/microsd").c_str(), 0755);
		mkdir((_dir + "/etc").c_str(), 0755);
		mkdir((_dir + "/etc/uavcan").c_str(), 0755);
		mkdir((_dir + "/etc/uavcan/fw").c_str(), 0755);
		ASSERT_EQ(kav_mount((_dir + "/fs").c_str(), "/fs", 0), 0);
		// Read-only for the code under test; the tests still add files there, as they write
		// through the host folder.
		ASSERT_EQ(kav_mount((_dir + "/etc").c_str(), "/etc", KAV_MS_RDONLY), 0);
		_umask = umask(0);   // the modes made are the code's own
	}

	// Restores the process-wide umask and releases both mounts before the folder behind them is
	// deleted.
	void TearDown() override
	{
		umask(_umask);
		kav_umount("/fs");
		kav_umount("/etc");
		ASSERT_EQ(system(("rm -rf " + _dir).c_str()), 0);
	}

	// Target paths start with a slash and the folder mirrors the target's tree, so joining the two
	// gives the host file.
	std::string host(const std::string &target) const { return _dir + target; }
	bool exists(const std::string &target) const { struct stat st; return stat(host(target).c_str(), &st) == 0; }
	void write(const std::string &target, const std::vector<uint8_t> &b)
	{
		std::ofstream(host(target), std::ios::binary).write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
	}
	void write(const std::string &target, const std::string &s) { write(target, std::vector<uint8_t>(s.begin(), s.end())); }
	std::string read(const std::string &target) const
	{
		std::ifstream f(host(target), std::ios::binary);
		std::stringstream ss;
		ss << f.rdbuf();
		return ss.str();
	}
	// Gives 0 for a missing file, since st starts zeroed and the result of stat is not checked.
	unsigned mode(const std::string &target) const
	{
		struct stat st {};
		stat(host(target).c_str(), &st);
		return st.st_mode & 0777;
	}

	std::string _dir;
	mode_t _umask{0};
};

} // namespace

// Checks both sides of a migration: the intact image is moved, renamed and recorded, while files
// that fail a check stay where they were and get no copy.
TEST_F(ServersFilesTest, ImagesOnTheCardMoveIntoTheFirmwareDirectory)
{
	// The descriptor covers bytes 504 to 543, so it starts in the first 512 bytes and ends in the
	// next.
	const std::vector<uint8_t> foo = image(3000, 504, 1025, 5);   // the descriptor across two 512-byte reads
	write("/fs/microsd/foo.bin", foo);
	// kept where they are: a wrong CRC, a size other than the descriptor's, no descriptor, not a .bin
	write("/fs/microsd/crc.bin", image(2000, 64, 1026, 5, false));
	write("/fs/microsd/size.bin", image(2000, 64, 1027, 5, true, 1999));
	write("/fs/microsd/none.bin", std::vector<uint8_t>(700, 1));
	write("/fs/microsd/other.txt", image(2000, 64, 1028, 5));

	// The target directory does not exist yet, so this call must also create it.
	uavcan_fw::migrateFWFromRoot("/fs/microsd/ufw", "/fs/microsd/");

	EXPECT_FALSE(exists("/fs/microsd/foo.bin"));
	EXPECT_EQ(read("/fs/microsd/ufw/1025.bin"), std::string(foo.begin(), foo.end()));
	EXPECT_EQ(read("/fs/microsd/ufw/FW.db"), "1025.bin=foo.bin\n");
	EXPECT_EQ(mode("/fs/microsd/ufw"), 0755u);
	EXPECT_EQ(mode("/fs/microsd/ufw/1025.bin"), 0644u);
	EXPECT_EQ(mode("/fs/microsd/ufw/FW.db"), 0644u);

	for (const char *kept : {"crc.bin", "size.bin", "none.bin", "other.txt"}) {
		EXPECT_TRUE(exists(std::string("/fs/microsd/") + kept)) << kept;
	}

	for (const char *absent : {"1026.bin", "1027.bin", "1028.bin"}) {
		EXPECT_FALSE(exists(std::string("/fs/microsd/ufw/") + absent)) << absent;
	}

	// the same board's image again replaces its line; another board's adds one
	mkdir(host("/fs/microsd/ufw_staging").c_str(), 0755);
	// Board 1025 already has an image and a line from foo.bin; both must now come from bar.bin.
	// Board 2049 is new.
	write("/fs/microsd/ufw_staging/bar.bin", image(1000, 0, 1025, 6));
	write("/fs/microsd/ufw_staging/gps.bin", image(1000, 8, 2049, 1));
	uavcan_fw::migrateFWFromRoot("/fs/microsd/ufw", "/fs/microsd/ufw_staging/");
	const std::string db = read("/fs/microsd/ufw/FW.db");
	// Either order of the lines is accepted, as the order has no meaning in the database.
	EXPECT_TRUE(db == "1025.bin=bar.bin\n2049.bin=gps.bin\n" || db == "2049.bin=gps.bin\n1025.bin=bar.bin\n") << db;
}

TEST_F(ServersFilesTest, StaleDatabaseLinesGoAndAnUnchangedDatabaseIsNotRewritten)
{
	mkdir(host("/fs/microsd/ufw").c_str(), 0755);
	write("/fs/microsd/ufw/1025.bin", image(100, 0, 1025, 1));
	write("/fs/microsd/ufw/FW.db", "1025.bin=foo.bin\n");
	// The inode number tells a rewrite from an untouched file: a rename of the temporary file
	// would put another inode under the name, even with equal content.
	struct stat before {}, after {};
	stat(host("/fs/microsd/ufw/FW.db").c_str(), &before);
	uavcan_fw::validateFwDatabase("/fs/microsd/ufw");
	stat(host("/fs/microsd/ufw/FW.db").c_str(), &after);
	EXPECT_EQ(before.st_ino, after.st_ino);
	EXPECT_FALSE(exists("/fs/microsd/ufw/FW.db.tmp"));

	// One line with its image present, one whose image is missing and one that is no entry; only
	// the first may remain.
	write("/fs/microsd/ufw/FW.db", "1025.bin=foo.bin\n2049.bin=gps.bin\nno equals sign\n");
	uavcan_fw::validateFwDatabase("/fs/microsd/ufw");
	EXPECT_EQ(read("/fs/microsd/ufw/FW.db"), "1025.bin=foo.bin\n");
}

// Takes the checker from empty directories through the read-only fallback to the card's image,
// then varies what the node reports.
TEST_F(ServersFilesTest, TheCheckerOffersAnIntactImageOfTheNodesBoardItDoesNotRun)
{
	FirmwareVersionChecker checker;
	ASSERT_EQ(checker.init("/fs/microsd/ufw/", "/etc/uavcan/fw"), 0);
	EXPECT_STREQ(checker.basePath(), "/fs/microsd/ufw/");
	uavcan::GetNodeInfoResponse info;
	// Hardware 4.1 gives board id 4 * 256 + 1 = 1025, hence the name 1025.bin.
	info.hw_major = 4;
	info.hw_minor = 1;
	char path[64];
	// nothing anywhere
	EXPECT_FALSE(checker.shouldRequestFirmwareUpdate(42, info, path, sizeof(path)));

	// the read-only directory's image while the card has none
	const std::vector<uint8_t> rom = image(600, 16, 1025, 3);
	write("/etc/uavcan/fw/1025.bin", rom);
	ASSERT_TRUE(checker.shouldRequestFirmwareUpdate(42, info, path, sizeof(path)));
	// The path handed out is the bare file name, without the directory it was found in.
	EXPECT_STREQ(path, "1025.bin");

	// Now both directories hold an image for the board, and the card's one has to win.
	const std::vector<uint8_t> sd = image(2048, 1024, 1025, 5);
	write("/fs/microsd/ufw/1025.bin", sd);
	const struct {
		const char *what;
		uint8_t sw_major;
		uint64_t crc;
		bool offered;
	} cases[] = {
		{"version 0.0 always gets it", 0, crcOf(sd, 1024), true},
		{"the same image", 1, crcOf(sd, 1024), false},
		{"the read-only image is not the card's", 1, crcOf(rom, 16), true},
		{"no CRC reported", 1, 0, true},
	};

	for (const auto &c : cases) {
		info.sw_major = c.sw_major;
		info.image_crc = c.crc;
		EXPECT_EQ(checker.shouldRequestFirmwareUpdate(42, info, path, sizeof(path)), c.offered) << c.what;
	}

	// an image that is not the board's, or is damaged, is not offered (nor the read-only one for it)
	unlink(host("/etc/uavcan/fw/1025.bin").c_str());
	// Version 0 makes the node accept any valid image, so a refusal below can only come from the
	// image itself.
	info.sw_major = 0;
	// The file name says 1025 but the descriptor says 1030; the descriptor decides.
	write("/fs/microsd/ufw/1025.bin", image(2048, 1024, 1030, 5));
	EXPECT_FALSE(checker.shouldRequestFirmwareUpdate(42, info, path, sizeof(path)));
	write("/fs/microsd/ufw/1025.bin", image(2048, 1024, 1025, 5, false));
	EXPECT_FALSE(checker.shouldRequestFirmwareUpdate(42, info, path, sizeof(path)));

	// the descriptor search: at every multiple of 8, within the limit
	AppDescriptor d{};
	uint64_t at = 0;
	// At 2040 the descriptor crosses the 2048 mark; it is found without a limit and missed below
	// with a limit of 1024.
	write("/fs/microsd/d.bin", image(4096, 2040, 7, 1));
	EXPECT_EQ(FirmwareVersionChecker::getFileInfo("/fs/microsd/d.bin", d, 0, &at), 0);
	EXPECT_EQ(at, 2040u);
	EXPECT_EQ(d.board_id, 7);
	EXPECT_EQ(FirmwareVersionChecker::getFileInfo("/fs/microsd/d.bin", d, 1024), -2);
	EXPECT_EQ(FirmwareVersionChecker::getFileInfo("/fs/microsd/missing.bin", d, 0), -2);
}

TEST_F(ServersFilesTest, TheAllocationStoreKeepsOneFilePerKey)
{
	FileStorageBackend store;
	EXPECT_EQ(store.init(""), -2);
	// The path is 12 + 90 = 102 characters long, which the store refuses as too long.
	EXPECT_EQ(store.init(("/fs/microsd/" + std::string(90, 'x')).c_str()), -13);
	ASSERT_EQ(store.init("/fs/microsd//uavcan.db"), 0);
	EXPECT_EQ(mode("/fs/microsd/uavcan.db"), 0755u);

	// Values are put in as files from outside, so reading is tested apart from set(). The line
	// feed must not be part of the value.
	write("/fs/microsd/uavcan.db/a", "42\n");
	write("/fs/microsd/uavcan.db/b", std::string(40, '7'));
	char v[40];
	store.get("a", v, sizeof(v));
	EXPECT_STREQ(v, "42");
	store.get("b", v, sizeof(v));
	// The buffer has room for 39 characters, so the cut to 32 is the store's own limit.
	EXPECT_EQ(std::string(v), std::string(32, '7'));
	// A missing key clears the buffer, so the caller does not see the previous value.
	store.get("missing", v, sizeof(v));
	EXPECT_STREQ(v, "");

	ASSERT_EQ(store.set("occupation_mask", "0200"), 0);
	// set() writes the bare value, without a line feed.
	EXPECT_EQ(read("/fs/microsd/uavcan.db/occupation_mask"), "0200");
	EXPECT_EQ(mode("/fs/microsd/uavcan.db/occupation_mask"), 0644u);

	// keys are plain names
	for (const char *key : {"../x", "..", "a/b", ""}) {
		EXPECT_LT(store.set(key, "1"), 0) << key;
	}

	// This is where the key "../x" would have ended up.
	EXPECT_FALSE(exists("/fs/microsd/x"));

	FileEventTracer tracer;
	EXPECT_EQ(tracer.init(""), -2);
	// Starting a trace replaces the old log, so this line must be gone at the end.
	write("/fs/microsd/uavcan.db/trace.log", "old\n");
	ASSERT_EQ(tracer.init("/fs/microsd//uavcan.db/trace.log"), 0);
	tracer.onEvent(3, 125);
	tracer.onEvent(2, -1);
	const std::string log = read("/fs/microsd/uavcan.db/trace.log");
	// Only the event code and its argument are compared, as the text before them on the line is
	// not fixed here.
	EXPECT_NE(log.find("\t3\t125\n"), std::string::npos) << log;
	EXPECT_NE(log.find("\t2\t-1\n"), std::string::npos) << log;
	EXPECT_EQ(log.find("old"), std::string::npos);
}

// Covers lookup in both roots, refusal of paths that leave them, and how long a file stays open
// between reads.
TEST_F(ServersFilesTest, TheFileServerServesOnlyInsideItsTwoRoots)
{
	uavcan_test::TestClock clock;
	uavcan_test::TestDriver driver{clock};
	uavcan::Node node{driver, clock};
	BasicFileServerBackend files(node);
	// The directory is made only afterwards, so init() must not need it to exist.
	ASSERT_EQ(files.init("/fs/microsd/ufw", "/etc/uavcan/fw"), 0);
	mkdir(host("/fs/microsd/ufw").c_str(), 0755);
	std::string content(700, 'c');
	write("/fs/microsd/ufw/1025.bin", content);
	write("/etc/uavcan/fw/2049.bin", std::string("rom"));
	// Lies one level above the served root, where "../secret" would lead.
	write("/fs/microsd/secret", std::string("no"));

	uint64_t size = 0;
	uint8_t type = 0;
	EXPECT_EQ(files.getInfo("1025.bin", size, type), 0);
	EXPECT_EQ(size, 700u);
	EXPECT_EQ(type, 9);
	EXPECT_EQ(files.getInfo("2049.bin", size, type), 0);
	EXPECT_EQ(size, 3u);
	// Errors come back as positive errno values here, unlike the negative ones of the checker and
	// the store.
	EXPECT_EQ(files.getInfo("missing.bin", size, type), ENOENT);

	const struct {
		const char *path;
		int16_t error;
	} refused[] = {
		{"", EINVAL},
		{"../secret", EACCES},
		{"a/../../secret", EACCES},
		{"..", EACCES},
		{"/fs/microsd/secret", EACCES},
		{"/etc/uavcan/fw/2049.bin", EACCES},
	};
	uint8_t buf[256];

	for (const auto &c : refused) {
		// Set again for each case, since a refused read has to bring the count down to 0.
		uint16_t n = sizeof(buf);
		EXPECT_EQ(files.read(c.path, 0, buf, n), c.error) << c.path;
		EXPECT_EQ(n, 0) << c.path;
		EXPECT_EQ(files.getInfo(c.path, size, type), c.error) << c.path;
	}

	uint16_t n = sizeof(buf);
	const std::string long_name(190, 'a');
	EXPECT_EQ(files.read(long_name.c_str(), 0, buf, n), ENAMETOOLONG);

	// the file stays open between reads, and is closed at its end
	std::string got;

	// 700 bytes arrive as 256, 256 and 188; the short third read marks the end and closes the
	// file.
	for (uint64_t off = 0;; off += 256) {
		n = sizeof(buf);
		ASSERT_EQ(files.read("1025.bin", off, buf, n), 0);
		got.append(reinterpret_cast<char *>(buf), n);

		if (n < sizeof(buf)) {
			break;
		}

		EXPECT_EQ(files.cachedFiles(), 1u);
	}

	EXPECT_EQ(got, content);
	EXPECT_EQ(files.cachedFiles(), 0u);

	// an abandoned read is closed 7 s after its last use, at the next collection
	n = 2;
	// Takes 2 of the file's 3 bytes, so the end is not reached and the file stays open.
	ASSERT_EQ(files.read("2049.bin", 0, buf, n), 0);
	EXPECT_EQ(files.cachedFiles(), 1u);
	clock.mono += 61000000;
	// Moving the clock closes nothing by itself; the idle file goes when update() runs.
	files.update();
	EXPECT_EQ(files.cachedFiles(), 0u);
}
