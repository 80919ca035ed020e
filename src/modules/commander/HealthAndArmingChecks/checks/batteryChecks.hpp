/*
 * Declares the battery check, whose public entry runs once per pass and hands the shortest flight
 * time to a private step.
 */
#pragma once
// The batteries: presence, connection, faults, state of charge, remaining flight time and data age.

#include "../HealthAndArmingCheckBase.hpp"

#include <vidi/SubscriptionMultiArray.hpp>
#include <vidi/topics/battery_status.h>
#include <vidi/topics/rtl_time_estimate.h>

class BatteryChecks : public HealthAndArmingCheckBase
{
public:
	static constexpr int kBatteries = 3;
	// CBRK_SUPPLY_CHK must equal this value exactly to switch the check off.
	static constexpr int32_t kSupplyCheckBreaker = 894281;

	void checkAndReport(const Context &context, Report &reporter) override;

private:
	void rtlEstimateCheck(const Context &context, Report &reporter, float worst_flight_time_s);

	vIDI::SubscriptionMultiArray<battery_status_s, kBatteries> _battery_status_subs{ORB_ID::battery_status};
	vIDI::Subscription _rtl_time_estimate_sub{ORB_ID(rtl_time_estimate)};
	bool _last_armed{false};
	// Filled on the pass that first sees the vehicle armed, and consulted just while armed.
	bool _battery_connected_at_arming[kBatteries] {};

	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::COM_ARM_BAT_MIN>) _param_com_arm_bat_min,
		(ParamInt<kav::params::CBRK_SUPPLY_CHK>) _param_cbrk_supply_chk
	)
};
