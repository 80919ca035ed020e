// pwm_out: timer set-up per rate group, the output cycle, automatic output defaults, status.

#include "PWMOut.hpp"

#include <lib/mixer_module/new_function_defaults.hpp>

#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <math.h>
#include <stdio.h>
#include <new>

// Drives the timer outputs from a work queue. Run() updates the mixer, which hands its values to
// updateOutputs(), and sets the timers up through update_pwm_out_state() in the first cycle that
// succeeds. Until then updateOutputs() writes nothing. _pwm_mask links the steps: the set-up
// clears the bits of channels it cannot or should not drive, and the later calls touch only those
// that remain.
ModuleBase::Descriptor PWMOut::desc{PWMOut::task_spawn, PWMOut::custom_command, PWMOut::print_usage};

namespace
{

param_t findParam(const char *kind, int number)
{
	// Holds 16 characters and the terminator; findParam("TIM", 0) looks up PWM_AUX_TIM0.
	char name[17];
	snprintf(name, sizeof(name), "PWM_AUX_%s%d", kind, number);
	return param_find(name);
}

} // namespace

PWMOut::PWMOut() :
	OutputModuleInterface(MODULE_NAME, kav::wq_configurations::hp_default),
	_cycle_perf(perf_alloc(PC_ELAPSED, MODULE_NAME": cycle")),
	_interval_perf(perf_alloc(PC_INTERVAL, MODULE_NAME": interval"))
{
	_mixing_output.setMaxNumOutputs(kNumOutputs);
	update_params();
}

PWMOut::~PWMOut()
{
	up_pwm_servo_deinit(_pwm_mask);
	perf_free(_cycle_perf);
	perf_free(_interval_perf);
}

void PWMOut::request_stop()
{
	ModuleBase::request_stop();
	// Runs a cycle at once, so the stop does not wait for the next setpoint.
	ScheduleNow();
}

bool PWMOut::update_pwm_out_state(bool on)
{
	if (on && !_pwm_initialized) {
		for (int g = 0; g < kNumGroups; g++) {
			// -1 stands for a timer that is not driven and stays if the group has no channels.
			_timer_rates[g] = -1;
			const uint32_t group = io_timer_get_group(g);

			if (group == 0) {
				continue;
			}

			int32_t rate = 0;

			// A parameter that cannot be read counts as 0, which leaves the group undriven.
			if (param_get(findParam("TIM", g), &rate) != 0) {
				rate = 0;
			}

			// A setting of 50 is kept as 50 Hz and -1 becomes 0; anything else takes the group's
			// channels out of the mask.
			if (rate >= 1) {
				_timer_rates[g] = rate;

			} else if (rate == -1) {
				_timer_rates[g] = 0;   // OneShot

			} else {
				_pwm_mask &= ~group;   // DShot or not driven: left to others
			}
		}

		const int rv = up_pwm_servo_init(_pwm_mask);

		if (rv < 0) {
			KAV_ERR("up_pwm_servo_init failed (%i)", rv);
			// _pwm_initialized stays false, so Run() tries again in its next cycle.
			return false;
		}

		// From here on the mask holds the channels that up_pwm_servo_init() reported back.
		_pwm_mask = (uint32_t)rv;

		for (int g = 0; g < kNumGroups; g++) {
			if (!(io_timer_get_group(g) & _pwm_mask)) {
				continue;
			}

			const int ret = up_pwm_servo_set_rate_group_update(g, (unsigned)_timer_rates[g]);

			if (ret != 0) {
				KAV_ERR("up_pwm_servo_set_rate_group_update failed for timer %i, rate %i (%i)", g, _timer_rates[g], ret);
				// Only this timer's channels are given up; the other groups carry on.
				_timer_rates[g] = -1;
				_pwm_mask &= ~io_timer_get_group(g);
			}
		}

		_pwm_initialized = true;

		for (uint32_t i = 0; i < _num_outputs; i++) {
			// A function on a channel that is not driven is switched off in the mixer too.
			if (!(_pwm_mask & (1u << i))) {
				_mixing_output.disableFunction(i);
			}
		}
	}

	up_pwm_servo_arm(on, _pwm_mask);
	return true;
}

bool PWMOut::updateOutputs(float outputs[MAX_ACTUATORS], unsigned num_outputs, unsigned num_control_groups_updated)
{
	if (_pwm_initialized) {
		for (unsigned i = 0; i < num_outputs; i++) {
			if (!_mixing_output.isFunctionSet(i)) {
				outputs[i] = 0.f;   // no pulse at all
			}

			if (_pwm_mask & (1u << i)) {
				// Rounds to the nearest microsecond: 1340.7 becomes 1341, where a bare cast would
				// cut it to 1340.
				up_pwm_servo_set(i, (uint16_t)lroundf(outputs[i]));
			}
		}

		if (num_control_groups_updated != 0) {
			up_pwm_update(_pwm_mask);   // fires the OneShot pulses
		}
	}

	return true;
}

void PWMOut::Run()
{
	// Handled before any other work. The outputs are unregistered while the instance still exists,
	// and Run() returns directly after the cleanup.
	if (should_exit()) {
		ScheduleClear();
		_mixing_output.unregister();
		exit_and_cleanup(desc);
		return;
	}

	perf_begin(_cycle_perf);
	perf_count(_interval_perf);

	_mixing_output.update();

	if (!_pwm_on && update_pwm_out_state(true)) {
		_pwm_on = true;
	}

	if (_parameter_update_sub.updated()) {
		parameter_update_s update;
		// Reading the update also marks it as seen, so the parameters are not reloaded in every
		// cycle.
		_parameter_update_sub.copy(&update);
		update_params();
	}

	_mixing_output.updateSubscriptions(true);
	perf_end(_cycle_perf);
	// Parameter changes after this cycle may bring in automatic defaults; the values loaded at
	// start do not.
	_first_update_cycle = false;
}

void PWMOut::update_params()
{
	uint32_t group_masks[kNumGroups];

	for (int g = 0; g < kNumGroups; g++) {
		group_masks[g] = io_timer_get_group(g);
	}

	NewFunctionDefaults defaults;
	// Must come before updateParams(), while the mixer still has the old functions, so that
	// apply() can work from what changed.
	defaults.before(_mixing_output, kNumOutputs, group_masks, kNumGroups);
	updateParams();

	if (!_first_update_cycle) {
		defaults.apply(_mixing_output, MODULE_NAME);
	}
}

int PWMOut::print_status()
{
	perf_print_counter(_cycle_perf);
	perf_print_counter(_interval_perf);
	_mixing_output.printStatus();

	if (_pwm_initialized) {
		for (int g = 0; g < kNumGroups; g++) {
			// Skips undriven timers; a OneShot timer is listed with rate 0.
			if (_timer_rates[g] < 0) {
				continue;
			}

			KAV_INFO_RAW("Timer %i: rate: %3i", g, _timer_rates[g]);
			KAV_INFO_RAW(" channels: ");

			for (uint32_t i = 0; i < _num_outputs; i++) {
				if ((io_timer_get_group(g) & _pwm_mask) & (1u << i)) {
					KAV_INFO_RAW("%lu ", (unsigned long)i);
				}
			}

			KAV_INFO_RAW("\n");
		}
	}

	return 0;
}

int PWMOut::task_spawn(int, char *[])
{
	PWMOut *instance = new (std::nothrow) PWMOut();

	if (instance == nullptr) {
		KAV_ERR("alloc failed");
		return -1;
	}

	desc.object.store(instance);
	desc.task_id.store(ModuleBase::task_id_is_work_queue);
	// The instance is stored first because the cycle started here uses desc when it exits.
	instance->ScheduleNow();
	return 0;
}

int PWMOut::custom_command(int, char *[])
{
	return print_usage("unknown command");
}

int PWMOut::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_WARN("%s\n", reason);
	}

	PRINT_MODULE_USAGE_NAME("pwm_out", "driver");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 0;
}

extern "C" int pwm_out_main(int argc, char *argv[])
{
	return ModuleBase::main(PWMOut::desc, argc, argv);
}
