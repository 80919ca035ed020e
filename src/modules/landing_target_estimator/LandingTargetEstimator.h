/*
 * Declares the estimator as private steps that hand data to each other through members rather than
 * arguments. The topic copies, flags and position report are written by updateTopics() and
 * relativePosition() and used later in the same update(). A track, in contrast, lives across calls
 * in the two filters, _last_predict and _last_update. There is no lock, so update() must not be
 * called from two threads at once.
 */
#pragma once
// The landing target relative to the vehicle from the IR-LOCK's reports: the beacon's ray turned into the
// local frame and scaled by the height above ground, one Kalman filter per horizontal axis, published as
// landing_target_pose.

#include "KalmanFilter.h"

#include <drivers/drv_hrt.h>
#include <lib/parameters/module_params.h>
#include <matrix/math.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/irlock_report.h>
#include <vidi/topics/landing_target_innovations.h>
#include <vidi/topics/landing_target_pose.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/vehicle_acceleration.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_local_position.h>

namespace landing_target_estimator
{

class LandingTargetEstimator : public ModuleParams
{
public:
	// In microseconds, so 2 s. A gap of exactly this length still counts as tracked.
	static constexpr hrt_abstime kLostTimeoutUs = 2000000;

	LandingTargetEstimator();
	~LandingTargetEstimator() override = default;

	// One step of the 20 ms loop.
	void update();

private:
	// Offsets along the local frame's axes with z down: 10 m above the ground gives rel_pos_z 10
	// when the sensor's z offset is zero.
	struct TargetPositionReport {
		hrt_abstime timestamp{0};
		float rel_pos_x{0.f};
		float rel_pos_y{0.f};
		float rel_pos_z{0.f};
	};

	void updateTopics();
	// The report's beacon position relative to the vehicle, or false when the report gives none.
	bool relativePosition(const irlock_report_s &report);
	// Needs initialised filters and a fresh _target_position_report with its _dist_z.
	void correct(hrt_abstime now);
	void publishPose();

	vIDI::Publication<landing_target_pose_s> _targetPosePub{ORB_ID(landing_target_pose)};
	landing_target_pose_s _target_pose{};
	vIDI::Publication<landing_target_innovations_s> _targetInnovationsPub{ORB_ID(landing_target_innovations)};
	landing_target_innovations_s _target_innovations{};
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};

	vIDI::Subscription _vehicleLocalPositionSub{ORB_ID(vehicle_local_position)};
	vIDI::Subscription _attitudeSub{ORB_ID(vehicle_attitude)};
	vIDI::Subscription _vehicle_acceleration_sub{ORB_ID(vehicle_acceleration)};
	vIDI::Subscription _irlockReportSub{ORB_ID(irlock_report)};

	vehicle_local_position_s _vehicleLocalPosition{};
	vehicle_attitude_s _vehicleAttitude{};
	vehicle_acceleration_s _vehicle_acceleration{};
	irlock_report_s _irlockReport{};

	TargetPositionReport _target_position_report{};
	// These three are overwritten in each updateTopics() call and tell whether that call brought a
	// sample, not whether one was ever received.
	bool _vehicleLocalPosition_valid{false};
	bool _vehicleAttitude_valid{false};
	bool _vehicle_acceleration_valid{false};
	bool _new_irlockReport{false};
	bool _new_relative_position{false};
	bool _estimator_initialized{false};
	bool _faulty{false};

	// Keeps the last attitude received; _vehicleAttitude_valid says whether it is from this cycle.
	matrix::Dcmf _R_att{};
	matrix::Dcmf _S_att{};
	KalmanFilter _kalman_filter_x;
	KalmanFilter _kalman_filter_y;
	// The time the filters' state refers to, advanced by each prediction, whereas _last_update
	// waits for an accepted measurement.
	hrt_abstime _last_predict{0};
	hrt_abstime _last_update{0};
	float _dist_z{0.f};

	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::LTEST_ACC_UNC>) _param_ltest_acc_unc,
		(ParamFloat<kav::params::LTEST_MEAS_UNC>) _param_ltest_meas_unc,
		(ParamFloat<kav::params::LTEST_POS_UNC_IN>) _param_ltest_pos_unc_in,
		(ParamFloat<kav::params::LTEST_VEL_UNC_IN>) _param_ltest_vel_unc_in,
		(ParamInt<kav::params::LTEST_MODE>) _param_ltest_mode,
		(ParamFloat<kav::params::LTEST_SCALE_X>) _param_ltest_scale_x,
		(ParamFloat<kav::params::LTEST_SCALE_Y>) _param_ltest_scale_y,
		(ParamInt<kav::params::LTEST_SENS_ROT>) _param_ltest_sens_rot,
		(ParamFloat<kav::params::LTEST_SENS_POS_X>) _param_ltest_sens_pos_x,
		(ParamFloat<kav::params::LTEST_SENS_POS_Y>) _param_ltest_sens_pos_y,
		(ParamFloat<kav::params::LTEST_SENS_POS_Z>) _param_ltest_sens_pos_z
	)
};

} // namespace landing_target_estimator
