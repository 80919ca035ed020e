/*
 * Ties one filter object to the message bus. Sensor and aiding topics go in through the
 * Update...Sample methods, and filter state goes out through the Publish... methods on
 * multi-instance topics. Several instances can run side by side, told apart by `_instance` and by
 * their IMU and magnetometer subscriptions. A stop crosses threads through two atomic flags:
 * request_stop() raises the first, and the owner waits for stopped() before deleting. In-flight
 * bias learning keeps one record per sensor type, cleared together with the filter's bias when a
 * sensor or its calibration changes. The members at the end of the class depend on their
 * declaration order.
 */
#pragma once
// ekf2: one estimator instance, a work item that feeds its filter one IMU sample at a time with the aiding
// samples that arrived since the last one, runs the filter step and publishes the results.

#include "EKF/ekf.h"
#include "aux_global_position_input.hpp"
#include "ekf2_param_table.hpp"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/atomic.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <mathlib/math/filter/AlphaFilter.hpp>
#include <matrix/math.hpp>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/SubscriptionMultiArray.hpp>
#include <vidi/topics/airspeed.h>
#include <vidi/topics/airspeed_validated.h>
#include <vidi/topics/distance_sensor.h>
#include <vidi/topics/ekf2_timestamps.h>
#include <vidi/topics/estimator_bias.h>
#include <vidi/topics/estimator_bias3d.h>
#include <vidi/topics/estimator_event_flags.h>
#include <vidi/topics/estimator_fusion_control.h>
#include <vidi/topics/estimator_gps_status.h>
#include <vidi/topics/estimator_innovations.h>
#include <vidi/topics/estimator_sensor_bias.h>
#include <vidi/topics/estimator_states.h>
#include <vidi/topics/estimator_status.h>
#include <vidi/topics/estimator_status_flags.h>
#include <vidi/topics/landing_target_pose.h>
#include <vidi/topics/launch_detection_status.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/ranging_beacon.h>
#include <vidi/topics/sensor_combined.h>
#include <vidi/topics/sensor_gps.h>
#include <vidi/topics/sensor_selection.h>
#include <vidi/topics/vehicle_air_data.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>
#include <vidi/topics/vehicle_global_position.h>
#include <vidi/topics/vehicle_imu.h>
#include <vidi/topics/vehicle_land_detected.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_magnetometer.h>
#include <vidi/topics/vehicle_odometry.h>
#include <vidi/topics/vehicle_optical_flow.h>
#include <vidi/topics/vehicle_optical_flow_vel.h>
#include <vidi/topics/vehicle_status.h>
#include <vidi/topics/wind.h>
#include <vidi/topics/yaw_estimator_status.h>

class EKF2Selector;

// True when the vector is longer than the length (squared lengths compared).
inline bool longerThan(const matrix::Vector3f &v, float length) { return v.norm_squared() > length * length; }

// ScheduledWorkItem gives the class its Run() on a work queue, and ModuleParams makes it the
// parent that nested parameter holders such as `_aux_global_position_input` attach to. Both bases
// are built before the members, so members may take `this` in their initialisers.
class EKF2 final : public ModuleParams, public kav::ScheduledWorkItem
{
public:
	// The selector's constructor spells out nine slots, 0 to 8, so a change here has to be matched
	// by that list.
	static constexpr int kMaxInstances = 9;
	// Four IMUs paired with four magnetometers would make 16 combinations, more than the nine
	// instances allowed, so not all pairs can run at once.
	static constexpr int kMaxImus = 4;
	static constexpr int kMaxMags = 4;

	// Both modes are stored in const members and stay fixed for the life of the instance; `config`
	// names the work queue it runs on.
	EKF2(bool multi_mode, const kav::wq_config_t &config, bool replay_mode);
	~EKF2() override;

	static int task_spawn(int argc, char *argv[]);

	// Takes the IMU and magnetometer indices for this instance. imu_instance() and mag_instance()
	// ask the subscriptions themselves, so there is no second copy of the choice to keep in step.
	bool multi_init(int imu, int mag);
	int print_status();
	int instance() const { return _instance; }
	bool multi_mode() const { return _multi_mode; }
	uint8_t imu_instance() const { return _vehicle_imu_sub.get_instance(); }
	uint8_t mag_instance() const { return _magnetometer_sub.get_instance(); }

	// Cooperative stop: the instance unregisters its callbacks and cancels its timer on its next pass.
	void request_stop()
	{
		// The flag is stored before the pass is queued, so the Run() that ScheduleNow() triggers
		// already sees it. The other way round, that pass could finish first and the request would
		// wait for a later wake-up.
		_task_should_exit.store(true);
		ScheduleNow();
	}

	// True once the instance can no longer run: it may be deleted.
	bool stopped() const { return _stopped.load(); }

	// The filter (read-only), for diagnostics and tests.
	const Ekf &ekf() const { return _ekf; }

	// Assigning {} to a record puts the times and the bias back to zero and `cal_available` to
	// false, which is how the reset helpers restart learning.
	struct InFlightCalibration {
		hrt_abstime last_us{0};
		hrt_abstime total_time_us{0};
		matrix::Vector3f bias{};
		bool cal_available{false};
	};

	// The GNSS check-fail bits whose checks are enabled in the EKF2_GPS_CHECK mask (the fix bit always).
	static uint16_t gpsCheckFailFlags(uint16_t fail_flags, int32_t check_mask);

	// One learning step of an in-flight calibration record.
	static void UpdateCalibration(hrt_abstime timestamp, InFlightCalibration &cal, const matrix::Vector3f &bias,
				      const matrix::Vector3f &bias_variance, float bias_limit, bool bias_valid,
				      bool learning_valid, bool takeoff);

private:
	void Run() override;
	void updateParamsImpl() override;
	void updateGnssHealthTime();   // EKF2_REQ_GPS_H into the filter's GNSS checks

	void initFusionControl();
	void syncSensEnParam();
	void VerifyParams();
	bool registerImuCallback();
	bool readImuSample(estimator::imuSample &imu_sample);

	// vehicle commands
	void handleVehicleCommand(const vehicle_command_s &cmd);
	uint8_t handleSensorFusionCommand(const vehicle_command_s &cmd);

	// sample intake
	void UpdateAirspeedSample(ekf2_timestamps_s &ts);
	// The same ekf2_timestamps_s goes by reference into the sample methods, so they can add their
	// parts to one message for `_ekf2_timestamps_pub`.
	void UpdateAuxVelSample(ekf2_timestamps_s &ts);
	void UpdateBaroSample(ekf2_timestamps_s &ts);
	void UpdateExtVisionSample(ekf2_timestamps_s &ts);
	void UpdateFlowSample(ekf2_timestamps_s &ts);
	void UpdateGpsSample(ekf2_timestamps_s &ts);
	void UpdateMagSample(ekf2_timestamps_s &ts);
	void UpdateRangeSample(ekf2_timestamps_s &ts);
	void UpdateRangingBeaconSample(ekf2_timestamps_s &ts);
	void UpdateSystemFlagsSample(ekf2_timestamps_s &ts);

	// outputs
	void AdvertiseTopics();
	// In replay the given time is returned, so a message keeps its place on the recording's time
	// line. Live, the argument is ignored and the clock is read, which gives a time later than the
	// sample by the processing delay.
	hrt_abstime publicationTime(hrt_abstime timestamp) const { return _replay_mode ? timestamp : hrt_absolute_time(); }
	void PublishAttitude(hrt_abstime timestamp);
	// position: _ekf.getPosition()
	void PublishLocalPosition(hrt_abstime timestamp, const matrix::Vector3f &position);
	// Takes the same vector as PublishLocalPosition(), so one _ekf.getPosition() call can serve
	// both topics and they cannot disagree.
	void PublishOdometry(hrt_abstime timestamp, const matrix::Vector3f &position);
	void PublishGlobalPosition(hrt_abstime timestamp);
	void PublishSensorBias(hrt_abstime timestamp);
	void PublishWindEstimate(hrt_abstime timestamp);
	void PublishEventFlags(hrt_abstime timestamp);
	void PublishStatus(hrt_abstime timestamp);
	void PublishStatusFlags(hrt_abstime timestamp);
	void PublishFusionControl(hrt_abstime timestamp);
	void PublishAidSourceStatus(hrt_abstime timestamp);
	void PublishInnovations(hrt_abstime timestamp);
	void PublishInnovationTestRatios(hrt_abstime timestamp);
	void PublishInnovationVariances(hrt_abstime timestamp);
	void PublishStates(hrt_abstime timestamp);
	void PublishBaroBias(hrt_abstime timestamp);
	void PublishEvPosBias(hrt_abstime timestamp);
	void PublishGnssHgtBias(hrt_abstime timestamp);
	void PublishGpsStatus(hrt_abstime timestamp);
	void PublishYawEstimatorStatus(hrt_abstime timestamp);
	void PublishOpticalFlowVel(hrt_abstime timestamp);

	// One body serves the 1D, 2D and 3D status types. The caller passes the matching entry of
	// AidSourcePublished; these entries share one type, so the compiler cannot catch the time of a
	// different source.
	template<typename T>
	void PublishAidSource(hrt_abstime timestamp, const T &status, hrt_abstime &status_publish_last,
			      vIDI::PublicationMulti<T> &pub);

	// in-flight calibration learning
	void UpdateAccelCalibration(hrt_abstime timestamp);
	void UpdateGyroCalibration(hrt_abstime timestamp);
	void UpdateMagCalibration(hrt_abstime timestamp);
	// What may differ between one IMU sensor and the other comes in as arguments: the record, the
	// control bit, the state index, the bias, its limit and whether learning is inhibited.
	void UpdateImuCalibration(hrt_abstime timestamp, InFlightCalibration &cal, estimator::ImuCtrl enable_bit,
				  const estimator::IdxDof &state, const matrix::Vector3f &bias, float bias_limit, bool inhibited);

	// a new IMU or calibration: the filter's bias and the learning start again
	void resetAccelLearning()
	{
		// Filter bias and record are cleared together. A record kept across the change would mix
		// what was learned on the old sensor into the calibration of the new one.
		_ekf.resetAccelBias();
		_accel_cal = {};
	}

	void resetGyroLearning()
	{
		_ekf.resetGyroBias();
		_gyro_cal = {};
	}
	bool justTookOff() const
	{
		// Marks an edge between the filter's previous and current status: on the ground then in
		// the air gives true, while still flying or just landed gives false. A caller has to look
		// on each filter step, since the edge is gone once both statuses say in_air.
		return !_ekf.control_status_prev().flags.in_air && _ekf.control_status().flags.in_air;
	}

	bool globalHorizontalPositionValid() const
	{
		// A local position can be turned into latitude and longitude only when an origin is known,
		// and even then it stops counting as valid once dead reckoning has exceeded its time.
		return _ekf.global_origin_valid() && !_ekf.horizontal_deadreckon_time_exceeded();
	}

	const bool _replay_mode;
	const bool _multi_mode;
	int _instance{0};

	// The request travels from the caller to the work queue and the confirmation in `_stopped`
	// travels back, hence two flags. Deleting on the request alone could free the object while a
	// pass is still running.
	kav::atomic_bool _task_should_exit{false};
	kav::atomic_bool _stopped{false};

	uint64_t _integrated_time_us{0};
	uint64_t _start_time_us{0};
	// Signed because a slip between two clocks can go either way; in an unsigned type a slip of
	// -1000 us would turn into a huge positive number.
	int64_t _last_time_slip_us{0};

	// the yaw of the last attitude reset's rotation, worked out again only when that rotation changes
	matrix::Quatf _delta_heading_quat{};
	float _delta_heading{0.f};
	// False until a heading has been worked out, so the initial quaternion is not mistaken for a
	// cached rotation.
	bool _delta_heading_valid{false};

	perf_counter_t _ekf_update_perf{nullptr};
	perf_counter_t _msg_missed_imu_perf{nullptr};

	InFlightCalibration _accel_cal{};
	InFlightCalibration _gyro_cal{};
	InFlightCalibration _mag_cal{};
	bool _mag_decl_saved{false};

	// Calibration counts are kept beside the device IDs because a new value in either means that
	// the bias learned so far no longer fits. Compare counts for inequality: at 8 bits they wrap
	// from 255 to 0, so a newer count can be the smaller one.
	uint8_t _accel_calibration_count{0};
	uint8_t _gyro_calibration_count{0};
	uint32_t _device_id_accel{0};
	uint32_t _device_id_gyro{0};
	uint32_t _device_id_mag{0};
	uint8_t _mag_calibration_count{0};
	uint8_t _baro_calibration_count{0};
	uint32_t _device_id_baro{0};

	// The next message should carry a generation one higher. A step from 41 to 44 means two
	// messages went unread, the case `_msg_missed_imu_perf` is there for.
	uint32_t _last_imu_generation{0};

	// publisher state
	matrix::Vector3f _last_gyro_bias_published{};
	matrix::Vector3f _last_accel_bias_published{};
	matrix::Vector3f _last_mag_bias_published{};
	hrt_abstime _last_sensor_bias_published{0};
	float _last_baro_bias_published{0.f};
	float _last_gnss_hgt_bias_published{0.f};
	matrix::Vector3f _last_ev_bias_published{};
	hrt_abstime _last_gps_status_published{0};
	hrt_abstime _optical_flow_vel_pub_last{0};
	hrt_abstime _last_event_flags_publish{0};
	hrt_abstime _last_status_flags_publish{0};
	uint64_t _filter_control_status{0};
	uint32_t _filter_fault_status{0};
	uint32_t _filter_control_status_changes{0};
	uint32_t _filter_fault_status_changes{0};
	uint32_t _filter_information_event_changes{0};
	estimator_event_flags_s _event_flags_last{};

	// Twenty times, one for each `_aid_src_..._pub` below under the same name, so a new aid source
	// needs an entry in both places. Zero means nothing has been published yet.
	struct AidSourcePublished {
		hrt_abstime airspeed{0}, sideslip{0}, baro_hgt{0}, drag{0}, rng_hgt{0}, ranging_beacon{0}, fake_pos{0},
			    fake_hgt{0}, ev_hgt{0}, ev_pos{0}, ev_vel{0}, ev_yaw{0}, gnss_hgt{0}, gnss_pos{0}, gnss_vel{0},
			    gnss_yaw{0}, mag{0}, gravity{0}, aux_vel{0}, optical_flow{0};
	} _aid_src_published{};

	// subscriptions
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	vIDI::Subscription _status_sub{ORB_ID(vehicle_status)};
	vIDI::Subscription _vehicle_land_detected_sub{ORB_ID(vehicle_land_detected)};
	vIDI::Subscription _launch_detection_status_sub{ORB_ID(launch_detection_status)};
	vIDI::Subscription _sensor_selection_sub{ORB_ID(sensor_selection)};
	vIDI::Subscription _vehicle_command_sub{ORB_ID(vehicle_command)};
	vIDI::Publication<vehicle_command_ack_s> _vehicle_command_ack_pub{ORB_ID(vehicle_command_ack)};

	vIDI::Subscription _magnetometer_sub{ORB_ID(vehicle_magnetometer)};
	vIDI::Subscription _ev_odom_sub{ORB_ID(vehicle_visual_odometry)};
	vIDI::Subscription _landing_target_pose_sub{ORB_ID(landing_target_pose)};
	vIDI::Subscription _ranging_beacon_sub{ORB_ID(ranging_beacon)};
	vIDI::Subscription _vehicle_optical_flow_sub{ORB_ID(vehicle_optical_flow)};
	vIDI::Subscription _airdata_sub{ORB_ID(vehicle_air_data)};
	vIDI::Subscription _airspeed_sub{ORB_ID(airspeed)};
	vIDI::Subscription _airspeed_validated_sub{ORB_ID(airspeed_validated)};
	// A factor of 1 leaves an airspeed unchanged until another one has been derived.
	float _airspeed_scale_factor{1.f};
	hrt_abstime _airspeed_validated_timestamp_last{0};
	bool _prev_armed{false};
	vIDI::SubscriptionMultiArray<distance_sensor_s> _distance_sensor_subs{ORB_ID::distance_sensor};
	hrt_abstime _last_range_sensor_update{0};
	// -1 stands for no sensor chosen, as 0 is a valid index into `_distance_sensor_subs`.
	int _distance_sensor_selected{-1};
	uint64_t _last_geoid_height_update_us{0};
	// After one time constant a first-order filter has covered about 63 % of a step, so a 1 m jump
	// in geoid height shows as roughly 0.63 m by then.
	static constexpr float kGeoidHeightLpfTimeConstant = 10.f;
	AlphaFilter<float> _geoid_height_lpf{};
	vIDI::Subscription _vehicle_gps_position_sub{ORB_ID(vehicle_gps_position)};

	// The two IMU topics can queue this work item when data arrives, while the plain subscriptions
	// above are polled during a pass. Both hold `this`, so they must be unregistered before the
	// object goes away.
	vIDI::SubscriptionCallbackWorkItem _sensor_combined_sub{this, ORB_ID(sensor_combined)};
	vIDI::SubscriptionCallbackWorkItem _vehicle_imu_sub{this, ORB_ID(vehicle_imu)};
	bool _callback_registered{false};

	// publications
	vIDI::PublicationMulti<vehicle_attitude_s> _attitude_pub;
	// The publications without an initialiser here (attitude, local and global position, odometry,
	// wind) get their topic in the constructor. The selector reads these outputs under estimator_
	// names and republishes them, so the names must match when it is in use.
	vIDI::PublicationMulti<vehicle_local_position_s> _local_position_pub;
	vIDI::PublicationMulti<vehicle_global_position_s> _global_position_pub;
	vIDI::PublicationMulti<vehicle_odometry_s> _odometry_pub;
	vIDI::PublicationMulti<wind_s> _wind_pub;
	vIDI::PublicationMulti<ekf2_timestamps_s> _ekf2_timestamps_pub{ORB_ID(ekf2_timestamps)};
	vIDI::PublicationMulti<estimator_status_s> _estimator_status_pub{ORB_ID(estimator_status)};
	vIDI::PublicationMulti<estimator_status_flags_s> _estimator_status_flags_pub{ORB_ID(estimator_status_flags)};
	vIDI::PublicationMulti<estimator_event_flags_s> _estimator_event_flags_pub{ORB_ID(estimator_event_flags)};
	vIDI::PublicationMulti<estimator_sensor_bias_s> _estimator_sensor_bias_pub{ORB_ID(estimator_sensor_bias)};
	vIDI::PublicationMulti<estimator_fusion_control_s> _estimator_fusion_control_pub{ORB_ID(estimator_fusion_control)};
	vIDI::PublicationMulti<estimator_states_s> _estimator_states_pub{ORB_ID(estimator_states)};
	vIDI::PublicationMulti<estimator_innovations_s> _estimator_innovations_pub{ORB_ID(estimator_innovations)};
	// Innovations, variances and test ratios share one message type, so mixing up two of these
	// publishers would still compile.
	vIDI::PublicationMulti<estimator_innovations_s> _estimator_innovation_variances_pub{ORB_ID(estimator_innovation_variances)};
	vIDI::PublicationMulti<estimator_innovations_s> _estimator_innovation_test_ratios_pub{ORB_ID(estimator_innovation_test_ratios)};
	vIDI::PublicationMulti<estimator_gps_status_s> _estimator_gps_status_pub{ORB_ID(estimator_gps_status)};
	vIDI::PublicationMulti<yaw_estimator_status_s> _yaw_est_pub{ORB_ID(yaw_estimator_status)};
	vIDI::PublicationMulti<vehicle_optical_flow_vel_s> _estimator_optical_flow_vel_pub{ORB_ID(estimator_optical_flow_vel)};
	vIDI::PublicationMulti<estimator_bias_s> _estimator_baro_bias_pub{ORB_ID(estimator_baro_bias)};
	vIDI::PublicationMulti<estimator_bias_s> _estimator_gnss_hgt_bias_pub{ORB_ID(estimator_gnss_hgt_bias)};
	vIDI::PublicationMulti<estimator_bias3d_s> _estimator_ev_pos_bias_pub{ORB_ID(estimator_ev_pos_bias)};

	// The message type follows the number of components observed: one for a height or yaw, two for
	// a horizontal position, three for GNSS velocity or the magnetic field.
	vIDI::PublicationMulti<estimator_aid_source1d_s> _aid_src_airspeed_pub{ORB_ID(estimator_aid_src_airspeed)};
	vIDI::PublicationMulti<estimator_aid_source1d_s> _aid_src_sideslip_pub{ORB_ID(estimator_aid_src_sideslip)};
	vIDI::PublicationMulti<estimator_aid_source1d_s> _aid_src_baro_hgt_pub{ORB_ID(estimator_aid_src_baro_hgt)};
	vIDI::PublicationMulti<estimator_aid_source2d_s> _aid_src_drag_pub{ORB_ID(estimator_aid_src_drag)};
	vIDI::PublicationMulti<estimator_aid_source1d_s> _aid_src_rng_hgt_pub{ORB_ID(estimator_aid_src_rng_hgt)};
	vIDI::PublicationMulti<estimator_aid_source1d_s> _aid_src_ranging_beacon_pub{ORB_ID(estimator_aid_src_ranging_beacon)};
	vIDI::PublicationMulti<estimator_aid_source2d_s> _aid_src_fake_pos_pub{ORB_ID(estimator_aid_src_fake_pos)};
	vIDI::PublicationMulti<estimator_aid_source1d_s> _aid_src_fake_hgt_pub{ORB_ID(estimator_aid_src_fake_hgt)};
	vIDI::PublicationMulti<estimator_aid_source1d_s> _aid_src_ev_hgt_pub{ORB_ID(estimator_aid_src_ev_hgt)};
	vIDI::PublicationMulti<estimator_aid_source2d_s> _aid_src_ev_pos_pub{ORB_ID(estimator_aid_src_ev_pos)};
	vIDI::PublicationMulti<estimator_aid_source3d_s> _aid_src_ev_vel_pub{ORB_ID(estimator_aid_src_ev_vel)};
	vIDI::PublicationMulti<estimator_aid_source1d_s> _aid_src_ev_yaw_pub{ORB_ID(estimator_aid_src_ev_yaw)};
	vIDI::PublicationMulti<estimator_aid_source1d_s> _aid_src_gnss_hgt_pub{ORB_ID(estimator_aid_src_gnss_hgt)};
	vIDI::PublicationMulti<estimator_aid_source2d_s> _aid_src_gnss_pos_pub{ORB_ID(estimator_aid_src_gnss_pos)};
	vIDI::PublicationMulti<estimator_aid_source3d_s> _aid_src_gnss_vel_pub{ORB_ID(estimator_aid_src_gnss_vel)};
	vIDI::PublicationMulti<estimator_aid_source1d_s> _aid_src_gnss_yaw_pub{ORB_ID(estimator_aid_src_gnss_yaw)};
	vIDI::PublicationMulti<estimator_aid_source3d_s> _aid_src_mag_pub{ORB_ID(estimator_aid_src_mag)};
	vIDI::PublicationMulti<estimator_aid_source3d_s> _aid_src_gravity_pub{ORB_ID(estimator_aid_src_gravity)};
	vIDI::PublicationMulti<estimator_aid_source2d_s> _aid_src_aux_vel_pub{ORB_ID(estimator_aid_src_aux_vel)};
	vIDI::PublicationMulti<estimator_aid_source2d_s> _aid_src_optical_flow_pub{ORB_ID(estimator_aid_src_optical_flow)};

	// the filter and its parameters
	Ekf _ekf;
	// `_params` and `_fc` come after `_ekf` so that they can be set from it in the initialiser
	// list. As a reference, `_fc` cannot be pointed elsewhere later.
	estimator::parameters *_params;
	estimator::FusionControl &_fc;
	ekf2_params::ModuleValues _module_params{};   // before the table, which fills it
	// The table's constructor reads the parameters at once, writing through stored pointers. If
	// `_module_params` were declared below it, its {} initialiser would run afterwards and put the
	// defaults back over the values just read.
	ekf2_params::Table _param_table;
	// Takes part of `_ekf` in its initialiser, so it has to stay below the filter.
	AuxGlobalPositionInput _aux_global_position_input{this, _ekf.aux_global_position()};
};
