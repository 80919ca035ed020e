#pragma once
// Follow target: keeps the vehicle at a distance, height and angle from the estimated target, the angle
// following the target's course on a jerk-limited trajectory; sticks adjust the three, a gimbal points at
// the target, and the vehicle climbs away when too close to the ground.

#include "../FlightTask/FlightTask.hpp"
#include "TargetEstimator.hpp"

#include <lib/mathlib/math/filter/second_order_reference_model.hpp>
#include <lib/motion_planning/VelocitySmoothing.hpp>
#include <lib/stick_input/Sticks.hpp>
#include <vidi/Publication.hpp>
#include <vidi/topics/follow_target_estimator.h>
#include <vidi/topics/follow_target_status.h>
#include <vidi/topics/gimbal_manager_set_attitude.h>
#include <vidi/topics/vehicle_command.h>

class FlightTaskAutoFollowTarget : public FlightTask
{
public:
	FlightTaskAutoFollowTarget();
	~FlightTaskAutoFollowTarget() override;

	void updateParams() override;
	bool activate(const trajectory_setpoint_s &last_setpoint) override;
	bool update() override;

	enum kFollowAltitudeMode : int32_t {
		kFollowAltitudeModeConstant = 0,
		kFollowAltitudeModeTerrain = 1,
		kFollowAltitudeModeTrackTarget = 2
	};

	static constexpr float kMinimumFollowHeight = 1.f;
	static constexpr float kMaximumFollowHeight = 100.f;
	static constexpr float kMinimumFollowDistance = 1.f;
	static constexpr float kMaximumFollowDistance = 100.f;
	static constexpr float kEmergencyAscentHeight = 1.f;
	static constexpr float kEmergencyAscentSpeed = .5f;

private:
	matrix::Vector3f calculateDesiredDronePosition(const matrix::Vector3f &target_position, float orbit_angle) const;
	void updateTargetPositionVelocityFilter(const follow_target_estimator_s &follow_target_estimator);
	void updateTargetOrientation(const matrix::Vector2f &raw_target_velocity);
	// Moves the orbit angle towards the course plus the follow angle, the short way; the goal it steers to.
	float updateOrbitAngleTrajectory();
	void adjustByStick(const matrix::Vector2f &drone_to_target, float measured_orbit_angle);
	float heightAboveTarget(const matrix::Vector3f &target_position) const;
	void publishGimbalPitch(float pitch);
	void releaseGimbalControl();

	Sticks _sticks{this};
	TargetEstimator _target_estimator;
	follow_target_estimator_s _follow_target_estimator{};
	hrt_abstime _last_valid_target_estimator_timestamp{0};
	math::SecondOrderReferenceModel<matrix::Vector3f> _target_position_velocity_filter;

	float _follow_distance{8.f};
	float _follow_height{10.f};
	float _follow_angle_rad{0.f};
	float _target_course_rad{0.f};
	float _orbit_angle_setpoint_rad{0.f};
	VelocitySmoothing _orbit_angle_traj_generator;
	float _home_position_z{NAN};

	vIDI::Subscription _follow_target_estimator_sub{ORB_ID(follow_target_estimator)};
	vIDI::Publication<follow_target_status_s> _follow_target_status_pub{ORB_ID(follow_target_status)};
	vIDI::Publication<gimbal_manager_set_attitude_s> _gimbal_manager_set_attitude_pub{ORB_ID(gimbal_manager_set_attitude)};
	vIDI::Publication<vehicle_command_s> _vehicle_command_pub{ORB_ID(vehicle_command)};

	DEFINE_PARAMETERS_CUSTOM_PARENT(FlightTask,
					(ParamFloat<kav::params::FLW_TGT_HT>) _param_flw_tgt_ht,
					(ParamFloat<kav::params::FLW_TGT_DST>) _param_flw_tgt_dst,
					(ParamFloat<kav::params::FLW_TGT_FA>) _param_flw_tgt_fa,
					(ParamInt<kav::params::FLW_TGT_ALT_M>) _param_flw_tgt_alt_m,
					(ParamFloat<kav::params::FLW_TGT_MAX_VEL>) _param_flw_tgt_max_vel,
					(ParamInt<kav::params::MAV_SYS_ID>) _param_mav_sys_id,
					(ParamInt<kav::params::MAV_COMP_ID>) _param_mav_comp_id
				       )
};
