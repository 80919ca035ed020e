#pragma once
// Model of an STM32 timer: up-counter with prescaler and auto-reload, four compare channels, the
// status register (cleared by writing 0), and its interrupts. The counter follows the virtual clock.

#include <atomic>
#include <cstdint>

#include <kav_host/lockstep.h>

#include "peripheral.h"

namespace kav::chip
{

struct TimerInstance {
	int number;
	uintptr_t base;
	int irq_cc;   // capture/compare interrupt (shared line on general-purpose timers)
	int irq_up;   // update interrupt
};

extern const TimerInstance kTimerInstances[6];

class StmTimer : public Peripheral
{
public:
	explicit StmTimer(const TimerInstance &inst);

	uint32_t read(uint32_t offset) override;
	void write(uint32_t offset, uint32_t value) override;

	// Counter value now (lock-free).
	uint32_t counter() const;

	int number() const { return _inst.number; }

	// An edge on the input of channel ch (0..3) ago_ticks ticks before now. 0, or -EINVAL.
	int inject_capture(int ch, bool rising, uint32_t ago_ticks);

	void set_compare_listener(void (*listener)(void *ctx, int ch, uint32_t ccr, uint32_t period_ticks, bool idle_high),
				  void *ctx);
	int inject_capture_locked(int ch, bool rising, uint32_t ago_ticks);
	// An edge of the signal on input TIx (0..3) now: every channel that captures from that input (its
	// own, CCxS 1, or its neighbour's, CCxS 2) latches the counter on its selected edge; in the slave
	// reset mode the trigger input's edge (TI1FP1, TI2FP2) then restarts the counter. 0, or -EINVAL.
	int input_edge_locked(int input, bool rising);
	double ticks_per_us_locked() const;

private:
	struct Anchor {
		uint64_t time;     // virtual us
		uint64_t ticks;    // timer ticks since the anchor count, at the anchor time (always 0)
		uint32_t count;    // counter value at the anchor time
		uint32_t psc;      // active prescaler
		uint32_t arr;
		bool running;
	};

	static uint64_t pack(const Anchor &a);
	static uint64_t fast_word(uint64_t time, uint64_t packed);
	void load_packed(uint64_t &time, uint64_t &packed) const;
	static Anchor unpack(uint64_t time, uint64_t packed);
	void store_anchor_locked(const Anchor &a);
	uint32_t count_at(const Anchor &a, uint64_t t) const;
	uint64_t ticks_since(const Anchor &a, uint64_t t) const;
	uint64_t time_of_tick(const Anchor &a, uint64_t tick) const;
	void reanchor_locked(uint32_t count, bool load_prescaler);
	void reschedule_locked();
	// park: the event is parked (its handler will most likely move it)
	void schedule_channel_locked(int ch, bool park = false);
	void schedule_update_locked();
	void reschedule_after_compare_write_locked(int ch);
	static void on_compare(void *arg);
	static void on_update(void *arg);
	void compare_fired_locked(int ch);
	void update_fired_locked();
	void dma_burst_locked();
	bool serve_capture_dma_locked(int ch);
	static void on_dma_start(void *arg);
	void write_locked(uint32_t offset, uint32_t value);
	// Channel ch latches value on this edge when it captures that edge (over-capture when its flag
	// is still set).
	void capture_locked(int ch, bool rising, uint32_t value);
	// Whether channel ch's polarity selects the edge.
	bool edge_selected_locked(int ch, bool rising) const;
	// The update event of UG and of a slave reset: counter and prescaler restart, preloads load.
	void restart_locked();

	// Loads the preloaded auto-reload and compare values (update event); true when the period changed.
	bool load_preloads_locked();
	// A new counter period begins now: the probes of the output pins see its pulse.
	void period_start_locked();
	// Channel ch drives its pin as an output now (compare output enabled, main output on, counting).
	bool output_active_locked(int ch) const;
	bool any_output_active_locked() const;
	uint32_t channel_mode_locked(int ch) const;

	void (*_listener)(void *ctx, int ch, uint32_t ccr, uint32_t period_ticks, bool idle_high) {nullptr};
	void *_listener_ctx{nullptr};
	const TimerInstance _inst;
	uint32_t _regs[0x50 / 4] {};
	uint32_t _psc_preload{0};
	uint32_t _arr_active{0xffff};   // auto-reload in use (ARR is its preload register with ARPE)
	uint32_t _ccr_active[4] {};     // compare values in use (CCRx are preload registers with OCxPE)
	bool _toggle_state[4] {};

	// Counter anchor: written under the big lock, read by counter() without it. The sequence count is
	// odd while a write is in progress; all accesses are sequentially consistent atomics. The 16-bit
	// count, prescaler and auto-reload and the flags are packed in one word (see pack()).
	// A running timer at one tick a microsecond with a power-of-two period is also described by one
	// word that counter() reads alone (see fast_word()).
	mutable std::atomic<uint32_t> _seq{0};
	std::atomic<uint64_t> _a_time{0};
	std::atomic<uint64_t> _a_packed{uint64_t(0xffff) << 32};
	std::atomic<uint64_t> _fast{0};
	Anchor _anchor{};   // the writer's copy (big lock)

	kav::host::ClockEvent _cc_event[4];
	kav::host::ClockEvent _up_event;
	uint64_t _up_when{0};   // the update event's deadline while it is armed
	struct Ctx {
		StmTimer *timer;
		int ch;
	} _cc_ctx[4];
};

StmTimer &timer_model(int number);

} // namespace kav::chip
