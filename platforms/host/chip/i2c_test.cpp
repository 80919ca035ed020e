// I2C master model: addressing, NACK, a held bus and its reset, garbage, and the log.

#include <gtest/gtest.h>

#include <chip/i2c.h>
#include <kav_chip/i2c_model.h>
#include <kav_devices/register_chip.h>
#include <kav_os/kav_os.h>

namespace
{

// Each test talks to a simulated register chip at address 0x1e on bus 2 through the master
// interface, then checks return codes, chip registers and the transfer log. Faults and the log
// live in the model, outside the fixture, so setup empties the log and teardown clears the fault.
class I2cModelTest : public testing::Test
{
protected:
	void SetUp() override
	{
		chip.regs[0x0a] = 0x48;
		chip.regs[0x0b] = 0x34;
		ASSERT_EQ(kav::chip::i2c_attach(2, 0x1e, &chip), 0);
		dev = stm32_i2cbus_initialize(2);
		ASSERT_NE(dev, nullptr);
		kav::chip::i2c_log_clear();
	}

	void TearDown() override
	{
		kav::chip::i2c_detach(&chip);
		// A fault injected with the default count of -1 stays until changed, so it would otherwise
		// reach the next test.
		kav::chip::i2c_inject(2, 0x1e, kav::chip::I2cFault::None);
		stm32_i2cbus_uninitialize(dev);
	}

	// Register read with a repeated start.
	int read_regs(uint16_t addr, uint8_t reg, uint8_t *out, int len)
	{
		i2c_msg_s msgs[2] = {{100000, addr, 0, &reg, 1}, {100000, addr, I2C_M_READ, out, len}};
		return I2C_TRANSFER(dev, msgs, 2);
	}

	kav::devices::I2cRegisterChip chip;
	struct i2c_master_s *dev{nullptr};
};

TEST_F(I2cModelTest, ReadsAndWritesTheAddressedChip)
{
	uint8_t out[2] {};
	ASSERT_EQ(read_regs(0x1e, 0x0a, out, 2), 0);
	EXPECT_EQ(out[0], 0x48);
	EXPECT_EQ(out[1], 0x34);

	// The first byte selects the register and the rest fill consecutive ones: 0x11 lands in 0x20,
	// 0x22 in 0x21.
	uint8_t w[3] = {0x20, 0x11, 0x22};
	i2c_msg_s msg{400000, 0x1e, 0, w, 3};
	ASSERT_EQ(I2C_TRANSFER(dev, &msg, 1), 0);
	EXPECT_EQ(chip.regs[0x20], 0x11);
	EXPECT_EQ(chip.regs[0x21], 0x22);

	EXPECT_EQ(read_regs(0x1f, 0x0a, out, 1), -ENXIO);   // nobody there
	EXPECT_EQ(I2C_TRANSFER(dev, nullptr, 1), -EINVAL);

	const auto log = kav::chip::i2c_log();
	// Four calls leave three entries: the unacknowledged read is logged, the rejected null message
	// is not.
	ASSERT_EQ(log.size(), 3u);
	EXPECT_EQ(log[0].messages, 2);
	EXPECT_EQ(log[0].read, (std::vector<uint8_t> {0x48, 0x34}));
	EXPECT_EQ(log[1].frequency, 400000u);
	EXPECT_EQ(log[1].written, (std::vector<uint8_t> {0x20, 0x11, 0x22}));
	EXPECT_EQ(log[2].result, -ENXIO);
}

TEST_F(I2cModelTest, InjectedFaults)
{
	uint8_t out = 0;
	kav::chip::i2c_inject(2, 0x1e, kav::chip::I2cFault::Nack, 2);
	EXPECT_EQ(read_regs(0x1e, 0x0a, &out, 1), -ENXIO);
	EXPECT_EQ(read_regs(0x1e, 0x0a, &out, 1), -ENXIO);
	EXPECT_EQ(read_regs(0x1e, 0x0a, &out, 1), 0);

	// A held bus times out until it has been reset twice.
	kav::chip::i2c_stick(2, 2);
	EXPECT_EQ(read_regs(0x1e, 0x0a, &out, 1), -ETIMEDOUT);
	EXPECT_EQ(I2C_RESET(dev), 0);
	EXPECT_EQ(read_regs(0x1e, 0x0a, &out, 1), -ETIMEDOUT);
	EXPECT_EQ(I2C_RESET(dev), 0);
	EXPECT_EQ(read_regs(0x1e, 0x0a, &out, 1), 0);
	EXPECT_EQ(out, 0x48);

	kav::chip::i2c_inject(2, 0x1e, kav::chip::I2cFault::Garbage);
	uint8_t buf[16] {};
	// Garbage changes only the data, so the transfer still succeeds.
	ASSERT_EQ(read_regs(0x1e, 0x00, buf, 16), 0);
	int nonzero = 0;

	for (uint8_t b : buf) {
		nonzero += b != 0;
	}

	// A random byte is zero about once in 256, so up to four zeros in 16 are tolerated.
	EXPECT_GE(nonzero, 12);   // the chip's registers 0..15 are zero
}

} // namespace
