/*
 * Declares the policy layer on top of FailsafeBase, which calls the overrides and receives the
 * conditions they report. The static tables depend on nothing but their arguments, so they can be
 * called without an instance. The private state covers what the status flags cannot tell: when the
 * vehicle was armed, what was already wrong then, and the previous value of conditions that have
 * no flag of their own.
 */
#pragma once
// The vehicle's failsafe policy: which condition asks for which action, taken from the failsafe flags
// the health checks fill and from the parameters.

#include "FailsafeBase.hpp"

class Failsafe : public FailsafeBase
{
public:
	explicit Failsafe(ModuleParams *parent);

	// Breaker value of CBRK_FLIGHTTERM that keeps flight termination from acting.
	static constexpr int32_t kFlightTerminationBreaker = 121200;

	// Option tables of the parameters (unlisted values give the translation's default).
	static ActionOptions fromNavDllOrRclActParam(int32_t param_value);
	// Not interchangeable with the table above: 2 is Hold here and RTL there.
	static ActionOptions fromGfActParam(int32_t param_value);
	static ActionOptions fromActuatorFailureActParam(int32_t param_value);
	static ActionOptions fromQuadchuteActParam(int32_t param_value);
	static ActionOptions fromPosLowActParam(int32_t param_value);
	static ActionOptions fromGnssLossActParam(int32_t param_value);
	static ActionOptions fromParachuteActParam(int32_t param_value);
	static ActionOptions fromRemainingFlightTimeLowActParam(int32_t param_value);
	static ActionOptions fromRemoteIdActParam(int32_t param_value);
	static ActionOptions fromBatteryWarningActParam(int32_t param_value, uint8_t battery_warning);
	// The mode is an in-out argument: all results except Disarm overwrite it.
	static Action fromOffboardLossActParam(int32_t param_value, uint8_t &user_intended_mode);

	// Modes ignoring a loss by the bits of COM_RCL_EXCEPT / COM_DLL_EXCEPT.
	static bool isFailsafeIgnored(uint8_t user_intended_mode, int32_t exception_mask_parameter);

protected:
	void checkStateAndMode(hrt_abstime time, const State &state, const failsafe_flags_s &status_flags) override;
	// Const, so it can be evaluated without disturbing the remembered conditions.
	Action checkModeFallback(const failsafe_flags_s &status_flags, uint8_t user_intended_mode) const override;
	uint8_t modifyUserIntendedMode(Action previous_action, Action current_action,
				       uint8_t user_intended_mode) const override;

private:
	// Pairs a caller id with the value seen on the previous check. The id must stay the same for
	// the object's lifetime, as it identifies the condition to the base class.
	struct OwnCondition {
		int id;
		bool last{false};
	};

	void checkOwn(OwnCondition &condition, bool cur, const ActionOptions &options);
	bool withinSpoolup(hrt_abstime time) const;

	// Each member draws its own id during construction, so no two of these conditions share one.
	OwnCondition _mode_fallback{newCallerId()};
	OwnCondition _mission_control_lost{newCallerId()};
	OwnCondition _battery_low{newCallerId()};
	OwnCondition _battery_critical{newCallerId()};
	OwnCondition _battery_emergency{newCallerId()};
	OwnCondition _esc_arming_spoolup{newCallerId()};
	OwnCondition _battery_unhealthy_spoolup{newCallerId()};

	// Zero while disarmed; otherwise the start of the spool-up and critical-failure windows.
	hrt_abstime _armed_time{0};
	bool _was_armed{false};
	// Follows the signal while disarmed, then can only go from true to false until the next
	// disarm.
	bool _manual_control_lost_at_arming{false};
	// Level at the last arming; only a higher one triggers the configured battery action.
	uint8_t _battery_warning_at_arming{0};

	// The tables read none of these themselves: checkStateAndMode() and checkModeFallback() pass
	// the values in, so a changed parameter takes effect at the next check after it is updated.
	DEFINE_PARAMETERS_CUSTOM_PARENT(FailsafeBase,
		(ParamInt<kav::params::NAV_DLL_ACT>) _param_nav_dll_act,
		(ParamInt<kav::params::NAV_RCL_ACT>) _param_nav_rcl_act,
		(ParamInt<kav::params::COM_RCL_EXCEPT>) _param_com_rcl_except,
		(ParamInt<kav::params::COM_DLL_EXCEPT>) _param_com_dll_except,
		(ParamInt<kav::params::COM_RC_IN_MODE>) _param_com_rc_in_mode,
		(ParamInt<kav::params::GF_ACTION>) _param_gf_action,
		(ParamFloat<kav::params::COM_SPOOLUP_TIME>) _param_com_spoolup_time,
		(ParamInt<kav::params::CBRK_FLIGHTTERM>) _param_cbrk_flightterm,
		(ParamInt<kav::params::COM_ACT_FAIL_ACT>) _param_com_act_fail_act,
		(ParamInt<kav::params::COM_LOW_BAT_ACT>) _param_com_low_bat_act,
		(ParamInt<kav::params::COM_OBL_RC_ACT>) _param_com_obl_rc_act,
		(ParamInt<kav::params::COM_QC_ACT>) _param_com_qc_act,
		(ParamInt<kav::params::COM_WIND_MAX_ACT>) _param_com_wind_max_act,
		(ParamInt<kav::params::COM_FLTT_LOW_ACT>) _param_com_fltt_low_act,
		(ParamInt<kav::params::COM_POS_LOW_ACT>) _param_com_pos_low_act,
		(ParamInt<kav::params::COM_ARM_ODID>) _param_com_arm_odid,
		(ParamInt<kav::params::COM_PARACHUTE>) _param_com_parachute,
		(ParamInt<kav::params::COM_GNSSLOSS_ACT>) _param_com_gnssloss_act
	)
};
