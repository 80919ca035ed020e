/*
 * Declares four independent checks that share the HealthAndArmingCheckBase interface and are
 * driven through checkAndReport. Each owns its topic subscriptions and the parameters that set its
 * limits or the number of sensors expected, so the checks share no state with each other.
 */
#pragma once
// IMU consistency, airspeed, distance sensors and optical flow.

#include "../HealthAndArmingCheckBase.hpp"

#include <vidi/SubscriptionMultiArray.hpp>
#include <vidi/topics/airspeed_validated.h>
#include <vidi/topics/distance_sensor.h>
#include <vidi/topics/sensors_status_imu.h>
#include <vidi/topics/vehicle_optical_flow.h>

class ImuConsistencyChecks : public HealthAndArmingCheckBase
{
public:
	void checkAndReport(const Context &context, Report &reporter) override;

private:
	vIDI::Subscription _sensors_status_imu_sub{ORB_ID(sensors_status_imu)};

	// Largest accepted inconsistencies, in the units of the topic fields: m/s² for accels and
	// rad/s for gyros.
	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::COM_ARM_IMU_ACC>) _param_com_arm_imu_acc,
		(ParamFloat<kav::params::COM_ARM_IMU_GYR>) _param_com_arm_imu_gyr
	)
};

class AirspeedChecks : public HealthAndArmingCheckBase
{
public:
	AirspeedChecks();
	void checkAndReport(const Context &context, Report &reporter) override;

private:
	vIDI::Subscription _airspeed_validated_sub{ORB_ID(airspeed_validated)};
	// Looked up by name in the constructor; while it is PARAM_INVALID the check uses a limit of
	// 20.
	param_t _param_fw_airspd_max_handle{PARAM_INVALID};

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::SYS_HAS_NUM_ASPD>) _param_sys_has_num_aspd
	)
};

class DistanceSensorChecks : public HealthAndArmingCheckBase
{
public:
	void checkAndReport(const Context &context, Report &reporter) override;

private:
	// The size must cover the ten instances that checkAndReport loops over.
	vIDI::SubscriptionMultiArray<distance_sensor_s, 10> _distance_sensor_sub{ORB_ID::distance_sensor};

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::SYS_HAS_NUM_DIST>) _param_sys_has_num_dist
	)
};

class OpticalFlowCheck : public HealthAndArmingCheckBase
{
public:
	void checkAndReport(const Context &context, Report &reporter) override;

private:
	vIDI::Subscription _vehicle_optical_flow_sub{ORB_ID(vehicle_optical_flow)};

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::SYS_HAS_NUM_OF>) _param_sys_has_num_of
	)
};
