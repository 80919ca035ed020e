/*
 * Declares checks that share one entry point, checkAndReport, and differ in what they read: the
 * report's failsafe flags, a subscribed topic, the vehicle status or parameters. The link check
 * also carries the time of its last valid setpoint from run to run, and the calibration check
 * tests cached channel values that change only through updateParams.
 */
#pragma once
// Mode availability from the failsafe flags, the offboard signal, manual control and the ground-station
// link, the arming permission and the failure detector's findings.

#include "../HealthAndArmingCheckBase.hpp"

#include <vidi/Subscription.hpp>
#include <vidi/topics/failure_detector_status.h>
#include <vidi/topics/manual_control_setpoint.h>
#include <vidi/topics/manual_control_switches.h>
#include <vidi/topics/offboard_control_mode.h>

// Works from flags already in the report, so it needs no subscription of its own.
class ModeChecks : public HealthAndArmingCheckBase
{
public:
	void checkAndReport(const Context &context, Report &reporter) override;

private:
	DEFINE_PARAMETERS(
		(ParamBool<kav::params::COM_ARM_MIS_REQ>) _param_com_arm_mis_req,
		(ParamInt<kav::params::COM_RC_IN_MODE>) _param_com_rc_in_mode
	)
};

class OffboardChecks : public HealthAndArmingCheckBase
{
public:
	void checkAndReport(const Context &context, Report &reporter) override;

private:
	vIDI::Subscription _offboard_control_mode_sub{ORB_ID(offboard_control_mode)};

	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::COM_OF_LOSS_T>) _param_com_of_loss_t
	)
};

class RcAndDataLinkChecks : public HealthAndArmingCheckBase
{
public:
	void checkAndReport(const Context &context, Report &reporter) override;

private:
	vIDI::Subscription _manual_control_setpoint_sub{ORB_ID(manual_control_setpoint)};
	// Zero until the first valid setpoint; while it is zero, neither the lost nor the regained
	// event is sent.
	hrt_abstime _last_valid_manual_control_setpoint{0};

	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::COM_RC_LOSS_T>) _param_com_rc_loss_t,
		(ParamInt<kav::params::NAV_DLL_ACT>) _param_nav_dll_act
	)
};

class ArmPermissionChecks : public HealthAndArmingCheckBase
{
public:
	void checkAndReport(const Context &context, Report &reporter) override;

private:
	DEFINE_PARAMETERS(
		(ParamInt<kav::params::COM_ARMABLE>) _param_com_armable
	)
};

class FailureDetectorChecks : public HealthAndArmingCheckBase
{
public:
	void checkAndReport(const Context &context, Report &reporter) override;

private:
	vIDI::Subscription _failure_detector_status_sub{ORB_ID(failure_detector_status)};
};

class ManualControlChecks : public HealthAndArmingCheckBase
{
public:
	void checkAndReport(const Context &context, Report &reporter) override;

private:
	vIDI::Subscription _manual_control_switches_sub{ORB_ID(manual_control_switches)};
};

class RcCalibrationChecks : public HealthAndArmingCheckBase
{
public:
	static constexpr int kChannels = 18;

	RcCalibrationChecks();
	void checkAndReport(const Context &context, Report &reporter) override;
	// Has to run after a channel parameter changes, or checkAndReport goes on testing the old
	// values.
	void updateParams() override;

private:
	struct Channel {
		float min, trim, max;
	};

	// Indexed by zero-based channel, then MIN, TRIM, MAX; the constructor and updateParams must
	// keep to the same order, or values land in the wrong field.
	param_t _param_handles[kChannels][3] {};
	Channel _param_values[kChannels] {};

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::COM_RC_IN_MODE>) _param_com_rc_in_mode
	)
};
