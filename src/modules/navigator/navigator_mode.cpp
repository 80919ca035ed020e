/*
 * Turns the activity of this and the previous cycle into one of four hooks, so on_active() and
 * updateFailsafeChecks() first run in the cycle after on_activation().
 */
#include "navigator_mode.h"

#include "navigator.h"

NavigatorMode::NavigatorMode(Navigator *navigator, uint8_t navigator_state_id) :
	_navigator(navigator), _navigator_state_id(navigator_state_id)
{
}

void NavigatorMode::run(bool active)
{
	if (active) {
		if (_active) {
			on_active();
			updateFailsafeChecks();

		} else {
			on_activation();
		}

	} else if (_active) {
		on_inactivation();

	} else {
		on_inactive();
	}

	// Stored after the hook has run, so isActive() called inside a hook still gives the previous
	// cycle's value.
	_active = active;
}

void NavigatorMode::on_activation()
{
	_navigator->get_position_setpoint_triplet()->current.valid = false;
}
