/*
 * Turns function setpoints into the per-channel values that a driver sends. A driver derives from
 * OutputModuleInterface and owns a MixingOutput, which calls back into updateOutputs(). The
 * driver's Run() calls update() for the cycle and then updateSubscriptions(), so a changed
 * function parameter takes effect between cycles and only once disarmed. With automatic
 * scheduling, the function assignment also decides which setpoints wake the driver and on which
 * work queue it runs.
 */
#pragma once
// The mixing-output layer of every output driver: per channel an output function, its value
// provider, and the disarmed, minimum, centre, maximum and failsafe values; arming, lockdown, kill,
// termination, ESC calibration, actuator test and the ramp after arming; actuator_outputs.

#include "ActuatorTest.hpp"
#include "FunctionProviderBase.hpp"
#include "output_functions.hpp"

#include <kav_os/sem.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <lib/parameters/module_params.h>
#include <lib/parameters/param.h>
#include <lib/perf/perf_counter.h>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/topics/actuator_armed.h>
#include <vidi/topics/actuator_outputs.h>

// What a driver implements for its MixingOutput.
class OutputModuleInterface : public kav::ScheduledWorkItem, public ModuleParams
{
public:
	// Sizes the per-channel arrays below. _reverse_output_mask has 16 bits, one per channel, so a
	// larger count needs a wider mask too.
	static constexpr int MAX_ACTUATORS = 16;

	OutputModuleInterface(const char *name, const kav::wq_config_t &config) :
		kav::ScheduledWorkItem(name, config), ModuleParams(nullptr) {}

	// Channel values in output units; true publishes actuator_outputs for this cycle.
	virtual bool updateOutputs(float outputs[MAX_ACTUATORS], unsigned num_outputs,
				   unsigned num_control_groups_updated) = 0;

	virtual void mixerChanged() {}
};

// Indices here start at 0 while parameter names count from 1: by default index 0 belongs to
// PWM_AUX_FUNC1. The inline accessors do no range check, so callers must stay below MAX_ACTUATORS.
class MixingOutput : public ModuleParams
{
public:
	static constexpr int MAX_ACTUATORS = OutputModuleInterface::MAX_ACTUATORS;

	enum class SchedulingPolicy {
		Disabled = 0,   // the driver schedules itself
		Auto = 1,
	};

	// The interface is held by reference and must outlive this object; a driver can meet that by
	// keeping the MixingOutput as a member and passing *this.
	MixingOutput(const char *param_prefix, uint8_t max_num_outputs, OutputModuleInterface &interface,
		     SchedulingPolicy scheduling_policy, bool support_esc_calibration, bool ramp_up = true,
		     const uint8_t instance_start = 1);
	~MixingOutput() override;

	// A copy would share the raw provider and callback pointers with the original.
	MixingOutput(const MixingOutput &) = delete;
	MixingOutput &operator=(const MixingOutput &) = delete;

	// One output cycle; always true.
	bool update();

	// Rebuilds providers and scheduling after a function change (only while disarmed).
	bool updateSubscriptions(bool allow_wq_switch);

	// Comes after ScheduleClear() and before the driver is deleted, so that no setpoint callback
	// wakes an object that is going away.
	void unregister();

	// Takes an interval in microseconds, so a larger number means fewer updates.
	void setMaxTopicUpdateRate(unsigned max_topic_update_interval_us);

	void setAllMinValues(uint16_t value);
	// One channel's minimum, its parameter no longer read.
	void setMinValue(int index, uint16_t value);
	void setAllMaxValues(uint16_t value);
	void setAllFailsafeValues(uint16_t value);
	void setAllDisarmedValues(uint16_t value);

	uint16_t actualFailsafeValue(int index) const;

	void printStatus() const;

	// Looks at the provider, not the parameter: functions 2000 and 999 are non-zero but have no
	// provider here, so this is false for them.
	bool isFunctionSet(int index) const { return _functions[index] != nullptr; }
	OutputFunction outputFunction(int index) const { return _function_assignment[index]; }
	bool isMotor(int index) const { return isMotorFunction(_function_assignment[index]); }
	void disableFunction(int index);
	void setMaxNumOutputs(uint8_t max_num_outputs) { _max_num_outputs = max_num_outputs > MAX_ACTUATORS ? MAX_ACTUATORS : max_num_outputs; }
	uint8_t maxNumOutputs() const { return _max_num_outputs; }
	void setLowrateSchedulingInterval(hrt_abstime interval) { _lowrate_schedule_interval = interval; }
	uint32_t reversibleOutputs() const { return _reversible_mask; }
	bool isActuatorTestRunning() const { return _actuator_test.inTestMode(); }
	const char *paramPrefix() const { return _param_prefix; }
	const actuator_armed_s &armed() const { return _armed; }

	uint16_t disarmedValue(int index) const { return _disarmed_value[index]; }
	uint16_t minValue(int index) const { return _min_value[index]; }
	uint16_t maxValue(int index) const { return _max_value[index]; }
	uint16_t centerValue(int index) const { return _center_value[index]; }
	uint16_t failsafeValue(int index) const { return _failsafe_value[index]; }
	// Can be PARAM_INVALID, which a caller has to check before using the handle.
	param_t functionParamHandle(int index) const { return _param_handles[index].function; }
	param_t disarmedParamHandle(int index) const { return _param_handles[index].disarmed; }
	param_t minParamHandle(int index) const { return _param_handles[index].min; }
	param_t maxParamHandle(int index) const { return _param_handles[index].max; }

	void updateParams() override;

private:
	// RAMP blends from the disarmed value to the target over 500 ms. From 1000 towards 1500 a
	// channel is at 1250 after 250 ms and at 1450 after 450 ms.
	enum class OutputLimitState {
		OFF = 0,
		RAMP = 1,
		ON = 2,
	};

	struct ParamHandles {
		param_t function{PARAM_INVALID};
		param_t disarmed{PARAM_INVALID};
		param_t min{PARAM_INVALID};
		param_t center{PARAM_INVALID};
		param_t max{PARAM_INVALID};
		param_t failsafe{PARAM_INVALID};
	};

	void initParamHandles(uint8_t instance_start);
	void cleanupFunctions();
	void limitAndUpdateOutputs(float outputs[MAX_ACTUATORS], bool has_updates);
	void outputLimitCalc(bool armed, int num_channels, const float *output);
	// With a centre set, each side scales on its own: for 1000, 1400 and 2000, -0.5 gives 1400 -
	// 0.5 * 400 = 1200 and 0.5 gives 1400 + 0.5 * 600 = 1700. A centre parameter of -1 leaves one
	// straight line, so 0 gives 1500. NaN gives the disarmed value, and 2.0 is held at the
	// maximum.
	uint16_t outputLimitCalcSingle(int index, float value) const;
	void setAndPublishActuatorOutputs(unsigned num_outputs, actuator_outputs_s &actuator_outputs);
	void updateLatencyPerfCounter(const actuator_outputs_s &actuator_outputs);

	kav_sem_t _lock;

	// Used on termination when a fixed value is set, such as 1800. Otherwise a motor goes to its
	// disarmed value and a servo to its centre.
	uint16_t _failsafe_value[MAX_ACTUATORS] {};
	uint16_t _disarmed_value[MAX_ACTUATORS] {};
	uint16_t _min_value[MAX_ACTUATORS] {};
	uint16_t _center_value[MAX_ACTUATORS] {};
	uint16_t _max_value[MAX_ACTUATORS] {};
	float _current_output_value[MAX_ACTUATORS] {};
	// Bit i reverses channel index i: with 0x2, a servo command of 0.5 on the second channel gives
	// 1250 instead of 1750.
	uint16_t _reverse_output_mask{0};

	OutputLimitState _output_state{OutputLimitState::OFF};
	hrt_abstime _output_time_armed{0};
	const bool _output_ramp_up;

	vIDI::Subscription _armed_sub{ORB_ID(actuator_armed)};
	actuator_armed_s _armed{};
	vIDI::PublicationMulti<actuator_outputs_s> _outputs_pub{ORB_ID(actuator_outputs)};

	uint32_t _max_topic_update_interval_us{0};
	bool _throttle_armed{false};
	bool _ignore_lockdown{false};

	const SchedulingPolicy _scheduling_policy;
	// In calibration, a value exactly at a channel limit goes out as 1000 or 2000. With a maximum
	// of 1900, 1900 becomes 2000 but 1899 stays.
	const bool _support_esc_calibration;
	bool _wq_switched{false};
	uint8_t _max_num_outputs;

	OutputModuleInterface &_interface;
	perf_counter_t _control_latency_perf;

	FunctionProviderBase *_function_allocated[MAX_ACTUATORS] {};
	FunctionProviderBase *_functions[MAX_ACTUATORS] {};
	OutputFunction _function_assignment[MAX_ACTUATORS] {};
	bool _need_function_update{true};
	bool _has_backup_schedule{false};
	const char *const _param_prefix;
	ParamHandles _param_handles[MAX_ACTUATORS];
	param_t _param_handle_rev_range{PARAM_INVALID};
	// In microseconds: with every channel disabled the driver still wakes about three times a
	// second.
	hrt_abstime _lowrate_schedule_interval{300000};
	// Is handed the assignment array itself, which is declared earlier and so already initialised
	// here.
	ActuatorTest _actuator_test{_function_assignment};
	uint32_t _reversible_mask{0};
	// With all channels disabled, updateOutputs() is called once and not again in later cycles.
	bool _was_all_disabled{false};
	vIDI::SubscriptionCallbackWorkItem *_subscription_callback{nullptr};

	// thrustModelCommand() divides by this factor, so thrustModelActive() has to rule out 0 first.
	// At factor 1, a thrust of 0.25 becomes a command of 0.5.
	float _thrust_factor{0.f};

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::MC_AIRMODE>) _param_mc_airmode,
		(ParamFloat<kav::params::THR_MDL_FAC>) _param_thr_mdl_fac
	)
};
