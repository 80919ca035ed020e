#pragma once
// The GNSS receivers: how many have a fix against how many are required, and whether two with a fix
// disagree on the vehicle's position by more than their accuracy and antenna placement allow.

#include "../HealthAndArmingCheckBase.hpp"

#include <lib/hysteresis/hysteresis.h>
#include <vidi/SubscriptionMultiArray.hpp>
#include <vidi/topics/sensor_gps.h>

class GnssRedundancyChecks : public HealthAndArmingCheckBase
{
public:
	static constexpr int kReceivers = 2;

	GnssRedundancyChecks();
	void checkAndReport(const Context &context, Report &reporter) override;

private:
	// Receivers 0..count-1 that are offline or without a fix.
	void reportReceivers(Report &reporter, int count, const bool online[], const bool fixed[], NavModes modes,
			     const events::LogLevels &levels);

	vIDI::SubscriptionMultiArray<sensor_gps_s, kReceivers> _sensor_gps_sub{ORB_ID::sensor_gps};
	uint8_t _peak_fixed_count{0};
	systemlib::Hysteresis _divergence_hysteresis{false};

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::SYS_HAS_NUM_GNSS>) _param_sys_has_num_gnss,
		(ParamInt<kav::params::COM_GNSSLOSS_ACT>) _param_com_gnssloss_act,
		(ParamFloat<kav::params::SENS_GPS0_OFFX>) _param_sens_gps0_offx,
		(ParamFloat<kav::params::SENS_GPS0_OFFY>) _param_sens_gps0_offy,
		(ParamFloat<kav::params::SENS_GPS1_OFFX>) _param_sens_gps1_offx,
		(ParamFloat<kav::params::SENS_GPS1_OFFY>) _param_sens_gps1_offy
	)
};
