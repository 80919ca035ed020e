#pragma once
// The safety switch: a button press turns the safety off (latched); commands turn it on and off.

#include <vidi/Subscription.hpp>
#include <vidi/topics/button_event.h>

class Safety
{
public:
	Safety();

	// Returns whether the safety-off state changed since the last call.
	bool safetyButtonHandler();
	void activateSafety();
	void deactivateSafety();

	bool isButtonAvailable() const { return _button_available; }
	bool isSafetyOff() const { return _safety_off; }
	bool isSafetyDisabled() const { return _safety_disabled; }

private:
	vIDI::Subscription _safety_button_sub{ORB_ID(safety_button)};
	bool _button_available{false};
	bool _safety_off{false};
	bool _previous_safety_off{false};
	bool _safety_disabled{false};
};
