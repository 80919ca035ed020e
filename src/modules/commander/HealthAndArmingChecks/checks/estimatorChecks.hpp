/*
 * Declares the check that turns the estimator's messages into arming results and failsafe validity
 * flags. checkAndReport is the entry point, and the private helpers work on the messages and mode
 * groups handed to them. The fail times and the boolean members outlive a single call, so the same
 * instance has to be used from cycle to cycle. With a new object per cycle, validity recovery and
 * once-per-episode announcements would lose their memory.
 */
#pragma once
// The state estimator: pre-flight innovation tests, magnetic interference, GNSS quality, sensor biases,
// fault flags, and the navigation-validity flags the modes and the failsafe rest on.

#include "../HealthAndArmingCheckBase.hpp"

#include <vidi/Subscription.hpp>
#include <vidi/topics/estimator_selector_status.h>
#include <vidi/topics/estimator_sensor_bias.h>
#include <vidi/topics/estimator_status.h>
#include <vidi/topics/estimator_status_flags.h>
#include <vidi/topics/sensor_gps.h>
#include <vidi/topics/vehicle_angular_velocity.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_global_position.h>
#include <vidi/topics/vehicle_local_position.h>

class EstimatorChecks : public HealthAndArmingCheckBase
{
public:
	EstimatorChecks();

	void checkAndReport(const Context &context, Report &reporter) override;

	// Validity with hysteresis: invalid data needs 1 s of good data, valid data lasts up to 2.5 x the accuracy.
	static bool checkPosVelValidity(hrt_abstime now, bool data_valid, float data_accuracy, float required_accuracy,
					hrt_abstime data_timestamp_us, hrt_abstime &last_fail_time_us, bool was_valid);

private:
	void checkEstimatorStatus(const Context &context, Report &reporter, const estimator_status_s &status,
				  NavModes required_groups);
	void checkEstimatorStatusFlags(const Context &context, Report &reporter, const estimator_status_s &status,
				       const vehicle_local_position_s &lpos);
	void checkSensorBias(const Context &context, Report &reporter, NavModes required_groups);
	// This helper and lowPositionAccuracy are const: they can report, but cannot change the fail
	// times or the episode flags.
	void checkGps(const Context &context, Report &reporter, const sensor_gps_s &gps) const;
	void lowPositionAccuracy(const Context &context, Report &reporter, const vehicle_local_position_s &lpos) const;
	// failsafe_flags is an output, passed by mutable reference. The three booleans carry in the
	// preflight innovation results.
	void setModeRequirementFlags(const Context &context, bool pre_flt_fail_innov_heading,
				     bool pre_flt_fail_innov_vel_horiz, bool pre_flt_fail_innov_pos_horiz,
				     const vehicle_local_position_s &lpos, const sensor_gps_s &gps, failsafe_flags_s &failsafe_flags,
				     Report &reporter);
	// COM_ARM_WO_GPS sets the severity: 0 blocks arming, 1 only warns, and 2 still raises the
	// event but without a text message.
	void gnssQualityFailure(const Context &context, Report &reporter, const estimator_status_s &status, bool gnss_fused);

	vIDI::Subscription _estimator_selector_status_sub{ORB_ID(estimator_selector_status)};
	vIDI::Subscription _estimator_status_sub{ORB_ID(estimator_status)};
	vIDI::Subscription _estimator_status_flags_sub{ORB_ID(estimator_status_flags)};
	vIDI::Subscription _estimator_sensor_bias_sub{ORB_ID(estimator_sensor_bias)};
	vIDI::Subscription _vehicle_global_position_sub{ORB_ID(vehicle_global_position)};
	vIDI::Subscription _vehicle_local_position_sub{ORB_ID(vehicle_local_position)};
	vIDI::Subscription _vehicle_angular_velocity_sub{ORB_ID(vehicle_angular_velocity)};
	vIDI::Subscription _vehicle_attitude_sub{ORB_ID(vehicle_attitude)};
	vIDI::Subscription _vehicle_gps_position_sub{ORB_ID(vehicle_gps_position)};

	// One fail time for each validity flag, because checkPosVelValidity updates the one it is
	// given. With a shared value, a bad global position would also hold back the recovery of the
	// local velocity.
	hrt_abstime _last_gpos_fail_time_us{0};
	hrt_abstime _last_gpos_relaxed_fail_time_us{0};
	hrt_abstime _last_lpos_fail_time_us{0};
	hrt_abstime _last_lpos_relaxed_fail_time_us{0};
	hrt_abstime _last_lvel_fail_time_us{0};

	bool _gps_was_fused{false};
	// Kept between cycles so that a lasting episode is announced once; a cycle without the fault
	// allows the next announcement.
	bool _gnss_spoofed{false};
	bool _gnss_jammed{false};
	bool _nav_failure_imminent_warned{false};

	// A plain handle outside the parameter block below; it is PARAM_INVALID until it has been
	// looked up.
	param_t _param_ekf2_en_handle{PARAM_INVALID};

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::SENS_IMU_MODE>) _param_sens_imu_mode,
		(ParamInt<kav::params::COM_ARM_MAG_STR>) _param_com_arm_mag_str,
		(ParamInt<kav::params::COM_ARM_WO_GPS>) _param_com_arm_wo_gps,
		(ParamBool<kav::params::SYS_HAS_GPS>) _param_sys_has_gps,
		(ParamFloat<kav::params::COM_POS_FS_EPH>) _param_com_pos_fs_eph,
		(ParamFloat<kav::params::COM_VEL_FS_EVH>) _param_com_vel_fs_evh,
		(ParamFloat<kav::params::COM_POS_LOW_EPH>) _param_com_pos_low_eph,
		(ParamInt<kav::params::COM_POS_LOW_ACT>) _param_com_pos_low_act
	)
};
