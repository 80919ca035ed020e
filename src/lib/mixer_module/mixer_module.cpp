#include "mixer_module.hpp"

#include "FunctionProviders.hpp"

#include <kav_platform_common/log.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace
{

struct FunctionProviderEntry {
	OutputFunction min_func;
	OutputFunction max_func;
	FunctionProviderBase *(*allocate)(const FunctionProviderBase::Context &context);
};

// Searched in order: the first entry whose range contains a function provides it.
const FunctionProviderEntry all_function_providers[] = {
	{OutputFunction::Constant_Min, OutputFunction::Constant_Min, &FunctionConstantMin::allocate},
	{OutputFunction::Constant_Max, OutputFunction::Constant_Max, &FunctionConstantMax::allocate},
	{OutputFunction::Motor1, OutputFunction::MotorMax, &FunctionMotors::allocate},
	{OutputFunction::Servo1, OutputFunction::ServoMax, &FunctionServos::allocate},
	{OutputFunction::Peripheral_via_Actuator_Set1, OutputFunction::Peripheral_via_Actuator_SetMax, &FunctionActuatorSet::allocate},
	{OutputFunction::Landing_Gear, OutputFunction::Landing_Gear, &FunctionLandingGear::allocate},
	{OutputFunction::Landing_Gear_Wheel, OutputFunction::Landing_Gear_Wheel, &FunctionLandingGearWheel::allocate},
	{OutputFunction::Parachute, OutputFunction::Parachute, &FunctionParachute::allocate},
	{OutputFunction::Gripper, OutputFunction::Gripper, &FunctionGripper::allocate},
	{OutputFunction::RC_Roll, OutputFunction::RC_AUXMax, &FunctionManualRC::allocate},
	{OutputFunction::Gimbal_Roll, OutputFunction::Gimbal_Yaw, &FunctionGimbal::allocate},
	{OutputFunction::IC_Engine_Ignition, OutputFunction::IC_Engine_Starter, &FunctionICEControl::allocate},
};

constexpr int kNumProviders = sizeof(all_function_providers) / sizeof(all_function_providers[0]);

int providerIndex(OutputFunction function)
{
	for (int i = 0; i < kNumProviders; i++) {
		if (function >= all_function_providers[i].min_func && function <= all_function_providers[i].max_func) {
			return i;
		}
	}

	return -1;
}

// Servo-like functions map around a configured centre.
bool usesCentre(OutputFunction f)
{
	return isServoFunction(f) || (f >= OutputFunction::Gimbal_Roll && f <= OutputFunction::Gimbal_Yaw)
	       || f == OutputFunction::Landing_Gear_Wheel;
}

param_t findChannelParam(const char *prefix, const char *kind, int channel)
{
	char name[17];
	snprintf(name, sizeof(name), "%s_%s%d", prefix, kind, channel);
	return param_find(name);
}

bool readParam(param_t handle, int32_t &value)
{
	return handle != PARAM_INVALID && param_get(handle, &value) == 0;
}

} // namespace

MixingOutput::MixingOutput(const char *param_prefix, uint8_t max_num_outputs, OutputModuleInterface &interface,
			   SchedulingPolicy scheduling_policy, bool support_esc_calibration, bool ramp_up,
			   const uint8_t instance_start) :
	ModuleParams(&interface),
	_output_ramp_up(ramp_up),
	_scheduling_policy(scheduling_policy),
	_support_esc_calibration(support_esc_calibration),
	_max_num_outputs(max_num_outputs > MAX_ACTUATORS ? MAX_ACTUATORS : max_num_outputs),
	_interface(interface),
	_control_latency_perf(perf_alloc(PC_ELAPSED, "control latency")),
	_param_prefix(param_prefix)
{
	kav_sem_init(&_lock, 0, 1);

	for (int i = 0; i < MAX_ACTUATORS; i++) {
		_function_assignment[i] = OutputFunction::Disabled;
		_failsafe_value[i] = UINT16_MAX;
	}

	_thrust_factor = _param_thr_mdl_fac.get();
	initParamHandles(instance_start);
	updateParams();
	_outputs_pub.advertise();
}

MixingOutput::~MixingOutput()
{
	perf_free(_control_latency_perf);
	cleanupFunctions();
	kav_sem_destroy(&_lock);
}

void MixingOutput::initParamHandles(uint8_t instance_start)
{
	for (int i = 0; i < _max_num_outputs; i++) {
		const int channel = i + instance_start;
		_param_handles[i].function = findChannelParam(_param_prefix, "FUNC", channel);
		_param_handles[i].disarmed = findChannelParam(_param_prefix, "DIS", channel);
		_param_handles[i].min = findChannelParam(_param_prefix, "MIN", channel);
		_param_handles[i].center = findChannelParam(_param_prefix, "CENT", channel);
		_param_handles[i].max = findChannelParam(_param_prefix, "MAX", channel);
		_param_handles[i].failsafe = findChannelParam(_param_prefix, "FAIL", channel);
	}

	char name[17];
	snprintf(name, sizeof(name), "%s_%s", _param_prefix, "REV");
	_param_handle_rev_range = param_find(name);
}

void MixingOutput::updateParams()
{
	ModuleParams::updateParams();
	_thrust_factor = _param_thr_mdl_fac.get();

	bool function_changed = false;

	for (int i = 0; i < _max_num_outputs; i++) {
		const ParamHandles &h = _param_handles[i];
		int32_t v;

		if (readParam(h.function, v) && v != (int32_t)_function_assignment[i]) {
			function_changed = true;
		}

		if (readParam(h.disarmed, v)) { _disarmed_value[i] = (uint16_t)v; }

		if (readParam(h.min, v)) { _min_value[i] = (uint16_t)v; }

		if (readParam(h.center, v)) { _center_value[i] = (uint16_t)v; }

		if (readParam(h.max, v)) { _max_value[i] = (uint16_t)v; }

		if (_min_value[i] > _max_value[i]) {
			const uint16_t tmp = _min_value[i];
			_min_value[i] = _max_value[i];
			_max_value[i] = tmp;
		}

		if (readParam(h.failsafe, v)) { _failsafe_value[i] = (uint16_t)v; }
	}

	int32_t rev = 0;
	_reverse_output_mask = readParam(_param_handle_rev_range, rev) ? (uint16_t)rev : 0;

	if (function_changed) {
		_need_function_update = true;
	}
}

void MixingOutput::cleanupFunctions()
{
	if (_subscription_callback != nullptr) {
		_subscription_callback->unregisterCallback();
		_subscription_callback = nullptr;
	}

	for (int i = 0; i < MAX_ACTUATORS; i++) {
		delete _function_allocated[i];
		_function_allocated[i] = nullptr;
		_functions[i] = nullptr;
	}
}

bool MixingOutput::updateSubscriptions(bool allow_wq_switch)
{
	if (!_need_function_update || _armed.armed) {
		return false;
	}

	kav_sem_wait(&_lock);
	_has_backup_schedule = false;

	if (_scheduling_policy == SchedulingPolicy::Auto) {
		if (_subscription_callback != nullptr) {
			_subscription_callback->unregisterCallback();
		}

		_interface.ScheduleClear();

		bool has_motor = false;

		for (int i = 0; i < _max_num_outputs; i++) {
			int32_t function = 0;

			if (readParam(_param_handles[i].function, function) && isMotorFunction((OutputFunction)function)) {
				has_motor = true;
			}
		}

		if (allow_wq_switch && !_wq_switched && has_motor) {
			if (_interface.Init(kav::wq_configurations::rate_ctrl)) {
				// The rebuild continues on the next run, now on rate_ctrl.
				_wq_switched = true;
				_interface.ScheduleNow();
				kav_sem_post(&_lock);
				return false;
			}
		}
	}

	cleanupFunctions();

	const FunctionProviderBase::Context context{_interface, _thrust_factor};
	int provider_of_callback = kNumProviders;
	bool all_disabled = true;

	for (int i = 0; i < _max_num_outputs; i++) {
		int32_t function = 0;

		if (!readParam(_param_handles[i].function, function)) {
			function = 0;
		}

		_function_assignment[i] = (OutputFunction)function;
		const int index = providerIndex(_function_assignment[i]);

		if (index < 0) {
			continue;
		}

		all_disabled = false;

		// Channels of one provider kind share it.
		for (int j = 0; j < i; j++) {
			if (_functions[j] != nullptr && providerIndex(_function_assignment[j]) == index) {
				_functions[i] = _functions[j];
				break;
			}
		}

		if (_functions[i] != nullptr) {
			continue;
		}

		FunctionProviderBase *provider = all_function_providers[index].allocate(context);

		if (provider == nullptr) {
			kav_log_modulename(_KAV_LOG_LEVEL_ERROR, _interface.ItemName(), "function alloc failed");
			continue;
		}

		for (int k = 0; k < MAX_ACTUATORS; k++) {
			if (_function_allocated[k] == nullptr) {
				_function_allocated[k] = provider;
				break;
			}
		}

		_functions[i] = provider;

		if (index < provider_of_callback && provider->subscriptionCallback() != nullptr) {
			provider_of_callback = index;
			_subscription_callback = provider->subscriptionCallback();
		}
	}

	if (_scheduling_policy == SchedulingPolicy::Auto) {
		const uint32_t interval = _max_topic_update_interval_us > 4000 ? _max_topic_update_interval_us : 4000;

		if (_subscription_callback == nullptr) {
			_interface.ScheduleOnInterval(all_disabled ? (uint32_t)_lowrate_schedule_interval : interval);

		} else if (_subscription_callback->registerCallback()) {
			_has_backup_schedule = true;
			_interface.ScheduleDelayed(50000);

		} else {
			kav_log_modulename(_KAV_LOG_LEVEL_ERROR, _interface.ItemName(), "registerCallback failed, scheduling at fixed rate");
			_interface.ScheduleOnInterval(interval);
		}
	}

	if (_subscription_callback != nullptr) {
		_subscription_callback->set_interval_us(_max_topic_update_interval_us);
	}

	_need_function_update = false;
	_actuator_test.reset();
	kav_sem_post(&_lock);
	_interface.mixerChanged();
	return true;
}

void MixingOutput::unregister()
{
	if (_subscription_callback != nullptr) {
		_subscription_callback->unregisterCallback();
	}
}

void MixingOutput::setMaxTopicUpdateRate(unsigned max_topic_update_interval_us)
{
	_max_topic_update_interval_us = max_topic_update_interval_us;

	if (_subscription_callback != nullptr) {
		_subscription_callback->set_interval_us(_max_topic_update_interval_us);
	}
}

void MixingOutput::disableFunction(int index)
{
	_param_handles[index].function = PARAM_INVALID;
	_need_function_update = true;
}

void MixingOutput::setAllMinValues(uint16_t value)
{
	for (int i = 0; i < MAX_ACTUATORS; i++) {
		_param_handles[i].min = PARAM_INVALID;
		_min_value[i] = value;
	}
}

void MixingOutput::setMinValue(int index, uint16_t value)
{
	if (index >= 0 && index < MAX_ACTUATORS) {
		_param_handles[index].min = PARAM_INVALID;
		_min_value[index] = value;
	}
}

void MixingOutput::setAllMaxValues(uint16_t value)
{
	for (int i = 0; i < MAX_ACTUATORS; i++) {
		_param_handles[i].max = PARAM_INVALID;
		_max_value[i] = value;
	}
}

void MixingOutput::setAllFailsafeValues(uint16_t value)
{
	for (int i = 0; i < MAX_ACTUATORS; i++) {
		_param_handles[i].failsafe = PARAM_INVALID;
		_failsafe_value[i] = value;
	}
}

void MixingOutput::setAllDisarmedValues(uint16_t value)
{
	for (int i = 0; i < MAX_ACTUATORS; i++) {
		_param_handles[i].disarmed = PARAM_INVALID;
		_disarmed_value[i] = value;
	}
}

bool MixingOutput::update()
{
	if (_armed_sub.update(&_armed)) {
		if (!_support_esc_calibration) {
			_armed.in_esc_calibration_mode = false;
		}

		if (_ignore_lockdown) {
			_armed.lockdown = false;
		}

		_throttle_armed = (_armed.armed && !_armed.lockdown) || _armed.in_esc_calibration_mode;
	}

	const bool has_updates = _subscription_callback != nullptr && _subscription_callback->updated();

	for (int i = 0; i < MAX_ACTUATORS && _function_allocated[i] != nullptr; i++) {
		_function_allocated[i]->update();
	}

	if (_has_backup_schedule) {
		_interface.ScheduleDelayed(50000);
	}

	_actuator_test.update(_max_num_outputs, _thrust_factor);

	float outputs[MAX_ACTUATORS] {};
	bool all_disabled = true;
	_reversible_mask = 0;

	for (int i = 0; i < _max_num_outputs; i++) {
		FunctionProviderBase *provider = _functions[i];

		if (provider == nullptr) {
			outputs[i] = NAN;
			continue;
		}

		all_disabled = false;

		if (_armed.armed || (_armed.prearmed && provider->allowPrearmControl())) {
			outputs[i] = provider->value(_function_assignment[i]);

		} else {
			outputs[i] = NAN;
		}

		if (provider->reversible(_function_assignment[i])) {
			_reversible_mask |= 1u << i;
		}
	}

	if (all_disabled && _was_all_disabled) {
		return true;
	}

	if (!_armed.armed && !_armed.kill) {
		_actuator_test.overrideValues(outputs, _max_num_outputs);
	}

	limitAndUpdateOutputs(outputs, has_updates);
	_was_all_disabled = all_disabled;
	return true;
}

void MixingOutput::limitAndUpdateOutputs(float outputs[MAX_ACTUATORS], bool has_updates)
{
	if (_armed.lockdown || _armed.kill) {
		for (int i = 0; i < _max_num_outputs; i++) {
			_current_output_value[i] = _disarmed_value[i];
		}

	} else if (_armed.termination) {
		for (int i = 0; i < _max_num_outputs; i++) {
			_current_output_value[i] = actualFailsafeValue(i);
		}

	} else {
		outputLimitCalc(_throttle_armed || _actuator_test.inTestMode(), _max_num_outputs, outputs);
	}

	if (_armed.in_esc_calibration_mode) {
		for (int i = 0; i < _max_num_outputs; i++) {
			if (fabsf(_current_output_value[i] - _min_value[i]) < 0.5f) {
				_current_output_value[i] = 1000.f;

			} else if (fabsf(_current_output_value[i] - _max_value[i]) < 0.5f) {
				_current_output_value[i] = 2000.f;
			}
		}
	}

	if (_interface.updateOutputs(_current_output_value, _max_num_outputs, has_updates)) {
		actuator_outputs_s actuator_outputs{};
		setAndPublishActuatorOutputs(_max_num_outputs, actuator_outputs);
		updateLatencyPerfCounter(actuator_outputs);
	}
}

uint16_t MixingOutput::outputLimitCalcSingle(int index, float value) const
{
	if (!isfinite(value)) {
		return _disarmed_value[index];
	}

	if (_reverse_output_mask & (1u << index)) {
		value = -value;
	}

	const float min = _min_value[index];
	const float max = _max_value[index];
	const float center = _center_value[index];

	if (usesCentre(_function_assignment[index]) && _param_handles[index].center != PARAM_INVALID
	    && _center_value[index] >= 800 && _center_value[index] <= 2200) {
		if (value > 1.f) { return (uint16_t)max; }

		if (value > 0.f) { return (uint16_t)lroundf(center + (max - center) * value); }

		if (value > -1.f) { return (uint16_t)lroundf(center + (center - min) * value); }

		return (uint16_t)min;
	}

	if (value <= -1.f) { return (uint16_t)min; }

	if (value > 1.f) { return (uint16_t)max; }

	return (uint16_t)lroundf(min + (max - min) * (value + 1.f) / 2.f);
}

void MixingOutput::outputLimitCalc(bool armed, int num_channels, const float *output)
{
	const hrt_abstime now = hrt_absolute_time();

	switch (_output_state) {
	case OutputLimitState::OFF:
		if (armed) {
			_output_state = _output_ramp_up ? OutputLimitState::RAMP : OutputLimitState::ON;
			_output_time_armed = now;
		}

		break;

	case OutputLimitState::RAMP:
		if (!armed) {
			_output_state = OutputLimitState::OFF;

		} else if (now - _output_time_armed >= 500000) {
			_output_state = OutputLimitState::ON;
		}

		break;

	case OutputLimitState::ON:
		if (!armed) {
			_output_state = OutputLimitState::OFF;
		}

		break;
	}

	const bool follow = (_armed.prearmed && !_armed.armed) || _armed.in_esc_calibration_mode
			    || _output_state == OutputLimitState::ON;

	for (int i = 0; i < num_channels; i++) {
		if (follow) {
			_current_output_value[i] = outputLimitCalcSingle(i, output[i]);

		} else if (_output_state == OutputLimitState::RAMP) {
			const float p = now < _output_time_armed ? 0.f : fminf((now - _output_time_armed) * 0.000002f, 1.f);
			const float disarmed = _disarmed_value[i];
			_current_output_value[i] = disarmed + (outputLimitCalcSingle(i, output[i]) - disarmed) * p;

		} else {
			_current_output_value[i] = _disarmed_value[i];
		}
	}
}

uint16_t MixingOutput::actualFailsafeValue(int index) const
{
	if (_failsafe_value[index] != UINT16_MAX) {
		return _failsafe_value[index];
	}

	const float value = _functions[index] != nullptr ? _functions[index]->defaultFailsafeValue(_function_assignment[index])
			    : NAN;
	return outputLimitCalcSingle(index, value);
}

void MixingOutput::setAndPublishActuatorOutputs(unsigned num_outputs, actuator_outputs_s &actuator_outputs)
{
	actuator_outputs.noutputs = num_outputs;

	for (unsigned i = 0; i < num_outputs; i++) {
		actuator_outputs.output[i] = _current_output_value[i];
	}

	actuator_outputs.timestamp = hrt_absolute_time();
	_outputs_pub.publish(actuator_outputs);
}

void MixingOutput::updateLatencyPerfCounter(const actuator_outputs_s &actuator_outputs)
{
	hrt_abstime sample = 0;

	if (_function_allocated[0] != nullptr && _function_allocated[0]->getLatestSampleTimestamp(sample) && sample != 0
	    && actuator_outputs.timestamp >= sample) {
		perf_set_elapsed(_control_latency_perf, actuator_outputs.timestamp - sample);
	}
}

void MixingOutput::printStatus() const
{
	// The lines carry the driver's name.
	const char *driver = _interface.ItemName();
	kav_log_modulename(_KAV_LOG_LEVEL_INFO, driver, "Param prefix: %s", _param_prefix);
	perf_print_counter(_control_latency_perf);

	if (_wq_switched) {
		kav_log_modulename(_KAV_LOG_LEVEL_INFO, driver, "Switched to rate_ctrl work queue");
	}

	KAV_INFO_RAW("Channel Configuration:\n");

	for (int i = 0; i < _max_num_outputs; i++) {
		KAV_INFO_RAW("Channel %2d: func: %3d, value: %.2f, failsafe: %.2f, disarmed: %d, min: %d, max: %d, center: %d\n",
			     i, (int)_function_assignment[i], (double)_current_output_value[i], (double)actualFailsafeValue(i),
			     _disarmed_value[i], _min_value[i], _max_value[i], _center_value[i]);
	}
}
