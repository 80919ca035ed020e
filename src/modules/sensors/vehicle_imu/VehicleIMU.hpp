/*
 * Ties two raw sensor streams to one work item. The gyroscope subscription carries a callback, so
 * new gyro messages schedule Run(), while the accelerometer, control mode, parameter and estimator
 * bias subscriptions have none and have to be polled. Each sensor keeps its state in its own
 * SensorStream, which lets both pass through the same UpdateStream() code into separate
 * integrators. The learned offsets are kept per estimator instance, apart from the calibrations in
 * use. Start() follows construction, and Stop() comes before destruction.
 */
#pragma once
// One IMU: integrates the raw accelerometer and gyroscope samples over the integration interval into
// calibrated delta velocity and coning-corrected delta angle (vehicle_imu), with health statistics
// (vehicle_imu_status), clipping warnings and in-flight offset learning.

#include "Integrator.hpp"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <lib/mathlib/math/WelfordMean.hpp>
#include <lib/mathlib/math/WelfordMeanVector.hpp>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <lib/sensor_calibration/Accelerometer.hpp>
#include <lib/sensor_calibration/Gyroscope.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/estimator_sensor_bias.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/sensor_accel.h>
#include <vidi/topics/sensor_gyro.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_imu.h>
#include <vidi/topics/vehicle_imu_status.h>

namespace sensors
{

class VehicleIMU : public ModuleParams, public kav::ScheduledWorkItem
{
public:
	// Sizes the bias subscriptions and both learned offset arrays alike, so one estimator index is
	// valid in all of them.
	static constexpr int kMaxEstimators = 10;
	static constexpr uint8_t kGyroQueueDepth = 8;

	VehicleIMU(int instance, uint8_t accel_index, uint8_t gyro_index, const kav::wq_config_t &config);
	~VehicleIMU() override;

	bool Start();
	void Stop();
	void PrintStatus();

	uint32_t backup_schedule_timeout_us() const { return _backup_schedule_timeout_us; }
	bool intervals_configured() const { return _intervals_configured; }

private:
	// What the accelerometer and the gyroscope each keep of their raw stream.
	struct SensorStream {
		hrt_abstime timestamp_sample_last{0};
		math::WelfordMeanVector<float, 3> raw_mean{};
		math::WelfordMean<float> mean_interval_us{};
		math::WelfordMean<float> fifo_mean_interval_us{};
		// NAN marks an interval not yet known. Comparisons with NAN are false, so a finite check
		// has to come before it is used.
		float interval_us{NAN};
		unsigned last_generation{0};
		// Adding to NAN gives NAN, so the sum has to be set to a number before temperatures are
		// accumulated. The count then turns it into a mean.
		float temperature_sum{NAN};
		int temperature_sum_count{0};
		uint8_t clipping{0};   // body axes clipped during the interval
		hrt_abstime last_clipping_notify_time{0};
		uint64_t last_clipping_notify_total_count{0};
		perf_counter_t data_gap_perf{nullptr};
	};

	// Offsets learned from one estimator instance, in the sensor frame.
	struct InFlightCalibration {
		matrix::Vector3f offset{};
		matrix::Vector3f bias_variance{};
		bool valid{false};
	};

	void Run() override;

	bool UpdateAccel();
	bool UpdateGyro();
	// The steps shared by both sensors; sample is the record read.
	template<typename T, typename Calibration, typename Integ>
	void UpdateStream(const T &sample, unsigned generation, SensorStream &stream, Calibration &calibration,
			  Integ &integrator, uint32_t &status_error_count, uint32_t (&status_clipping)[3],
			  bool is_gyro);
	void NotifyClipping(SensorStream &stream, const uint32_t (&clipping)[3], hrt_abstime timestamp_sample,
			    bool is_gyro);

	bool Publish();
	void UpdateIntegratorConfiguration();
	bool ParametersUpdate(bool force = false);
	void SensorCalibrationUpdate();
	// A template because the accelerometer and gyroscope calibrations are different types. The
	// array is taken by reference with its size, so only a full set of kMaxEstimators entries
	// compiles, and the caller's entries and flag can be changed here.
	template<typename Calibration>
	void SensorCalibrationSave(Calibration &calibration, InFlightCalibration (&learned)[kMaxEstimators],
				   bool &available, float threshold, uint8_t topic_instance);
	void PublishStatus(hrt_abstime now);

	vIDI::PublicationMulti<vehicle_imu_s> _vehicle_imu_pub{ORB_ID(vehicle_imu)};
	vIDI::PublicationMulti<vehicle_imu_status_s> _vehicle_imu_status_pub{ORB_ID(vehicle_imu_status)};

	// Limited to one update per 1000000 us, so a changed parameter can take about a second to be
	// noticed.
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	vIDI::Subscription _estimator_sensor_bias_subs[kMaxEstimators];

	vIDI::Subscription _sensor_accel_sub;
	vIDI::SubscriptionCallbackWorkItem _sensor_gyro_sub;
	vIDI::Subscription _vehicle_control_mode_sub{ORB_ID(vehicle_control_mode)};

	calibration::Accelerometer _accel_calibration{};
	calibration::Gyroscope _gyro_calibration{};

	Integrator _accel_integrator{};
	IntegratorConing _gyro_integrator{};

	// 5000 us is an integration rate of 200 Hz; a rate of 400 Hz would give 2500 us.
	uint32_t _imu_integration_interval_us{5000};

	SensorStream _accel{};
	SensorStream _gyro{};
	hrt_abstime _gyro_timestamp_last{0};
	math::WelfordMean<float> _gyro_publish_latency_mean_us{};

	matrix::Vector3f _acceleration_prev{};
	matrix::Vector3f _angular_velocity_prev{};

	vehicle_imu_status_s _status{};
	hrt_abstime _last_status_publish{0};

	// Kept together with its accumulation time, since a sum says nothing about a rate without the
	// time it covers.
	float _coning_norm_accum{0.f};
	float _coning_norm_accum_total_time_s{0.f};

	bool _notify_clipping{true};
	orb_advert_t _mavlink_log_pub{nullptr};

	// Starting value in microseconds, replaced once the gyro interval is known: samples every 1250
	// us give about 8750 us, seven sample intervals.
	uint32_t _backup_schedule_timeout_us{20000};

	bool _data_gap{false};
	// Starts true so that the integrators are configured without waiting for a parameter change.
	bool _update_integrator_config{true};
	bool _intervals_configured{false};
	bool _publish_status{true};
	const uint8_t _instance;
	bool _armed{false};
	bool _accel_cal_available{false};
	bool _gyro_cal_available{false};

	InFlightCalibration _accel_learned_calibration[kMaxEstimators] {};
	InFlightCalibration _gyro_learned_calibration[kMaxEstimators] {};
	hrt_abstime _in_flight_calibration_check_timestamp_last{0};

	uint8_t _accel_calibration_count_last{0};
	uint8_t _gyro_calibration_count_last{0};

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::IMU_INTEG_RATE>) _param_imu_integ_rate,
		(ParamBool<kav::params::SENS_IMU_AUTOCAL>) _param_sens_imu_autocal,
		(ParamBool<kav::params::SENS_IMU_CLPNOTI>) _param_sens_imu_clpnoti
	)
};

} // namespace sensors
