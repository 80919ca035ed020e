#pragma once
// DShot ESCs on the board's six timer outputs (TIM1 channels 4..1, TIM4 channels 2 and 3): each reads
// the frames of its pin from the compare values of the timer's periods, tells a bidirectional line by
// its idle-high level, and answers every good bidirectional frame with its eRPM in GCR code on the same
// pin 30 us after the frame (with extended telemetry, once enabled by command 13, every seventh answer
// instead). A frame with the telemetry bit is answered with a 10-byte frame on the shared serial
// telemetry line; the ESC-info command with the 48-byte settings block (an AM32 layout), which the
// commands (spin direction, 3D, save) and the programming sequence (36, address, value, 37) change.
// The eRPM is the world's rotor speed times the pole pairs when the world flies, else it follows the
// throttle (a motor without a load).

#include <kav_chip/serial_model.h>
#include <kav_host/lockstep.h>

#include <cstdint>
#include <cstdio>

namespace kav::devices
{

class SimDshotEscs
{
public:
	static constexpr int kOutputs = 6;
	static constexpr double kFullThrottleErpm = 200000.0;
	static constexpr uint64_t kAnswerDelayUs = 30;
	static constexpr uint64_t kCommandTimeoutUs = 10000;
	static constexpr uint64_t kTelemetryDelayUs = 1500;   // the serial answer's last byte after the frame
	static constexpr int kPolePairs = 7;
	static constexpr int kSettingsSize = 48;
	static constexpr int kSettingDirection = 17;   // settings byte: spin direction reversed
	static constexpr int kSetting3d = 18;          // settings byte: bidirectional (3D) mode
	static constexpr int kCommandsToAct = 6;       // repetitions before a command takes effect

	static SimDshotEscs &instance();

	// Starts listening on the timers. 0.
	int attach();
	void detach();
	// The serial telemetry line (all ESCs share it); nullptr for none. 0 or a negative errno.
	int attach_telemetry(const char *port);
	// Writes each run of a DShot command an ESC receives ("time_us output command count") to the
	// file (nullptr: none).
	void set_command_log(FILE *file);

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
		uint32_t telemetry_requests;   // good frames with the telemetry bit
		uint32_t telemetry_answers;    // serial frames sent
		bool edt;                      // extended telemetry enabled
	};
	Stats stats(int output) const;
	void reset();

	// A silenced ESC reads frames but neither answers nor drives its motor (as under a scenario's
	// "fault esc N").
	void set_silent(int output, bool silent);
	// A noisy ESC sends its serial frames with a wrong checksum.
	void set_bad_crc(int output, bool bad);
	// The settings block as saved (48 bytes).
	void settings(int output, uint8_t *out) const;

private:
	enum class Programming : uint8_t { Off, Address, Value, Exit };

	struct Esc {
		int index;
		int timer;
		int channel;   // 1..4
		uint16_t shift;
		int bits;
		uint64_t last_frame_us;
		double throttle;
		bool silent;
		bool bad_crc;
		Stats stats;
		uint32_t answer_levels;
		double bit_us;
		uint32_t answer_count;
		kav::host::ClockEvent answer;
		uint16_t run_value;    // the value of the current run of equal frames and its length
		uint32_t run_length;
		uint64_t run_start_us;
		Programming programming;
		uint8_t programming_address;
		uint8_t working[kSettingsSize];
		uint8_t saved[kSettingsSize];
		SimDshotEscs *self;
	};

	class TelemetryLine : public kav::chip::SerialPeer
	{
	public:
		void on_tx(const uint8_t *, size_t) override {}
	};

	SimDshotEscs();
	void command_locked(Esc &e, uint16_t value);
	void log_run_locked(Esc &e);
	void send_telemetry_locked(Esc &e);
	void send_settings_locked(Esc &e);
	static void on_telemetry(void *arg);
	double erpm_locked(const Esc &e, double &current_a) const;
	// Silenced by set_silent or a scenario's ESC fault.
	bool silent_locked(const Esc &e) const;
	static void on_compare(void *ctx, int ch, uint32_t ccr, uint32_t period_ticks, bool idle_high);
	static void on_answer(void *arg);
	void frame_locked(Esc &e, uint16_t frame, bool idle_high, double bit_us);
	Esc *esc_of(int timer, int ch);

	Esc _escs[kOutputs];
	TelemetryLine _line;
	const char *_telemetry_port{nullptr};
	FILE *_command_log{nullptr};
	// one serial answer at a time on the shared line
	uint8_t _telemetry_bytes[kSettingsSize + 1] {};
	size_t _telemetry_len{0};
	kav::host::ClockEvent _telemetry_event;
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
