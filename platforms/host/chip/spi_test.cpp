// SPI master model: chips selected through their chip-select pins, settings, faults and the log.

#include <gtest/gtest.h>

#include <chip/spi.h>
#include <chip/stm32_gpio.h>
#include <kav_chip/spi_model.h>
#include <kav_devices/register_chip.h>
#include <kav_os/kav_os.h>

using kav::chip::SpiLogEntry;

namespace
{

constexpr uint32_t kCsA = GPIO_OUTPUT | GPIO_OUTPUT_SET | GPIO_PORTC | GPIO_PIN2;
constexpr uint32_t kCsB = GPIO_OUTPUT | GPIO_OUTPUT_SET | GPIO_PORTD | GPIO_PIN7;

} // namespace

// The board's hook for bus 1 in this test: devid 1 is chip A, devid 2 chip B.
extern "C" void stm32_spi1select(struct spi_dev_s *, uint32_t devid, bool selected)
{
	stm32_gpiowrite(devid == 1 ? kCsA : kCsB, !selected);
}

namespace
{

class SpiModelTest : public testing::Test
{
protected:
	void SetUp() override
	{
		stm32_configgpio(kCsA);
		stm32_configgpio(kCsB);
		a.regs[0x75] = 0x12;
		b.regs[0x75] = 0x34;
		ASSERT_EQ(kav::chip::spi_attach(1, kCsA, &a), 0);
		ASSERT_EQ(kav::chip::spi_attach(1, kCsB, &b), 0);
		dev = stm32_spibus_initialize(1);
		ASSERT_NE(dev, nullptr);
		kav::chip::spi_log_clear();
	}

	void TearDown() override
	{
		kav::chip::spi_detach(&a);
		kav::chip::spi_detach(&b);
	}

	uint8_t read_reg(uint32_t devid, uint8_t reg)
	{
		uint8_t tx[2] = {uint8_t(reg | 0x80), 0};
		uint8_t rx[2] {};
		SPI_SELECT(dev, devid, true);
		SPI_EXCHANGE(dev, tx, rx, 2);
		SPI_SELECT(dev, devid, false);
		return rx[1];
	}

	kav::devices::SpiRegisterChip a, b;
	struct spi_dev_s *dev{nullptr};
};

TEST_F(SpiModelTest, OnlyTheSelectedChipAnswers)
{
	EXPECT_EQ(read_reg(1, 0x75), 0x12);
	EXPECT_EQ(read_reg(2, 0x75), 0x34);

	uint8_t rx = 0;
	SPI_EXCHANGE(dev, nullptr, &rx, 1);   // nobody selected: MISO idles high
	EXPECT_EQ(rx, 0xff);

	EXPECT_EQ(stm32_spibus_initialize(0), nullptr);
	EXPECT_EQ(stm32_spibus_initialize(7), nullptr);
	EXPECT_EQ(kav::chip::spi_attach(1, kCsA, &b), -EEXIST);
}

TEST_F(SpiModelTest, SettingsAndLockAreLogged)
{
	SPI_LOCK(dev, true);
	SPI_SETFREQUENCY(dev, 8000000);
	SPI_SETMODE(dev, SPIDEV_MODE3);
	SPI_SETBITS(dev, 8);
	EXPECT_EQ(read_reg(1, 0x75), 0x12);
	SPI_LOCK(dev, false);

	const auto log = kav::chip::spi_log();
	ASSERT_EQ(log.size(), 5u);
	EXPECT_EQ(log[0].kind, SpiLogEntry::Lock);
	EXPECT_EQ(log[1].kind, SpiLogEntry::ChipSelect);
	EXPECT_EQ(log[1].pin, GPIO_PORTC | GPIO_PIN2);
	EXPECT_FALSE(log[1].level);
	EXPECT_EQ(log[2].kind, SpiLogEntry::Exchange);
	EXPECT_EQ(log[2].settings.frequency, 8000000u);
	EXPECT_EQ(log[2].settings.mode, 3);
	EXPECT_TRUE(log[2].bus_locked);
	EXPECT_FALSE(log[2].irq_masked);
	EXPECT_EQ(log[2].tx, (std::vector<uint8_t> {0xf5, 0x00}));
	EXPECT_EQ(log[2].rx, (std::vector<uint8_t> {0x00, 0x12}));
	EXPECT_EQ(log[3].kind, SpiLogEntry::ChipSelect);
	EXPECT_TRUE(log[3].level);
	EXPECT_EQ(log[4].kind, SpiLogEntry::Unlock);
	EXPECT_EQ(a.last_settings.mode, 3);
}

TEST_F(SpiModelTest, TheLogKeepsTheNewestEntriesInOrder)
{
	// more exchanges than the log holds: the oldest fall off, the rest stay in order with their data
	constexpr int kExchanges = 5000;
	SPI_SELECT(dev, 1, true);

	for (int i = 0; i < kExchanges; ++i) {
		uint8_t tx[3] = {0x75 | 0x80, uint8_t(i), uint8_t(i >> 8)};
		uint8_t rx[3] {};
		SPI_EXCHANGE(dev, tx, rx, i % 2 ? 3 : 2);   // lengths differ from slot to slot
	}

	SPI_SELECT(dev, 1, false);
	const auto log = kav::chip::spi_log();
	ASSERT_EQ(log.size(), 4096u);
	EXPECT_EQ(log.back().kind, SpiLogEntry::ChipSelect);
	EXPECT_TRUE(log.back().level);

	for (size_t k = 0; k + 1 < log.size(); ++k) {
		const int i = kExchanges - int(log.size() - 1) + int(k);
		ASSERT_EQ(log[k].kind, SpiLogEntry::Exchange) << k;
		ASSERT_EQ(log[k].tx.size(), i % 2 ? 3u : 2u) << k;
		ASSERT_EQ(log[k].tx[1], uint8_t(i)) << k;
		ASSERT_EQ(log[k].tx[2 % log[k].tx.size()], i % 2 ? uint8_t(i >> 8) : 0xf5) << k;
		ASSERT_EQ(log[k].rx.size(), log[k].tx.size()) << k;
	}
}

TEST_F(SpiModelTest, FaultsWearOffAfterTheirCount)
{
	kav::chip::spi_inject(&a, kav::chip::SpiFault::Silent, 2);
	EXPECT_EQ(read_reg(1, 0x75), 0xff);
	EXPECT_EQ(read_reg(1, 0x75), 0xff);
	EXPECT_EQ(read_reg(1, 0x75), 0x12);

	kav::chip::spi_inject(&a, kav::chip::SpiFault::Garbage);
	int differing = 0;

	for (int i = 0; i < 8; ++i) {
		differing += read_reg(1, 0x75) != 0x12;
	}

	EXPECT_GE(differing, 6);
	kav::chip::spi_inject(&a, kav::chip::SpiFault::None);
	EXPECT_EQ(read_reg(1, 0x75), 0x12);
}

} // namespace
