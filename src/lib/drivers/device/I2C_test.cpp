// device::I2C against the simulated I2C master: bus clock check, probing, retries with bus resets.

#include <gtest/gtest.h>

#include <kav_chip/i2c_model.h>
#include <kav_devices/register_chip.h>
#include <lib/drivers/device/I2C.hpp>

using kav::chip::I2cLogEntry;

namespace
{

class TestI2C : public device::I2C
{
public:
	TestI2C(uint32_t frequency, int probe_result = 0) :
		I2C(0x46, "test_i2c", 1, 0x1e, frequency), _probe_result(probe_result) {}

	using I2C::transfer;
	void set_retries(uint8_t retries) { _retries = retries; }

	int probes{0};

protected:
	int probe() override
	{
		probes++;
		return _probe_result;
	}

private:
	int _probe_result;
};

class I2CTest : public testing::Test
{
protected:
	void SetUp() override
	{
		chip.regs[0x0a] = 0x48;
		ASSERT_EQ(kav::chip::i2c_attach(1, 0x1e, &chip), 0);
		kav::chip::i2c_log_clear();
	}

	void TearDown() override
	{
		kav::chip::i2c_inject(1, 0x1e, kav::chip::I2cFault::None);
		kav::chip::i2c_detach(&chip);
	}

	kav::devices::I2cRegisterChip chip;
};

TEST_F(I2CTest, InitChecksTheBusClockAndProbes)
{
	TestI2C fast(100000);
	EXPECT_EQ(fast.init(), 0);
	EXPECT_EQ(fast.probes, 1);
	EXPECT_EQ(fast.init(), 0);   // already open: no second probe
	EXPECT_EQ(fast.probes, 1);
	EXPECT_EQ(fast.get_device_id(), 0x00461e09u);
	EXPECT_TRUE(fast.external());   // both I2C buses of the board are external

	TestI2C slow(50000);
	EXPECT_EQ(slow.init(), -EINVAL);
	EXPECT_EQ(slow.probes, 0);

	TestI2C absent(100000, -EIO);
	EXPECT_EQ(absent.init(), -EIO);
	uint8_t b = 0;
	EXPECT_EQ(absent.transfer(&b, 1, nullptr, 0), -1);   // master closed again
}

TEST_F(I2CTest, WriteThenReadWithRepeatedStart)
{
	TestI2C dev(400000);
	ASSERT_EQ(dev.init(), 0);
	const uint8_t reg = 0x0a;
	uint8_t value = 0;
	ASSERT_EQ(dev.transfer(&reg, 1, &value, 1), 0);
	EXPECT_EQ(value, 0x48);
	EXPECT_EQ(dev.transfer(nullptr, 0, nullptr, 0), -EINVAL);

	const auto log = kav::chip::i2c_log();
	ASSERT_EQ(log.size(), 1u);   // the empty transfer never reached the bus
	EXPECT_EQ(log[0].messages, 2);
	EXPECT_EQ(log[0].frequency, 100000u);   // the bus clock, not the device maximum
	EXPECT_EQ(log[0].addr, 0x1e);
}

TEST_F(I2CTest, TwoRetriesMakeThreeAttemptsAndTwoResets)
{
	TestI2C dev(100000);
	ASSERT_EQ(dev.init(), 0);
	dev.set_retries(2);
	kav::chip::i2c_inject(1, 0x1e, kav::chip::I2cFault::Nack);
	const uint8_t reg = 0x0a;
	uint8_t value = 0;
	EXPECT_EQ(dev.transfer(&reg, 1, &value, 1), -1);

	const auto log = kav::chip::i2c_log();
	ASSERT_EQ(log.size(), 5u);
	const I2cLogEntry::Kind expected[5] = {I2cLogEntry::Transfer, I2cLogEntry::Reset, I2cLogEntry::Transfer,
					       I2cLogEntry::Reset, I2cLogEntry::Transfer
					      };

	for (int i = 0; i < 5; ++i) {
		EXPECT_EQ(log[i].kind, expected[i]) << i;
	}

	// A device that answers again on the second attempt costs one reset.
	kav::chip::i2c_log_clear();
	kav::chip::i2c_inject(1, 0x1e, kav::chip::I2cFault::Nack, 1);
	EXPECT_EQ(dev.transfer(&reg, 1, &value, 1), 0);
	EXPECT_EQ(kav::chip::i2c_log().size(), 3u);
	EXPECT_EQ(value, 0x48);
}

} // namespace
