#pragma once
// The SD card: present once detected, and crash dumps left on it.

#include "../HealthAndArmingCheckBase.hpp"

class SdCardChecks : public HealthAndArmingCheckBase
{
public:
	static constexpr const char *kMountPoint = "/fs/microsd";

	void checkAndReport(const Context &context, Report &reporter) override;

private:
	bool _sdcard_detected{false};
	bool _hardfault_checked_once{false};
	bool _hardfault_file_present{false};

	DEFINE_PARAMETERS(
		(ParamBool<kav::params::COM_ARM_HFLT_CHK>) _param_com_arm_hflt_chk
	)
};
