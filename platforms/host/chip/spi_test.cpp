// SPI master model: chips selected through their chip-select pins, settings, faults and the log.

#include <gtest/gtest.h>

#include <chip/spi.h>
#include <chip/stm32_gpio.h>
#include <kav_chip/spi_model.h>
#include <kav_devices/register_chip.h>
#include <kav_os/kav_os.h>

#include <cstring>
#include <vector>

using kav::chip::SpiLogEntry;

namespace
{

// Both chip selects are configured as outputs that start high, the deselected level.
constexpr uint32_t kCsA = GPIO_OUTPUT | GPIO_OUTPUT_SET | GPIO_PORTC | GPIO_PIN2;
constexpr uint32_t kCsB = GPIO_OUTPUT | GPIO_OUTPUT_SET | GPIO_PORTD | GPIO_PIN7;

} // namespace

// The board's hook for bus 1 in this test: devid 1 is chip A, devid 2 chip B.
extern "C" void stm32_spi1select(struct spi_dev_s *, uint32_t devid, bool selected)
{
	// Chip select is active low, hence the negation. Any devid other than 1 drives chip B's pin.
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
		// The same register holds a different value in each chip, so the byte read back tells
		// which one answered.
		a.regs[0x75] = 0x12;
		b.regs[0x75] = 0x34;
		ASSERT_EQ(kav::chip::spi_attach(1, kCsA, &a), 0);
		ASSERT_EQ(kav::chip::spi_attach(1, kCsB, &b), 0);
		dev = stm32_spibus_initialize(1);
		ASSERT_NE(dev, nullptr);
		// Clearing comes last, so that log indices in a test count from its own first bus action.
		kav::chip::spi_log_clear();
	}

	void TearDown() override
	{
		kav::chip::spi_log_enable(true);
		// The chips are members of the fixture and die with it, so the bus must let go of their
		// addresses first.
		kav::chip::spi_detach(&a);
		kav::chip::spi_detach(&b);
	}

	uint8_t read_reg(uint32_t devid, uint8_t reg)
	{
		// Bit 7 of the first byte marks a read: 0x75 goes out as 0xf5. The value comes back while
		// the second byte is clocked, hence rx[1].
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
	// Lock, select, exchange, deselect, unlock: the three settings calls add no entries and show
	// up in the exchange's settings instead.
	ASSERT_EQ(log.size(), 5u);
	EXPECT_EQ(log[0].kind, SpiLogEntry::Lock);
	EXPECT_EQ(log[1].kind, SpiLogEntry::ChipSelect);
	// The log names a pin by port and number alone, without the mode and initial-level bits of
	// kCsA.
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
	// One select spans all exchanges, so 5002 entries are produced and the newest 4096 are 4095
	// exchanges plus the final deselect.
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
		// Maps a slot to the exchange it must hold: k = 0 gives 5000 - 4095 = 905, and the last
		// exchange, k = 4094, gives 4999.
		const int i = kExchanges - int(log.size() - 1) + int(k);
		ASSERT_EQ(log[k].kind, SpiLogEntry::Exchange) << k;
		ASSERT_EQ(log[k].tx.size(), i % 2 ? 3u : 2u) << k;
		ASSERT_EQ(log[k].tx[1], uint8_t(i)) << k;
		// The index is 2 for a three-byte entry, the high byte of i, and wraps to 0 for a two-byte
		// entry, the command 0xf5.
		ASSERT_EQ(log[k].tx[2 % log[k].tx.size()], i % 2 ? uint8_t(i >> 8) : 0xf5) << k;
		ASSERT_EQ(log[k].rx.size(), log[k].tx.size()) << k;
	}
}

// Unlogged exchanges work in the caller's buffers: the chip must see and answer the same, also when the
// caller exchanges in place or passes no buffer.
TEST_F(SpiModelTest, ExchangesAnswerTheSameWithTheLogOff)
{
	struct Case {
		bool in_place, no_tx, no_rx, silent;
	};
	const Case cases[] = {
		{false, false, false, false}, {true, false, false, false}, {false, true, false, false},
		{false, false, true, false}, {false, false, false, true}, {true, false, false, true},
	};

	auto run = [&](const Case & c) {
		// Both runs of a case must start from equal registers, as the second frame writes to the
		// chip.
		for (int r = 0; r < 4; r++) {
			a.regs[0x10 + r] = uint8_t(0x31 + r);
			a.regs[0x20 + r] = 0;
			a.regs[r] = 0;
		}

		if (c.silent) {
			// A count of 1 silences the first frame only, so the second one covers the return to
			// normal in the same run.
			kav::chip::spi_inject(&a, kav::chip::SpiFault::Silent, 1);
		}

		// A burst read of four registers from 0x10, then, with bit 7 clear, a write from 0x20.
		const std::vector<uint8_t> frames[] = {{0x80 | 0x10, 0, 0, 0, 0}, {0x20, 0x55, 0x66}};
		std::vector<uint8_t> seen;

		for (const auto &f : frames) {
			uint8_t tx[8], rx[8];
			memcpy(tx, f.data(), f.size());
			// The fill makes bytes that were never received recognisable: without a receive
			// buffer, rx must still read 0xaa.
			memset(rx, 0xaa, sizeof(rx));
			uint8_t *answer = c.in_place ? tx : rx;
			SPI_SELECT(dev, 1, true);
			SPI_EXCHANGE(dev, c.no_tx ? nullptr : tx, c.no_rx ? nullptr : answer, f.size());
			SPI_SELECT(dev, 1, false);
			seen.insert(seen.end(), answer, answer + f.size());
		}

		// Registers up to 0x23 are compared too, which shows what the chip received and not just
		// what it answered.
		seen.insert(seen.end(), a.regs, a.regs + 0x24);
		return seen;
	};

	for (const Case &c : cases) {
		const auto logged = run(c);
		kav::chip::spi_log_enable(false);
		// Emptied after logging is off, so that an entry found after the second run can only come
		// from that run.
		kav::chip::spi_log_clear();
		const auto unlogged = run(c);
		EXPECT_TRUE(kav::chip::spi_log().empty());
		kav::chip::spi_log_enable(true);
		EXPECT_EQ(logged, unlogged) << c.in_place << c.no_tx << c.no_rx << c.silent;
	}

	const auto plain = run(cases[0]);
	// Guards against both runs being wrong alike. Element 0 is skipped because it was clocked
	// during the command byte.
	EXPECT_EQ(std::vector<uint8_t>(plain.begin() + 1, plain.begin() + 5), (std::vector<uint8_t> {0x31, 0x32, 0x33, 0x34}));
}

TEST_F(SpiModelTest, FaultsWearOffAfterTheirCount)
{
	kav::chip::spi_inject(&a, kav::chip::SpiFault::Silent, 2);
	EXPECT_EQ(read_reg(1, 0x75), 0xff);
	EXPECT_EQ(read_reg(1, 0x75), 0xff);
	EXPECT_EQ(read_reg(1, 0x75), 0x12);

	// Given without a count, this fault is expected to last through the whole loop, until None
	// replaces it.
	kav::chip::spi_inject(&a, kav::chip::SpiFault::Garbage);
	int differing = 0;

	for (int i = 0; i < 8; ++i) {
		differing += read_reg(1, 0x75) != 0x12;
	}

	// A garbage byte may happen to equal 0x12, so up to two matches in eight reads are tolerated.
	EXPECT_GE(differing, 6);
	kav::chip::spi_inject(&a, kav::chip::SpiFault::None);
	EXPECT_EQ(read_reg(1, 0x75), 0x12);
}

} // namespace
