#pragma once
// The value providers of the output functions, one class per input.

#include "FunctionProviderBase.hpp"

#include <lib/parameters/param.h>
#include <vehicle_command/command_addressing.h>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/topics/actuator_motors.h>
#include <vidi/topics/actuator_servos.h>
#include <vidi/topics/gimbal_controls.h>
#include <vidi/topics/gripper.h>
#include <vidi/topics/internal_combustion_engine_control.h>
#include <vidi/topics/landing_gear.h>
#include <vidi/topics/landing_gear_wheel.h>
#include <vidi/topics/manual_control_setpoint.h>
#include <vidi/topics/vehicle_command.h>

#include <new>

// A provider with a fixed value and failsafe value.
template<int Value>
class FunctionConstant : public FunctionProviderBase
{
public:
	static FunctionProviderBase *allocate(const Context &) { return new (std::nothrow) FunctionConstant(); }
	void update() override {}
	float value(OutputFunction) override { return (float)Value; }
	float defaultFailsafeValue(OutputFunction) const override { return (float)Value; }
};

using FunctionConstantMin = FunctionConstant<-1>;
using FunctionConstantMax = FunctionConstant<1>;

class FunctionParachute : public FunctionProviderBase
{
public:
	static FunctionProviderBase *allocate(const Context &) { return new (std::nothrow) FunctionParachute(); }
	void update() override {}
	float value(OutputFunction) override { return -1.f; }
	float defaultFailsafeValue(OutputFunction) const override { return 1.f; }
};

class FunctionMotors : public FunctionProviderBase
{
public:
	static_assert(actuator_motors_s::NUM_CONTROLS == (int)OutputFunction::MotorMax - (int)OutputFunction::Motor1 + 1,
		      "motor count");

	explicit FunctionMotors(const Context &context) :
		_topic(&context.work_item, ORB_ID(actuator_motors)), _thrust_factor(context.thrust_factor)
	{
		for (float &v : _data.control) { v = NAN; }
	}

	static FunctionProviderBase *allocate(const Context &context) { return new (std::nothrow) FunctionMotors(context); }

	void update() override
	{
		if (_topic.update(&_data)) {
			updateValues(_data.reversible_flags, _thrust_factor, _data.control, actuator_motors_s::NUM_CONTROLS);
		}
	}

	float value(OutputFunction func) override { return _data.control[(int)func - (int)OutputFunction::Motor1]; }
	bool allowPrearmControl() const override { return false; }
	vIDI::SubscriptionCallbackWorkItem *subscriptionCallback() override { return &_topic; }

	bool getLatestSampleTimestamp(hrt_abstime &t) const override
	{
		t = _data.timestamp_sample;
		return t != 0;
	}

	bool reversible(OutputFunction func) const override
	{
		return _data.reversible_flags & (1u << ((int)func - (int)OutputFunction::Motor1));
	}

	// Thrust model, then [0, 1] to [-1, 1] for motors that are not reversible; a negative command
	// stops the motor (NaN).
	static void updateValues(uint32_t reversible, float thrust_factor, float *values, int num_values)
	{
		for (int i = 0; i < num_values; i++) {
			if (thrustModelActive(thrust_factor) && isfinite(values[i])) {
				values[i] = thrustModelCommand(values[i], thrust_factor);
			}

			if (!(reversible & (1u << i))) {
				if (values[i] < -1.1920929e-7f) {
					values[i] = NAN;

				} else {
					values[i] = 2.f * values[i] - 1.f;
				}
			}
		}
	}

private:
	vIDI::SubscriptionCallbackWorkItem _topic;
	actuator_motors_s _data{};
	const float &_thrust_factor;
};

class FunctionServos : public FunctionProviderBase
{
public:
	explicit FunctionServos(const Context &context) : _topic(&context.work_item, ORB_ID(actuator_servos))
	{
		for (float &v : _data.control) { v = NAN; }
	}

	static FunctionProviderBase *allocate(const Context &context) { return new (std::nothrow) FunctionServos(context); }

	void update() override { _topic.update(&_data); }
	float value(OutputFunction func) override { return _data.control[(int)func - (int)OutputFunction::Servo1]; }
	float defaultFailsafeValue(OutputFunction) const override { return 0.f; }
	vIDI::SubscriptionCallbackWorkItem *subscriptionCallback() override { return &_topic; }

private:
	vIDI::SubscriptionCallbackWorkItem _topic;
	actuator_servos_s _data{};
};

// Values set by the set-actuator command (187) addressed to this vehicle, index 0 only.
class FunctionActuatorSet : public FunctionProviderBase
{
public:
	static constexpr int kCount = 6;
	static constexpr uint32_t kSetActuatorCommand = 187;

	FunctionActuatorSet()
	{
		for (float &v : _values) { v = NAN; }

		param_get(param_find("MAV_SYS_ID"), &_system_id);
		param_get(param_find("MAV_COMP_ID"), &_component_id);
	}

	static FunctionProviderBase *allocate(const Context &) { return new (std::nothrow) FunctionActuatorSet(); }

	void update() override
	{
		vehicle_command_s command;

		while (_topic.update(&command)) {
			if (command.command != kSetActuatorCommand || lroundf(command.param7) != 0
			    || !vehicle_command_is_for(command, (uint8_t)_system_id, (uint8_t)_component_id)) {
				continue;
			}

			const float params[kCount] {command.param1, command.param2, command.param3, command.param4,
						    (float)command.param5, (float)command.param6};

			for (int i = 0; i < kCount; i++) {
				if (isfinite(params[i])) {
					_values[i] = params[i];
				}
			}
		}
	}

	float value(OutputFunction func) override
	{
		return _values[(int)func - (int)OutputFunction::Peripheral_via_Actuator_Set1];
	}

private:
	vIDI::Subscription _topic{ORB_ID(vehicle_command)};
	float _values[kCount];
	int32_t _system_id{1};
	int32_t _component_id{1};
};

class FunctionLandingGear : public FunctionProviderBase
{
public:
	static FunctionProviderBase *allocate(const Context &) { return new (std::nothrow) FunctionLandingGear(); }

	void update() override
	{
		landing_gear_s gear;

		if (_topic.update(&gear)) {
			if (gear.landing_gear == landing_gear_s::GEAR_DOWN) {
				_value = -1.f;

			} else if (gear.landing_gear == landing_gear_s::GEAR_UP) {
				_value = 1.f;
			}
		}
	}

	float value(OutputFunction) override { return _value; }

private:
	vIDI::Subscription _topic{ORB_ID(landing_gear)};
	float _value{-1.f};
};

class FunctionLandingGearWheel : public FunctionProviderBase
{
public:
	static FunctionProviderBase *allocate(const Context &) { return new (std::nothrow) FunctionLandingGearWheel(); }

	void update() override
	{
		landing_gear_wheel_s wheel;

		if (_topic.update(&wheel)) {
			_value = wheel.normalized_wheel_setpoint;
		}
	}

	float value(OutputFunction) override { return _value; }

private:
	vIDI::Subscription _topic{ORB_ID(landing_gear_wheel)};
	float _value{0.f};
};

class FunctionGripper : public FunctionProviderBase
{
public:
	static FunctionProviderBase *allocate(const Context &) { return new (std::nothrow) FunctionGripper(); }

	void update() override
	{
		gripper_s gripper;

		if (_topic.update(&gripper)) {
			if (gripper.command == gripper_s::COMMAND_RELEASE) {
				_value = -1.f;

			} else if (gripper.command == gripper_s::COMMAND_GRAB) {
				_value = 1.f;
			}
		}
	}

	float value(OutputFunction) override { return _value; }

private:
	vIDI::Subscription _topic{ORB_ID(gripper)};
	float _value{-1.f};
};

class FunctionManualRC : public FunctionProviderBase
{
public:
	static constexpr int kCount = 11;

	FunctionManualRC()
	{
		for (float &v : _values) { v = NAN; }
	}

	static FunctionProviderBase *allocate(const Context &) { return new (std::nothrow) FunctionManualRC(); }

	void update() override
	{
		manual_control_setpoint_s sp;

		if (_topic.update(&sp)) {
			const float values[kCount] {sp.roll, sp.pitch, sp.throttle, sp.yaw, sp.flaps, sp.aux1, sp.aux2, sp.aux3,
						    sp.aux4, sp.aux5, sp.aux6};

			for (int i = 0; i < kCount; i++) {
				_values[i] = sp.valid ? values[i] : NAN;
			}
		}
	}

	float value(OutputFunction func) override { return _values[(int)func - (int)OutputFunction::RC_Roll]; }

private:
	vIDI::Subscription _topic{ORB_ID(manual_control_setpoint)};
	float _values[kCount];
};

class FunctionGimbal : public FunctionProviderBase
{
public:
	static FunctionProviderBase *allocate(const Context &) { return new (std::nothrow) FunctionGimbal(); }

	void update() override
	{
		gimbal_controls_s controls;

		if (_topic.update(&controls)) {
			for (int i = 0; i < 3; i++) { _values[i] = controls.control[i]; }
		}
	}

	float value(OutputFunction func) override { return _values[(int)func - (int)OutputFunction::Gimbal_Roll]; }

private:
	vIDI::Subscription _topic{ORB_ID(gimbal_controls)};
	float _values[3] {NAN, NAN, NAN};
};

class FunctionICEControl : public FunctionProviderBase
{
public:
	static FunctionProviderBase *allocate(const Context &) { return new (std::nothrow) FunctionICEControl(); }

	void update() override
	{
		internal_combustion_engine_control_s ice;

		if (_topic.update(&ice)) {
			_values[0] = ice.ignition_on ? 1.f : -1.f;
			_values[1] = 2.f * ice.throttle_control - 1.f;
			_values[2] = 2.f * ice.choke_control - 1.f;
			_values[3] = 2.f * ice.starter_engine_control - 1.f;
		}
	}

	float value(OutputFunction func) override { return _values[(int)func - (int)OutputFunction::IC_Engine_Ignition]; }

private:
	vIDI::Subscription _topic{ORB_ID(internal_combustion_engine_control)};
	float _values[4] {NAN, NAN, NAN, NAN};
};
