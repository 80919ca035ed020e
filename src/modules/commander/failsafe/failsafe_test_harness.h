#pragma once
// Drives a failsafe policy over time as the commander does (the returned user mode is fed back) and
// records the selection, the operator texts and the event ids of every cycle.

#include <gtest/gtest.h>

#include "Failsafe.hpp"
#include "mode_util.h"

#include <lib/parameters/test_support/param_test_helpers.h>
#include <modules/commander/operator_records_test_helper.h>

#include <string>
#include <vector>

using vs = vehicle_status_s;
using Action = FailsafeBase::Action;

// Exposes the full selection (with the delayed action) through the selection hook.
template<typename Policy>
class Recording : public Policy
{
public:
	explicit Recording(ModuleParams *parent = nullptr) : Policy(parent) {}

	FailsafeBase::SelectedActionState selection() const { return _selection; }
	hrt_abstime startDelay() const { return FailsafeBase::currentStartDelay(); }

protected:
	void getSelectedAction(const FailsafeBase::State &state, const failsafe_flags_s &flags, bool mode_updated,
			       bool sticks, FailsafeBase::SelectedActionState &returned) const override
	{
		Policy::getSelectedAction(state, flags, mode_updated, sticks, returned);
		_selection = returned;
	}

private:
	mutable FailsafeBase::SelectedActionState _selection{};
};

template<typename Policy>
class Driver
{
public:
	static constexpr hrt_abstime kCycle = 10000;

	Driver()
	{
		mode_util::getModeRequirements(vs::VEHICLE_TYPE_ROTARY_WING, flags);
		state.armed = true;
		state.vehicle_type = vs::VEHICLE_TYPE_ROTARY_WING;
		state.user_intended_mode = vs::NAVIGATION_STATE_POSCTL;
	}

	// One cycle at time t (seconds from the start).
	void cycle(double t, bool mode_updated = false, bool sticks = false)
	{
		_now = hrt_abstime(t * 1e6 + 0.5) + kStart;
		state.user_intended_mode = failsafe.update(_now, state, mode_updated, sticks, flags);
		collect();
	}

	// Cycles every 10 ms up to t (seconds).
	void runTo(double t)
	{
		const hrt_abstime end = t > 0 ? hrt_abstime(t * 1e6 + 0.5) + kStart : kStart;

		while (_now + kCycle <= end) {
			_now += kCycle;
			state.user_intended_mode = failsafe.update(_now, state, false, false, flags);
			collect();
		}
	}

	// The user selects a mode (the commander's intention changes and the failsafe sees the update).
	void switchMode(double t, uint8_t mode)
	{
		state.user_intended_mode = mode;
		cycle(t, true);
	}

	uint8_t navState() const { return FailsafeBase::modeFromAction(failsafe.selectedAction(), state.user_intended_mode); }

	std::vector<std::string> takeTexts()
	{
		std::vector<std::string> t;
		t.swap(_records.texts);
		return t;
	}

	bool sawEvent(uint32_t id)
	{
		for (const event_s &e : _records.events) {
			if (e.id == id) {
				return true;
			}
		}

		return false;
	}

	Recording<Policy> failsafe{};
	failsafe_flags_s flags{};
	FailsafeBase::State state{};

private:
	static constexpr hrt_abstime kStart = 1000000000;

	void collect() { _records.collect(); }

	hrt_abstime _now{kStart};
	OperatorRecords _records;
};
