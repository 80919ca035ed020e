/*
 * Declares the sector map together with the steps that fill it and the steps that shape a setpoint
 * from it. Callers use is_active() as the gate and modifySetpoint() as the call that rewrites the
 * acceleration in place. Range readings and obstacle messages come in through member
 * subscriptions, and several per-sector stores sharing one index make up the map. Much of the
 * working state lives in members without a lock, so calls on one object must not overlap.
 */
#pragma once
// Keeps the acceleration-based position mode from flying into obstacles: a 72-sector map around the
// vehicle from range sensors and obstacle messages shapes the horizontal acceleration setpoint.

#include <drivers/drv_hrt.h>
#include <lib/parameters/module_params.h>
#include <matrix/math.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionMultiArray.hpp>
#include <vidi/topics/collision_constraints.h>
#include <vidi/topics/distance_sensor.h>
#include <vidi/topics/mavlink_log.h>
#include <vidi/topics/obstacle_distance.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_command.h>

class CollisionPrevention : public ModuleParams
{
public:
	// The tests pass nullptr, so the class has to work without a parent module.
	explicit CollisionPrevention(ModuleParams *parent);
	~CollisionPrevention() override = default;

	// Active while CP_DIST is above zero.
	bool is_active();

	// Shapes the horizontal acceleration setpoint (world north/east) given the velocity setpoint.
	void modifySetpoint(matrix::Vector2f &setpoint_accel, const matrix::Vector2f &setpoint_vel);

	// The two constants must multiply to a full turn, 72 x 5 = 360 degrees. BIN_COUNT also sizes
	// the per-sector arrays below, so neither can change alone.
	static constexpr int BIN_COUNT = 72;
	static constexpr int BIN_SIZE = 5;
	// Microseconds, the unit of hrt_absolute_time(): half a second here and five seconds below.
	static constexpr hrt_abstime RANGE_STREAM_TIMEOUT_US = 500000;
	static constexpr hrt_abstime TIMEOUT_HOLD_US = 5000000;

protected:
	// Virtual so that a subclass can supply its own clock; getElapsedTime() goes through it, so
	// overriding this one moves both.
	virtual hrt_abstime getTime() { return hrt_absolute_time(); }
	// The difference is unsigned, so a stamp later than getTime() wraps to a huge age instead of
	// going negative.
	virtual hrt_abstime getElapsedTime(const hrt_abstime *ptr) { return getTime() - *ptr; }

	void _updateObstacleMap();
	void _updateObstacleData();
	void _addDistanceSensorData(const distance_sensor_s &distance_sensor, const matrix::Quatf &vehicle_attitude);
	void _addObstacleSensorData(const obstacle_distance_s &obstacle, float vehicle_yaw);
	bool _enterData(int map_index, float sensor_range, float sensor_reading);
	void _calculateConstrainedSetpoint(matrix::Vector2f &setpoint_accel, const matrix::Vector2f &setpoint_vel);
	void _transformSetpoint(const matrix::Vector2f &setpoint);
	void _adaptSetpointDirection(matrix::Vector2f &setpoint_dir, int &setpoint_index, float vehicle_yaw_angle_rad);
	// False when no sector gives a braking term.
	bool _getVelocityCompensationAcceleration(float vehicle_yaw_angle_rad, const matrix::Vector2f &setpoint_vel,
			hrt_abstime now, float &min_dist_to_keep_vel_k, matrix::Vector2f &braking_direction);
	bool _checkSetpointDirectionFeasability();
	matrix::Vector2f _constrainAccelerationSetpoint(float setpoint_length);
	float _getScale(float reference_distance);
	float _getObstacleDistance(const matrix::Vector2f &direction);
	matrix::Vector2f _sectorDirection(int sector, float yaw) const;
	void _holdWithoutData(matrix::Vector2f &setpoint_accel);
	void _publishLoiterRequest();

	// Distances are whole centimetres, so 4 m is stored as 400, and UINT16_MAX marks a sector
	// without data. Sector 0 points straight ahead.
	obstacle_distance_s _obstacle_map_body_frame{};
	bool _data_fov[BIN_COUNT] {};
	uint64_t _data_timestamps[BIN_COUNT] {};
	uint16_t _data_maxranges[BIN_COUNT] {};

	bool _was_active{false};
	bool _obstacle_data_present{false};

	int _setpoint_index{0};
	matrix::Vector2f _setpoint_dir{};
	float _closest_dist{0.f};
	// NaN stands for no direction yet; it spreads through arithmetic, so test for it before use.
	matrix::Vector2f _closest_dist_dir{NAN, NAN};
	float _min_dist_to_keep{0.f};

	orb_advert_t _mavlink_log_pub{nullptr};
	vIDI::Subscription _vehicle_attitude_sub{ORB_ID(vehicle_attitude)};
	matrix::Quatf _vehicle_attitude{};
	float _vehicle_yaw{0.f};

	vIDI::Publication<collision_constraints_s> _constraints_pub{ORB_ID(collision_constraints)};
	vIDI::Publication<obstacle_distance_s> _obstacle_distance_fused_pub{ORB_ID(obstacle_distance_fused)};
	vIDI::Publication<vehicle_command_s> _vehicle_command_pub{ORB_ID(vehicle_command)};
	vIDI::SubscriptionData<obstacle_distance_s> _sub_obstacle_distance{ORB_ID(obstacle_distance)};
	vIDI::SubscriptionMultiArray<distance_sensor_s> _distance_sensor_subs{ORB_ID::distance_sensor};

	hrt_abstime _last_timeout_warning{0};
	hrt_abstime _time_activated{0};

	// These hold copies of the stored values, so a changed parameter takes effect only once
	// updateParams() has run.
	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::CP_DIST>) _param_cp_dist,
		(ParamFloat<kav::params::CP_DELAY>) _param_cp_delay,
		(ParamFloat<kav::params::CP_GUIDE_ANG>) _param_cp_guide_ang,
		(ParamBool<kav::params::CP_GO_NO_DATA>) _param_cp_go_nodata,
		(ParamFloat<kav::params::MPC_XY_P>) _param_mpc_xy_p,
		(ParamFloat<kav::params::MPC_JERK_MAX>) _param_mpc_jerk_max,
		(ParamFloat<kav::params::MPC_ACC_HOR>) _param_mpc_acc_hor,
		(ParamFloat<kav::params::MPC_XY_VEL_P_ACC>) _param_mpc_xy_vel_p_acc,
		(ParamFloat<kav::params::MPC_VEL_MANUAL>) _param_mpc_vel_manual,
		(ParamInt<kav::params::MAV_SYS_ID>) _param_mav_sys_id,
		(ParamInt<kav::params::MAV_COMP_ID>) _param_mav_comp_id
	)
};
