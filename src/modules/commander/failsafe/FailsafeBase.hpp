#pragma once
// The failsafe framework: per cycle the policy declares which conditions hold and what each asks for;
// the framework keeps the active actions, selects the strongest, walks the fallback chain when its mode
// cannot run, delays the reaction behind a short hold, lets the user take over and tells the operator.

#include <drivers/drv_hrt.h>
#include <lib/parameters/module_params.h>
#include <kav_platform_common/mavlink_log.h>
#include <vidi/topics/failsafe_flags.h>
#include <vidi/topics/vehicle_status.h>

#include <stddef.h>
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

	enum class ClearCondition : uint8_t {
		WhenConditionClears = 0,
		OnModeChangeOrDisarm,
		OnDisarm,
		Never,
	};

	enum class Cause : uint8_t {
		Generic = 0,
		ManualControlLoss,
		GCSConnectionLoss,
		BatteryLow,
		BatteryCritical,
		BatteryEmergency,
		RemainingFlightTimeLow,
		Count,
	};

	enum class UserTakeoverAllowed : uint8_t {
		Always = 0,
		AlwaysModeSwitchOnly,
		Auto,
		Never,
	};

	struct ActionOptions {
		ActionOptions(Action action_ = Action::None) : action(action_) {}

		Action action;
		ClearCondition clear_condition{ClearCondition::WhenConditionClears};
		Cause cause{Cause::Generic};
		UserTakeoverAllowed allow_user_takeover{UserTakeoverAllowed::Auto};
		bool can_be_deferred{true};
		bool state_failure{false};
		bool activated{false};
		int id{-1};
	};

	struct State {
		bool armed{false};
		uint8_t user_intended_mode{0};
		uint8_t vehicle_type{0};
		bool vtol_in_transition_mode{false};
		bool mission_finished{false};
	};

	struct SelectedActionState {
		Action action{Action::None};
		Action delayed_action{Action::None};
		Cause cause{Cause::Generic};
		uint8_t updated_user_intended_mode{0};
		bool user_takeover{false};
		bool failsafe_deferred{false};
	};

	using notify_user_callback = void (*)(void *arg);

	static constexpr int max_num_actions = 8;
	static constexpr hrt_abstime DEFAULT_DEFER_TIMEOUT = 30000000;

	explicit FailsafeBase(ModuleParams *parent);
	~FailsafeBase() override = default;

	// One cycle; returns the user intended mode (the commander forces the intention to it when it differs).
	virtual uint8_t update(hrt_abstime time, const State &state, bool user_intended_mode_updated,
			       bool rc_sticks_takeover_request, const failsafe_flags_s &status_flags);

	Action selectedAction() const { return _selected_action; }
	bool userTakeoverActive() const { return _user_takeover_active; }
	bool getDeferFailsafes() const { return _defer_failsafes; }
	hrt_abstime getDeferFailsafesStarted() const { return _failsafe_defer_started; }

	// Refused when enabling while a failsafe stronger than Warn is selected.
	bool deferFailsafes(bool enabled, int timeout_s);

	void setOnNotifyUserCallback(notify_user_callback callback, void *arg)
	{
		_on_notify_user_cb = callback;
		_on_notify_user_arg = arg;
	}

	static uint8_t modeFromAction(Action action, uint8_t user_intended_mode);
	static bool modeCanRun(const failsafe_flags_s &status_flags, uint8_t mode);

protected:
	virtual void checkStateAndMode(hrt_abstime time, const State &state, const failsafe_flags_s &status_flags) = 0;
	virtual Action checkModeFallback(const failsafe_flags_s &status_flags, uint8_t user_intended_mode) const = 0;
	virtual void getSelectedAction(const State &state, const failsafe_flags_s &status_flags,
				       bool user_intended_mode_updated, bool rc_sticks_takeover_request,
				       SelectedActionState &returned_state) const;
	virtual uint8_t modifyUserIntendedMode(Action previous_action, Action current_action,
					       uint8_t user_intended_mode) const
	{
		(void)previous_action;
		(void)current_action;
		return user_intended_mode;
	}

	// Declares one condition of this cycle; returns cur_state_failure.
	bool checkFailsafe(int caller_id, bool last_state_failure, bool cur_state_failure, const ActionOptions &options);

	// A caller id for a condition without a flag of its own (never a flag's byte offset).
	int newCallerId() { return _next_caller_id++; }

	const failsafe_flags_s &lastStatusFlags() const { return _last_status_flags; }
	hrt_abstime currentDelay() const { return _current_delay; }
	hrt_abstime currentStartDelay() const { return _current_start_delay; }

	void notifyUserCallback()
	{
		if (_on_notify_user_cb != nullptr) {
			_on_notify_user_cb(_on_notify_user_arg);
		}
	}

	Action _selected_action{Action::None};
	bool _user_takeover_active{false};
	bool _defer_failsafes{false};
	hrt_abstime _defer_timeout{DEFAULT_DEFER_TIMEOUT};
	hrt_abstime _failsafe_defer_started{0};

	DEFINE_PARAMETERS_CUSTOM_PARENT(ModuleParams,
		(ParamFloat<kav::params::COM_FAIL_ACT_T>) _param_com_fail_act_t
	)

private:
	void removeAction(ActionOptions &action) const;
	void removeNonActivatedActions();
	void clearDelayIfNeeded(const failsafe_flags_s &status_flags);
	void notifyUser(uint8_t user_intended_mode, Action action, Action delayed_action, Cause cause);

	ActionOptions _actions[max_num_actions];
	hrt_abstime _last_update{0};
	bool _last_armed{false};
	uint8_t _last_user_intended_mode{0};
	failsafe_flags_s _last_status_flags{};
	Cause _pending_notification_cause{Cause::Count};
	hrt_abstime _current_start_delay{0};
	hrt_abstime _current_delay{0};
	int _next_caller_id{int(sizeof(failsafe_flags_s)) + 1};
	bool _duplicate_reported_once{false};
	orb_advert_t _mavlink_log_pub{nullptr};

	notify_user_callback _on_notify_user_cb{nullptr};
	void *_on_notify_user_arg{nullptr};

};

// The caller id of a condition that has a flag: the flag's byte offset in failsafe_flags_s.
#define FAILSAFE_FLAG_ID(flag) int(offsetof(failsafe_flags_s, flag))
