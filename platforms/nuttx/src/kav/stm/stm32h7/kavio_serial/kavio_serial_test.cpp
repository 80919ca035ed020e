// The transport on the USART6 model against the simulated co-processor: register reads and writes,
// and the retries and counters of each kind of bad or missing reply.

#include <gtest/gtest.h>

#include <kav_arch/kavio_serial.h>

#include <driver_test_helpers.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/serial_model.h>
#include <kav_devices/sim_kavio.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace
{

using kav::devices::SimKavio;

using driver_test::counter;

// Gives each test a simulated co-processor running its firmware and a freshly initialised
// transport. The co-processor is attached first and removed last, so the link has a peer for as
// long as the transport lives.
class KavioSerial : public testing::Test
{
protected:
	static void SetUpTestSuite() { hrt_init(); }

	void SetUp() override
	{
		stm32_serialinit();
		_sim = std::make_unique<SimKavio>("");
		ASSERT_EQ(_sim->attach(), 0);
		// The register tests need the co-processor out of its bootloader, which the next check
		// confirms.
		_sim->load_firmware(std::vector<uint8_t>(1024, 0x42));
		ASSERT_FALSE(_sim->in_bootloader());
		_io.reset(kavio_serial_interface());
		ASSERT_NE(_io, nullptr);
		ASSERT_EQ(_io->init(), 0);
		EXPECT_EQ(KAVIO_serial::instance(), _io.get());
	}

	void TearDown() override
	{
		_io.reset();
		EXPECT_EQ(KAVIO_serial::instance(), nullptr);
		_sim.reset();
	}

	int read(uint8_t page, uint8_t offset, uint16_t *values, unsigned n)
	{
		return _io->read(unsigned(page) << 8 | offset, values, n);
	}

	std::unique_ptr<SimKavio> _sim;
	std::unique_ptr<KAVIO_serial> _io;
};

TEST_F(KavioSerial, ReadsAndWritesRegisters)
{
	uint16_t config[8] {};
	ASSERT_EQ(read(0, 0, config, 8), 8);
	EXPECT_EQ(config[0], 5);   // protocol version
	EXPECT_EQ(config[3], 66);  // largest transfer

	uint16_t outputs[8] = {1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800};
	ASSERT_EQ(_io->write(54 << 8, outputs, 8), 8);

	for (int i = 0; i < 8; i++) {
		EXPECT_EQ(_sim->reg(54, uint8_t(i)), outputs[i]);
	}

	// One idle end for the read and one for the write: both replies are shorter than 68 bytes, the
	// read's being 4 + 2 x 8 = 20.
	EXPECT_EQ(counter("kavio: idle"), 2u);

	// a full packet of 32 registers back: its end is the DMA's, not the idle line's
	uint16_t setup[32] {};
	ASSERT_EQ(read(50, 0, setup, 32), 32);
	EXPECT_EQ(setup[17], 65535);   // heater level unused
	EXPECT_EQ(counter("kavio: idle"), 2u);
	EXPECT_EQ(counter("kavio: retries"), 0u);
}

TEST_F(KavioSerial, TooManyRegistersAreRefusedWithoutTouchingTheLink)
{
	uint16_t values[33] {};
	EXPECT_EQ(read(0, 0, values, 33), -EINVAL);
	EXPECT_EQ(_io->write(54 << 8, values, 33), -EINVAL);
	// The limit of 32 is checked before a packet is built, so no request reaches the co-processor.
	EXPECT_EQ(_sim->requests(), 0u);
}

TEST_F(KavioSerial, RefusedAccessFailsAtOnce)
{
	uint16_t v = 1;
	EXPECT_EQ(_io->write(0 << 8 | 1, &v, 1), -EINVAL);   // config is read-only
	EXPECT_EQ(read(200, 0, &v, 1), -EINVAL);             // no such page
	// Two accesses, two requests: a reply with the error code is an answer, not a failed exchange,
	// and is not retried.
	EXPECT_EQ(_sim->requests(), 2u);
	EXPECT_EQ(counter("kavio: protoerrs"), 2u);
	EXPECT_EQ(counter("kavio: retries"), 0u);
}

// Each row sets a fault and how many times it strikes. With CorruptCode twice, attempts one and
// two fail and the third returns 2 registers, leaving both counters at 2; with -1 the fault lasts
// through all three attempts and the read returns -EIO.
TEST_F(KavioSerial, BadRepliesAreCountedAndRetried)
{
	const struct {
		SimKavio::Fault fault;
		int count;
		int result;
		const char *counter;
		uint64_t counted;
		uint64_t retries;
	} cases[] = {
		{SimKavio::Fault::BadCrc, 1, 2, "kavio: crcerrs", 1, 1},
		{SimKavio::Fault::CorruptCode, 2, 2, "kavio: crcerrs", 2, 2},
		{SimKavio::Fault::Short, 1, 2, "kavio: badidle", 1, 1},
		{SimKavio::Fault::Silent, 1, 2, "kavio: timeouts", 1, 1},
		{SimKavio::Fault::ErrorCode, 1, -EINVAL, "kavio: protoerrs", 1, 0},
		{SimKavio::Fault::BadCrc, -1, -EIO, "kavio: crcerrs", 3, 3},
		{SimKavio::Fault::Short, -1, -EIO, "kavio: badidle", 3, 3},
	};

	for (const auto &c : cases) {
		// A new transport and co-processor for each row, so that counts from one do not carry into
		// the next.
		TearDown();
		SetUp();
		_sim->set_fault(c.fault, c.count);
		uint16_t v[2] {};
		EXPECT_EQ(read(0, 0, v, 2), c.result) << c.counter << " " << c.count;
		EXPECT_EQ(counter(c.counter), c.counted) << c.counter << " " << c.count;
		EXPECT_EQ(counter("kavio: retries"), c.retries) << c.counter << " " << c.count;

		if (c.result == 2) {
			EXPECT_EQ(v[0], 5);
			EXPECT_EQ(v[1], 2);
		}
	}
}

TEST_F(KavioSerial, SilentCoprocessorTimesOutThreeTimesInAbout30ms)
{
	_sim->set_fault(SimKavio::Fault::Silent);
	uint16_t v = 0;
	const hrt_abstime start = hrt_absolute_time();
	EXPECT_EQ(read(1, 2, &v, 1), -ETIMEDOUT);
	const hrt_abstime took = hrt_absolute_time() - start;
	// Three waits of 10000 us and a 100 us pause after each make about 30300 us.
	EXPECT_GE(took, 30000u);
	EXPECT_LT(took, 32000u);
	EXPECT_EQ(counter("kavio: timeouts"), 3u);
	EXPECT_EQ(_sim->requests(), 3u);

	// it answers again: the next access goes through
	_sim->set_fault(SimKavio::Fault::None);
	// Shows that the aborted exchanges leave the link usable without a new init.
	EXPECT_EQ(read(1, 2, &v, 1), 1);
}

} // namespace
