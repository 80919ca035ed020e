// Safety switch state.

#include "Safety.hpp"

#include <lib/parameters/param.h>

namespace
{
constexpr int32_t kCbrkIoSafetyKey = 220270;
}

Safety::Safety()
{
	_safety_disabled = circuit_breaker_enabled("CBRK_IO_SAFETY", kCbrkIoSafetyKey);

	// With both off flags equal, safetyButtonHandler() reports no change, and the methods below
	// leave the state alone while the safety is disabled.
	if (_safety_disabled) {
		_button_available = true;
		_safety_off = true;
		_previous_safety_off = true;
	}
}

bool Safety::safetyButtonHandler()
{
	if (!_safety_disabled) {
		if (!_button_available && _safety_button_sub.advertised()) {
			_button_available = true;
		}

		button_event_s button_event;

		while (_safety_button_sub.update(&button_event)) {
			if (button_event.triggered) {
				_safety_off = true;
			}
		}
	}

	// Also covers activateSafety() and deactivateSafety(); switching off and on again between two
	// calls reports nothing.
	const bool changed = _safety_off != _previous_safety_off;
	_previous_safety_off = _safety_off;
	return changed;
}

void Safety::activateSafety()
{
	if (!_safety_disabled) {
		_safety_off = false;
	}
}

void Safety::deactivateSafety()
{
	if (!_safety_disabled) {
		_safety_off = true;
	}
}
