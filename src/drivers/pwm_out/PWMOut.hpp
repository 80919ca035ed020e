/*
 * One object is both the module and the work item that runs it, and it is also the receiver to
 * which its own mixer passes the output values. The timer state below is filled in by the first
 * successful set-up and then used by each output cycle.
 */
#pragma once
// pwm_out: the flight controller's own timer outputs (PWM_AUX 1-6) in rate groups per timer, PWM at a
// rate or OneShot, values from the mixing-output layer written as timer compare values.

#include <kav_arch/io_timer.h>
#include <kav_arch/pwm_servo.h>

#include <kav_platform_common/module.h>
#include <lib/mixer_module/mixer_module.hpp>
#include <lib/parameters/param.h>
#include <lib/perf/perf_counter.h>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/parameter_update.h>

class PWMOut : public ModuleBase, public OutputModuleInterface
{
public:
	static constexpr int kNumOutputs = 6;
	static constexpr int kNumGroups = MAX_IO_TIMERS;

	PWMOut();
	~PWMOut() override;

	static Descriptor desc;

	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);

	int print_status() override;
	void request_stop() override;
	kav::WorkItem *module_work_item() override { return this; }

	bool updateOutputs(float outputs[MAX_ACTUATORS], unsigned num_outputs, unsigned num_control_groups_updated) override;

private:
	void Run() override;
	bool update_pwm_out_state(bool on);
	void update_params();

	MixingOutput _mixing_output{"PWM_AUX", kNumOutputs, *this, MixingOutput::SchedulingPolicy::Auto, true, true, 1};
	// Per timer: a rate in Hz, 0 for OneShot or -1 for not driven.
	int _timer_rates[kNumGroups] {};
	// Lets a parameter change through at most once a second.
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	uint32_t _num_outputs{kNumOutputs};
	bool _pwm_on{false};
	// One bit per channel, starting with all six (0x3f).
	uint32_t _pwm_mask{(1u << kNumOutputs) - 1};
	bool _pwm_initialized{false};
	bool _first_update_cycle{true};
	perf_counter_t _cycle_perf;
	perf_counter_t _interval_perf;
};
