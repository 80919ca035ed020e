// pca9685_pwm_out: start-up, the CONFIGURE -> INIT -> RUNNING cycle, output conversion, status.

#include "PCA9685Wrapper.hpp"

#include <kav_platform_common/getopt.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>
#include <lib/parameters/param.h>

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <new>

using namespace drv_pca9685_pwm;

ModuleBase::Descriptor PCA9685Wrapper::desc{PCA9685Wrapper::task_spawn, PCA9685Wrapper::custom_command,
	PCA9685Wrapper::print_usage};

PCA9685Wrapper::PCA9685Wrapper() :
	OutputModuleInterface(MODULE_NAME, kav::wq_configurations::hp_default),
	_cycle_perf(perf_alloc(PC_ELAPSED, MODULE_NAME": cycle")),
	_comms_errors(perf_alloc(PC_COUNT, MODULE_NAME": comms errors")),
	_registers_invalid_reset(perf_alloc(PC_COUNT, MODULE_NAME": registers invalid reset")),
	_registers_transfer_reset(perf_alloc(PC_COUNT, MODULE_NAME": registers transfer reset"))
{
}

PCA9685Wrapper::~PCA9685Wrapper()
{
	// Does nothing if Run() has already shut the chip down on exit, since the pointer is null by
	// then.
	shutdownChip();
	perf_free(_cycle_perf);
	perf_free(_comms_errors);
	perf_free(_registers_invalid_reset);
	perf_free(_registers_transfer_reset);
}

void PCA9685Wrapper::shutdownChip()
{
	if (_pca9685 != nullptr) {
		// The outputs go off before the oscillator stops, and the object is deleted last because
		// both calls need it. Their results are ignored, so a chip that no longer answers cannot
		// hold up the shutdown.
		_pca9685->setAllPWM(0);
		_pca9685->enterSleep();
		delete _pca9685;
		_pca9685 = nullptr;
	}
}

int PCA9685Wrapper::init(int bus, int address)
{
	_pca9685 = new (std::nothrow) PCA9685(bus, address);

	if (_pca9685 == nullptr) {
		KAV_ERR("alloc failed");
		return -ENOMEM;
	}

	const int ret = _pca9685->init();

	if (ret != 0) {
		// Clearing the pointer keeps the destructor from sending shutdown commands to a chip that
		// failed to initialise.
		delete _pca9685;
		_pca9685 = nullptr;
		return ret;
	}

	// On failure here the chip object stays in place. task_spawn() then deletes the instance, and
	// the destructor shuts the chip down and frees it.
	if (!Init(kav::device_bus_to_wq(_pca9685->get_device_id()))) {
		return -ENOMEM;
	}

	KAV_INFO("running on I2C bus %d address 0x%.2x", bus, address);
	ScheduleNow();
	return 0;
}

void PCA9685Wrapper::request_stop()
{
	ModuleBase::request_stop();
	// Runs the item now rather than at the next interval or retry. The teardown itself happens in
	// Run(), on the work queue.
	ScheduleNow();
}

void PCA9685Wrapper::updateParams()
{
	ModuleParams::updateParams();

	// A parameter that can't be found or read is logged and its member keeps the earlier value, at
	// first 50 Hz for both rates and 0 for the duty mask.
	const param_t schd = param_find("PCA9685_SCHD_HZ");

	if (schd == PARAM_INVALID || param_get(schd, &param_schd_rate) != 0) {
		KAV_ERR("param PCA9685_SCHD_HZ not found");
	}

	const param_t freq = param_find("PCA9685_PWM_FREQ");

	if (freq == PARAM_INVALID || param_get(freq, &param_pwm_freq) != 0) {
		KAV_ERR("param PCA9685_PWM_FREQ not found");
	}

	const param_t duty = param_find("PCA9685_DUTY_EN");
	int32_t duty_mode = 0;

	if (duty == PARAM_INVALID || param_get(duty, &duty_mode) != 0) {
		KAV_ERR("param PCA9685_DUTY_EN not found");

	} else {
		param_duty_mode = uint32_t(duty_mode);
	}
}

bool PCA9685Wrapper::updateOutputs(float outputs[MAX_ACTUATORS], unsigned num_outputs, unsigned)
{
	// Outside RUNNING the prescaler may not be set and the chip may be asleep, so the values are
	// dropped.
	if (_state != STATE::RUNNING) {
		return false;
	}

	uint16_t counts[PCA9685_PWM_CHANNEL_COUNT] {};
	const unsigned n = num_outputs < PCA9685_PWM_CHANNEL_COUNT ? num_outputs : PCA9685_PWM_CHANNEL_COUNT;

	for (unsigned i = 0; i < n; i++) {
		// Bit i of the mask selects the unit of channel i: set means the output is already a
		// count, clear means a pulse in microseconds. With mask 0x5, channels 0 and 2 take counts.
		if (param_duty_mode & (1u << i)) {
			const float duty = roundf(outputs[i]);
			// The negated test sends NaN and negative values to 0, and 5000 becomes 4096.
			// updateRAW() relies on this, as it does not clamp.
			counts[i] = !(duty > 0.f) ? 0 : (duty >= float(PCA9685_FULL_COUNT) ? PCA9685_FULL_COUNT : uint16_t(duty));

		} else {
			counts[i] = _pca9685->countsOf(roundf(outputs[i]));
		}
	}

	if (_pca9685->updateRAW(counts, n) != 0) {
		// The state stays RUNNING after a failed write. Whether the chip is set up again is
		// decided by registersCheck() alone.
		perf_count(_comms_errors);
		return false;
	}

	return true;
}

void PCA9685Wrapper::schedulePeriodic()
{
	// The rate in Hz becomes a period in microseconds: 50 Hz gives 20000.
	ScheduleOnInterval(uint32_t(1000000.f / param_schd_rate));
}

bool PCA9685Wrapper::registersCheck()
{
	const int ret = _pca9685->registers_check();

	if (ret == -EFAULT) {
		perf_count(_registers_invalid_reset);
		return false;
	}

	if (ret == -EIO) {
		// Single read failures are tolerated: ten in a row still return true and the eleventh asks
		// for a new set-up. At 50 Hz that is about 220 ms. A good read with the expected values
		// starts the count again.
		if (++_register_transfer_fails > _transfer_fails_threshold) {
			perf_count(_registers_transfer_reset);
			_register_transfer_fails = 0;
			return false;
		}

		return true;
	}

	_register_transfer_fails = 0;
	return true;
}

void PCA9685Wrapper::runConfigure()
{
	if (_pca9685->configure() == 0) {
		// The chip is now asleep with its modes written, which is what updateFreq() in the next
		// state needs.
		_state = STATE::INIT;
		ScheduleNow();

	} else {
		perf_count(_comms_errors);
		ScheduleDelayed(kRetryUs);
	}
}

void PCA9685Wrapper::runInit()
{
	updateParams();

	// The prescaler is written while the chip still sleeps, and wake() follows only if that
	// worked.
	if (_pca9685->updateFreq(param_pwm_freq) == 0 && _pca9685->wake() == 0) {
		// Recording both values here keeps the first running cycle from taking them for a change.
		previous_pwm_freq = param_pwm_freq;
		previous_schd_rate = param_schd_rate;
		_state = STATE::RUNNING;
		schedulePeriodic();

	} else {
		perf_count(_comms_errors);
		// Going back to CONFIGURE puts the chip to sleep again, since a failed wake() may have
		// left it awake and a new prescaler would not be taken.
		_state = STATE::CONFIGURE;
		ScheduleDelayed(kRetryUs);
	}
}

void PCA9685Wrapper::runRunning()
{
	perf_begin(_cycle_perf);
	// Outputs come first in the cycle, ahead of parameter work and the register check, so these do
	// not delay them.
	_mixing_output.update();

	// The flag forces another try after a failed frequency change, because the copy below has
	// already consumed the update notice. previous_pwm_freq keeps its old value on failure, so the
	// comparison finds the difference again.
	if (_parameter_update_sub.updated() || param_update_failed) {
		parameter_update_s update;
		_parameter_update_sub.copy(&update);
		updateParams();

		if (fabsf(param_pwm_freq - previous_pwm_freq) > 0.01f) {
			// The periodic schedule is stopped for the change, and then either the retry delay or
			// a new interval takes over.
			ScheduleClear();

			if (_pca9685->enterSleep() != 0 || _pca9685->updateFreq(param_pwm_freq) != 0 || _pca9685->wake() != 0) {
				param_update_failed = true;
				perf_count(_comms_errors);
				ScheduleDelayed(kRetryUs);
				perf_end(_cycle_perf);
				// Returning here skips registersCheck(), which would see a chip left asleep as a
				// register fault.
				return;
			}

			param_update_failed = false;
			previous_pwm_freq = param_pwm_freq;
			// The new interval already uses the current rate, so a rate change arriving with a
			// frequency change is covered and the branch below is not needed.
			previous_schd_rate = param_schd_rate;
			schedulePeriodic();

		} else if (fabsf(param_schd_rate - previous_schd_rate) > 0.01f) {
			previous_schd_rate = param_schd_rate;
			schedulePeriodic();
		}
	}

	if (!registersCheck()) {
		_state = STATE::CONFIGURE;
		// The interval is cleared so that CONFIGURE starts after the 20 ms delay, not at the next
		// periodic tick.
		ScheduleClear();
		ScheduleDelayed(kRetryUs);
		perf_end(_cycle_perf);
		return;
	}

	_mixing_output.updateSubscriptions(false);
	perf_end(_cycle_perf);
}

void PCA9685Wrapper::Run()
{
	if (should_exit()) {
		ScheduleClear();
		// The order matters: updateOutputs() uses the chip object without a null check, so the
		// mixing layer is detached before the chip is deleted. The module's own cleanup comes
		// last.
		_mixing_output.unregister();
		shutdownChip();
		exit_and_cleanup(desc);
		return;
	}

	switch (_state) {
	case STATE::CONFIGURE:
		runConfigure();
		break;

	case STATE::INIT:
		runInit();
		break;

	case STATE::RUNNING:
		runRunning();
		break;
	}
}

int PCA9685Wrapper::print_status()
{
	ModuleBase::print_status();

	if (_pca9685 != nullptr) {
		KAV_INFO("PCA9685 @I2C Bus %d, address 0x%.2x, real frequency %.2f", _pca9685->get_device_bus(),
			 _pca9685->get_device_address(), (double)_pca9685->currentFreq);
	}

	perf_print_counter(_cycle_perf);
	perf_print_counter(_comms_errors);
	perf_print_counter(_registers_invalid_reset);
	perf_print_counter(_registers_transfer_reset);
	_mixing_output.printStatus();
	return 0;
}

int PCA9685Wrapper::task_spawn(int argc, char *argv[])
{
	int bus = kDefaultBus;
	int address = kDefaultAddress;
	int myoptind = 1;
	const char *myoptarg = nullptr;
	int ch;

	while ((ch = kav_getopt(argc, argv, "a:b:", &myoptind, &myoptarg)) != -1) {
		char *end = nullptr;
		// Base 0 accepts both 0x40 and 64. For '?' the argument is not parsed at all. The end
		// pointer exposes an empty argument or trailing characters, as in "64x".
		const long value = ch == '?' ? 0 : strtol(myoptarg, &end, 0);

		if (ch == '?' || end == myoptarg || *end != '\0') {
			print_usage("invalid option");
			return -EINVAL;
		}

		if (ch == 'a' && value >= 0 && value <= 0x7f) {
			address = int(value);

		} else if (ch == 'b' && value >= 0 && value <= 255) {
			bus = int(value);

		} else {
			print_usage("option out of range");
			return -EINVAL;
		}
	}

	PCA9685Wrapper *instance = new (std::nothrow) PCA9685Wrapper();

	if (instance == nullptr) {
		KAV_ERR("alloc failed");
		return -ENOMEM;
	}

	// The instance is published before init(), which schedules the first Run() on the work queue,
	// and Run() goes through desc when it exits.
	desc.object.store(instance);
	desc.task_id.store(task_id_is_work_queue);

	const int ret = instance->init(bus, address);

	if (ret != 0) {
		// A failed allocation of the chip object has already been logged by init().
		if (ret != -ENOMEM) {
			KAV_ERR("driver init failed");
		}

		// The descriptor is reset before the delete so that it does not point to a destroyed
		// instance.
		desc.object.store(nullptr);
		desc.task_id.store(-1);
		delete instance;
		return ret;
	}

	return 0;
}

int PCA9685Wrapper::custom_command(int, char *[])
{
	return print_usage("unknown command");
}

int PCA9685Wrapper::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_WARN("%s\n", reason);
	}

	PRINT_MODULE_USAGE_NAME("pca9685_pwm_out", "driver");
	PRINT_MODULE_USAGE_COMMAND_DESCR("start", "Start the task");
	PRINT_MODULE_USAGE_PARAM_STRING('a', "0x40", "<addr>", "7-bits I2C address of PCA9685", true);
	PRINT_MODULE_USAGE_PARAM_INT('b', 1, 0, 255, "bus that pca9685 is connected to", true);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 0;
}

extern "C" int pca9685_pwm_out_main(int argc, char *argv[])
{
	return ModuleBase::main(PCA9685Wrapper::desc, argc, argv);
}
