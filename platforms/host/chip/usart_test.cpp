// USART model by register: bytes leave at the rate of BRR, an unread byte overruns, and the idle
// flag rises one frame after the last byte.

#include <gtest/gtest.h>

#include <chip/regs.h>
#include <chip/stm32h7_usart.h>
#include <kav_chip/usart_model.h>
#include <kav_host/lockstep.h>
#include <kav_os/time.h>

#include <vector>

using namespace kav::chip;

namespace
{

// Drives USART6 through its registers while a recording peer listens on the other end. The fixture
// binds the peer and enables the USART before each test, and disables it afterwards so that no
// bytes or flags carry over. The tests inject bytes or write TDR, sleep in virtual time to points
// between the expected events, and check flags and time stamps there.
constexpr uintptr_t kBase = STM32_USART6_BASE;

struct Recorder : SerialPeer {
	void on_tx(const uint8_t *data, size_t len) override
	{
		for (size_t i = 0; i < len; i++) {
			bytes.push_back(data[i]);
			// Stamped with the virtual time of delivery, which is the end of the byte's frame.
			at.push_back(kav::host::now());
		}
	}
	std::vector<uint8_t> bytes;
	std::vector<uint64_t> at;
};

class Usart6 : public testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_EQ(usart_bind_peer(6, &_peer), 0);
		putreg32(1000, kBase + STM32_USART_BRR_OFFSET);   // 100 kbit/s: 100 us a frame
		putreg32(USART_CR1_UE | USART_CR1_RE | USART_CR1_TE, kBase + STM32_USART_CR1_OFFSET);
		putreg32(USART_ICR_ALL, kBase + STM32_USART_ICR_OFFSET);
	}

	void TearDown() override
	{
		// Disabling drops the queued bytes and pending events, so nothing is left to reach the
		// peer once it is unbound and destroyed.
		putreg32(0, kBase + STM32_USART_CR1_OFFSET);
		usart_unbind(6, &_peer);
	}

	uint32_t isr() { return getreg32(kBase + STM32_USART_ISR_OFFSET); }

	Recorder _peer;
};

TEST_F(Usart6, BytesLeaveAFrameApart)
{
	const uint64_t start = kav::host::now();
	putreg32(0x41, kBase + STM32_USART_TDR_OFFSET);
	putreg32(0x42, kBase + STM32_USART_TDR_OFFSET);
	EXPECT_FALSE(isr() & USART_ISR_TC);
	kav_usleep(250);
	ASSERT_EQ(_peer.bytes, (std::vector<uint8_t> {0x41, 0x42}));
	// The first byte is heard at the end of its own frame, not when TDR is written.
	EXPECT_EQ(_peer.at[0] - start, 100u);
	EXPECT_EQ(_peer.at[1] - start, 200u);
	EXPECT_TRUE(isr() & USART_ISR_TC);
}

TEST_F(Usart6, UnreadByteOverrunsAndTheLineGoesIdle)
{
	{
		// usart_inject_locked needs the big lock. The block releases it before the test sleeps.
		kav::host::BigLockGuard lk(kav::host::big_lock());
		const uint8_t reply[] = {1, 2};
		ASSERT_EQ(usart_inject_locked(6, reply, 2), 2);
	}

	// The bytes arrive at 100 and 200 us and the idle flag rises at 300, so the checks at 150, 250
	// and 350 each fall between two events.
	kav_usleep(150);
	EXPECT_TRUE(isr() & USART_ISR_RXNE);
	EXPECT_FALSE(isr() & USART_ISR_IDLE);
	kav_usleep(100);
	EXPECT_TRUE(isr() & USART_ISR_ORE) << "the second byte found the first unread";
	EXPECT_FALSE(isr() & USART_ISR_IDLE);
	kav_usleep(100);
	EXPECT_TRUE(isr() & USART_ISR_IDLE);
	// The first byte survives the overrun; the second one is gone.
	EXPECT_EQ(getreg32(kBase + STM32_USART_RDR_OFFSET), 1u);
	EXPECT_FALSE(isr() & USART_ISR_RXNE);

	putreg32(USART_ICR_ORECF | USART_ICR_IDLECF, kBase + STM32_USART_ICR_OFFSET);
	EXPECT_EQ(isr() & (USART_ISR_ORE | USART_ISR_IDLE), 0u);
}

TEST_F(Usart6, NothingIsHeardWhileTheUsartIsOff)
{
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		const uint8_t reply[] = {1, 2};
		ASSERT_EQ(usart_inject_locked(6, reply, 2), 2);
	}

	// switched off and on again before the line went idle: nothing of that reply is left
	putreg32(0, kBase + STM32_USART_CR1_OFFSET);
	putreg32(USART_CR1_UE | USART_CR1_RE | USART_CR1_TE, kBase + STM32_USART_CR1_OFFSET);
	// Long enough for both bytes and the idle flag, had the reply outlived the switch.
	kav_usleep(300);
	EXPECT_EQ(isr() & (USART_ISR_RXNE | USART_ISR_IDLE), 0u);

	putreg32(0, kBase + STM32_USART_CR1_OFFSET);
	// A write to TDR while the USART is off is dropped, not kept for later.
	putreg32(0x41, kBase + STM32_USART_TDR_OFFSET);
	kav::host::BigLockGuard lk(kav::host::big_lock());
	EXPECT_EQ(usart_baudrate_locked(6), 0u);
	const uint8_t b = 7;
	EXPECT_EQ(usart_inject_locked(6, &b, 1), 0);
	// The sleep and the register reads that follow need the lock free.
	lk.unlock();
	kav_usleep(300);
	EXPECT_TRUE(_peer.bytes.empty());
}

} // namespace
