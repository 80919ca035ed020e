#pragma once
// Drives single outputs of a disarmed vehicle on request (actuator_test): every channel with the
// requested function outputs the value until released or timed out.

#include "output_functions.hpp"

#include <drivers/drv_hrt.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/actuator_motors.h>
#include <vidi/topics/actuator_servos_trim.h>
#include <vidi/topics/actuator_test.h>

class ActuatorTest
{
public:
	static constexpr int MAX_ACTUATORS = 16;

	explicit ActuatorTest(const OutputFunction *function_assignments);

	void update(int num_outputs, float thrust_curve);

	// In test mode: the test values (NaN for channels not under test) replace the outputs.
	void overrideValues(float *outputs, int num_outputs);

	void reset();

	bool inTestMode() const { return _in_test_mode; }

private:
	void enterTestMode();
	float convert(OutputFunction function, float value, float thrust_curve);

	vIDI::Subscription _actuator_test_sub{ORB_ID(actuator_test)};
	vIDI::Subscription _actuator_motors_sub{ORB_ID(actuator_motors)};
	vIDI::Subscription _actuator_servos_trim_sub{ORB_ID(actuator_servos_trim)};
	bool _in_test_mode{false};
	hrt_abstime _next_timeout{0};
	float _current_outputs[MAX_ACTUATORS];
	bool _output_overridden[MAX_ACTUATORS];
	const OutputFunction *_function_assignments;
};
