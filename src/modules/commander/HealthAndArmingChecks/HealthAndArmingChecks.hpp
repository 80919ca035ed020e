#pragma once
// One pass over the list of checks: results, failsafe flags, health report, throttled reporting.

#include "HealthAndArmingCheckBase.hpp"
#include "checks/batteryChecks.hpp"
#include "checks/estimatorChecks.hpp"
#include "checks/externalChecks.hpp"
#include "checks/gnssRedundancyChecks.hpp"
#include "checks/inertialBaroChecks.hpp"
#include "checks/magnetometerChecks.hpp"
#include "checks/modeLinkChecks.hpp"
#include "checks/navigationChecks.hpp"
#include "checks/otherSensorChecks.hpp"
#include "checks/powerEscChecks.hpp"
#include "checks/resourceChecks.hpp"
#include "checks/sdCardChecks.hpp"
#include "checks/systemChecks.hpp"

#include <vidi/Publication.hpp>

class HealthAndArmingChecks : public ModuleParams
{
public:
	static constexpr int kMaxChecks = 41;

	HealthAndArmingChecks(ModuleParams *parent, const vehicle_status_s &status);

	// With another null-ended list of checks (for replacement checks; the built-in list is used when null).
	HealthAndArmingChecks(ModuleParams *parent, const vehicle_status_s &status, HealthAndArmingCheckBase *const *checks);

	// One pass; returns whether a report was sent.
	bool update(bool force_reporting = false, bool is_arming_request = false);

	// Sends a report at once when a change is pending.
	void reportIfUnreportedDifferences();

	void updateParams() override;

	Report &reporter() { return _reporter; }
	const Report &reporter() const { return _reporter; }
	bool canArm(uint8_t nav_state) const { return _reporter.canArm(nav_state); }
	bool canRun(uint8_t nav_state) const { return _reporter.canRun(nav_state); }

	const failsafe_flags_s &failsafeFlags() const { return _failsafe_flags; }
	ExternalChecks &externalChecks() { return _external_checks; }

	// The ESC findings the failure detector publishes.
	bool escArmingFailure() const { return _failsafe_flags.fd_esc_arming_failure; }
	uint16_t motorFailureMask() const { return _esc_checks.motorFailureMask(); }

private:
	void pass(bool is_arming_request);

	failsafe_flags_s _failsafe_flags{};
	Context _context;
	Report _reporter{_failsafe_flags};
	orb_advert_t _mavlink_log_pub{nullptr};
	vIDI::Publication<health_report_s> _health_report_pub{ORB_ID(health_report)};
	vIDI::Publication<failsafe_flags_s> _failsafe_flags_pub{ORB_ID(failsafe_flags)};
	hrt_abstime _failsafe_flags_published{0};

	// The built-in checks, listed in _checks in the order of the pass.
	ExternalChecks _external_checks;
	AccelerometerChecks _accelerometer_checks;
	AirspeedChecks _airspeed_checks;
	ArmPermissionChecks _arm_permission_checks;
	BaroChecks _baro_checks;
	CpuResourceChecks _cpu_resource_checks;
	DistanceSensorChecks _distance_sensor_checks;
	OpticalFlowCheck _optical_flow_check;
	EscChecks _esc_checks;
	EstimatorChecks _estimator_checks;
	FailureDetectorChecks _failure_detector_checks;
	NavigatorChecks _navigator_checks;
	GyroChecks _gyro_checks;
	ImuConsistencyChecks _imu_consistency_checks;
	LoggerChecks _logger_checks;
	MagnetometerChecks _magnetometer_checks;
	ManualControlChecks _manual_control_checks;
	HomePositionChecks _home_position_checks;
	MissionChecks _mission_checks;
	RallyPointChecks _rally_point_checks;
	OffboardChecks _offboard_checks;
	ModeChecks _mode_checks;
	OpenDroneIDChecks _open_drone_id_checks;
	ParachuteChecks _parachute_checks;
	PowerChecks _power_checks;
	RcCalibrationChecks _rc_calibration_checks;
	SdCardChecks _sd_card_checks;
	SystemChecks _system_checks;
	BatteryChecks _battery_checks;
	WindChecks _wind_checks;
	GeofenceChecks _geofence_checks;
	FlightTimeChecks _flight_time_checks;
	RcAndDataLinkChecks _rc_and_data_link_checks;
	VtolChecks _vtol_checks;
	TrafficAvoidanceChecks _traffic_avoidance_checks;
	GnssRedundancyChecks _gnss_redundancy_checks;

	HealthAndArmingCheckBase *_checks[kMaxChecks + 1] {};
};
