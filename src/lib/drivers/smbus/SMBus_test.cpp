// SMBus word and block transactions against a simulated SMBus device.

#include <gtest/gtest.h>

#include <kav_chip/i2c_model.h>
#include <lib/drivers/smbus/SMBus.hpp>
#include <perf/perf_counter.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr uint16_t kAddr = 0x0b;
constexpr uint8_t kWordCmd = 0x09;
constexpr uint8_t kBlockCmd = 0x20;

// Table-driven CRC-8 (polynomial 0x07), computed differently from the code under test.
uint8_t crc8(const std::vector<uint8_t> &bytes)
{
	static uint8_t table[256];
	static bool built = false;

	if (!built) {
		for (int i = 0; i < 256; ++i) {
			uint8_t c = uint8_t(i);

			for (int b = 0; b < 8; ++b) {
				c = uint8_t((c << 1) ^ ((c & 0x80) ? 0x07 : 0));
			}

			table[i] = c;
		}

		built = true;
	}

	uint8_t crc = 0;

	for (uint8_t b : bytes) {
		crc = table[crc ^ b];
	}

	return crc;
}

// Answers the word command with `word` and the block command with `block` (count byte = its size
// unless `reported_count` is set), each followed by a PEC over the standard coverage.
class SmbusDevice : public kav::chip::I2cDevice
{
public:
	bool write(const uint8_t *data, size_t len) override
	{
		_cmd = data[0];
		written.assign(data, data + len);
		return true;
	}

	bool read(uint8_t *data, size_t len) override
	{
		std::vector<uint8_t> reply;
		std::vector<uint8_t> covered = {uint8_t(kAddr << 1), _cmd, uint8_t((kAddr << 1) | 1)};

		if (_cmd == kWordCmd) {
			reply = {uint8_t(word & 0xff), uint8_t(word >> 8)};

		} else {
			reply.push_back(reported_count >= 0 ? uint8_t(reported_count) : uint8_t(block.size()));
			reply.insert(reply.end(), block.begin(), block.end());
		}

		covered.insert(covered.end(), reply.begin(), reply.begin() + std::min(reply.size(), pec_over + 1));
		reply.insert(reply.begin() + std::min(reply.size(), pec_over + 1), uint8_t(crc8(covered) ^ pec_error));

		for (size_t i = 0; i < len; ++i) {
			data[i] = i < reply.size() ? reply[i] : 0xff;
		}

		return true;
	}

	uint16_t word{0};
	std::vector<uint8_t> block;
	int reported_count{-1};
	size_t pec_over{1000};    // the PEC follows this many reply bytes after the first (clipped)
	uint8_t pec_error{0};
	std::vector<uint8_t> written;

private:
	uint8_t _cmd{0};
};

class SMBusTest : public testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_EQ(kav::chip::i2c_attach(1, kAddr, &dev), 0);
		ASSERT_EQ(smbus.init(), 0);
	}

	void TearDown() override
	{
		kav::chip::i2c_inject(1, kAddr, kav::chip::I2cFault::None);
		kav::chip::i2c_detach(&dev);
	}

	SmbusDevice dev;
	SMBus smbus{0x7c, 1, kAddr};
};

TEST(SMBusPec, KnownValues)
{
	const uint8_t zero = 0x00, one = 0x01;
	EXPECT_EQ(SMBus::get_pec(&zero, 1), 0x00);
	EXPECT_EQ(SMBus::get_pec(&one, 1), 0x07);
	EXPECT_EQ(SMBus::get_pec(reinterpret_cast<const uint8_t *>("123456789"), 9), 0xf4);   // CRC-8/SMBUS check
}

TEST_F(SMBusTest, ReadWordChecksThePec)
{
	dev.word = 0x1234;
	dev.pec_over = 1;   // after the low and high byte
	uint16_t w = 0;
	EXPECT_EQ(smbus.read_word(kWordCmd, w), 0);
	EXPECT_EQ(w, 0x1234);
	EXPECT_EQ(smbus.interface_errors(), 0u);

	dev.word = 0x5678;
	dev.pec_error = 0x01;
	EXPECT_EQ(smbus.read_word(kWordCmd, w), -EINVAL);
	EXPECT_EQ(w, 0x5678);   // stored before the check
	EXPECT_EQ(smbus.interface_errors(), 1u);
}

TEST_F(SMBusTest, BlockReadOfACountOf40CopiesAndChecks34)
{
	for (int i = 0; i < 40; ++i) {
		dev.block.push_back(uint8_t(0xa0 + i));
	}

	dev.pec_over = 34;   // the device's PEC sits where 34 data bytes end
	uint8_t out[40];
	memset(out, 0xee, sizeof(out));
	EXPECT_EQ(smbus.block_read(kBlockCmd, out, 34, true), 0);
	EXPECT_EQ(out[0], 0xa0);
	EXPECT_EQ(out[33], 0xa0 + 33);
	EXPECT_EQ(out[34], 0xee);   // nothing beyond 34

	// The same device with its PEC after all 40 bytes: the byte after 34 is data, not the PEC.
	dev.pec_over = 1000;
	EXPECT_EQ(smbus.block_read(kBlockCmd, out, 34, true), -EIO);
	EXPECT_EQ(smbus.block_read(kBlockCmd, out, 34, false), 0);
	EXPECT_EQ(smbus.block_read(kBlockCmd, out, 35, false), -EINVAL);
}

TEST_F(SMBusTest, BlockReadPecAndShortReads)
{
	dev.block = {1, 2, 3, 4, 5};
	uint8_t out[8] {};
	EXPECT_EQ(smbus.block_read(kBlockCmd, out, 5, true), 0);
	EXPECT_EQ(out[4], 5);
	dev.pec_error = 0x80;
	EXPECT_EQ(smbus.block_read(kBlockCmd, out, 5, true), -EIO);

	// Asking for fewer bytes than the device sends: its PEC was not received.
	dev.pec_error = 0;
	EXPECT_EQ(smbus.block_read(kBlockCmd, out, 3, true), -EIO);
	EXPECT_EQ(smbus.block_read(kBlockCmd, out, 3, false), 0);
	EXPECT_EQ(smbus.interface_errors(), 2u);
}

TEST_F(SMBusTest, WritesCarryTheStandardPec)
{
	ASSERT_EQ(smbus.write_word(0x44, 0xbeef), 0);
	EXPECT_EQ(dev.written, (std::vector<uint8_t> {0x44, 0xef, 0xbe, crc8({0x16, 0x44, 0xef, 0xbe})}));

	const uint8_t data[3] = {9, 8, 7};
	ASSERT_EQ(smbus.block_write(0x00, data, 3, true), 0);
	EXPECT_EQ(dev.written, (std::vector<uint8_t> {0x00, 3, 9, 8, 7, crc8({0x16, 0x00, 3, 9, 8, 7})}));
	ASSERT_EQ(smbus.block_write(0x00, data, 3, false), 0);
	EXPECT_EQ(dev.written.size(), 5u);

	uint8_t big[35] {};
	EXPECT_EQ(smbus.block_write(0x00, big, 35, true), -EINVAL);

	kav::chip::i2c_log_clear();
	kav::chip::i2c_inject(1, kAddr, kav::chip::I2cFault::Nack);
	EXPECT_EQ(smbus.block_write(0x00, data, 3, true), -EINVAL);
	EXPECT_EQ(kav::chip::i2c_log().size(), 10u);
	EXPECT_EQ(smbus.interface_errors(), 10u);
}

// The events of the first listed counter with this name, -1 when there is none.
long long counter_events(const char *name)
{
	struct Find {
		std::string prefix;
		long long value{-1};
	} find{std::string(name) + ": ", -1};
	perf_iterate_all([](perf_counter_t handle, void *user) {
		auto *f = static_cast<Find *>(user);
		char line[128];
		perf_print_counter_buffer(line, sizeof(line), handle);

		if (f->value < 0 && strncmp(line, f->prefix.c_str(), f->prefix.size()) == 0) {
			f->value = strtoll(line + f->prefix.size(), nullptr, 10);
		}
	}, &find);
	return find.value;
}

TEST_F(SMBusTest, ErrorsAreCountedByTheNamedPerfCounter)
{
	EXPECT_EQ(counter_events("drivers__smbus: errors"), 0);
	dev.word = 0x1234;
	dev.pec_over = 1;
	dev.pec_error = 0x01;
	uint16_t w = 0;
	EXPECT_EQ(smbus.read_word(kWordCmd, w), -EINVAL);
	kav::chip::i2c_inject(1, kAddr, kav::chip::I2cFault::Nack);
	EXPECT_LT(smbus.write_word(kWordCmd, 1), 0);
	EXPECT_EQ(counter_events("drivers__smbus: errors"), 2);

	{
		// Each device has its own counter, freed with it.
		SMBus other{0x7c, 1, kAddr};
		EXPECT_EQ(counter_events("drivers__smbus: errors"), 0);
	}

	EXPECT_EQ(counter_events("drivers__smbus: errors"), 2);
}

} // namespace
