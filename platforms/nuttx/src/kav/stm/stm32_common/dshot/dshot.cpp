// DShot timer back-end: frames into per-timer burst buffers, one burst DMA per timer and cycle, and for
// bidirectional timers the capture of one channel's answer after the burst (round robin).

#include <kav_arch/dshot.h>
#include <kav_arch/dshot_frame.h>
#include <kav_arch/io_timer.h>

#include <chip/regs.h>
#include <chip/stm32_dma.h>
#include <chip/stm32h7_tim.h>
#include <drivers/drv_hrt.h>
#include <kav_os/irq.h>
#include <kav_os/time.h>
#include <kav_platform_common/log.h>
#include <perf/perf_counter.h>

#include <errno.h>
#include <string.h>


namespace
{

// Sends DShot frames by timer burst DMA and reads back the answers of bidirectional outputs. Init
// claims channels and divides the burst area among timers, dshot_motor_data_set writes frames into
// it, and up_dshot_trigger starts one DMA per timer. On a bidirectional timer the end of the burst
// turns one channel into a capture input, and a timed callout later decodes the answer, restores
// the outputs and marks the cycle complete. The next trigger depends on that mark. Results wait in
// channel_data, with a bit per output in _bdshot_ready_mask, until the getters take them.
constexpr unsigned kBurstAreaBytes = 576;
constexpr unsigned kCaptureBytesPerTimer = 256;
constexpr hrt_abstime kCaptureStartDelay = 3000000;   // bidirectional captures from 3 s after boot
constexpr uint32_t kDmaBurstConfig = DMA_SCR_DIR_M2P | DMA_SCR_MINC | DMA_SCR_PSIZE_32BITS |
				     DMA_SCR_MSIZE_32BITS | DMA_SCR_PRIHI;
constexpr uint32_t kDmaCaptureConfig = DMA_SCR_DIR_P2M | DMA_SCR_MINC | DMA_SCR_PSIZE_16BITS |
				       DMA_SCR_MSIZE_16BITS | DMA_SCR_PRIHI;

// enabled means that a usable channel was requested, initialized that the update DMA could be had.
// A one-way timer keeps dma_handle from init to reset; a bidirectional one takes it anew for each
// burst and again for the capture.
struct timer_config_t {
	DMA_HANDLE dma_handle;
	bool enabled;
	bool enabled_channels[MAX_CHANNELS_PER_TIMER];
	bool initialized;
	bool initialized_channels[MAX_CHANNELS_PER_TIMER];
	bool bidirectional;
	uint8_t capture_channel;    // timer channel captured next
	uint8_t captured_channel;   // timer channel of the capture in progress
	// The DMA and timer callbacks receive a pointer to this field and find their timer through it,
	// so it must be set before either is started.
	uint8_t timer_index;
};

// ready is raised by a decode and lowered by the getter, so one value is handed out once.
struct erpm_data_t {
	int32_t erpm;
	bool ready;
	float rate_hz;
	hrt_abstime last_timestamp;
};

struct edt_data_t {
	uint8_t value;
	bool ready;
	float rate_hz;
	hrt_abstime last_timestamp;
};

struct channel_data_t {
	erpm_data_t erpm;
	edt_data_t temperature;
	edt_data_t voltage;
	edt_data_t current;
	uint32_t read_ok;
	uint32_t read_fail_crc;
	int consecutive_successes;
	int consecutive_failures;
	bool online;
	bool capture_supported;
	// Kept per channel between captures and passed to decode_capture with each one.
	uint32_t base_interval_x8;
};

// Aligned to 32 bytes, the data cache line, so that cache maintenance on one timer's part does not
// touch other data.
alignas(32) uint32_t dshot_burst_buffer_array[kBurstAreaBytes / 4];
alignas(32) uint16_t dshot_capture_buffer[MAX_IO_TIMERS][MAX_CHANNELS_PER_TIMER][dshot::kCaptureSlots];

timer_config_t timer_configs[MAX_IO_TIMERS];
uint32_t *dshot_burst_buffer[MAX_IO_TIMERS];
unsigned dshot_burst_bytes[MAX_IO_TIMERS];
channel_data_t channel_data[MAX_TIMER_IO_CHANNELS];
hrt_call capture_calls[MAX_IO_TIMERS];

unsigned _dshot_frequency = 0;
uint16_t _bdshot_channel_mask = 0;
// Set from the capture callout and cleared by up_bdshot_get_erpm, hence volatile and the critical
// section there.
volatile uint16_t _bdshot_ready_mask = 0;
hrt_abstime _bdshot_capture_delay = 0;
bool _edt_enabled = false;
// False from the start of a bidirectional cycle until its outputs are restored. Any path that ends
// a cycle early must set it again, or up_dshot_trigger refuses all further cycles.
volatile bool _bdshot_cycle_complete[MAX_IO_TIMERS] = {true, true};

perf_counter_t hrt_callback_perf = nullptr;
perf_counter_t burst_perf = nullptr;
perf_counter_t capture_window_perf = nullptr;

const io_timers_channel_mapping_element_t &mapping(unsigned timer)
{
	return io_timers_channel_mapping.element[timer];
}

// The output channel of a timer channel, or -1.
int output_channel_of(unsigned timer, unsigned timer_channel)
{
	const io_timers_channel_mapping_element_t &m = mapping(timer);

	for (unsigned ch = m.first_channel_index; ch < m.first_channel_index + m.channel_count; ch++) {
		// The bound is tested first because it protects the table accesses that follow it.
		if (ch < MAX_TIMER_IO_CHANNELS && timer_io_channels[ch].timer_index == timer &&
		    timer_io_channels[ch].timer_channel == timer_channel) {
			return int(ch);
		}
	}

	return -1;
}

void init_channel_data()
{
	for (channel_data_t &c : channel_data) {
		c = channel_data_t{};
		c.base_interval_x8 = dshot::kInitialBaseIntervalX8;
	}
}

// Smoothed rate with a weight of 1/8 for the new sample. Answers 1000 us apart are 1000 Hz and
// move the rate from 0 to 125, then to 234.375. The first call only stores its time, and now >
// last keeps the divisor above zero.
void update_rate(float &rate_hz, hrt_abstime &last, hrt_abstime now)
{
	if (last != 0 && now > last) {
		rate_hz = 0.875f * rate_hz + 0.125f * (1000000.f / float(now - last));
	}

	last = now;
}

void store_edt(edt_data_t &d, uint8_t value, hrt_abstime now)
{
	d.value = value;
	d.ready = true;
	update_rate(d.rate_hz, d.last_timestamp, now);
}

void process_answer(channel_data_t &c, const uint16_t *slots)
{
	uint16_t payload = 0;

	if (dshot::decode_capture(slots, c.base_interval_x8, payload) != 0) {
		c.read_fail_crc++;

		// The old count is compared, so starting from zero the 202nd failure takes the channel
		// offline. Setting the count back to 200 keeps it from growing without limit. Going online
		// below works the same way.
		if (c.consecutive_failures++ > 200) {
			c.consecutive_failures = 200;
			c.consecutive_successes = 0;
			c.online = false;
		}

		return;
	}

	c.read_ok++;

	if (c.consecutive_successes++ > 200) {
		c.consecutive_successes = 200;
		c.consecutive_failures = 0;
		c.online = true;
	}

	const hrt_abstime now = hrt_absolute_time();

	// With extended telemetry on, a payload whose bit 8 is clear and whose upper four bits are not
	// zero is a telemetry value: 0x234 is type 2 with value 0x34, while 0x334 has bit 8 set and is
	// a speed. With it off, every payload is a speed.
	if ((payload & 0x100u) || !_edt_enabled || (payload >> 8) == 0) {
		c.erpm.erpm = dshot::erpm_of_payload(payload);
		c.erpm.ready = true;
		update_rate(c.erpm.rate_hz, c.erpm.last_timestamp, now);
		return;
	}

	const uint8_t value = uint8_t(payload & 0xffu);

	switch (payload >> 8) {
	case DSHOT_TELEMETRY_TEMPERATURE: store_edt(c.temperature, value, now); break;

	case DSHOT_TELEMETRY_VOLTAGE: store_edt(c.voltage, value, now); break;

	case DSHOT_TELEMETRY_CURRENT: store_edt(c.current, value, now); break;

	// Other types are dropped, though the capture has already counted as a good read.
	default: break;
	}
}

// Puts the timer's initialised channels back into inverted output mode after a burst or capture
// released them. It does not enable the outputs; callers do that next.
void restore_outputs(unsigned timer)
{
	timer_config_t &cfg = timer_configs[timer];

	for (unsigned tc = 0; tc < MAX_CHANNELS_PER_TIMER; tc++) {
		const int ch = output_channel_of(timer, tc);

		if (cfg.initialized_channels[tc] && ch >= 0) {
			io_timer_unallocate_channel(unsigned(ch));
			io_timer_channel_init(unsigned(ch), IOTimerChanMode_DshotInverted, nullptr, nullptr);
		}
	}
}

// Ends the capture window. The DMA is stopped before the buffer is read, and the cycle is marked
// complete last, when the outputs are ready for the next burst.
void capture_complete_callback(void *arg)
{
	const unsigned timer = *static_cast<uint8_t *>(arg);
	timer_config_t &cfg = timer_configs[timer];
	perf_begin(hrt_callback_perf);

	io_timer_unallocate_timer(timer);

	if (cfg.dma_handle) {
		stm32_dmastop(cfg.dma_handle);
		stm32_dmafree(cfg.dma_handle);
		cfg.dma_handle = nullptr;
	}

	restore_outputs(timer);
	// The DMA writes to memory past the data cache, so cached lines are dropped before the decoder
	// reads the slots.
	up_invalidate_dcache(uintptr_t(dshot_capture_buffer[timer]),
			     uintptr_t(dshot_capture_buffer[timer]) + kCaptureBytesPerTimer);

	const int ch = output_channel_of(timer, cfg.captured_channel);

	if (ch >= 0) {
		process_answer(channel_data[ch], dshot_capture_buffer[timer][cfg.captured_channel]);
		// The bit says that a capture ended, good or bad; after a failed decode up_bdshot_get_erpm
		// still clears it but returns -1.
		_bdshot_ready_mask |= uint16_t(1u << ch);
	}

	io_timer_set_enable(true, IOTimerChanMode_DshotInverted, IO_TIMER_ALL_MODES_CHANNELS);
	_bdshot_cycle_complete[timer] = true;
	perf_end(hrt_callback_perf);
}

// The next initialised timer channel after `current` whose output captures; `current` when none.
uint8_t next_capture_channel(unsigned timer, uint8_t current)
{
	// Starting at 1 leaves `current` itself for last. With four channels of which 0 and 2 capture,
	// 0 leads to 2, and 2 leads past 3 back to 0; a lone capturing channel follows itself.
	for (unsigned i = 1; i <= MAX_CHANNELS_PER_TIMER; i++) {
		const unsigned tc = (current + i) % MAX_CHANNELS_PER_TIMER;
		const int ch = output_channel_of(timer, tc);

		if (timer_configs[timer].initialized_channels[tc] && ch >= 0 && channel_data[ch].capture_supported) {
			return uint8_t(tc);
		}
	}

	return current;
}

// Runs when a burst has been sent and switches the timer from sending to listening. The burst's
// DMA stream is given back first, as the capture asks for the stream of its own channel.
void dma_burst_finished_callback(DMA_HANDLE, uint8_t, void *arg)
{
	const unsigned timer = *static_cast<uint8_t *>(arg);
	timer_config_t &cfg = timer_configs[timer];
	perf_count(burst_perf);

	stm32_dmastop(cfg.dma_handle);
	stm32_dmafree(cfg.dma_handle);
	cfg.dma_handle = nullptr;
	io_timer_update_dma_req(uint8_t(timer), false);
	io_timer_unallocate_timer(timer);
	memset(dshot_capture_buffer[timer], 0, kCaptureBytesPerTimer);

	const uint8_t tc = cfg.capture_channel;
	const int ch = output_channel_of(timer, tc);

	// Nothing to capture on this timer: the outputs are restored and the cycle ends here.
	if (ch < 0 || !channel_data[ch].capture_supported) {
		restore_outputs(timer);
		io_timer_set_enable(true, IOTimerChanMode_DshotInverted, IO_TIMER_ALL_MODES_CHANNELS);
		_bdshot_cycle_complete[timer] = true;
		return;
	}

	io_timer_unallocate_channel(unsigned(ch));
	io_timer_channel_init(unsigned(ch), IOTimerChanMode_CaptureDMA, nullptr, nullptr);
	// Saved before capture_channel moves on, because the completion callout needs the channel of
	// this capture. Moving on before the DMA is requested means a failed request passes the turn
	// to the next channel.
	cfg.captured_channel = tc;
	cfg.capture_channel = next_capture_channel(timer, tc);

	cfg.dma_handle = stm32_dmachannel(io_timers[timer].dshot.dma_map_ch[tc]);

	if (cfg.dma_handle == nullptr) {
		KAV_WARN("failed to allocate dma for timer %u channel %u", timer, unsigned(tc));
		restore_outputs(timer);
		io_timer_set_enable(true, IOTimerChanMode_DshotInverted, IO_TIMER_ALL_MODES_CHANNELS);
		_bdshot_cycle_complete[timer] = true;
		return;
	}

	io_timer_set_dshot_capture_mode(uint8_t(timer), tc, _dshot_frequency);
	io_timer_capture_dma_req(uint8_t(timer), tc, true);
	// The compare registers lie 4 bytes apart, so tc = 2 reads from CCR1 + 8, which is CCR3.
	stm32_dmasetup(cfg.dma_handle, io_timers[timer].base + STM32_TIM_CCR1_OFFSET + 4u * tc,
		       uintptr_t(dshot_capture_buffer[timer][tc]), dshot::kCaptureSlots, kDmaCaptureConfig);
	// No completion callback: the callout scheduled below closes the window after a fixed time,
	// however many edges arrived.
	stm32_dmastart(cfg.dma_handle, nullptr, nullptr, false);
	io_timer_set_enable(true, IOTimerChanMode_CaptureDMA, uint16_t(1u << ch));
	perf_count(capture_window_perf);
	hrt_call_after(&capture_calls[timer], _bdshot_capture_delay, capture_complete_callback, &cfg.timer_index);
}

int assign_buffers()
{
	unsigned offset = 0;

	for (unsigned t = 0; t < MAX_IO_TIMERS; t++) {
		dshot_burst_buffer[t] = nullptr;
		dshot_burst_bytes[t] = 0;

		if (!timer_configs[t].initialized) {
			continue;
		}

		// One 32-bit word per frame bit and channel position, gaps included, rounded up to whole
		// cache lines: 260 bytes become 288, 256 stay 256.
		const unsigned bytes = (mapping(t).channel_count_including_gaps * dshot::kFrameBits * 4 + 31) & ~31u;

		if (offset + bytes > kBurstAreaBytes) {
			return -EINVAL;
		}

		dshot_burst_buffer[t] = &dshot_burst_buffer_array[offset / 4];
		dshot_burst_bytes[t] = bytes;
		offset += bytes;
	}

	return 0;
}

} // namespace

extern "C" {

void up_dshot_reset(void)
{
	for (unsigned t = 0; t < MAX_IO_TIMERS; t++) {
		// The callouts go first, so that none runs on a configuration that has been cleared.
		hrt_cancel(&capture_calls[t]);

		if (timer_configs[t].dma_handle) {
			stm32_dmastop(timer_configs[t].dma_handle);
			stm32_dmafree(timer_configs[t].dma_handle);
		}

		timer_configs[t] = timer_config_t{};
		// Clearing the struct zeroed the index as well, and the callbacks need it.
		timer_configs[t].timer_index = uint8_t(t);
		_bdshot_cycle_complete[t] = true;
	}

	init_channel_data();
	memset(dshot_burst_buffer_array, 0, sizeof(dshot_burst_buffer_array));
	_bdshot_channel_mask = 0;
	_bdshot_ready_mask = 0;
	_edt_enabled = false;
	_dshot_frequency = 0;
}

// Returns the mask of outputs actually obtained, which may be smaller than the one requested, or
// -EINVAL for a zero frequency or buffers that do not fit. It resets first, so it can be called
// again with other settings.
int up_dshot_init(uint32_t channel_mask, uint32_t bdshot_channel_mask, unsigned dshot_pwm_freq, bool edt_enable)
{
	up_dshot_reset();
	_dshot_frequency = dshot_pwm_freq;
	_bdshot_channel_mask = uint16_t(bdshot_channel_mask);
	_edt_enabled = edt_enable;
	// Time in microseconds from the end of the burst to the end of the capture window: 16 bit
	// times plus 50. At 300000 this gives 53 + 50 = 103, at 600000 26 + 50 = 76. The condition
	// avoids dividing by zero before the check below.
	_bdshot_capture_delay = dshot_pwm_freq ? 16000000 / dshot_pwm_freq + 50 : 0;

	if (dshot_pwm_freq == 0) {
		return -EINVAL;
	}

	if (bdshot_channel_mask != 0) {
		KAV_INFO("BDShot enabled");

		// Allocated on the first bidirectional init and kept through later resets, so repeated
		// inits do not allocate more.
		if (hrt_callback_perf == nullptr) {
			hrt_callback_perf = perf_alloc(PC_ELAPSED, "dshot: capture complete");
			burst_perf = perf_alloc(PC_INTERVAL, "dshot: burst perf");
			capture_window_perf = perf_alloc(PC_INTERVAL, "dshot: capture window");
		}
	}

	for (unsigned ch = 0; ch < MAX_TIMER_IO_CHANNELS; ch++) {
		if (!(channel_mask & (1u << ch)) || io_timer_validate_channel_index(ch) != 0) {
			continue;
		}

		const unsigned t = timer_io_channels[ch].timer_index;

		if (io_timers[t].dshot.dma_base == 0) {
			continue;
		}

		timer_configs[t].enabled = true;
		timer_configs[t].enabled_channels[timer_io_channels[ch].timer_channel] = true;

		if (bdshot_channel_mask & (1u << ch)) {
			// One bidirectional channel makes the whole timer bidirectional, and all its channels
			// are then set up in inverted mode.
			timer_configs[t].bidirectional = true;
		}
	}

	for (unsigned t = 0; t < MAX_IO_TIMERS; t++) {
		timer_config_t &cfg = timer_configs[t];

		if (!cfg.enabled) {
			continue;
		}

		cfg.dma_handle = stm32_dmachannel(io_timers[t].dshot.dma_map_up);

		if (cfg.dma_handle == nullptr) {
			KAV_WARN("Failed to allocate Timer %u DMA UP", t);
			// initialized stays false, so the timer gets no buffer and its channels are left out
			// of the returned mask.
			continue;
		}

		KAV_INFO("Allocated DMA UP Timer Index %u", t);
		cfg.initialized = true;

		// For these timers the allocation only proves that the stream can be had; up_dshot_trigger
		// takes it again for each burst.
		if (cfg.bidirectional) {
			stm32_dmafree(cfg.dma_handle);
			cfg.dma_handle = nullptr;
			KAV_INFO("Freed DMA UP Timer Index %u", t);
		}
	}

	if (assign_buffers() != 0) {
		up_dshot_reset();
		return -EINVAL;
	}

	uint32_t obtained = 0;

	for (unsigned ch = 0; ch < MAX_TIMER_IO_CHANNELS; ch++) {
		if (!(channel_mask & (1u << ch)) || io_timer_validate_channel_index(ch) != 0) {
			continue;
		}

		const unsigned t = timer_io_channels[ch].timer_index;
		const unsigned tc = timer_io_channels[ch].timer_channel;
		timer_config_t &cfg = timer_configs[t];

		if (!cfg.initialized || !cfg.enabled_channels[tc]) {
			continue;
		}

		const io_timer_channel_mode_t mode = cfg.bidirectional ? IOTimerChanMode_DshotInverted : IOTimerChanMode_Dshot;

		if (io_timer_channel_init(ch, mode, nullptr, nullptr) != 0) {
			KAV_ERR("io_timer_channel_init %u failed", ch);
			continue;
		}

		cfg.initialized_channels[tc] = true;
		obtained |= 1u << ch;

		if (bdshot_channel_mask & (1u << ch)) {
			if (io_timers[t].dshot.dma_map_ch[tc] == 0) {
				KAV_WARN("BDShot capture not supported on output %u (no DMA)", ch);
				// No capture will set this bit, so it is set here for good: up_bdshot_get_erpm
				// clears bits only of channels that can capture.
				_bdshot_ready_mask |= uint16_t(1u << ch);

			} else {
				channel_data[ch].capture_supported = true;
			}
		}
	}

	for (unsigned t = 0; t < MAX_IO_TIMERS; t++) {
		timer_config_t &cfg = timer_configs[t];
		bool any = false;

		for (bool c : cfg.initialized_channels) {
			any = any || c;
		}

		if (cfg.initialized && !any) {
			// No channel of the timer is ours (another mode holds it): leave its registers alone.
			if (cfg.dma_handle) {
				stm32_dmafree(cfg.dma_handle);
				cfg.dma_handle = nullptr;
			}

			cfg.initialized = false;
		}

		// Passing the last channel makes the search start at channel 0.
		cfg.capture_channel = next_capture_channel(t, MAX_CHANNELS_PER_TIMER - 1);
	}

	return int(obtained);
}

// Both modes are switched even if the first call fails; the first error is the one returned.
int up_dshot_arm(bool armed)
{
	const int a = io_timer_set_enable(armed, IOTimerChanMode_Dshot, IO_TIMER_ALL_MODES_CHANNELS);
	const int b = io_timer_set_enable(armed, IOTimerChanMode_DshotInverted, IO_TIMER_ALL_MODES_CHANNELS);
	return a != 0 ? a : b;
}

void dshot_motor_data_set(unsigned channel, uint16_t throttle, bool telemetry)
{
	if (channel >= MAX_TIMER_IO_CHANNELS || io_timer_validate_channel_index(channel) != 0) {
		return;
	}

	const unsigned t = timer_io_channels[channel].timer_index;
	const unsigned tc = timer_io_channels[channel].timer_channel;

	if (!timer_configs[t].initialized_channels[tc] || dshot_burst_buffer[t] == nullptr) {
		return;
	}

	const bool bidirectional = (_bdshot_channel_mask & (1u << channel)) != 0;
	// Positions in the burst count from the timer's lowest channel: with lowest channel 1, channel
	// 2 writes position 1. The frame goes out with the next trigger.
	dshot::encode(dshot_burst_buffer[t], mapping(t).channel_count_including_gaps, tc - mapping(t).lowest_timer_channel,
		      dshot::frame(throttle, telemetry, bidirectional));
}

void up_dshot_trigger(void)
{
	for (unsigned t = 0; t < MAX_IO_TIMERS; t++) {
		// A single unfinished timer holds back the whole trigger, one-way timers included, because
		// nothing has been started yet.
		if (timer_configs[t].bidirectional && !_bdshot_cycle_complete[t]) {
			KAV_WARN("Cycle not complete, check system jitter!");
			return;
		}
	}

	bool bidirectional_started = false;
	const bool capture = hrt_absolute_time() > kCaptureStartDelay;

	for (unsigned t = 0; t < MAX_IO_TIMERS; t++) {
		timer_config_t &cfg = timer_configs[t];

		if (!cfg.enabled || !cfg.initialized) {
			continue;
		}

		if (cfg.bidirectional) {
			// Lowered before the DMA starts, so that it cannot overwrite the mark set by the
			// callbacks.
			_bdshot_cycle_complete[t] = false;

			if (bidirectional_started) {
				// Spaces the bursts of successive bidirectional timers at least 10 us apart.
				kav_up_udelay(10);
			}

			bidirectional_started = true;
		}

		const unsigned gaps = mapping(t).channel_count_including_gaps;
		io_timer_set_enable(true, cfg.bidirectional ? IOTimerChanMode_DshotInverted : IOTimerChanMode_Dshot,
				    IO_TIMER_ALL_MODES_CHANNELS);
		io_timer_set_dshot_burst_mode(uint8_t(t), _dshot_frequency, uint8_t(gaps));

		if (cfg.bidirectional) {
			// A cycle started without a callback leaves its stream allocated, so it is given back
			// before a new request.
			if (cfg.dma_handle) {
				stm32_dmafree(cfg.dma_handle);
			}

			cfg.dma_handle = stm32_dmachannel(io_timers[t].dshot.dma_map_up);

			if (cfg.dma_handle == nullptr) {
				KAV_WARN("DMA allocation for timer %u failed", t);
				_bdshot_cycle_complete[t] = true;
				continue;
			}
		}

		// The DMA reads memory, not the data cache, so the encoded words must be written back
		// before it starts.
		up_clean_dcache(uintptr_t(dshot_burst_buffer[t]), uintptr_t(dshot_burst_buffer[t]) + dshot_burst_bytes[t]);
		stm32_dmasetup(cfg.dma_handle, io_timers[t].base + STM32_TIM_DMAR_OFFSET, uintptr_t(dshot_burst_buffer[t]),
			       dshot::kFrameBits * gaps, kDmaBurstConfig);
		// Requests stay off until the stream is running and are turned on as the last step, so
		// none arrives before the DMA can serve it.
		io_timer_update_dma_req(uint8_t(t), false);

		if (cfg.bidirectional && capture) {
			stm32_dmastart(cfg.dma_handle, dma_burst_finished_callback, &cfg.timer_index, false);

		} else {
			stm32_dmastart(cfg.dma_handle, nullptr, nullptr, false);

			if (cfg.bidirectional) {
				// Without a callback nothing else would end this cycle, and the next trigger would
				// be refused.
				_bdshot_cycle_complete[t] = true;
			}
		}

		io_timer_update_dma_req(uint8_t(t), true);
	}
}

uint16_t up_bdshot_get_ready_mask(void)
{
	return _bdshot_ready_mask;
}

int up_bdshot_get_erpm(uint8_t channel, int *erpm)
{
	if (channel >= MAX_TIMER_IO_CHANNELS || erpm == nullptr) {
		return -1;
	}

	const unsigned t = timer_io_channels[channel].timer_index;
	const unsigned tc = timer_io_channels[channel].timer_channel;
	channel_data_t &c = channel_data[channel];

	if (io_timer_validate_channel_index(channel) != 0 || !timer_configs[t].initialized_channels[tc]) {
		return -1;
	}

	// The decode is taken either way; only a good one gives a value, and only once, so that a failed
	// capture never repeats the last value as new.
	const bool fresh = c.erpm.ready;
	c.erpm.ready = false;

	if (c.capture_supported) {
		// The capture callout sets bits in the same mask. If it ran between this read and write,
		// the bit it set would be lost.
		const irqstate_t flags = kav_enter_critical_section();
		_bdshot_ready_mask &= uint16_t(~(1u << channel));
		kav_leave_critical_section(flags);
	}

	if (!fresh) {
		return -1;
	}

	*erpm = c.erpm.erpm;
	return 0;
}

// Hands out a stored value once; an unknown type, or no new value since the last call, gives -1.
// The value is raw, without the scaling used in up_bdshot_status.
int up_bdshot_get_extended_telemetry(uint8_t channel, int type, uint8_t *value)
{
	if (channel >= MAX_TIMER_IO_CHANNELS || value == nullptr) {
		return -1;
	}

	edt_data_t *d = type == DSHOT_TELEMETRY_TEMPERATURE ? &channel_data[channel].temperature :
			type == DSHOT_TELEMETRY_VOLTAGE ? &channel_data[channel].voltage :
			type == DSHOT_TELEMETRY_CURRENT ? &channel_data[channel].current : nullptr;

	if (d == nullptr || !d->ready) {
		return -1;
	}

	*value = d->value;
	d->ready = false;
	return 0;
}

int up_bdshot_channel_online(uint8_t channel)
{
	return channel < MAX_TIMER_IO_CHANNELS && channel_data[channel].online ? 1 : 0;
}

int up_bdshot_channel_capture_supported(uint8_t channel)
{
	return channel < MAX_TIMER_IO_CHANNELS && channel_data[channel].capture_supported ? 1 : 0;
}

uint32_t up_bdshot_num_errors(uint8_t channel)
{
	return channel < MAX_TIMER_IO_CHANNELS ? channel_data[channel].read_fail_crc : 0;
}

void up_bdshot_status(void)
{
	KAV_INFO("dshot driver stats:");
	KAV_INFO("BDShot channel mask: 0x%04x", unsigned(_bdshot_channel_mask));

	for (unsigned ch = 0; ch < MAX_TIMER_IO_CHANNELS; ch++) {
		if (!(_bdshot_channel_mask & (1u << ch))) {
			continue;
		}

		if (channel_data[ch].capture_supported) {
			KAV_INFO("Ch%u: read_ok %lu, fail_crc %lu", ch, (unsigned long)channel_data[ch].read_ok,
				 (unsigned long)channel_data[ch].read_fail_crc);

		} else {
			KAV_INFO("Ch%u: no DMA for capture", ch);
		}
	}

	if (!_edt_enabled) {
		return;
	}

	KAV_INFO("BDShot EDT");

	for (unsigned ch = 0; ch < MAX_TIMER_IO_CHANNELS; ch++) {
		const channel_data_t &c = channel_data[ch];

		if ((_bdshot_channel_mask & (1u << ch)) && c.online) {
			// The eRPM column shows how often speed answers arrive, not the speed. Voltage counts
			// in steps of 0.25 V and current in steps of 0.5 A, so raw 64 prints as 16.00 V and
			// raw 30 as 15.0 A.
			KAV_INFO("Ch%d:  eRPM: %dHz  Temp: %dC (%.1fHz)  Volt: %.2fV (%.1fHz)  Curr: %.1fA (%.1fHz)", int(ch),
				 int(c.erpm.rate_hz), int(c.temperature.value), double(c.temperature.rate_hz),
				 double(c.voltage.value) * 0.25, double(c.voltage.rate_hz), double(c.current.value) * 0.5,
				 double(c.current.rate_hz));
		}
	}
}

} // extern "C"
