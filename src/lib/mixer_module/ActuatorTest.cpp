#include "ActuatorTest.hpp"

#include "FunctionProviders.hpp"

#include <math.h>

ActuatorTest::ActuatorTest(const OutputFunction *function_assignments) : _function_assignments(function_assignments)
{
	reset();
}

void ActuatorTest::reset()
{
	_in_test_mode = false;
	_next_timeout = 0;

	for (int i = 0; i < MAX_ACTUATORS; i++) {
		_current_outputs[i] = NAN;
		_output_overridden[i] = false;
	}
}

void ActuatorTest::enterTestMode()
{
	reset();
	_in_test_mode = true;
}

float ActuatorTest::convert(OutputFunction function, float value, float thrust_curve)
{
	if (isMotorFunction(function)) {
		actuator_motors_s motors{};
		_actuator_motors_sub.copy(&motors);
		const int motor = (int)function - (int)OutputFunction::Motor1;
		// The motor provider's conversion, for this one value.
		const uint32_t reversible = (motors.reversible_flags >> motor) & 1u;
		FunctionMotors::updateValues(reversible, thrust_curve, &value, 1);
		return value;
	}

	if (isServoFunction(function)) {
		actuator_servos_trim_s trim{};
		_actuator_servos_trim_sub.copy(&trim);
		return value + trim.trim[(int)function - (int)OutputFunction::Servo1];
	}

	return value;
}

void ActuatorTest::update(int num_outputs, float thrust_curve)
{
	const hrt_abstime now = hrt_absolute_time();
	actuator_test_s request;

	while (_actuator_test_sub.update(&request)) {
		if (request.timestamp == 0 || now > request.timestamp + 100000 || num_outputs == 0) {
			continue;
		}

		for (int i = 0; i < num_outputs && i < MAX_ACTUATORS; i++) {
			if ((int)_function_assignments[i] != (int)request.function) {
				continue;
			}

			if (request.action == actuator_test_s::ACTION_DO_CONTROL) {
				if (!_in_test_mode) {
					enterTestMode();
				}

				_output_overridden[i] = true;

				if (request.timeout_ms != 0) {
					_next_timeout = now + 1000ull * request.timeout_ms;
				}

				_current_outputs[i] = convert(_function_assignments[i], request.value, thrust_curve);

			} else {
				_output_overridden[i] = false;
				_current_outputs[i] = NAN;
			}
		}
	}

	if (_in_test_mode) {
		bool any_overridden = false;

		for (int i = 0; i < MAX_ACTUATORS; i++) {
			any_overridden |= _output_overridden[i];
		}

		if (num_outputs == 0 || !any_overridden || (_next_timeout != 0 && _next_timeout < now)) {
			reset();
		}
	}
}

void ActuatorTest::overrideValues(float *outputs, int num_outputs)
{
	if (!_in_test_mode) {
		return;
	}

	for (int i = 0; i < num_outputs && i < MAX_ACTUATORS; i++) {
		outputs[i] = _current_outputs[i];
	}
}
