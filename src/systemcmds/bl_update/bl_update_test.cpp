// bl_update against the flash model: image checks, the write, its faults, and the option bits.

#include <gtest/gtest.h>

#include <chip/stm32_flash.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/flash_model.h>
#include <kav_log_test/console_capture.h>
#include <kav_os/kav_os.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <unistd.h>

extern "C" int bl_update_main(int argc, char *argv[]);

namespace
{

int run(std::vector<std::string> args)
{
	std::vector<char *> argv;
	static char name[] = "bl_update";
	argv.push_back(name);

	for (auto &a : args) { argv.push_back(a.data()); }

	argv.push_back(nullptr);
	return bl_update_main(int(argv.size() - 1), argv.data());
}

std::vector<uint8_t> image(uint32_t sp, uint32_t reset, size_t size)
{
	std::vector<uint8_t> v(size);

	for (size_t i = 0; i < size; i++) {
		v[i] = uint8_t(i * 7 + 3);
	}

	for (int b = 0; b < 4; b++) {
		v[size_t(b)] = uint8_t(sp >> (8 * b));
		v[size_t(4 + b)] = uint8_t(reset >> (8 * b));
	}

	return v;
}

class BlUpdate : public testing::Test
{
protected:
	void SetUp() override
	{
		hrt_init();
		char dir[] = "/tmp/kav_bl_XXXXXX";
		ASSERT_NE(mkdtemp(dir), nullptr);
		_dir = dir;
		ASSERT_EQ(kav_mount(dir, "/fs/microsd", 0), 0);
		kav::chip::flash_reset();
	}

	void TearDown() override
	{
		kav_umount("/fs/microsd");
		std::system(("rm -rf " + _dir).c_str());
	}

	std::string put(const std::vector<uint8_t> &data)
	{
		FILE *f = fopen((_dir + "/bl.bin").c_str(), "wb");
		fwrite(data.data(), 1, data.size(), f);
		fclose(f);
		return "/fs/microsd/bl.bin";
	}

	std::string _dir;
};

TEST_F(BlUpdate, WritesAndVerifiesOnlyABootLoaderImage)
{
	struct Case {
		const char *what;
		std::vector<uint8_t> data;
		kav::chip::FlashFaults faults;
		int status;
		const char *message;
		unsigned erases;
	};
	kav::chip::FlashFaults none;
	kav::chip::FlashFaults erase_fails;
	erase_fails.erase_fails = true;
	kav::chip::FlashFaults short_write;
	short_write.program_limit = 1000;
	kav::chip::FlashFaults stuck;
	stuck.stuck_byte = 17;
	const Case cases[] = {
		{"boot loader", image(0x24010000, 0x08000201, 3001), none, 0, "INFO  [bl_update] bootloader update complete", 1},
		{"ends included", image(0x24020000, 0x08020000, 64), none, 0, "bootloader update complete", 1},
		{"application", image(0x24010000, 0x08020004, 3000), none, 1, "ERROR [bl_update] not a bootloader image", 0},
		{"stack in other RAM", image(0x20010000, 0x08000201, 3000), none, 1, "not a bootloader image", 0},
		{"below the sector", image(0x24010000, 0x07fffffc, 3000), none, 1, "not a bootloader image", 0},
		{"too short", std::vector<uint8_t>(4, 0), none, 1, "not a bootloader image", 0},
		{"too large", image(0x24010000, 0x08000201, 131073), none, 1,
		 "/fs/microsd/bl.bin: file too large (limit: 131072, actual: 131073)", 0},
		{"erase fails", image(0x24010000, 0x08000201, 3000), erase_fails, 1, "ERROR [bl_update] erase error at 0x8000000", 1},
		{"short write", image(0x24010000, 0x08000201, 3000), short_write, 1, "ERROR [bl_update] program error at", 1},
		{"stuck byte", image(0x24010000, 0x08000201, 3000), stuck, 1,
		 "WARN  [bl_update] verify failed at 17 - retry update, DO NOT reboot", 1},
	};

	for (const Case &c : cases) {
		kav::chip::flash_reset();
		kav::chip::flash_set_faults(c.faults);
		const std::string path = put(c.data);
		kav_log_test::ConsoleCapture console;
		EXPECT_EQ(run({path}), c.status) << c.what;
		EXPECT_NE(console.text().find(c.message), std::string::npos) << c.what << "\n" << console.text();
		EXPECT_EQ(kav::chip::flash_erase_count(), c.erases) << c.what;
		EXPECT_TRUE(kav::chip::flash_bank_locked()) << c.what;

		if (c.status == 0) {
			const uint8_t *sector = kav::chip::flash_sector();
			EXPECT_EQ(std::vector<uint8_t>(sector, sector + c.data.size()), c.data) << c.what;
			EXPECT_EQ(sector[c.data.size()], 0xff);
		}
	}
}

TEST_F(BlUpdate, Arguments)
{
	kav_log_test::ConsoleCapture console;
	EXPECT_EQ(run({}), 1);
	EXPECT_EQ(run({"a", "b"}), 1);
	EXPECT_NE(console.text().find("ERROR [bl_update] missing firmware filename or command"), std::string::npos);
	EXPECT_NE(console.text().find("Bootloader bin file"), std::string::npos);
	EXPECT_EQ(run({"/fs/microsd/none.bin"}), 1);
	EXPECT_NE(console.text().find("open /fs/microsd/none.bin failed"), std::string::npos);
	EXPECT_EQ(kav::chip::flash_erase_count(), 0u);
}

TEST_F(BlUpdate, OptionBits)
{
	kav_log_test::ConsoleCapture console;
	EXPECT_NE(kav::chip::flash_option_register() & FLASH_OPTCR_BOR_LEV_MASK, 0u);
	EXPECT_EQ(run({"setopt"}), 0);
	EXPECT_NE(console.text().find("INFO  [bl_update] option bits set"), std::string::npos) << console.text();
	EXPECT_EQ(kav::chip::flash_option_register() & (FLASH_OPTCR_BOR_LEV_MASK | FLASH_OPTCR_OPTSTRT), 0u);
	EXPECT_EQ(run({"setopt"}), 0);
	EXPECT_NE(console.text().find("option bits are already set as required"), std::string::npos);

	kav::chip::flash_reset();
	kav::chip::FlashFaults stuck;
	stuck.option_lock_stuck = true;
	kav::chip::flash_set_faults(stuck);
	EXPECT_EQ(run({"setopt"}), 1);
	EXPECT_NE(console.text().find("ERROR [bl_update] option control register unlock failed"), std::string::npos);
	EXPECT_NE(kav::chip::flash_option_register() & FLASH_OPTCR_BOR_LEV_MASK, 0u);
}

} // namespace
