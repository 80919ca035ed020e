// ESC and servo mixing interfaces (see mixing_interface_esc.hpp).

#include "mixing_interface_esc.hpp"

#include <kav_platform_common/kav_work_queue/WorkQueueManager.hpp>

// Connects the mixing-output layer to the ESC and servo controllers. Run() updates the mixing
// output with the node's mutex held, and the outputs come back through updateOutputs(), so the
// controllers use the node under that mutex. The constructors turn each controller's highest rate
// into a shortest topic interval in microseconds.
UavcanMixingInterfaceESC::UavcanMixingInterfaceESC(kav_mutex_t &node_mutex, UavcanEscController &controller) :
	OutputModuleInterface("uavcan-actuators-esc", kav::wq_configurations::uavcan),
	_node_mutex(node_mutex), _esc_controller(controller)
{
	_mixing_output.setMaxTopicUpdateRate(1000000 / UavcanEscController::MAX_RATE_HZ);
}

void UavcanMixingInterfaceESC::Run()
{
	kav_mutex_lock(&_node_mutex);
	_mixing_output.update();
	_mixing_output.updateSubscriptions(false);
	kav_mutex_unlock(&_node_mutex);
}

bool UavcanMixingInterfaceESC::updateOutputs(float outputs[MAX_ACTUATORS], unsigned, unsigned)
{
	// Until the controller is initialized the outputs are dropped, yet true is returned.
	if (!_esc_controller.initialized()) {
		return true;
	}

	// up to the highest channel with a function
	unsigned count = 0;
	uint16_t armed = 0;

	// With functions on channels 0 and 3 the count is 4, so each output keeps its channel number
	// as index; channels 1 and 2 get no armed bit.
	for (unsigned i = 0; i < unsigned(MAX_ACTUATORS); i++) {
		if (_mixing_output.isFunctionSet(int(i))) {
			count = i + 1;

			// An output of 0.4 rounds to zero and counts as not armed, 0.6 as armed.
			if (roundf(outputs[i]) != 0.f) {
				armed |= uint16_t(1u << i);
			}
		}
	}

	_esc_controller.set_armed_flags(armed);
	_esc_controller.update_outputs(outputs, count);
	return true;
}

void UavcanMixingInterfaceESC::mixerChanged()
{
	uint8_t rotors = 0;

	for (int i = 0; i < MAX_ACTUATORS; i++) {
		// Counts the channels with a function, so channels 0 and 3 give 2 rotors.
		rotors += _mixing_output.isFunctionSet(i) ? 1 : 0;
		_esc_controller.set_actuator_function(unsigned(i), uint8_t(_mixing_output.outputFunction(i)));
	}

	_esc_controller.set_rotor_count(rotors);
}

UavcanMixingInterfaceServo::UavcanMixingInterfaceServo(kav_mutex_t &node_mutex, UavcanServoController &controller) :
	OutputModuleInterface("uavcan-actuators-servo", kav::wq_configurations::uavcan),
	_node_mutex(node_mutex), _servo_controller(controller)
{
	// 50 Hz gives an interval of 20000 us.
	_mixing_output.setMaxTopicUpdateRate(1000000 / UavcanServoController::MAX_RATE_HZ);
}

void UavcanMixingInterfaceServo::Run()
{
	kav_mutex_lock(&_node_mutex);
	_mixing_output.update();
	_mixing_output.updateSubscriptions(false);
	kav_mutex_unlock(&_node_mutex);
}

bool UavcanMixingInterfaceServo::updateOutputs(float outputs[MAX_ACTUATORS], unsigned num_outputs, unsigned)
{
	_servo_controller.update_outputs(outputs, num_outputs);
	return true;
}
