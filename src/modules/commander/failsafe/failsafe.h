#pragma once
// The failsafe policy of the vehicle. No failure condition is declared yet: the selected action is
// always None and the user intended mode is kept.

#include "FailsafeBase.hpp"

class Failsafe : public FailsafeBase
{
public:
	explicit Failsafe(ModuleParams *parent) : FailsafeBase(parent) {}

	uint8_t update(hrt_abstime, const State &state, bool, bool, const failsafe_flags_s &) override
	{
		_selected_action = state.user_intended_mode == vehicle_status_s::NAVIGATION_STATE_TERMINATION
				   ? Action::Terminate : Action::None;
		return state.user_intended_mode;
	}
};
