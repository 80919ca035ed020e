#pragma once
// pca9685_pwm_out: up to 16 further outputs on a PCA9685 on I2C, values from the mixing-output layer
// as pulse widths or raw duty counts; the chip's set-up is checked every cycle and redone on a fault.

#include "PCA9685.h"

#include <kav_platform_common/module.h>
#include <lib/mixer_module/mixer_module.hpp>
#include <lib/perf/perf_counter.h>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/parameter_update.h>

class PCA9685Wrapper : public ModuleBase, public OutputModuleInterface
{
public:
	static constexpr uint8_t kDefaultAddress = 0x40;
	static constexpr int kDefaultBus = 1;
	static constexpr uint32_t kRetryUs = 20000;

	enum class STATE : uint8_t {
		CONFIGURE = 0,
		INIT = 1,
		RUNNING = 2,
	};

	PCA9685Wrapper();
	~PCA9685Wrapper() override;

	static Descriptor desc;

	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);

	// Probes the chip at bus/address and moves to the bus's queue; 0 or a negative errno.
	int init(int bus, int address);

	int print_status() override;
	void request_stop() override;
	kav::WorkItem *module_work_item() override { return this; }

	bool updateOutputs(float outputs[MAX_ACTUATORS], unsigned num_outputs, unsigned num_control_groups_updated) override;
	void updateParams() override;

	STATE state() const { return _state; }

private:
	void Run() override;
	void runConfigure();
	void runInit();
	void runRunning();
	// The chip's set-up; false when the chip is to be configured anew.
	bool registersCheck();
	void schedulePeriodic();
	void shutdownChip();

	perf_counter_t _cycle_perf;
	perf_counter_t _comms_errors;
	perf_counter_t _registers_invalid_reset;
	perf_counter_t _registers_transfer_reset;

	STATE _state{STATE::CONFIGURE};
	drv_pca9685_pwm::PCA9685 *_pca9685{nullptr};

	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	MixingOutput _mixing_output{"PCA9685", drv_pca9685_pwm::PCA9685_PWM_CHANNEL_COUNT, *this,
				    MixingOutput::SchedulingPolicy::Disabled, true, true, 1};

	float param_pwm_freq{50.f};
	float previous_pwm_freq{0.f};
	float param_schd_rate{50.f};
	float previous_schd_rate{0.f};
	bool param_update_failed{false};
	uint32_t param_duty_mode{0};

	uint8_t _register_transfer_fails{0};
	static constexpr uint8_t _transfer_fails_threshold = 10;
};
