// Acceptance of mode changes.

#include "UserModeIntention.hpp"

#include "mode_util.h"

// Decides whether a requested mode becomes the stored intention and which mode is restored on
// disarm. change() filters the request by range, replacement, runnability and termination before
// it stores anything, then informs the handler. The status and checks are held by reference, so
// they must outlive this object and are read afresh on each request.
UserModeIntention::UserModeIntention(const vehicle_status_s &vehicle_status,
				     const HealthAndArmingChecks &health_and_arming_checks, ModeChangeHandler *handler) :
	_vehicle_status(vehicle_status),
	_health_and_arming_checks(health_and_arming_checks),
	_handler(handler)
{
}

bool UserModeIntention::change(uint8_t user_intended_nav_state, ModeChangeSource source, bool allow_fallback, bool force)
{
	// Set before the checks, so refused requests count here, unlike _had_mode_change.
	_ever_had_mode_change = true;

	if (user_intended_nav_state >= vehicle_status_s::NAVIGATION_STATE_MAX) {
		return false;
	}

	if (_handler != nullptr) {
		user_intended_nav_state = _handler->getReplacedModeIfAny(user_intended_nav_state);
	}

	const bool armed = _vehicle_status.arming_state == vehicle_status_s::ARMING_STATE_ARMED;
	bool accepted = force || !armed || _health_and_arming_checks.canRun(user_intended_nav_state);

	// The position mode itself stays the intention, although only altitude control can run.
	if (!accepted && allow_fallback && user_intended_nav_state == vehicle_status_s::NAVIGATION_STATE_POSCTL) {
		// the failsafe performs the fall-back to altitude control
		accepted = _health_and_arming_checks.canRun(vehicle_status_s::NAVIGATION_STATE_ALTCTL);
	}

	// Comes last so that it overrides force and the disarmed case too.
	if (_vehicle_status.nav_state == vehicle_status_s::NAVIGATION_STATE_TERMINATION) {
		accepted = false;
	}

	if (!accepted) {
		return false;
	}

	_user_intented_nav_state = user_intended_nav_state;
	_had_mode_change = true;

	const uint32_t prevent_arming = _health_and_arming_checks.failsafeFlags().mode_req_prevent_arming;
	const bool prevents_arming = (prevent_arming & mode_util::nav_state_bit(user_intended_nav_state)) != 0;
	const bool takeoff = user_intended_nav_state == vehicle_status_s::NAVIGATION_STATE_AUTO_TAKEOFF
			     || user_intended_nav_state == vehicle_status_s::NAVIGATION_STATE_AUTO_VTOL_TAKEOFF;

	// A take-off or a mode that prevents arming leaves the earlier value in place, so disarming
	// does not return to it.
	if (user_intended_nav_state == vehicle_status_s::NAVIGATION_STATE_TERMINATION || (!prevents_arming && !takeoff)) {
		_nav_state_after_disarming = user_intended_nav_state;
	}

	if (_handler != nullptr) {
		_handler->onUserIntendedNavStateChange(source, user_intended_nav_state);
	}

	return true;
}

void UserModeIntention::onDisarm()
{
	_user_intented_nav_state = _handler != nullptr ? _handler->onDisarm(_nav_state_after_disarming)
				   : _nav_state_after_disarming;
}
