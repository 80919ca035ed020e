// PWM servo and OneShot outputs, and trigger outputs, on the timer I/O back-end.

#include <kav_arch/io_timer.h>
#include <kav_arch/pwm_servo.h>

#include <errno.h>

namespace
{

// Initialises the channels of the mask in mode, skipping busy ones: the mask obtained, or the error
// of the last channel tried when it failed otherwise.
int init_channels(uint32_t channel_mask, io_timer_channel_mode_t mode)
{
	uint32_t obtained = 0;
	int error = 0;

	for (unsigned ch = 0; ch < MAX_TIMER_IO_CHANNELS; ch++) {
		if (!(channel_mask & (1u << ch))) {
			continue;
		}

		// With mask 0x3 and channel 1 busy, the loop obtains channel 0 and the result is 0x1.
		const int rv = io_timer_channel_init(ch, mode, nullptr, nullptr);
		// Cleared per channel, so only the last one tried decides whether an error replaces the
		// mask.
		error = 0;

		if (rv == 0) {
			obtained |= 1u << ch;

		} else if (rv != -EBUSY) {
			error = rv;
		}
	}

	return error != 0 ? error : int(obtained);
}

} // namespace

extern "C" {

int up_pwm_servo_init(uint32_t channel_mask)
{
	// Both modes count as servo outputs, because a rate of 0 turns PWM channels into OneShot.
	// Those outside the new mask are released too.
	const uint32_t current = io_timer_get_mode_channels(IOTimerChanMode_PWMOut)
				 | io_timer_get_mode_channels(IOTimerChanMode_OneShot);

	for (unsigned ch = 0; ch < MAX_TIMER_IO_CHANNELS; ch++) {
		if (current & (1u << ch)) {
			// The mode is looked up while the channel is still allocated, and the output goes off
			// before the channel is given up.
			io_timer_set_enable(false, (io_timer_channel_mode_t)io_timer_get_channel_mode(ch), 1u << ch);
			io_timer_unallocate_channel(ch);
		}
	}

	return init_channels(channel_mask, IOTimerChanMode_PWMOut);
}

void up_pwm_servo_deinit(uint32_t channel_mask)
{
	io_timer_set_enable(false, IOTimerChanMode_OneShot, channel_mask & io_timer_get_mode_channels(IOTimerChanMode_OneShot));
	io_timer_set_enable(false, IOTimerChanMode_PWMOut, channel_mask & io_timer_get_mode_channels(IOTimerChanMode_PWMOut));
}

int up_pwm_servo_set_rate_group_update(unsigned group, unsigned rate)
{
	if (group >= MAX_IO_TIMERS || io_timer_get_group(group) == 0) {
		return -1;
	}

	// Rate 0 passes this check and selects OneShot for the group.
	if (rate > PWM_HIGHEST_RATE) {
		return -ERANGE;
	}

	return io_timer_set_pwm_rate(group, rate);
}

uint32_t up_pwm_servo_get_rate_group(unsigned group)
{
	// Channels of the timer that serve another mode, such as capture, drop out here.
	return io_timer_get_group(group) & (io_timer_get_mode_channels(IOTimerChanMode_PWMOut)
					    | io_timer_get_mode_channels(IOTimerChanMode_OneShot));
}

void up_pwm_servo_arm(bool armed, uint32_t channel_mask)
{
	// An empty mask would mean every channel of the mode to the back-end.
	const uint32_t oneshot = channel_mask & io_timer_get_mode_channels(IOTimerChanMode_OneShot);
	// The back-end enables one mode per call, so the mask is split. With channels 0 to 3 in
	// OneShot and 4 and 5 in PWM, 0x3f becomes 0x0f and 0x30.
	const uint32_t pwm = channel_mask & io_timer_get_mode_channels(IOTimerChanMode_PWMOut);

	if (oneshot != 0) {
		io_timer_set_enable(armed, IOTimerChanMode_OneShot, oneshot);
	}

	if (pwm != 0) {
		io_timer_set_enable(armed, IOTimerChanMode_PWMOut, pwm);
	}
}

int up_pwm_servo_set(unsigned channel, uint16_t value)
{
	// The value counts timer ticks: 1500 gives 1500 us at the 1 MHz PWM tick but 187.5 us at the
	// 0.125 us OneShot tick.
	return io_timer_set_ccr(channel, value);
}

uint16_t up_pwm_servo_get(unsigned channel)
{
	return io_channel_get_ccr(channel);
}

void up_pwm_update(unsigned channel_mask)
{
	io_timer_trigger(channel_mask);
}

int up_pwm_trigger_init(uint32_t channel_mask)
{
	const int rv = init_channels(channel_mask, IOTimerChanMode_Trigger);

	// A result of 0, when the requested channels were busy, is no error and still reaches the
	// enable call.
	if (rv >= 0) {
		io_timer_set_enable(true, IOTimerChanMode_Trigger, IO_TIMER_ALL_MODES_CHANNELS);
	}

	return rv;
}

int up_pwm_trigger_set(unsigned channel, uint16_t value)
{
	return io_timer_set_ccr(channel, value);
}

void up_pwm_trigger_deinit(void)
{
	io_timer_set_enable(false, IOTimerChanMode_Trigger, IO_TIMER_ALL_MODES_CHANNELS);
}

} // extern "C"
