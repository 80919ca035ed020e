// Input capture on the timer channels: edges latched by the timer, delivered with their time.

#include <kav_arch/input_capture.h>
#include <kav_arch/io_timer.h>

#include "io_timer_regs.h"

#include <chip/stm32_gpio.h>
#include <kav_os/irq.h>

#include <errno.h>

namespace
{

// Callback and context belong together and are replaced as a pair.
struct CaptureChannel {
	capture_callback_t callback;
	void *context;
};

// Indexed by channel and shared with the timer interrupt, which reads them in
// input_capture_chan_handler.
CaptureChannel channels[MAX_TIMER_IO_CHANNELS];
input_capture_stats_t stats[MAX_TIMER_IO_CHANNELS];

// Runs in the timer interrupt through the handler table of io_timer.cpp. Its own context argument
// is unused, because the user's callback and context are looked up in channels by index.
void input_capture_chan_handler(void *, const io_timers_t *timer, uint32_t chan_index, const timer_io_channels_t *chan,
				hrt_abstime isrs_time, uint16_t isrs_rcnt)
{
	const uint16_t captured = uint16_t(getreg32(REG(timer->base, chan->ccr_offset)));
	// Reading the capture register clears the channel's capture flag in hardware but not its
	// over-capture flag, so the overflow can still be seen here.
	const uint32_t status = getreg32(REG(timer->base, STM32_TIM_SR_OFFSET));
	const uint32_t overflow = (status & (TIM_SR_CC1OF << chan->timer_channel)) ? 1 : 0;
	// The timer latches only the time of an edge, so the level is the pin's state when the
	// interrupt runs.
	const uint32_t level = stm32_gpioread(chan->gpio_in) ? 1 : 0;
	// One tick is 1 us at the timer's default prescaler.
	const uint16_t latency = uint16_t(isrs_rcnt - captured);
	input_capture_stats_t &s = stats[chan_index];
	s.edges++;
	s.last_edge = level;
	s.last_time = isrs_time - latency;

	if (latency > s.latency) {
		s.latency = latency;
	}

	if (overflow) {
		s.overflows++;
	}

	// Without a callback the edges are still counted and can be polled with
	// up_input_capture_get_stats.
	if (channels[chan_index].callback != nullptr) {
		channels[chan_index].callback(channels[chan_index].context, chan_index, s.last_time, level, overflow);
	}
}

// Returns -EINVAL for an absent channel and -ENXIO for one in another mode. Only the trigger calls
// pass allow_dma, so the edge can also be read and changed on a channel captured by DMA, while
// filter and callback calls refuse it.
int check_capture_channel(unsigned channel, bool allow_dma)
{
	const int rv = io_timer_validate_channel_index(channel);

	if (rv != 0) {
		return rv;
	}

	const int mode = io_timer_get_channel_mode(channel);

	if (mode != IOTimerChanMode_Capture && !(allow_dma && mode == IOTimerChanMode_CaptureDMA)) {
		return -ENXIO;
	}

	return 0;
}

void set_enabled(unsigned channel, bool enabled)
{
	// The mask is never 0 here, which would select all capture channels. io_timer_set_enable also
	// drops channels that are not in capture mode, so a PWM output is not switched off by mistake.
	io_timer_set_enable(enabled, IOTimerChanMode_Capture, io_timer_channel_allocation_t(1u << channel));
}

} // namespace

extern "C" {

int up_input_capture_set(unsigned channel, input_capture_edge edge, unsigned filter, capture_callback_t callback,
			 void *context)
{
	if (edge > Both || filter > 15) {
		return -EINVAL;
	}

	int rv = io_timer_validate_channel_index(channel);

	if (rv != 0) {
		return rv;
	}

	// Disabling turns the interrupt off before the callback is cleared. The channel stays
	// allocated to capture; io_timer_unallocate_channel is what frees it for another mode.
	if (edge == Disabled) {
		set_enabled(channel, false);
		channels[channel] = CaptureChannel{};
		return 0;
	}

	// Stored before the channel is initialised, because io_timer_channel_init already turns on its
	// capture interrupt and the first edge may follow at once.
	channels[channel] = CaptureChannel{callback, context};
	rv = io_timer_channel_init(channel, IOTimerChanMode_Capture, input_capture_chan_handler, nullptr);

	if (rv != 0) {
		return rv;
	}

	// Both calls refuse a channel that is not in capture mode, so they have to follow the
	// initialisation. Their results need no check, as the channel, mode and ranges are known to be
	// good by now.
	up_input_capture_set_filter(channel, filter);
	up_input_capture_set_trigger(channel, edge);
	set_enabled(channel, true);
	return 0;
}

int up_input_capture_get_filter(unsigned channel, unsigned *filter)
{
	const int rv = check_capture_channel(channel, false);

	if (rv == 0) {
		const timer_io_channels_t &chan = timer_io_channels[channel];
		const uint32_t base = io_timers[chan.timer_index].base;
		// One mode register serves two channels, and the shift selects this channel's half.
		const unsigned shift = ccmr_shift(chan.timer_channel);
		*filter = (getreg32(ccmr_of(base, chan.timer_channel)) >> (shift + TIM_CCMR_ICF_SHIFT)) & 0xfu;
	}

	return rv;
}

int up_input_capture_set_filter(unsigned channel, unsigned filter)
{
	const int rv = check_capture_channel(channel, false);

	if (rv != 0) {
		return rv;
	}

	if (filter > 15) {
		return -EINVAL;
	}

	const timer_io_channels_t &chan = timer_io_channels[channel];
	const uint32_t base = io_timers[chan.timer_index].base;
	const unsigned shift = ccmr_shift(chan.timer_channel) + TIM_CCMR_ICF_SHIFT;
	// The neighbouring channel shares the register, so the read and write must not be split by
	// other code changing it.
	const irqstate_t flags = kav_enter_critical_section();
	modifyreg32(ccmr_of(base, chan.timer_channel), 0xfu << shift, filter << shift);
	kav_leave_critical_section(flags);
	return 0;
}

int up_input_capture_get_trigger(unsigned channel, input_capture_edge *edge)
{
	const int rv = check_capture_channel(channel, true);

	if (rv == 0) {
		const timer_io_channels_t &chan = timer_io_channels[channel];
		const uint32_t ccer = getreg32(REG(io_timers[chan.timer_index].base, STM32_TIM_CCER_OFFSET));
		// The two polarity bits encode the edge: none set is rising, P alone falling, both set
		// either edge.
		const bool p = ccer & TIM_CCER_CCP(chan.timer_channel);
		const bool np = ccer & TIM_CCER_CCNP(chan.timer_channel);
		*edge = p && np ? Both : (p ? Falling : Rising);
	}

	return rv;
}

int up_input_capture_set_trigger(unsigned channel, input_capture_edge edge)
{
	const int rv = check_capture_channel(channel, true);

	if (rv != 0) {
		return rv;
	}

	if (edge > Both) {
		return -EINVAL;
	}

	if (edge == Disabled) {
		return 0;   // polarity left as it is; up_input_capture_set disables the channel itself
	}

	const timer_io_channels_t &chan = timer_io_channels[channel];
	const uintptr_t ccer = REG(io_timers[chan.timer_index].base, STM32_TIM_CCER_OFFSET);
	const uint32_t p = TIM_CCER_CCP(chan.timer_channel);
	const uint32_t np = TIM_CCER_CCNP(chan.timer_channel);
	const uint32_t set = edge == Rising ? 0 : (edge == Falling ? p : p | np);
	const irqstate_t flags = kav_enter_critical_section();
	// Both bits are cleared before the new ones are set, so going from Both to Falling also drops
	// NP.
	modifyreg32(ccer, p | np, set);
	kav_leave_critical_section(flags);
	return 0;
}

int up_input_capture_get_callback(unsigned channel, capture_callback_t *callback, void **context)
{
	const int rv = check_capture_channel(channel, false);

	if (rv == 0) {
		*callback = channels[channel].callback;
		*context = channels[channel].context;
	}

	return rv;
}

int up_input_capture_set_callback(unsigned channel, capture_callback_t callback, void *context)
{
	const int rv = check_capture_channel(channel, false);

	if (rv == 0) {
		// The interrupt reads callback and context one after the other; without the critical
		// section it could call the new callback with the old context.
		const irqstate_t flags = kav_enter_critical_section();
		channels[channel] = CaptureChannel{callback, context};
		kav_leave_critical_section(flags);
	}

	return rv;
}

// The mode is not checked, so the statistics can still be read after the channel has gone to
// another use.
int up_input_capture_get_stats(unsigned channel, input_capture_stats_t *out, bool clear)
{
	const int rv = io_timer_validate_channel_index(channel);

	if (rv != 0) {
		return rv;
	}

	// Copying and clearing in one critical section keeps an edge from being counted in between and
	// then lost.
	const irqstate_t flags = kav_enter_critical_section();
	*out = stats[channel];

	if (clear) {
		stats[channel] = input_capture_stats_t{};
	}

	kav_leave_critical_section(flags);
	return 0;
}

} // extern "C"
