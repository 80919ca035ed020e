#pragma once
// DShot ESCs on the board's six timer outputs (TIM1 channels 4..1, TIM4 channels 2 and 3): each reads
// the frames of its pin from the compare values of the timer's periods, tells a bidirectional line by
// its idle-high level, and answers every good bidirectional frame with its eRPM in GCR code on the same
// pin 30 us after the frame. The reported eRPM follows the throttle (a stand-in for the rotor speed).

#include <kav_host/lockstep.h>

#include <cstdint>

namespace kav::devices
{

class SimDshotEscs
{
public:
	static constexpr int kOutputs = 6;
	static constexpr double kFullThrottleErpm = 200000.0;
	static constexpr uint64_t kAnswerDelayUs = 30;
	static constexpr uint64_t kCommandTimeoutUs = 10000;

	static SimDshotEscs &instance();

	// Starts listening on the timers. 0.
	int attach();
	void detach();

	// The throttle (0..1) of output i when a throttle or stop frame arrived within the last 10 ms. Big lock held.
	bool command_locked(int output, double &throttle) const;

	struct Stats {
		uint32_t frames;        // good frames
		uint32_t bad_frames;    // checksum errors
		uint32_t answers;       // bidirectional answers sent
		uint16_t last_value;    // value of the last good frame (0..2047)
		bool bidirectional;
		uint16_t command;       // last DShot command (1..47) and how often it came in a row
		uint32_t command_repeats;
	};
	Stats stats(int output) const;
	void reset();

	// A silenced ESC reads frames but neither answers nor drives its motor.
	void set_silent(int output, bool silent);

private:
	struct Esc {
		int timer;
		int channel;   // 1..4
		uint16_t shift;
		int bits;
		uint64_t last_frame_us;
		double throttle;
		bool silent;
		Stats stats;
		uint32_t answer_levels;
		double bit_us;
		kav::host::ClockEvent answer;
	};

	SimDshotEscs();
	static void on_compare(void *ctx, int ch, uint32_t ccr, uint32_t period_ticks, bool idle_high);
	static void on_answer(void *arg);
	void frame_locked(Esc &e, uint16_t frame, bool idle_high, double bit_us);
	Esc *esc_of(int timer, int ch);

	Esc _escs[kOutputs];
	struct TimerCtx {
		SimDshotEscs *self;
		int timer;
	} _ctx[2];
};

// The 21 line levels (bit 20 first) of a bidirectional answer of a 16-bit value (payload and checksum).
uint32_t dshot_gcr_levels(uint16_t value);
// The same for a 12-bit payload with its checksum.
uint32_t dshot_answer_levels(uint16_t payload);
// The 12-bit eRPM payload (period in us as 9-bit mantissa and 3-bit exponent; 0xFFF stopped).
uint16_t dshot_erpm_payload(double erpm);

} // namespace kav::devices
