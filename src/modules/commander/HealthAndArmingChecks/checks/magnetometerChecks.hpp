/*
 * Declares a check that joins three inputs: four compass instances, up to ten estimator status
 * instances that tell which compasses are in use, and one inconsistency angle computed elsewhere.
 */
#pragma once
// Magnetometer presence, data, calibration, estimator faults, count and consistency.

#include "sensorInstanceChecks.hpp"

#include <vidi/topics/sensor_mag.h>
#include <vidi/topics/sensor_preflight_mag.h>

class MagnetometerChecks : public HealthAndArmingCheckBase
{
public:
	void checkAndReport(const Context &context, Report &reporter) override;

	// Takes its own copy of the sample on each call, so a caller's copy may be older.
	bool isMagRequired(int instance, bool &mag_fault);
	void consistencyCheck(const Context &context, Report &reporter);

private:
	vIDI::SubscriptionMultiArray<sensor_mag_s, 4> _sensor_mag_sub{ORB_ID::sensor_mag};
	vIDI::SubscriptionMultiArray<estimator_status_s, 10> _estimator_status_sub{ORB_ID::estimator_status};
	vIDI::Subscription _sensor_preflight_mag_sub{ORB_ID(sensor_preflight_mag)};

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::SYS_HAS_MAG>) _param_sys_has_mag,
		(ParamInt<kav::params::COM_ARM_MAG_ANG>) _param_com_arm_mag_ang
	)
};
