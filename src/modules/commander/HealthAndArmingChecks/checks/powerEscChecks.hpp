/*
 * Declares two checks that turn topic samples into arming failures on the report passed to each
 * run. Both read their topics through subscriptions and pass the raw conditions through hysteresis
 * members, so a short dip or spike is not reported. Timers, latches and frozen values live in the
 * object, so the same instance has to serve pass after pass. The ESC check also publishes its
 * result as a motor bit mask, which callers read after the run.
 */
#pragma once
// The avionics supply (rail voltage, power-module redundancy, 5 V overcurrent) and the ESCs (telemetry,
// online state, reported failures, arming state, motor current against command).

#include "../HealthAndArmingCheckBase.hpp"

#include <lib/hysteresis/hysteresis.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/actuator_motors.h>
#include <vidi/topics/esc_status.h>
#include <vidi/topics/system_power.h>

class PowerChecks : public HealthAndArmingCheckBase
{
public:
	PowerChecks();
	void checkAndReport(const Context &context, Report &reporter) override;

private:
	vIDI::Subscription _system_power_sub{ORB_ID(system_power)};
	// Keeps the landing advice from going out again on each armed pass while the overcurrent
	// lasts.
	bool _overcurrent_warning_sent{false};
	systemlib::Hysteresis _voltage_low_hysteresis{false};
	systemlib::Hysteresis _voltage_high_hysteresis{false};
	// Voltage at the moment the failure turned on: a rail reported at 4.60 V keeps that figure
	// when it later reads 4.65 V.
	float _latest_low_failure_val{0.f};
	float _latest_high_failure_val{0.f};

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::CBRK_SUPPLY_CHK>) _param_cbrk_supply_chk,
		(ParamInt<kav::params::COM_POWER_COUNT>) _param_com_power_count
	)
};

class EscChecks : public HealthAndArmingCheckBase
{
public:
	// Sizes the per-motor arrays below and must not exceed 16, the width of the uint16_t masks.
	static constexpr int kEscs = 12;

	EscChecks();
	void checkAndReport(const Context &context, Report &reporter) override;

	// Motors found failing in the last pass (bit m: motor m + 1).
	uint16_t motorFailureMask() const { return _motor_failure_mask; }

private:
	uint16_t checkEscOnline(const Context &context, Report &reporter, const esc_status_s &esc_status);
	uint16_t checkEscStatus(const Context &context, Report &reporter, const esc_status_s &esc_status);
	void updateEscsStatus(const Context &context, Report &reporter, const esc_status_s &esc_status);
	uint16_t checkMotorStatus(const Context &context, Report &reporter, const esc_status_s &esc_status);

	vIDI::Subscription _esc_status_sub{ORB_ID(esc_status)};
	vIDI::Subscription _actuator_motors_sub{ORB_ID(actuator_motors)};
	// Fixed at construction; missing telemetry goes unreported for the first 3 s after it.
	const hrt_abstime _start_time;
	uint16_t _motor_failure_mask{0};
	// A motor's current is judged only once its ESC has reported one, so an ESC that stays at 0 A
	// raises no undercurrent.
	bool _esc_has_reported_current[kEscs] {};
	// The twelve initialisers here and below match kEscs; change them together.
	systemlib::Hysteresis _esc_undercurrent_hysteresis[kEscs] {
		systemlib::Hysteresis{false}, systemlib::Hysteresis{false}, systemlib::Hysteresis{false}, systemlib::Hysteresis{false},
		systemlib::Hysteresis{false}, systemlib::Hysteresis{false}, systemlib::Hysteresis{false}, systemlib::Hysteresis{false},
		systemlib::Hysteresis{false}, systemlib::Hysteresis{false}, systemlib::Hysteresis{false}, systemlib::Hysteresis{false}};
	systemlib::Hysteresis _esc_overcurrent_hysteresis[kEscs] {
		systemlib::Hysteresis{false}, systemlib::Hysteresis{false}, systemlib::Hysteresis{false}, systemlib::Hysteresis{false},
		systemlib::Hysteresis{false}, systemlib::Hysteresis{false}, systemlib::Hysteresis{false}, systemlib::Hysteresis{false},
		systemlib::Hysteresis{false}, systemlib::Hysteresis{false}, systemlib::Hysteresis{false}, systemlib::Hysteresis{false}};
	systemlib::Hysteresis _esc_arm_hysteresis{false};

	DEFINE_PARAMETERS(
		(ParamBool<kav::params::COM_ARM_CHK_ESCS>) _param_com_arm_chk_escs,
		(ParamBool<kav::params::FD_ACT_EN>) _param_fd_act_en,
		(ParamFloat<kav::params::MOTFAIL_C2T>) _param_motfail_c2t,
		(ParamFloat<kav::params::MOTFAIL_TIME>) _param_motfail_time,
		(ParamFloat<kav::params::MOTFAIL_OFF>) _param_motfail_off
	)
};
