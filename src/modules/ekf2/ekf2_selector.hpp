/*
 * Ties nine estimator slots to one work item: a new attitude or status message on a slot schedules
 * Run(), while the other estimator topics are plain subscriptions. For attitude, positions and
 * odometry it keeps the last message, the deltas and the counters, so that a change of slot
 * reaches the readers as an ordinary reset. A user's choice enters through one atomic request.
 * Owners call Stop() and let the queue settle before they delete the object.
 */
#pragma once
// ekf2_selector: scores the estimator instances, chooses the primary one and republishes its outputs on the
// vehicle topics with reset counters that stay monotonic across a change of primary.

#include <drivers/drv_hrt.h>
#include <kav_platform_common/atomic.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <lib/hysteresis/hysteresis.h>
#include <lib/parameters/module_params.h>
#include <matrix/math.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/estimator_selector_status.h>
#include <vidi/topics/estimator_status.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/sensor_selection.h>
#include <vidi/topics/sensors_status_imu.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_global_position.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_odometry.h>
#include <vidi/topics/wind.h>

class EKF2Selector final : public ModuleParams, public kav::ScheduledWorkItem
{
public:
	// Lies outside the slot range 0 to 8, so it must be ruled out before a value is used as an
	// index into _instance.
	static constexpr uint8_t INVALID_INSTANCE = 255;
	// EstimatorInstance has no default constructor, so raising this also needs one more
	// initializer for _instance in the constructor.
	static constexpr int kSlots = 9;

	EKF2Selector();
	~EKF2Selector() override;

	void Stop();
	void PrintStatus();
	// Stores the wish and returns; the switch or its refusal comes later on the work queue. A
	// second call before then overwrites the first.
	void RequestInstance(uint8_t instance) { _request_instance.store(instance); }
	uint8_t selected_instance() const { return _selected_instance; }

private:
	static constexpr uint32_t FILTER_UPDATE_PERIOD = 10000;
	static constexpr float _rel_err_score_lim = 1.f;
	static constexpr float _rel_err_thresh = 0.5f;
	// Smaller than kSlots: the error accumulators belong to IMUs, and a slot number is not a valid
	// index for them.
	static constexpr int IMU_STATUS_SIZE = 4;

	// The const member rules out assignment, so a slot is reset field by field and not replaced by
	// a fresh object.
	struct EstimatorInstance {
		EstimatorInstance(EKF2Selector *selector, uint8_t i);

		vIDI::SubscriptionCallbackWorkItem estimator_attitude_sub;
		vIDI::SubscriptionCallbackWorkItem estimator_status_sub;
		vIDI::Subscription estimator_local_position_sub;
		vIDI::Subscription estimator_global_position_sub;
		vIDI::Subscription estimator_odometry_sub;
		vIDI::Subscription estimator_wind_sub;

		uint64_t timestamp_last{0};
		uint32_t accel_device_id{0};
		uint32_t gyro_device_id{0};
		uint32_t baro_device_id{0};
		uint32_t mag_device_id{0};
		hrt_abstime time_last_selected{0};
		// The age of this time tells how long a warning has lasted; a primary in warning for over
		// 1 s may be replaced.
		hrt_abstime time_last_no_warning{0};
		// NaN until scored: ordered comparisons with it are false.
		float combined_test_ratio{NAN};
		// Sums the differences to the primary, negative when this slot is better. Ratios 0.2
		// against 0.5 give -0.3, then -0.6; 0.35 against 0.5 is within EKF2_SEL_ERR_RED of 0.2 and
		// leaves -0.6.
		float relative_test_ratio{NAN};
		systemlib::Hysteresis healthy{false};
		bool warning{false};
		bool filter_fault{false};
		bool timeout{false};
		uint8_t healthy_count{0};
		const uint8_t instance;
	};

	void Run() override;

	bool UpdateErrorScores();
	// With two disagreeing gyroscopes no device can be singled out: the fault is flagged, yet both
	// instances stay healthy.
	void UpdateImuConsistency(uint32_t &faulty_gyro, uint32_t &faulty_accel);
	void DecideSwitch();
	bool SelectInstance(uint8_t instance);
	void PrintInstanceChange(uint8_t old_instance, uint8_t new_instance);
	void PublishSelectorStatus(bool changed);

	// Old data is not passed on: an attitude stamped 15 ms ago is dropped, one of 9 ms goes out.
	void PublishVehicleAttitude();
	void PublishVehicleLocalPosition();
	void PublishVehicleGlobalPosition();
	void PublishVehicleOdometry();
	void PublishWindEstimate();

	EstimatorInstance _instance[kSlots];

	float _accumulated_gyro_error[IMU_STATUS_SIZE] {};
	float _accumulated_accel_error[IMU_STATUS_SIZE] {};
	hrt_abstime _last_update_us{0};
	bool _gyro_fault_detected{false};
	bool _accel_fault_detected{false};

	uint8_t _available_instances{0};
	uint8_t _selected_instance{INVALID_INSTANCE};
	// Atomic because a command's thread writes it while the work queue reads it.
	kav::atomic<uint8_t> _request_instance{INVALID_INSTANCE};
	uint32_t _instance_changed_count{0};
	hrt_abstime _last_instance_change{0};
	hrt_abstime _last_status_publish{0};
	bool _selector_status_publish{false};

	// republication state
	vehicle_attitude_s _attitude_last{};
	matrix::Quatf _delta_q_reset{};
	// Starts from the first message's counter, then steps by one per reset or switch and wraps
	// from 255 to 0.
	uint8_t _quat_reset_counter{0};

	vehicle_local_position_s _local_position_last{};
	matrix::Vector2f _delta_xy_reset{};
	// A reset inside the primary passes its own delta, such as 0.5; a switch from z -0.5 to -4
	// gives -3.5.
	float _delta_z_reset{0.f};
	matrix::Vector2f _delta_vxy_reset{};
	float _delta_vz_reset{0.f};
	float _delta_heading_reset{0.f};
	float _delta_hagl_reset{0.f};
	uint8_t _xy_reset_counter{0};
	uint8_t _z_reset_counter{0};
	uint8_t _vxy_reset_counter{0};
	uint8_t _vz_reset_counter{0};
	uint8_t _heading_reset_counter{0};
	uint8_t _hagl_reset_counter{0};

	vehicle_odometry_s _odometry_last{};
	uint8_t _odometry_reset_counter{0};

	vehicle_global_position_s _global_position_last{};
	float _delta_alt_reset{0.f};
	uint8_t _lat_lon_reset_counter{0};
	uint8_t _alt_reset_counter{0};

	wind_s _wind_last{};

	// Kept per topic, as each topic must notice a switch at its own next message.
	uint8_t _attitude_instance_prev{INVALID_INSTANCE};
	uint8_t _local_position_instance_prev{INVALID_INSTANCE};
	uint8_t _global_position_instance_prev{INVALID_INSTANCE};
	uint8_t _odometry_instance_prev{INVALID_INSTANCE};

	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	vIDI::Subscription _sensors_status_imu{ORB_ID(sensors_status_imu)};

	vIDI::Publication<estimator_selector_status_s> _estimator_selector_status_pub{ORB_ID(estimator_selector_status)};
	vIDI::Publication<sensor_selection_s> _sensor_selection_pub{ORB_ID(sensor_selection)};
	vIDI::Publication<vehicle_attitude_s> _vehicle_attitude_pub{ORB_ID(vehicle_attitude)};
	vIDI::Publication<vehicle_global_position_s> _vehicle_global_position_pub{ORB_ID(vehicle_global_position)};
	vIDI::Publication<vehicle_local_position_s> _vehicle_local_position_pub{ORB_ID(vehicle_local_position)};
	vIDI::Publication<vehicle_odometry_s> _vehicle_odometry_pub{ORB_ID(vehicle_odometry)};
	vIDI::Publication<wind_s> _wind_pub{ORB_ID(wind)};

	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::EKF2_SEL_ERR_RED>) _param_ekf2_sel_err_red,
		(ParamFloat<kav::params::EKF2_SEL_IMU_RAT>) _param_ekf2_sel_imu_angle_rate,
		(ParamFloat<kav::params::EKF2_SEL_IMU_ANG>) _param_ekf2_sel_imu_angle,
		(ParamFloat<kav::params::EKF2_SEL_IMU_ACC>) _param_ekf2_sel_imu_accel,
		(ParamFloat<kav::params::EKF2_SEL_IMU_VEL>) _param_ekf2_sel_imu_velocity
	)
};
