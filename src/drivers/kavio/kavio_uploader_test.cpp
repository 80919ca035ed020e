// The uploader against the simulated co-processor's boot loader: the command sequence, both ways of
// verifying, a flash that keeps a wrong bit, missing files, a silent boot loader and unusable images.

#include <gtest/gtest.h>

#include "kavio_crc.h"
#include "kavio_image.h"
#include "kavio_uploader.h"

#include <driver_test_helpers.h>
#include <kav_chip/serial_model.h>
#include <kav_devices/sim_kavio.h>
#include <kav_host/lockstep.h>
#include <kav_os/fs.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{

using kav::devices::SimKavio;

// size bytes of code-like data
std::vector<uint8_t> raw_bytes(size_t size)
{
	std::vector<uint8_t> v(size);

	for (size_t i = 0; i < size; i++) {
		v[i] = uint8_t(i * 7 + 3);
	}

	return v;
}

void put_le32(std::vector<uint8_t> &v, size_t at, uint32_t value)
{
	for (int b = 0; b < 4; b++) {
		v[at + b] = uint8_t(value >> (8 * b));
	}
}

// An image of size bytes in all as the build makes them: our header, then the code.
std::vector<uint8_t> image(size_t size)
{
	std::vector<uint8_t> v = raw_bytes(size);

	if (size >= sizeof(KavioImageHeader)) {
		const size_t code = size - sizeof(KavioImageHeader);
		put_le32(v, 0, KAVIO_IMAGE_MAGIC);
		put_le32(v, 4, KAVIO_IMAGE_VERSION);
		put_le32(v, 8, uint32_t(code));
		put_le32(v, 12, kavio_crc32(v.data() + sizeof(KavioImageHeader), code, 0));
	}

	return v;
}

// What the uploader writes to the console while it exists.
class Console
{
public:
	Console() { testing::internal::CaptureStdout(); }
	~Console() { text(); }
	Console(const Console &) = delete;
	Console &operator=(const Console &) = delete;

	const std::string &text()
	{
		if (_capturing) {
			fflush(stdout);
			_text = testing::internal::GetCapturedStdout();
			_capturing = false;
		}

		return _text;
	}

private:
	bool _capturing{true};
	std::string _text;
};

class KavioUploader : public testing::Test
{
protected:
	void SetUp() override
	{
		char tmpl[] = "/tmp/kavio_upload_XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		_dir = tmpl;
		ASSERT_EQ(kav_mount(_dir.c_str(), "/fs/microsd", 0), 0);
		stm32_serialinit();
		new_part();
		ASSERT_TRUE(_sim->in_bootloader()) << "a new part has no application";
	}

	void TearDown() override
	{
		_sim.reset();
		kav_umount("/fs/microsd");
		std::string cmd = "rm -rf " + _dir;
		(void)system(cmd.c_str());
	}

	void new_part()
	{
		_sim.reset();
		_sim = std::make_unique<SimKavio>(_dir + "/flash.bin");
		ASSERT_EQ(_sim->attach(), 0);
	}

	void write_file(const char *name, const std::vector<uint8_t> &data)
	{
		FILE *f = fopen((_dir + "/" + name).c_str(), "wb");
		ASSERT_NE(f, nullptr);
		ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
		fclose(f);
	}

	int upload(std::initializer_list<const char *> files)
	{
		std::vector<const char *> list(files);
		list.push_back(nullptr);
		KAVIO_Uploader uploader;
		return uploader.upload(list.data());
	}

	std::string _dir;
	std::unique_ptr<SimKavio> _sim;
};

TEST_F(KavioUploader, FlashesVerifiesAndRebootsIntoTheNewFirmware)
{
	const std::vector<uint8_t> fw = image(1000);
	write_file("io.bin", fw);
	Console log;
	ASSERT_EQ(upload({"/fs/microsd/io.bin"}), 0) << log.text();

	EXPECT_TRUE(driver_test::contains(log.text(), "[KAVIO] found bootloader revision: 3")) << log.text();
	EXPECT_TRUE(driver_test::contains(log.text(), "[KAVIO] programming 1000 bytes...")) << log.text();
	EXPECT_TRUE(driver_test::contains(log.text(), "[KAVIO] update complete")) << log.text();
	// four blocks of 248 bytes and one of 8; one erase, the CRC and one reboot
	EXPECT_EQ(_sim->boot_commands(0x27), 5u);
	EXPECT_EQ(_sim->boot_commands(0x23), 1u);
	EXPECT_EQ(_sim->boot_commands(0x29), 1u);
	EXPECT_EQ(_sim->boot_commands(0x30), 1u);

	std::vector<uint8_t> expected(SimKavio::kFlashSize, 0xff);
	std::copy(fw.begin(), fw.end(), expected.begin());
	EXPECT_EQ(_sim->flash(), expected);
	EXPECT_FALSE(_sim->in_bootloader());
	// the CRC the uploader checked: the file padded with 0xFF over the whole area
	EXPECT_EQ(_sim->flash_crc(), kavio_crc32(expected.data(), expected.size(), 0));

	// the firmware stays in the part: the next power-on starts it
	new_part();
	EXPECT_FALSE(_sim->in_bootloader());
	EXPECT_EQ(_sim->flash(), expected);
}

TEST_F(KavioUploader, RevisionTwoReadsBackEveryWord)
{
	_sim->set_bootloader_revision(2);
	write_file("io.bin", image(1000));
	ASSERT_EQ(upload({"/fs/microsd/io.bin"}), 0);
	EXPECT_EQ(_sim->boot_commands(0x24), 1u);
	EXPECT_EQ(_sim->boot_commands(0x28), 250u);
	EXPECT_EQ(_sim->boot_commands(0x29), 0u);
	EXPECT_FALSE(_sim->in_bootloader());
}

TEST_F(KavioUploader, AWrongFlashFailsVerification)
{
	const struct {
		uint32_t rev;
		const char *text;
	} cases[] = {{3, "[KAVIO] CRC wrong: received: "}, {2, "[KAVIO] 500: got 0x"}};

	for (const auto &c : cases) {
		TearDown();
		SetUp();
		_sim->set_bootloader_revision(c.rev);
		_sim->set_flash_fault(500);
		write_file("io.bin", image(1000));
		Console log;
		EXPECT_EQ(upload({"/fs/microsd/io.bin"}), -EINVAL) << c.rev;
		EXPECT_TRUE(driver_test::contains(log.text(), c.text)) << log.text();
		EXPECT_TRUE(driver_test::contains(log.text(), "[KAVIO] verify failed")) << log.text();
		EXPECT_EQ(_sim->boot_commands(0x30), 0u) << "no reboot after a failed verify";
		EXPECT_TRUE(_sim->in_bootloader());
	}
}

TEST_F(KavioUploader, TriesTheFilesInOrder)
{
	{
		Console log;
		EXPECT_EQ(upload({"/fs/microsd/none.bin", "/fs/microsd/other.bin"}), -ENOENT);
		EXPECT_TRUE(driver_test::contains(log.text(), "[KAVIO] no firmware found")) << log.text();
		EXPECT_EQ(_sim->boot_commands(0x21), 0u);
	}

	write_file("second.bin", image(64));
	Console log;
	EXPECT_EQ(upload({"/fs/microsd/none.bin", "/fs/microsd/second.bin"}), 0);
	EXPECT_TRUE(driver_test::contains(log.text(), "[KAVIO] failed to open /fs/microsd/none.bin")) << log.text();
	EXPECT_TRUE(driver_test::contains(log.text(), "[KAVIO] using firmware from /fs/microsd/second.bin")) << log.text();
}

TEST_F(KavioUploader, SilentBootloaderGivesUpAfterFifteenSyncsAndRestoresThePort)
{
	_sim->load_firmware(image(64));   // the application runs: no boot loader listens
	ASSERT_FALSE(_sim->in_bootloader());
	write_file("io.bin", image(1000));
	kav::chip::SerialLine before{};
	ASSERT_TRUE(kav::chip::serial_line(SimKavio::kBootPort, &before));
	Console log;
	const uint64_t start = kav::host::now();
	EXPECT_EQ(upload({"/fs/microsd/io.bin"}), -EIO);
	// each sync: 40 ms of silence drained, then 40 ms waiting for the answer
	const uint64_t took = kav::host::now() - start;
	EXPECT_GE(took, 15u * 80000u);
	EXPECT_LT(took, 16u * 80000u + 15u * 40000u);
	EXPECT_TRUE(driver_test::contains(log.text(), "[KAVIO] bootloader not responding")) << log.text();
	kav::chip::SerialLine after{};
	ASSERT_TRUE(kav::chip::serial_line(SimKavio::kBootPort, &after));
	EXPECT_EQ(after.baudrate, before.baudrate);
	EXPECT_NE(after.baudrate, SimKavio::kBootBaudrate);
}

TEST_F(KavioUploader, UnusableImagesEraseNothing)
{
	std::vector<uint8_t> bad_crc = image(1000);
	bad_crc[600] ^= 0x01;
	std::vector<uint8_t> longer = image(1000);
	longer.insert(longer.end(), {0, 0, 0, 0});
	std::vector<uint8_t> other_version = image(1000);
	put_le32(other_version, 4, KAVIO_IMAGE_VERSION + 1);

	const struct {
		const char *what;
		std::vector<uint8_t> file;
	} cases[] = {
		{"empty", {}},
		{"not a multiple of 4", image(1001)},
		{"beyond the area", image(SimKavio::kFlashSize + 4)},
		{"no header", raw_bytes(1000)},
		{"code changed", bad_crc},
		{"size not the header's", longer},
		{"other header version", other_version},
	};

	for (const auto &c : cases) {
		write_file("io.bin", c.file);
		EXPECT_EQ(upload({"/fs/microsd/io.bin"}), -EINVAL) << c.what;
		EXPECT_EQ(_sim->boot_commands(0x23), 0u) << c.what;
	}

	EXPECT_TRUE(_sim->in_bootloader());
}

} // namespace
