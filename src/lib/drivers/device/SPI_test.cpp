// device::SPI against the simulated SPI master and the board's chip selects: locking modes and
// per-transfer settings, seen in the transfer log.

#include <gtest/gtest.h>

#include <board_bus/board_bus.h>
#include <chip/stm32_gpio.h>
#include <kav_chip/spi_model.h>
#include <kav_devices/register_chip.h>
#include <lib/drivers/device/SPI.hpp>

using kav::chip::SpiLogEntry;

namespace
{

// Ids as the bus tables carry them: the device type sits above bit 15 and the index below. The
// first two are sensors that share bus 4.
constexpr uint32_t kIcm20602 = KAV_SPIDEV_ID(KAV_SPIDEVTYPE_SENSOR, 0x38);
constexpr uint32_t kMs5611 = KAV_SPIDEV_ID(KAV_SPIDEVTYPE_SENSOR, 0x3d);
constexpr uint32_t kFram = KAV_SPIDEV_ID(KAV_SPIDEVTYPE_FLASH, 0);
constexpr uint32_t kPC13 = GPIO_PORTC | GPIO_PIN13;
constexpr uint32_t kPC14 = GPIO_PORTC | GPIO_PIN14;
constexpr uint32_t kPD10 = GPIO_PORTD | GPIO_PIN10;

class TestSPI : public device::SPI
{
public:
	TestSPI(int bus, uint32_t devid, spi_mode_e mode, uint32_t frequency) :
		SPI(0x38, "test_spi", bus, devid, mode, frequency) {}

	using SPI::set_lockmode;
	using SPI::transfer;
	LockMode lock_mode() const { return _locking_mode; }

	// Bit 7 of the first byte marks a read, and the second byte clocks the answer in over the same
	// buffer. The status of transfer() is dropped, so callers judge a read by its value.
	uint8_t read_register(uint8_t reg)
	{
		uint8_t buf[2] = {uint8_t(reg | 0x80), 0};
		transfer(buf, buf, 2);
		return buf[1];
	}
};

class SPITest : public testing::Test
{
protected:
	static void SetUpTestSuite() { stm32_spiinitialize(); }

	void SetUp() override
	{
		// Three different nonzero values at one register, so a read also tells which chip answered
		// to the chip select.
		imu.regs[0x75] = 0x12;
		baro.regs[0x75] = 0x3d;
		fram.regs[0x75] = 0xf0;
		ASSERT_EQ(kav::chip::spi_attach(4, kPC13, &imu), 0);
		ASSERT_EQ(kav::chip::spi_attach(4, kPC14, &baro), 0);
		ASSERT_EQ(kav::chip::spi_attach(2, kPD10, &fram), 0);
	}

	void TearDown() override
	{
		// The models are members of the fixture and end with it, so each leaves the bus first.
		kav::chip::spi_detach(&imu);
		kav::chip::spi_detach(&baro);
		kav::chip::spi_detach(&fram);
	}

	kav::devices::SpiRegisterChip imu, baro, fram;
};

// The log of one read_reg(): the kinds in order, and the exchange's flags.
struct LockCase {
	int bus;
	uint32_t devid;
	uint32_t cs;
	int forced_mode;   // -1: the board's choice
	std::vector<SpiLogEntry::Kind> kinds;
	bool locked;
	bool masked;
};

TEST_F(SPITest, LockModesInTheTransferLog)
{
	using K = SpiLogEntry::Kind;
	const LockCase cases[] = {
		// bus 2 requires locking: the bus lock is held around chip select and exchange
		{2, kFram, kPD10, -1, {K::Lock, K::ChipSelect, K::Exchange, K::ChipSelect, K::Unlock}, true, false},
		// bus 4 does not
		{4, kIcm20602, kPC13, -1, {K::ChipSelect, K::Exchange, K::ChipSelect}, false, false},
		{4, kIcm20602, kPC13, device::SPI::LOCK_PREEMPTION, {K::ChipSelect, K::Exchange, K::ChipSelect}, false, true},
		{4, kIcm20602, kPC13, device::SPI::LOCK_THREADS, {K::Lock, K::ChipSelect, K::Exchange, K::ChipSelect, K::Unlock}, true, false},
	};

	for (const LockCase &c : cases) {
		TestSPI dev(c.bus, c.devid, SPIDEV_MODE3, 8000000);
		ASSERT_EQ(dev.init(), 0);
		// Looked at before any override, because this is the mode init() chose for the bus.
		EXPECT_EQ(dev.lock_mode(), c.bus == 2 ? device::SPI::LOCK_THREADS : device::SPI::LOCK_NONE);

		if (c.forced_mode >= 0) {
			dev.set_lockmode(device::SPI::LockMode(c.forced_mode));
		}

		// Cleared after init(), so the log holds just the one register read.
		kav::chip::spi_log_clear();
		EXPECT_NE(dev.read_register(0x75), 0);
		const auto log = kav::chip::spi_log();
		// Fatal, because the loop below indexes c.kinds by the log's length.
		ASSERT_EQ(log.size(), c.kinds.size()) << "bus " << c.bus << " mode " << c.forced_mode;

		for (size_t i = 0; i < log.size(); ++i) {
			EXPECT_EQ(log[i].kind, c.kinds[i]) << i;
			EXPECT_EQ(log[i].bus, c.bus);
		}

		// Index of the entry that asserts chip select: with a Lock in front, select, exchange and
		// release are entries 1, 2 and 3, without it 0, 1 and 2. The line is active low, so its
		// level is false before the exchange and true after it.
		const size_t cs = c.kinds[0] == K::Lock ? 1 : 0;
		EXPECT_EQ(log[cs].pin, c.cs);
		EXPECT_FALSE(log[cs].level);
		EXPECT_TRUE(log[cs + 2].level);
		EXPECT_EQ(log[cs + 1].bus_locked, c.locked);
		EXPECT_EQ(log[cs + 1].irq_masked, c.masked);
	}
}

TEST_F(SPITest, EveryTransferCarriesItsDevicesSettings)
{
	// Same bus, different mode and clock. Reading a, b, a shows that b's mode 0 does not stick for
	// a's next transfer.
	TestSPI a(4, kIcm20602, SPIDEV_MODE3, 8000000);
	TestSPI b(4, kMs5611, SPIDEV_MODE0, 2000000);
	ASSERT_EQ(a.init(), 0);
	ASSERT_EQ(b.init(), 0);
	kav::chip::spi_log_clear();

	EXPECT_EQ(a.read_register(0x75), 0x12);
	EXPECT_EQ(b.read_register(0x75), 0x3d);
	EXPECT_EQ(a.read_register(0x75), 0x12);

	std::vector<kav::chip::SpiSettings> seen;

	for (const auto &e : kav::chip::spi_log()) {
		if (e.kind == SpiLogEntry::Exchange) {
			seen.push_back(e.settings);
		}
	}

	ASSERT_EQ(seen.size(), 3u);
	EXPECT_EQ(seen[0].frequency, 8000000u);
	EXPECT_EQ(seen[0].mode, 3);
	EXPECT_EQ(seen[1].frequency, 2000000u);
	EXPECT_EQ(seen[1].mode, 0);
	EXPECT_EQ(seen[2].mode, 3);
	EXPECT_EQ(seen[2].bits, 8);

	EXPECT_FALSE(a.external());
	// Either buffer may be null, but not both.
	EXPECT_EQ(a.transfer(nullptr, nullptr, 2), -EINVAL);
	TestSPI unopened(4, kIcm20602, SPIDEV_MODE3, 8000000);
	uint8_t buf[2] {};
	EXPECT_EQ(unopened.transfer(buf, buf, 2), -ENODEV);
	// The constructor alone settles the device id: bus type 2 plus bus 3 shifted left by 3 gives 2
	// + 24 = 26 = 0x1a.
	TestSPI nobus(3, kIcm20602, SPIDEV_MODE3, 8000000);
	EXPECT_TRUE(nobus.external());
	EXPECT_EQ(nobus.get_device_id() & 0xff, 0x1au);   // SPI (2), bus 3
}

} // namespace
