// DShot back-end on the simulated timers and DMA: the frames the pins carry, the bidirectional capture
// with an answering ESC, round robin, online and offline, and a trigger during a capture.

#include <gtest/gtest.h>

#include <kav_arch/dshot.h>
#include <kav_arch/dshot_frame.h>
#include <kav_arch/io_timer.h>
#include <kav_arch/pwm_servo.h>

#include <chip/regs.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/timer_model.h>
#include <kav_os/time.h>

#include "dshot_test_answer.h"

#include <cmath>
#include <vector>

namespace
{

constexpr unsigned kRate = 600000;
constexpr double kAnswerTicksPerBit = 20.5;   // 750 kbit/s at the capture tick

// What the ESCs on a timer's pins see: per timer channel the compare words of the last frame.
struct Pins {
	std::vector<uint32_t> words[4];
	uint32_t period{0};

	static void on_compare(void *ctx, int ch, uint32_t ccr, uint32_t period_ticks, bool)
	{
		Pins *p = static_cast<Pins *>(ctx);
		p->period = period_ticks;

		if (period_ticks == 21 && (ccr != 0 || !p->words[ch].empty())) {
			p->words[ch].push_back(ccr);
		}
	}

	// The 16 bits of the frame seen on a channel, -1 when none was.
	int frame(int ch) const
	{
		if (words[ch].size() < 16) {
			return -1;
		}

		int f = 0;

		for (int i = 0; i < 16; i++) {
			f = f << 1 | (words[ch][i] == 14 ? 1 : 0);
		}

		return f;
	}

	void clear()
	{
		for (auto &w : words) {
			w.clear();
		}
	}
};

// The answer on timer channel tc of TIM1 (the board's outputs 0..3 are its channels 4..1).
void answer(int tc, uint16_t payload, bool good = true)
{
	const std::vector<double> edges = dshot_test::answer_edges(dshot_test::answer_levels(payload, good), kAnswerTicksPerBit);
	const double last = edges.back();
	bool rising = false;

	for (double e : edges) {
		kav::chip::timer_inject_capture(1, tc + 1, rising, uint32_t(std::lround(last - e)) + 2);
		rising = !rising;
	}
}

} // namespace

class DShotTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		static bool started = false;

		if (!started) {
			hrt_init();
			kav_usleep(3100000);   // captures start 3 s after boot
			started = true;
		}
	}

	void SetUp() override
	{
		up_dshot_reset();
		io_timer_reset();

		for (unsigned t = 0; t < MAX_IO_TIMERS; t++) {
			putreg32(0, io_timers[t].base + STM32_TIM_CR1_OFFSET);
			putreg32(0, io_timers[t].base + STM32_TIM_CCER_OFFSET);
			putreg32(0, io_timers[t].base + STM32_TIM_DIER_OFFSET);
		}

		kav::chip::timer_set_compare_listener(1, Pins::on_compare, &_tim1);
		kav::chip::timer_set_compare_listener(4, Pins::on_compare, &_tim4);
	}

	void TearDown() override
	{
		kav_usleep(200);
		kav::chip::timer_set_compare_listener(1, nullptr, nullptr);
		kav::chip::timer_set_compare_listener(4, nullptr, nullptr);
		up_dshot_reset();
	}

	// One cycle: frames on all channels, the answer of the captured channel, the decode.
	void cycle(int answering_tc, uint16_t payload, bool good = true)
	{
		up_dshot_trigger();
		kav_usleep(45);

		if (answering_tc >= 0) {
			answer(answering_tc, payload, good);
		}

		kav_usleep(100);
	}

	Pins _tim1;
	Pins _tim4;
};

TEST_F(DShotTest, FramesOnThePins)
{
	ASSERT_EQ(up_dshot_init(0x3f, 0, kRate, false), 0x3f);
	ASSERT_EQ(up_dshot_arm(true), 0);
	dshot_motor_data_set(0, 1046, false);   // TIM1 channel 4
	dshot_motor_data_set(3, 48, false);     // TIM1 channel 1
	dshot_motor_data_set(4, 1046, true);    // TIM4 channel 2
	dshot_motor_data_set(7, 1046, true);    // absent: ignored
	_tim1.clear();
	_tim4.clear();
	up_dshot_trigger();
	kav_usleep(100);

	EXPECT_EQ(_tim1.frame(3), 0x82c6);
	EXPECT_EQ(_tim1.frame(0), 0x0606);
	EXPECT_EQ(_tim1.frame(1), -1);   // channel 2 (output 1): never set, no pulses
	EXPECT_EQ(_tim4.frame(1), 0x82d7);
	EXPECT_EQ(getreg32(io_timers[0].base + STM32_TIM_PSC_OFFSET), 15u);   // 200 MHz / 600 kHz / 20 - 1
}

TEST_F(DShotTest, BidirectionalCaptureRoundRobinAndOnline)
{
	// Outputs 0..3 (TIM1) bidirectional; outputs 4, 5 plain DShot on TIM4.
	ASSERT_EQ(up_dshot_init(0x3f, 0x0f, kRate, false), 0x3f);
	ASSERT_EQ(up_dshot_arm(true), 0);
	dshot_motor_data_set(0, 1046, false);
	_tim1.clear();

	// The first capture is timer channel 1 (output 3), then 2, 3, 4 (outputs 2, 1, 0).
	const int order[4] = {3, 2, 1, 0};

	for (int i = 0; i < 4; i++) {
		cycle(3 - order[i], uint16_t(0x200 | (10 + i)));
	}

	EXPECT_EQ(_tim1.frame(3), 0x82c9);   // inverted checksum on a bidirectional channel
	EXPECT_EQ(up_bdshot_get_ready_mask() & 0x0f, 0x0f);

	for (int i = 0; i < 4; i++) {
		int erpm = -1;
		ASSERT_EQ(up_bdshot_get_erpm(uint8_t(order[i]), &erpm), 0) << i;
		EXPECT_EQ(erpm, int((600000 + ((10 + i) << 1) / 2) / ((10 + i) << 1))) << i;
		EXPECT_EQ(up_bdshot_channel_online(uint8_t(order[i])), 0);
	}

	EXPECT_EQ(up_bdshot_get_ready_mask() & 0x0f, 0);
	int erpm = 0;
	EXPECT_EQ(up_bdshot_get_erpm(4, &erpm), -1);   // not bidirectional: no value

	// Output 0 online after 202 good answers, offline after 202 bad ones since then.
	for (int i = 4; i < 4 * 202; i++) {
		cycle(3 - order[i % 4], 0xfff);
	}

	EXPECT_EQ(up_bdshot_channel_online(0), 1);
	ASSERT_EQ(up_bdshot_get_erpm(0, &erpm), 0);
	EXPECT_EQ(erpm, 0);   // 0xfff: stopped
	EXPECT_EQ(up_bdshot_get_erpm(0, &erpm), -1);   // read once

	for (int i = 0; i < 4 * 201; i++) {
		cycle(3 - order[i % 4], 0x123, false);
	}

	EXPECT_EQ(up_bdshot_channel_online(0), 1);
	cycle(3, 0x123, false);
	cycle(2, 0x123, false);
	cycle(1, 0x123, false);
	cycle(0, 0x123, false);
	EXPECT_EQ(up_bdshot_channel_online(0), 0);
	EXPECT_EQ(up_bdshot_num_errors(0), 202u);

	// a failed decode gives no value (not the last good one again) and is taken from the ready mask
	EXPECT_NE(up_bdshot_get_ready_mask() & 0x01, 0);
	EXPECT_EQ(up_bdshot_get_erpm(0, &erpm), -1);
	EXPECT_EQ(up_bdshot_get_ready_mask() & 0x01, 0);
}

TEST_F(DShotTest, TriggerDuringACaptureSendsNothing)
{
	ASSERT_EQ(up_dshot_init(0x0f, 0x0f, kRate, false), 0x0f);
	ASSERT_EQ(up_dshot_arm(true), 0);
	dshot_motor_data_set(0, 1046, false);
	up_dshot_trigger();
	kav_usleep(45);   // burst done, capture window open
	_tim1.clear();
	dshot_motor_data_set(0, 500, false);
	up_dshot_trigger();
	kav_usleep(40);
	EXPECT_EQ(_tim1.frame(3), -1);
	kav_usleep(100);   // the window closes without an answer: a failure, and the next frame goes out
	EXPECT_EQ(up_bdshot_num_errors(3), 1u);
	up_dshot_trigger();
	kav_usleep(45);
	EXPECT_EQ(_tim1.frame(3), int(dshot::frame(500, false, true)));
}

TEST_F(DShotTest, ATimerHeldByPwmIsLeftAlone)
{
	ASSERT_EQ(up_pwm_servo_init(0x0f), 0x0f);
	ASSERT_EQ(up_pwm_servo_set_rate_group_update(0, 400), 0);
	EXPECT_EQ(up_dshot_init(0x3f, 0x0f, kRate, false), 0x30);   // only TIM4's outputs
	up_dshot_arm(true);

	for (int i = 0; i < 3; i++) {
		cycle(-1, 0);
	}

	EXPECT_EQ(getreg32(io_timers[0].base + STM32_TIM_PSC_OFFSET), 199u);   // still the PWM's 1 MHz tick
	EXPECT_EQ(getreg32(io_timers[0].base + STM32_TIM_ARR_OFFSET), 2499u);
	EXPECT_EQ(getreg32(io_timers[1].base + STM32_TIM_PSC_OFFSET), 15u);
	up_pwm_servo_deinit(0x0f);
}
