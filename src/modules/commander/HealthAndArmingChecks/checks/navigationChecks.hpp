/*
 * Declares the navigation checks behind the common HealthAndArmingCheckBase interface, so a caller
 * can run them in turn without knowing their inputs. Each object owns its subscriptions and
 * parameters, while the results go to the Report it is given. WindChecks and FlightTimeChecks hold
 * warning state, so the same objects must be used from pass to pass.
 */
#pragma once
// Where and how long the vehicle may fly: home, mission, rally points, the navigator's failures, the
// geofence, wind, flight time, traffic avoidance, remote id, the VTOL fixed-wing system and the parachute.

#include "../HealthAndArmingCheckBase.hpp"

#include <vidi/Subscription.hpp>
#include <vidi/topics/geofence_result.h>
#include <vidi/topics/home_position.h>
#include <vidi/topics/mission_result.h>
#include <vidi/topics/navigator_status.h>
#include <vidi/topics/rtl_status.h>
#include <vidi/topics/vtol_vehicle_status.h>
#include <vidi/topics/wind.h>

// Only sets the home flag and reports no failure itself; what needs home decides what its absence
// means.
class HomePositionChecks : public HealthAndArmingCheckBase
{
public:
	void checkAndReport(const Context &context, Report &reporter) override;

private:
	vIDI::Subscription _home_position_sub{ORB_ID(home_position)};
};

class MissionChecks : public HealthAndArmingCheckBase
{
public:
	void checkAndReport(const Context &context, Report &reporter) override;

private:
	vIDI::Subscription _mission_result_sub{ORB_ID(mission_result)};
};

class RallyPointChecks : public HealthAndArmingCheckBase
{
public:
	// The value of RTL_TYPE for which a rally point must exist before arming.
	static constexpr int32_t kRtlTypeSafePoints = 5;

	RallyPointChecks();
	void checkAndReport(const Context &context, Report &reporter) override;

private:
	vIDI::Subscription _rtl_status_sub{ORB_ID(rtl_status)};
	// Stays invalid when the parameter does not exist, which switches the check off.
	param_t _param_rtl_type_handle{PARAM_INVALID};
};

class NavigatorChecks : public HealthAndArmingCheckBase
{
public:
	void checkAndReport(const Context &context, Report &reporter) override;

private:
	vIDI::Subscription _navigator_status_sub{ORB_ID(navigator_status)};
};

class GeofenceChecks : public HealthAndArmingCheckBase
{
public:
	void checkAndReport(const Context &context, Report &reporter) override;

private:
	vIDI::Subscription _geofence_result_sub{ORB_ID(geofence_result)};
};

class WindChecks : public HealthAndArmingCheckBase
{
public:
	void checkAndReport(const Context &context, Report &reporter) override;

private:
	vIDI::Subscription _wind_sub{ORB_ID(wind)};
	// Time in microseconds of the last warning of either kind, 0 before the first one.
	hrt_abstime _last_wind_warning{0};

	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::COM_WIND_MAX>) _param_com_wind_max,
		(ParamFloat<kav::params::COM_WIND_WARN>) _param_com_wind_warn,
		(ParamInt<kav::params::COM_WIND_MAX_ACT>) _param_com_wind_max_act
	)
};

class FlightTimeChecks : public HealthAndArmingCheckBase
{
public:
	void checkAndReport(const Context &context, Report &reporter) override;

private:
	// Whole seconds left at the previous pass inside the warning window, -1 outside it. It both
	// marks the entry into the window and stops a full minute from being announced twice.
	int _last_flight_time_warning_sec{-1};

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::COM_FLT_TIME_MAX>) _param_com_flt_time_max
	)
};

class TrafficAvoidanceChecks : public HealthAndArmingCheckBase
{
public:
	void checkAndReport(const Context &context, Report &reporter) override;

private:
	DEFINE_PARAMETERS(
		(ParamInt<kav::params::COM_ARM_TRAFF>) _param_com_arm_traff
	)
};

class OpenDroneIDChecks : public HealthAndArmingCheckBase
{
public:
	void checkAndReport(const Context &context, Report &reporter) override;

private:
	// 0 asks for nothing, 1 only warns, 2 and more withhold arming.
	DEFINE_PARAMETERS(
		(ParamInt<kav::params::COM_ARM_ODID>) _param_com_arm_odid
	)
};

class VtolChecks : public HealthAndArmingCheckBase
{
public:
	void checkAndReport(const Context &context, Report &reporter) override;

private:
	vIDI::Subscription _vtol_vehicle_status_sub{ORB_ID(vtol_vehicle_status)};
};

class ParachuteChecks : public HealthAndArmingCheckBase
{
public:
	void checkAndReport(const Context &context, Report &reporter) override;

private:
	// 0 or less means that no parachute is required.
	DEFINE_PARAMETERS(
		(ParamInt<kav::params::COM_PARACHUTE>) _param_com_parachute
	)
};
