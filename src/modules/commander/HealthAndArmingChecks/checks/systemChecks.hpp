#pragma once
// System state that forbids arming: termination or kill, USB, global position and home when required,
// the safety button, a VTOL not in multicopter mode, arm authorisation not granted.

#include "../HealthAndArmingCheckBase.hpp"

#include <vidi/Subscription.hpp>
#include <vidi/topics/actuator_armed.h>

class SystemChecks : public HealthAndArmingCheckBase
{
public:
	static constexpr int32_t kUsbCheckBreaker = 197800;
	static constexpr int32_t kVtolArmingBreaker = 159753;

	void checkAndReport(const Context &context, Report &reporter) override;

private:
	vIDI::Subscription _actuator_armed_sub{ORB_ID(actuator_armed)};

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::CBRK_USB_CHK>) _param_cbrk_usb_chk,
		(ParamInt<kav::params::CBRK_VTOLARMING>) _param_cbrk_vtolarming,
		(ParamInt<kav::params::COM_ARM_WO_GPS>) _param_com_arm_wo_gps,
		(ParamInt<kav::params::COM_ARM_AUTH_REQ>) _param_com_arm_auth_req
	)
};
