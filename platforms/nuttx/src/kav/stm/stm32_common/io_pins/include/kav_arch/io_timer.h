/*
 * Forms the contract between the board's constant timer and channel tables and the drivers that
 * claim pins from them. io_timer_channel_init claims a channel and its timer for one mode and sets
 * up the registers; io_timer_set_enable then switches on the channels of that mode. Compare
 * values, rates and DMA requests are set by channel or timer index. The tables refer to each other
 * by index: a channel names its timer, and the mapping names each timer's run of channels.
 */
#pragma once
// Timer I/O: the board's timer-connected pins shared between PWM, OneShot, DShot and trigger outputs,
// input capture and PWM input. One allocation mask per channel mode; whole timers belong to one mode.

#include <drivers/drv_hrt.h>

#include <stdint.h>

#define MAX_IO_TIMERS 2
// The size of the channel table, not the number of usable channels, so an index must pass
// io_timer_validate_channel_index before its entry is used.
#define MAX_TIMER_IO_CHANNELS 8
#define MAX_CHANNELS_PER_TIMER 4
// Passed as the masks of io_timer_set_enable, 0 selects all channels of the given mode.
#define IO_TIMER_ALL_MODES_CHANNELS 0

typedef enum io_timer_channel_mode_t {
	IOTimerChanMode_NotUsed = 0,
	IOTimerChanMode_PWMOut = 1,
	IOTimerChanMode_PWMIn = 2,
	IOTimerChanMode_Capture = 3,
	IOTimerChanMode_OneShot = 4,
	IOTimerChanMode_Trigger = 5,
	IOTimerChanMode_Dshot = 6,
	IOTimerChanMode_LED = 7,
	IOTimerChanMode_PPS = 8,
	IOTimerChanMode_RPM = 9,
	IOTimerChanMode_Other = 10,
	IOTimerChanMode_DshotInverted = 11,
	IOTimerChanMode_CaptureDMA = 12,
	// Sizes the table of allocation masks, so a new mode has to go above it.
	IOTimerChanModeSize
} io_timer_channel_mode_t;

typedef uint16_t io_timer_channel_allocation_t;   // bit n: channel n

typedef struct dshot_conf_t {
	uint32_t dma_base;
	uint32_t dma_map_up;
	uint32_t dma_map_ch[4];
} dshot_conf_t;

typedef struct io_timers_t {
	uint32_t base;             // 0: the timer does not exist
	uint32_t clock_register;
	uint32_t clock_bit;
	uint32_t clock_freq;
	uint32_t vectorno;
	dshot_conf_t dshot;
} io_timers_t;

// A timer's channels are consecutive entries of timer_io_channels: first index 4 and count 2 mean
// channels 4 and 5. lowest_timer_channel is 0-based and picks the first compare register of a
// DShot burst.
typedef struct io_timers_channel_mapping_element_t {
	uint32_t first_channel_index;
	uint32_t channel_count;
	uint32_t lowest_timer_channel;
	uint32_t channel_count_including_gaps;
} io_timers_channel_mapping_element_t;

typedef struct io_timers_channel_mapping_t {
	io_timers_channel_mapping_element_t element[MAX_IO_TIMERS];
} io_timers_channel_mapping_t;

typedef struct timer_io_channels_t {
	uint32_t gpio_out;         // 0: channel absent
	uint32_t gpio_in;
	uint8_t timer_index;
	uint8_t timer_channel;     // 0-based
	uint16_t masks;            // capture/compare and over-capture flags in the status register
	uint8_t ccr_offset;
} timer_io_channels_t;

// Called from the timer interrupt before its status flags are cleared, with the time and counter
// value read on entry.
typedef void (*channel_handler_t)(void *context, const io_timers_t *timer, uint32_t chan_index,
				  const timer_io_channels_t *chan, hrt_abstime isrs_time, uint16_t isrs_rcnt);

typedef struct io_timer_channel_stats_t {
	uint32_t isr_count;
	uint32_t overflows;
} io_timer_channel_stats_t;

// Board tables.
extern const io_timers_t io_timers[MAX_IO_TIMERS];
extern const timer_io_channels_t timer_io_channels[MAX_TIMER_IO_CHANNELS];
extern const io_timers_channel_mapping_t io_timers_channel_mapping;

#ifdef __cplusplus
extern "C" {
#endif

uint32_t io_timer_get_group(unsigned timer);
int io_timer_validate_channel_index(unsigned channel);
// Returns 0 again for a channel already in the same mode and -EBUSY for one in another mode.
int io_timer_allocate_channel(unsigned channel, io_timer_channel_mode_t mode);
int io_timer_unallocate_channel(unsigned channel);
uint32_t io_timer_get_mode_channels(io_timer_channel_mode_t mode);
int io_timer_get_channel_mode(unsigned channel);
int io_timer_allocate_timer(unsigned timer, io_timer_channel_mode_t mode);
int io_timer_unallocate_timer(unsigned timer);
uint32_t io_timer_channel_get_gpio_output(unsigned channel);
uint32_t io_timer_channel_get_as_pwm_input(unsigned channel);
int io_timer_init_timer(unsigned timer, io_timer_channel_mode_t mode);
int io_timer_channel_init(unsigned channel, io_timer_channel_mode_t mode, channel_handler_t channel_handler,
			  void *context);
int io_timer_set_enable(bool state, io_timer_channel_mode_t mode, io_timer_channel_allocation_t masks);
int io_timer_set_ccr(unsigned channel, uint16_t value);
uint16_t io_channel_get_ccr(unsigned channel);
int io_timer_set_pwm_rate(unsigned timer, unsigned rate);
int io_timer_trigger(unsigned channel_mask);
void io_timer_update_dma_req(uint8_t timer, bool enable);
void io_timer_capture_dma_req(uint8_t timer, uint8_t timer_channel, bool enable);
int io_timer_set_dshot_burst_mode(uint8_t timer, unsigned dshot_pwm_freq, uint8_t dma_burst_length);
int io_timer_set_dshot_capture_mode(uint8_t timer, uint8_t timer_channel, unsigned dshot_pwm_freq);
int io_timer_get_channel_stats(unsigned channel, io_timer_channel_stats_t *stats);

// The timer back-end's state to its start (tests and restarts of the board layer).
void io_timer_reset(void);

#ifdef __cplusplus
}
#endif
