#pragma once
// The failsafe as the commander uses it: per cycle it takes the vehicle state and the failsafe flags
// and selects one action; the commander turns the action into the navigation state.

#include <drivers/drv_hrt.h>
#include <lib/parameters/module_params.h>
#include <vidi/topics/failsafe_flags.h>
#include <vidi/topics/vehicle_status.h>

#include <stdint.h>

class FailsafeBase : public ModuleParams
{
public:
	enum class Action : uint8_t {
		None = 0,
		Warn,
		FallbackPosCtrl,
		FallbackAltCtrl,
		FallbackStab,
		Hold,
		RTL,
		Land,
		Descend,
		Disarm,
		Terminate,
		Count,
	};

	struct State {
		bool armed{false};
		uint8_t user_intended_mode{0};
		uint8_t vehicle_type{0};
		bool vtol_in_transition_mode{false};
		bool mission_finished{false};
	};

	using notify_user_callback = void (*)(void *arg);

	explicit FailsafeBase(ModuleParams *parent) : ModuleParams(parent) {}
	~FailsafeBase() override = default;

	// One cycle; returns the user intended mode (the commander forces the intention to it when it differs).
	virtual uint8_t update(hrt_abstime time, const State &state, bool user_intended_mode_updated,
			       bool rc_sticks_takeover_request, const failsafe_flags_s &status_flags) = 0;

	Action selectedAction() const { return _selected_action; }
	bool userTakeoverActive() const { return _user_takeover_active; }
	bool getDeferFailsafes() const { return _defer_failsafes; }
	hrt_abstime getDeferFailsafesStarted() const { return _failsafe_defer_started; }

	// Refused when enabling while a failsafe stronger than Warn is selected.
	bool deferFailsafes(bool enabled, int timeout_s)
	{
		if (enabled && _selected_action > Action::Warn) {
			return false;
		}

		_defer_timeout = timeout_s == 0 ? kDefaultDeferTimeout : (timeout_s < 0 ? 0 : hrt_abstime(timeout_s) * 1000000);
		_defer_failsafes = enabled;
		return true;
	}

	void setOnNotifyUserCallback(notify_user_callback callback, void *arg)
	{
		_on_notify_user_cb = callback;
		_on_notify_user_arg = arg;
	}

	static uint8_t modeFromAction(Action action, uint8_t user_intended_mode)
	{
		switch (action) {
		case Action::FallbackPosCtrl: return vehicle_status_s::NAVIGATION_STATE_POSCTL;

		case Action::FallbackAltCtrl: return vehicle_status_s::NAVIGATION_STATE_ALTCTL;

		case Action::FallbackStab: return vehicle_status_s::NAVIGATION_STATE_STAB;

		case Action::Hold: return vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER;

		case Action::RTL: return vehicle_status_s::NAVIGATION_STATE_AUTO_RTL;

		case Action::Land: return vehicle_status_s::NAVIGATION_STATE_AUTO_LAND;

		case Action::Descend: return vehicle_status_s::NAVIGATION_STATE_DESCEND;

		default: return user_intended_mode;
		}
	}

protected:
	static constexpr hrt_abstime kDefaultDeferTimeout = 30000000;

	void notifyUserCallback()
	{
		if (_on_notify_user_cb != nullptr) {
			_on_notify_user_cb(_on_notify_user_arg);
		}
	}

	Action _selected_action{Action::None};
	bool _user_takeover_active{false};
	bool _defer_failsafes{false};
	hrt_abstime _defer_timeout{kDefaultDeferTimeout};
	hrt_abstime _failsafe_defer_started{0};

	notify_user_callback _on_notify_user_cb{nullptr};
	void *_on_notify_user_arg{nullptr};
};
