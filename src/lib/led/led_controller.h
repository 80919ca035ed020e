#pragma once
// Turns the stream of led_control requests into the colour and brightness of up to four LEDs:
// three priority levels per LED, blink, breathe and flash patterns, and a user brightness limit.

#include <drivers/drv_hrt.h>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/led_control.h>
#include <vidi/topics/parameter_update.h>

#include <stdint.h>

struct LedControlDataSingle {
	uint8_t color{led_control_s::COLOR_OFF};
	uint8_t brightness{0};   // 0..255
};

struct LedControlData {
	LedControlDataSingle leds[4];
};

class LedController : public ModuleParams
{
public:
	static constexpr int kMaxLeds = 4;
	static constexpr int kPriorities = led_control_s::MAX_PRIORITY + 1;

	// Units of 0.1 ms.
	static constexpr uint16_t kBlinkSlowHalfPeriod = 20000;
	static constexpr uint16_t kBlinkNormalHalfPeriod = 5000;
	static constexpr uint16_t kBlinkFastHalfPeriod = 1000;
	static constexpr uint16_t kBreatheStep = 250;
	static constexpr uint16_t kBreatheCycle = 16000;

	LedController();
	~LedController() override;
	LedController(const LedController &) = delete;
	LedController &operator=(const LedController &) = delete;

	// 1 when data was rewritten and must be output, 0 when nothing changed. The first call only
	// starts the clock.
	int update(LedControlData &data);

	// A breathing pattern is active: the output changes every breathe step.
	bool breathe_enabled() const { return _breathe_enabled; }

private:
	static constexpr uint8_t kNoPending = kPriorities;

	// SYS_RGB_MAXBRT as a brightness 0..255.
	uint8_t limited_brightness() const;
	static constexpr uint8_t kEndless = 254;
	static constexpr uint8_t kEndlessDirect = 246;
	static constexpr uint8_t kEndlessRunning = 255;

	struct PerPriorityData {
		uint8_t color{led_control_s::COLOR_OFF};
		uint8_t mode{led_control_s::MODE_DISABLED};
		uint8_t blink_times_left{0};
	};

	struct NextState {
		uint8_t color{0};
		uint8_t mode{0};
		uint8_t num_blinks{0};
		uint8_t priority{kNoPending};

		bool pending() const { return priority != kNoPending; }
	};

	struct PerLedData {
		PerPriorityData priority[kPriorities];
		uint16_t current_blinking_time{0};
		NextState next_state;

		// Highest priority whose mode is not disabled, -1 for none.
		int active_priority() const;
		void apply_next_state();
	};

	static uint8_t blink_counter(uint8_t mode, uint8_t num_blinks, uint8_t endless);
	static uint16_t half_period(uint8_t mode);

	void take_request(const led_control_s &request);
	void write_output(LedControlData &data);

	PerLedData _states[kMaxLeds];
	vIDI::Subscription _led_control_sub{ORB_ID(led_control)};
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	hrt_abstime _last_update_call{0};
	perf_counter_t _led_control_sub_lost_perf;
	uint8_t _max_brightness{255};
	bool _force_update{true};
	bool _breathe_enabled{false};

	DEFINE_PARAMETERS((ParamFloat<kav::params::SYS_RGB_MAXBRT>) _param_sys_rgb_maxbrt)
};
