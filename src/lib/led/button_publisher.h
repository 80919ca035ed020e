/*
 * Holds one publication per topic, so a caller needs only an object of this class and one call per
 * press. The safety button reaches one topic, the pairing button three: command, LED pattern and
 * tune.
 */
#pragma once
// What the safety and pairing buttons publish when pressed.

#include <vidi/Publication.hpp>
#include <vidi/topics/button_event.h>
#include <vidi/topics/led_control.h>
#include <vidi/topics/tune_control.h>
#include <vidi/topics/vehicle_command.h>

class ButtonPublisher
{
public:
	static constexpr uint32_t kStartRxPairCommand = 500;

	ButtonPublisher();

	void safetyButtonTriggerEvent();
	void pairingButtonTriggerEvent();

private:
	vIDI::Publication<button_event_s> _safety_button_pub{ORB_ID(safety_button)};
	vIDI::Publication<vehicle_command_s> _vehicle_command_pub{ORB_ID(vehicle_command)};
	vIDI::Publication<led_control_s> _led_control_pub{ORB_ID(led_control)};
	vIDI::Publication<tune_control_s> _tune_control_pub{ORB_ID(tune_control)};
};
