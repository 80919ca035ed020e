#pragma once
// The mode the user (or a mode executor) asked for, and the mode to return to after disarming.

#include "HealthAndArmingChecks/HealthAndArmingChecks.hpp"

#include <vidi/topics/vehicle_status.h>

#include <stdint.h>

enum class ModeChangeSource : uint8_t {
	User = 0,
	ModeExecutor = 1,
};

// Hooks of the registry of external modes.
class ModeChangeHandler
{
public:
	virtual ~ModeChangeHandler() = default;
	// An external mode that replaces an internal one is stored as that internal mode.
	virtual uint8_t getReplacedModeIfAny(uint8_t nav_state) = 0;
	virtual void onUserIntendedNavStateChange(ModeChangeSource source, uint8_t user_intended_nav_state) = 0;
	// The intention after disarming; may be replaced.
	virtual uint8_t onDisarm(uint8_t stored_nav_state_after_disarming) = 0;
};

class UserModeIntention
{
public:
	UserModeIntention(const vehicle_status_s &vehicle_status, const HealthAndArmingChecks &health_and_arming_checks,
			  ModeChangeHandler *handler = nullptr);

	// Returns whether the change was accepted.
	bool change(uint8_t user_intended_nav_state, ModeChangeSource source = ModeChangeSource::User,
		    bool allow_fallback = false, bool force = false);

	void onDisarm();

	uint8_t get() const { return _user_intented_nav_state; }
	uint8_t navStateAfterDisarming() const { return _nav_state_after_disarming; }
	bool getHadModeChangeAndClear()
	{
		const bool had = _had_mode_change;
		_had_mode_change = false;
		return had;
	}
	bool everHadModeChange() const { return _ever_had_mode_change; }

private:
	const vehicle_status_s &_vehicle_status;
	const HealthAndArmingChecks &_health_and_arming_checks;
	ModeChangeHandler *const _handler;

	uint8_t _user_intented_nav_state{vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER};
	uint8_t _nav_state_after_disarming{vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER};
	bool _ever_had_mode_change{false};
	bool _had_mode_change{false};
};
