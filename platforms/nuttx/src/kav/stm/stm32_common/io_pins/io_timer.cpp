// Timer I/O back-end: channel and timer allocation per mode, timer and channel set-up, enabling,
// compare values, rates, OneShot triggering, DShot timer modes, and the timer interrupt.

#include <kav_arch/io_timer.h>

#include "io_timer_regs.h"

#include <chip/stm32_gpio.h>
#include <kav_os/irq.h>

#include <errno.h>
#include <stddef.h>

namespace
{

// Once initialised, each channel's bit is set in exactly one of these masks, with NotUsed holding
// the free ones. Code that moves a channel must clear the old bit and set the new one together.
io_timer_channel_allocation_t channel_allocations[IOTimerChanModeSize];
// Zero is NotUsed, so the timers start out free without any set-up.
io_timer_channel_mode_t timer_allocations[MAX_IO_TIMERS];

struct ChannelHandler {
	channel_handler_t callback;
	void *context;
};

ChannelHandler channel_handlers[MAX_TIMER_IO_CHANNELS];
io_timer_channel_stats_t io_timer_channel_stats[MAX_TIMER_IO_CHANNELS];
uint32_t enabled_output_pins[MAX_TIMER_IO_CHANNELS];   // output pin configurations of enabled channels
uint32_t timer_groups[MAX_IO_TIMERS];
// The cached groups depend only on constant board tables, so io_timer_reset can leave them in
// place.
bool timer_groups_cached;

bool initial_state_set;

// Before this runs the masks are all zero, so io_timer_get_channel_mode would return -1 for a free
// channel and io_timer_allocate_channel would refuse it with -EBUSY.
void ensure_initial_state()
{
	if (!initial_state_set) {
		channel_allocations[IOTimerChanMode_NotUsed] = 0xffff;
		initial_state_set = true;
	}
}

bool timer_exists(unsigned timer)
{
	return timer < MAX_IO_TIMERS && io_timers[timer].base != 0;
}

// Takes an int so that the -1 of io_timer_get_channel_mode can be passed straight in; it counts as
// no output.
bool is_output_mode(int mode)
{
	return mode == IOTimerChanMode_PWMOut || mode == IOTimerChanMode_OneShot || mode == IOTimerChanMode_Trigger
	       || mode == IOTimerChanMode_Dshot || mode == IOTimerChanMode_DshotInverted;
}

bool has_main_output_enable(uint32_t base)
{
	// TIM1, TIM8 and TIM15 have a break and dead-time register with the main output enable.
	return base == 0x40010000u || base == 0x40010400u || base == 0x40014000u;
}

uint32_t timer_base(unsigned channel)
{
	return io_timers[timer_io_channels[channel].timer_index].base;
}

// Serves all channels of one timer from a single snapshot of status, enable bits, counter and
// time. The counter and the time are read next to each other so that handlers can relate a
// captured count to absolute time.
int handle_timer_interrupt(unsigned timer)
{
	const uint32_t base = io_timers[timer].base;
	const uint32_t status = getreg32(REG(base, STM32_TIM_SR_OFFSET));
	const uint32_t enabled = getreg32(REG(base, STM32_TIM_DIER_OFFSET));
	const uint16_t count = uint16_t(getreg32(REG(base, STM32_TIM_CNT_OFFSET)));
	const hrt_abstime now = hrt_absolute_time();
	uint32_t handled = 0;
	const io_timers_channel_mapping_element_t &map = io_timers_channel_mapping.element[timer];

	for (unsigned ch = map.first_channel_index; ch < map.first_channel_index + map.channel_count; ch++) {
		const timer_io_channels_t &chan = timer_io_channels[ch];
		const uint32_t flag = TIM_SR_CC1IF << chan.timer_channel;

		// Compare matches raise the same flags on output channels, so the enable bit is needed to
		// pick out those that asked for an interrupt.
		if ((status & flag) && (enabled & (TIM_DIER_CC1IE << chan.timer_channel))) {
			io_timer_channel_stats[ch].isr_count++;
			const uint32_t overflow = TIM_SR_CC1OF << chan.timer_channel;

			if (status & overflow) {
				io_timer_channel_stats[ch].overflows++;
			}

			if (channel_handlers[ch].callback != nullptr) {
				channel_handlers[ch].callback(channel_handlers[ch].context, &io_timers[timer], ch, &chan, now, count);
			}

			handled |= flag | overflow;
		}
	}

	// Status bits are cleared by writing 0 and ignore a 1, so only the handled flags go. For the
	// first timer channel handled is 0x202, and flags another channel raised meanwhile survive,
	// which a read-modify-write would not ensure.
	putreg32(~handled, REG(base, STM32_TIM_SR_OFFSET));
	return 0;
}

int io_timer_handler0(int, void *, void *) { return handle_timer_interrupt(0); }
int io_timer_handler1(int, void *, void *) { return handle_timer_interrupt(1); }

// One function per timer, in the order of io_timers, because the interrupt is attached without an
// argument that could tell the timers apart.
const kav_xcpt_t timer_handlers[MAX_IO_TIMERS] {io_timer_handler0, io_timer_handler1};

} // namespace

extern "C" {

// Resets only the bookkeeping in memory. Timer registers and pins keep their settings, so a
// running timer goes on running until its registers are written.
void io_timer_reset(void)
{
	for (auto &m : channel_allocations) { m = 0; }

	channel_allocations[IOTimerChanMode_NotUsed] = 0xffff;
	initial_state_set = true;

	for (auto &t : timer_allocations) { t = IOTimerChanMode_NotUsed; }

	for (unsigned i = 0; i < MAX_TIMER_IO_CHANNELS; i++) {
		channel_handlers[i] = ChannelHandler{};
		io_timer_channel_stats[i] = io_timer_channel_stats_t{};
		enabled_output_pins[i] = 0;
	}
}

// The group is the mask of the timer's channels: first index 4 and count 2 give 0x30. All groups
// are built on the first valid call.
uint32_t io_timer_get_group(unsigned timer)
{
	if (!timer_exists(timer)) {
		return 0;
	}

	if (!timer_groups_cached) {
		for (unsigned t = 0; t < MAX_IO_TIMERS; t++) {
			const io_timers_channel_mapping_element_t &map = io_timers_channel_mapping.element[t];
			uint32_t mask = 0;

			for (unsigned ch = map.first_channel_index; ch < map.first_channel_index + map.channel_count; ch++) {
				mask |= 1u << ch;
			}

			timer_groups[t] = mask;
		}

		timer_groups_cached = true;
	}

	return timer_groups[timer];
}

// Callers use this before they index the channel table, since it rejects both an index past its
// end and an entry without pins or timer.
int io_timer_validate_channel_index(unsigned channel)
{
	if (channel < MAX_TIMER_IO_CHANNELS && timer_io_channels[channel].gpio_out != 0
	    && timer_io_channels[channel].gpio_in != 0 && timer_exists(timer_io_channels[channel].timer_index)) {
		return 0;
	}

	return -EINVAL;
}

// Returns 0 for a free channel and -1 for an index outside the masks, so callers test for greater
// than NotUsed to find a channel in use.
int io_timer_get_channel_mode(unsigned channel)
{
	ensure_initial_state();

	for (int mode = IOTimerChanMode_NotUsed; mode < IOTimerChanModeSize; mode++) {
		// The masks are 16 bits wide, and the bound is tested first so that a large index never
		// reaches the shift.
		if (channel < 16 && (channel_allocations[mode] & (1u << channel))) {
			return mode;
		}
	}

	return -1;
}

uint32_t io_timer_get_mode_channels(io_timer_channel_mode_t mode)
{
	ensure_initial_state();
	return mode < IOTimerChanModeSize ? channel_allocations[mode] : 0;
}

int io_timer_allocate_channel(unsigned channel, io_timer_channel_mode_t mode)
{
	ensure_initial_state();
	const irqstate_t flags = kav_enter_critical_section();
	int rv = -EBUSY;
	// Looked up inside the critical section, so two callers cannot both find the channel free.
	const int existing = io_timer_get_channel_mode(channel);

	if (existing == IOTimerChanMode_NotUsed || existing == mode) {
		channel_allocations[IOTimerChanMode_NotUsed] &= ~(1u << channel);
		channel_allocations[mode] |= 1u << channel;
		rv = 0;
	}

	kav_leave_critical_section(flags);
	return rv;
}

// Returns the mode the channel had, so 0 means it was already free. The timer's own allocation is
// left alone and is released by io_timer_unallocate_timer.
int io_timer_unallocate_channel(unsigned channel)
{
	const irqstate_t flags = kav_enter_critical_section();
	const int mode = io_timer_get_channel_mode(channel);

	if (mode > IOTimerChanMode_NotUsed) {
		channel_allocations[mode] &= ~(1u << channel);
		channel_allocations[IOTimerChanMode_NotUsed] |= 1u << channel;
	}

	kav_leave_critical_section(flags);
	return mode;
}

// Claims the timer without touching its registers. io_timer_init_timer does its set-up only on a
// timer it finds unclaimed, so a claim made here beforehand makes it skip that set-up.
int io_timer_allocate_timer(unsigned timer, io_timer_channel_mode_t mode)
{
	if (!timer_exists(timer)) {
		return -EINVAL;
	}

	const irqstate_t flags = kav_enter_critical_section();
	int rv = -EBUSY;

	if (timer_allocations[timer] == IOTimerChanMode_NotUsed) {
		timer_allocations[timer] = mode;
		rv = 0;

	} else if (timer_allocations[timer] == mode) {
		rv = 0;
	}

	kav_leave_critical_section(flags);
	return rv;
}

int io_timer_unallocate_timer(unsigned timer)
{
	if (!timer_exists(timer)) {
		return -EINVAL;
	}

	timer_allocations[timer] = IOTimerChanMode_NotUsed;
	return 0;
}

// Gives a configuration for driving the pin by hand: port and pin are kept from the board's entry,
// while the timer function is replaced by a push-pull output at low.
uint32_t io_timer_channel_get_gpio_output(unsigned channel)
{
	if (io_timer_validate_channel_index(channel) != 0) {
		return 0;
	}

	return (timer_io_channels[channel].gpio_out & (GPIO_PORT_MASK | GPIO_PIN_MASK)) | GPIO_OUTPUT | GPIO_PUSHPULL
	       | GPIO_SPEED_2MHz | GPIO_OUTPUT_CLEAR;
}

uint32_t io_timer_channel_get_as_pwm_input(unsigned channel)
{
	return io_timer_validate_channel_index(channel) == 0 ? timer_io_channels[channel].gpio_in : 0;
}

int io_timer_init_timer(unsigned timer, io_timer_channel_mode_t mode)
{
	if (!timer_exists(timer)) {
		return -EINVAL;
	}

	const irqstate_t flags = kav_enter_critical_section();
	// Has to be read before the allocation, which overwrites it. Later channels of the same timer
	// then leave the registers alone and do not disturb outputs already running.
	const bool unclaimed = timer_allocations[timer] == IOTimerChanMode_NotUsed;
	const int rv = io_timer_allocate_timer(timer, mode);

	// Set the timer up once, when it is first claimed.
	if (rv == 0 && unclaimed) {
		const io_timers_t &t = io_timers[timer];
		// The peripheral clock comes first, as writes to a timer without its clock have no effect.
		modifyreg32(t.clock_register, 0, t.clock_bit);
		putreg32(0, REG(t.base, STM32_TIM_CR1_OFFSET));
		putreg32(0, REG(t.base, STM32_TIM_DIER_OFFSET));
		putreg32(0, REG(t.base, STM32_TIM_CCER_OFFSET));
		putreg32(0, REG(t.base, STM32_TIM_CCMR1_OFFSET));
		putreg32(0, REG(t.base, STM32_TIM_CCMR2_OFFSET));
		putreg32(0, REG(t.base, STM32_TIM_DCR_OFFSET));
		putreg32(0, REG(t.base, STM32_TIM_CCR1_OFFSET));
		putreg32(0, REG(t.base, STM32_TIM_CCR2_OFFSET));
		putreg32(0, REG(t.base, STM32_TIM_CCR3_OFFSET));
		putreg32(0, REG(t.base, STM32_TIM_CCR4_OFFSET));

		// On these timers the outputs stay off until the main output enable is set, whatever the
		// channel enable bits say.
		if (has_main_output_enable(t.base)) {
			putreg32(TIM_BDTR_MOE, REG(t.base, STM32_TIM_BDTR_OFFSET));
		}

		// A tick of 1 us: 200 MHz gives 199. The reload value below then makes a period of 20 ms,
		// or 50 Hz.
		putreg32(t.clock_freq / 1000000 - 1, REG(t.base, STM32_TIM_PSC_OFFSET));
		putreg32(20000 - 1, REG(t.base, STM32_TIM_ARR_OFFSET));
		// The prescaler is buffered and takes effect at an update event, so one is forced here.
		putreg32(TIM_EGR_UG, REG(t.base, STM32_TIM_EGR_OFFSET));
		kav_irq_attach(t.vectorno, timer_handlers[timer], nullptr);
		up_enable_irq(t.vectorno);
	}

	kav_leave_critical_section(flags);
	return rv;
}

// Claims the channel, then its timer, and then sets the channel's mode bits. Output channels are
// left disabled until io_timer_set_enable, which also switches their pins to the timer, while
// capture channels have their capture and interrupt enabled here.
int io_timer_channel_init(unsigned channel, io_timer_channel_mode_t mode, channel_handler_t channel_handler,
			  void *context)
{
	int rv = io_timer_validate_channel_index(channel);

	if (rv != 0) {
		return rv;
	}

	switch (mode) {
	case IOTimerChanMode_NotUsed:
	case IOTimerChanMode_LED:
	case IOTimerChanMode_PPS:
	case IOTimerChanMode_RPM:
	case IOTimerChanMode_Other:
	case IOTimerChanModeSize:
		return -EINVAL;

	default:
		break;
	}

	const timer_io_channels_t &chan = timer_io_channels[channel];
	const unsigned timer = chan.timer_index;
	const uint32_t base = io_timers[timer].base;
	const irqstate_t flags = kav_enter_critical_section();
	const bool was_free = io_timer_get_channel_mode(channel) == IOTimerChanMode_NotUsed;

	rv = io_timer_allocate_channel(channel, mode);

	if (rv == 0) {
		rv = io_timer_init_timer(timer, mode);

		// Only a claim made by this call is undone when the timer belongs to another mode. A
		// channel that already had this mode keeps it.
		if (rv != 0 && was_free) {
			io_timer_unallocate_channel(channel);
		}
	}

	if (rv == 0) {
		const unsigned tch = chan.timer_channel;
		const unsigned shift = ccmr_shift(tch);
		uint32_t half = 0;

		if (is_output_mode(mode)) {
			const uint32_t ocm = mode == IOTimerChanMode_DshotInverted ? TIM_CCMR_OCM_PWM2 : TIM_CCMR_OCM_PWM1;
			// With compare preload a new value takes effect at the next update event, so a pulse
			// under way is not cut short.
			half = ccmr_ocm(ocm, shift) | (TIM_CCMR_OCPE << shift);

		} else {
			// Capture and PWM input: the input pin, the channel's own input.
			stm32_configgpio(chan.gpio_in);
			half = TIM_CCMR_CCS_IN << shift;
		}

		modifyreg32(ccmr_of(base, tch), ccmr_channel_mask(shift), half);
		putreg32(0, REG(base, chan.ccr_offset));

		if (mode == IOTimerChanMode_PWMIn || mode == IOTimerChanMode_Capture || mode == IOTimerChanMode_CaptureDMA) {
			modifyreg32(REG(base, STM32_TIM_CCER_OFFSET), 0, TIM_CCER_CCE(tch));
			modifyreg32(REG(base, STM32_TIM_DIER_OFFSET), 0, TIM_DIER_CC1IE << tch);
		}

		// The handler is stored after the interrupt has been enabled, which works because the
		// critical section holds the interrupt back until both are done.
		channel_handlers[channel] = ChannelHandler{channel_handler, context};
	}

	kav_leave_critical_section(flags);
	return rv;
}

// Acts on the channels that are in the given mode and, unless masks is 0, also in masks. No match
// is not an error: nothing is written and 0 is returned.
int io_timer_set_enable(bool state, io_timer_channel_mode_t mode, io_timer_channel_allocation_t masks)
{
	switch (mode) {
	case IOTimerChanMode_LED:
	case IOTimerChanMode_PPS:
	case IOTimerChanMode_RPM:
	case IOTimerChanMode_Other:
		return -EINVAL;

	default:
		if (mode >= IOTimerChanModeSize) {
			return -EINVAL;
		}

		break;
	}

	const bool capture = mode == IOTimerChanMode_Capture || mode == IOTimerChanMode_CaptureDMA
			     || mode == IOTimerChanMode_PWMIn;
	io_timer_channel_allocation_t channels = io_timer_get_mode_channels(mode);

	if (masks != 0) {
		channels &= masks;
	}

	// Changes are gathered per timer first, so each timer's enable registers are written once and
	// its channels switch together.
	struct Action {
		uint32_t base;
		uint32_t ccer_set, ccer_clear, dier_set, dier_clear;
		uint32_t pins[MAX_CHANNELS_PER_TIMER];
		unsigned pin_count;
		bool used;
	} actions[MAX_IO_TIMERS] {};

	for (unsigned ch = 0; ch < MAX_TIMER_IO_CHANNELS; ch++) {
		if (!(channels & (1u << ch)) || io_timer_validate_channel_index(ch) != 0) {
			continue;
		}

		const timer_io_channels_t &chan = timer_io_channels[ch];
		Action &a = actions[chan.timer_index];
		a.used = true;
		a.base = io_timers[chan.timer_index].base;
		const uint32_t cce = TIM_CCER_CCE(chan.timer_channel);
		const uint32_t ie = TIM_DIER_CC1IE << chan.timer_channel;

		if (state) {
			a.ccer_set |= cce;

			if (capture) {
				a.dier_set |= ie;
			}

			if (is_output_mode(mode)) {
				enabled_output_pins[ch] = chan.gpio_out;

				if (a.pin_count < MAX_CHANNELS_PER_TIMER) {
					a.pins[a.pin_count++] = chan.gpio_out;
				}
			}

		} else {
			a.ccer_clear |= cce;

			if (capture) {
				a.dier_clear |= ie;
			}

			enabled_output_pins[ch] = 0;
		}
	}

	const irqstate_t flags = kav_enter_critical_section();

	for (unsigned t = 0; t < MAX_IO_TIMERS; t++) {
		const Action &a = actions[t];

		if (!a.used) {
			continue;
		}

		const uint32_t ccer = (getreg32(REG(a.base, STM32_TIM_CCER_OFFSET)) & ~a.ccer_clear) | a.ccer_set;
		const uint32_t dier = (getreg32(REG(a.base, STM32_TIM_DIER_OFFSET)) & ~a.dier_clear) | a.dier_set;
		putreg32(ccer, REG(a.base, STM32_TIM_CCER_OFFSET));
		putreg32(dier, REG(a.base, STM32_TIM_DIER_OFFSET));

		// Looks at all four channels of the timer, not just those selected here. Switching off one
		// output therefore leaves the counter running for the others, and it stops only with the
		// last.
		const bool any_enabled = (ccer & (TIM_CCER_CCE(0) | TIM_CCER_CCE(1) | TIM_CCER_CCE(2) | TIM_CCER_CCE(3))) != 0;

		if (any_enabled) {
			// The update event loads the preloaded compare and reload values and restarts the
			// counter, so the outputs begin with current values. Pins are handed to the timer only
			// after that.
			putreg32(TIM_EGR_UG, REG(a.base, STM32_TIM_EGR_OFFSET));

			for (unsigned p = 0; p < a.pin_count; p++) {
				stm32_configgpio(a.pins[p]);
			}

			switch (mode) {
			case IOTimerChanMode_NotUsed:
			case IOTimerChanMode_PWMOut:
			case IOTimerChanMode_OneShot:
			case IOTimerChanMode_Trigger:
				// With reload preload a new rate set by io_timer_set_pwm_rate starts at a period
				// boundary, not in the middle of a pulse.
				putreg32(TIM_CR1_CEN | TIM_CR1_ARPE, REG(a.base, STM32_TIM_CR1_OFFSET));
				break;

			case IOTimerChanMode_PWMIn:
				break;

			default:
				// When disabling with other channels still on, the control register is left as it
				// is.
				if (state) {
					putreg32(TIM_CR1_CEN, REG(a.base, STM32_TIM_CR1_OFFSET));
				}

				break;
			}

		} else {
			putreg32(0, REG(a.base, STM32_TIM_CR1_OFFSET));
		}
	}

	kav_leave_critical_section(flags);
	return 0;
}

int io_timer_set_ccr(unsigned channel, uint16_t value)
{
	int rv = io_timer_validate_channel_index(channel);

	if (rv != 0) {
		return rv;
	}

	const int mode = io_timer_get_channel_mode(channel);

	// The same register holds the captured count of an input channel, so writes to anything but an
	// output are refused with -EIO.
	if (!is_output_mode(mode)) {
		return -EIO;
	}

	putreg32(value, REG(timer_base(channel), timer_io_channels[channel].ccr_offset));
	return 0;
}

uint16_t io_channel_get_ccr(unsigned channel)
{
	if (io_timer_validate_channel_index(channel) != 0 || io_timer_get_channel_mode(channel) <= IOTimerChanMode_NotUsed) {
		return 0;
	}

	return uint16_t(getreg32(REG(timer_base(channel), timer_io_channels[channel].ccr_offset)));
}

// Rate 0 selects OneShot and any other rate PWM. The choice holds for the whole timer, so all its
// PWM and OneShot channels move to the target mode along with the timer's allocation. A timer in
// any other mode is refused.
int io_timer_set_pwm_rate(unsigned timer, unsigned rate)
{
	if (!timer_exists(timer)
	    || (timer_allocations[timer] != IOTimerChanMode_PWMOut && timer_allocations[timer] != IOTimerChanMode_OneShot)) {
		return -EINVAL;
	}

	const io_timers_t &t = io_timers[timer];
	const uint32_t group = io_timer_get_group(timer);
	const uint32_t pwm = group & (channel_allocations[IOTimerChanMode_PWMOut] | channel_allocations[IOTimerChanMode_OneShot]);
	const io_timer_channel_mode_t target = rate > 0 ? IOTimerChanMode_PWMOut : IOTimerChanMode_OneShot;
	bool changed = false;
	const irqstate_t flags = kav_enter_critical_section();

	for (unsigned ch = 0; ch < MAX_TIMER_IO_CHANNELS; ch++) {
		if ((pwm & (1u << ch)) && !(channel_allocations[target] & (1u << ch))) {
			// Clearing both modes before setting the target keeps the channel in a single mask,
			// whichever mode it came from.
			channel_allocations[IOTimerChanMode_PWMOut] &= ~(1u << ch);
			channel_allocations[IOTimerChanMode_OneShot] &= ~(1u << ch);
			channel_allocations[target] |= 1u << ch;
			changed = true;
		}
	}

	timer_allocations[timer] = target;

	if (rate > 0) {
		// The prescaler needs restoring only when the timer comes back from OneShot, which runs on
		// a faster tick.
		if (changed) {
			putreg32(t.clock_freq / 1000000 - 1, REG(t.base, STM32_TIM_PSC_OFFSET));
		}

		// The period in 1 us ticks less one: 400 Hz gives 2500 - 1 = 2499.
		putreg32(1000000 / rate - 1, REG(t.base, STM32_TIM_ARR_OFFSET));

	} else if (changed) {
		// OneShot: the longest period, a tick of 0.125 us, started by io_timer_trigger.
		putreg32(0xffff, REG(t.base, STM32_TIM_ARR_OFFSET));
		// 200 MHz gives 24, and the full count of 65536 ticks then lasts about 8.2 ms.
		putreg32(t.clock_freq / 8000000 - 1, REG(t.base, STM32_TIM_PSC_OFFSET));
		putreg32(TIM_EGR_UG, REG(t.base, STM32_TIM_EGR_OFFSET));
	}

	kav_leave_critical_section(flags);
	return 0;
}

// Channels in the mask that are not in OneShot mode are ignored. A trigger acts on a whole timer,
// so naming one channel restarts all OneShot outputs that share its timer.
int io_timer_trigger(unsigned channel_mask)
{
	const uint32_t oneshot = channel_mask & channel_allocations[IOTimerChanMode_OneShot];
	uint32_t bases[MAX_IO_TIMERS] {};

	// The timers are worked out beforehand so that the critical section holds only the register
	// writes and the pulses start close together.
	for (unsigned t = 0; t < MAX_IO_TIMERS; t++) {
		if (timer_exists(t) && (io_timer_get_group(t) & oneshot)) {
			bases[t] = io_timers[t].base;
		}
	}

	// All OneShot outputs start their pulse together.
	const irqstate_t flags = kav_enter_critical_section();

	for (unsigned t = 0; t < MAX_IO_TIMERS; t++) {
		if (bases[t] != 0) {
			putreg32(TIM_EGR_UG, REG(bases[t], STM32_TIM_EGR_OFFSET));
		}
	}

	kav_leave_critical_section(flags);
	return 0;
}

// Lets each update event request a DMA transfer, which is how a DShot burst gets its next compare
// words once per bit.
void io_timer_update_dma_req(uint8_t timer, bool enable)
{
	if (!timer_exists(timer)) {
		return;
	}

	const uint32_t base = io_timers[timer].base;
	modifyreg32(REG(base, STM32_TIM_DIER_OFFSET), enable ? 0 : TIM_DIER_UDE, enable ? TIM_DIER_UDE : 0);
}

void io_timer_capture_dma_req(uint8_t timer, uint8_t timer_channel, bool enable)
{
	if (!timer_exists(timer) || timer_channel >= MAX_CHANNELS_PER_TIMER) {
		return;
	}

	const uint32_t base = io_timers[timer].base;
	const uint32_t bit = TIM_DIER_CC1DE << timer_channel;

	if (enable) {
		// The update event sets the counter back to 0, so edge times count from the moment capture
		// is enabled.
		putreg32(TIM_EGR_UG | (TIM_EGR_CC1G << timer_channel), REG(base, STM32_TIM_EGR_OFFSET));
		modifyreg32(REG(base, STM32_TIM_DIER_OFFSET), 0, bit);

	} else {
		modifyreg32(REG(base, STM32_TIM_DIER_OFFSET), bit, 0);
	}
}

// Sets the timer up to send a frame by DMA, rewriting several consecutive compare registers in
// each bit period. dma_burst_length is how many registers, from 1 to 4.
int io_timer_set_dshot_burst_mode(uint8_t timer, unsigned dshot_pwm_freq, uint8_t dma_burst_length)
{
	if (!timer_exists(timer) || dma_burst_length < 1 || dma_burst_length > 4 || dshot_pwm_freq == 0) {
		return -1;
	}

	const io_timers_t &t = io_timers[timer];
	const io_timers_channel_mapping_element_t &map = io_timers_channel_mapping.element[timer];
	// Counting 0 to 20 gives the 21 ticks a bit that the compare words 14 and 7 are made for.
	putreg32(20, REG(t.base, STM32_TIM_ARR_OFFSET));
	// 200 MHz at 600000 gives 333, then 333 / 20 = 16, so the prescaler is 15. Both divisions drop
	// their remainder.
	putreg32((t.clock_freq / dshot_pwm_freq) / 20 - 1, REG(t.base, STM32_TIM_PSC_OFFSET));
	putreg32(TIM_EGR_UG, REG(t.base, STM32_TIM_EGR_OFFSET));
	// Compare registers are 4 bytes apart, so a lowest channel of 1 starts the burst at the second
	// one.
	const uint32_t first_ccr = STM32_TIM_CCR1_OFFSET + 4 * map.lowest_timer_channel;
	putreg32(TIM_DCR_DBA(first_ccr) | TIM_DCR_DBL(dma_burst_length), REG(t.base, STM32_TIM_DCR_OFFSET));
	return 0;
}

// Turns one channel of a DShot timer round to receive the answer. The timer leaves its bit timing
// here, so io_timer_set_dshot_burst_mode has to be called again before the next frame.
int io_timer_set_dshot_capture_mode(uint8_t timer, uint8_t timer_channel, unsigned dshot_pwm_freq)
{
	if (!timer_exists(timer) || timer_channel >= MAX_CHANNELS_PER_TIMER || dshot_pwm_freq == 0) {
		return -EINVAL;
	}

	const io_timers_t &t = io_timers[timer];
	// The full 16-bit range lets decode_capture subtract neighbouring captures without minding a
	// counter wrap.
	putreg32(0xffff, REG(t.base, STM32_TIM_ARR_OFFSET));
	// Answers come at 5/4 of the frame rate: 600000 becomes 750000, 200 MHz / 750000 = 266, and
	// 266 / 20 - 1 = 12. That tick gives about 20.5 counts per answer bit.
	putreg32((t.clock_freq / (dshot_pwm_freq * 5 / 4)) / 20 - 1, REG(t.base, STM32_TIM_PSC_OFFSET));
	putreg32(TIM_EGR_UG | (TIM_EGR_CC1G << timer_channel), REG(t.base, STM32_TIM_EGR_OFFSET));
	const unsigned shift = ccmr_shift(timer_channel);
	// The hardware accepts a change of channel direction only while the channel is disabled, so
	// the caller must have switched it off.
	modifyreg32(ccmr_of(t.base, timer_channel), ccmr_channel_mask(shift), TIM_CCMR_CCS_IN << shift);
	// Both polarity bits are set because the decoder needs the time of every level change, rising
	// and falling.
	modifyreg32(REG(t.base, STM32_TIM_CCER_OFFSET), 0,
		    TIM_CCER_CCE(timer_channel) | TIM_CCER_CCP(timer_channel) | TIM_CCER_CCNP(timer_channel));
	return 0;
}

// The counts come from handle_timer_interrupt and only io_timer_reset clears them, so callers
// should work with differences.
int io_timer_get_channel_stats(unsigned channel, io_timer_channel_stats_t *stats)
{
	if (channel >= MAX_TIMER_IO_CHANNELS || stats == nullptr) {
		return -EINVAL;
	}

	*stats = io_timer_channel_stats[channel];
	return 0;
}

} // extern "C"
