/*
 * Declares a work item that the two callback subscriptions, on sensor_selection and sensor_accel,
 * can schedule, while the estimator, bias and parameter topics have no callback and wake nothing.
 * The calibration, the bias vector, the previous acceleration and the low-pass filter are state
 * that lasts from one run to the next. The result leaves through the vehicle_acceleration
 * publication.
 */
#pragma once
// vehicle_acceleration: the selected accelerometer, calibrated, with the primary estimator's bias
// removed and low-pass filtered.

#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <lib/mathlib/math/filter/LowPassFilter2p.hpp>
#include <lib/parameters/module_params.h>
#include <lib/sensor_calibration/Accelerometer.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/estimator_selector_status.h>
#include <vidi/topics/estimator_sensor_bias.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/sensor_accel.h>
#include <vidi/topics/sensor_selection.h>
#include <vidi/topics/vehicle_acceleration.h>
#include <vidi/topics/vehicle_imu_status.h>

namespace sensors
{

class VehicleAcceleration : public ModuleParams, public kav::ScheduledWorkItem
{
public:
	VehicleAcceleration();
	~VehicleAcceleration() override;

	bool Start();
	void Stop();
	void PrintStatus();

	// Gives NAN until a rate has been set. A caller has to test it with isfinite first, because
	// every ordered comparison with NAN is false.
	float filter_sample_rate() const { return _filter_sample_rate; }

private:
	void Run() override;

	void CheckAndUpdateFilters();
	void ParametersUpdate(bool force = false);
	void SensorBiasUpdate(bool force = false);
	bool SensorSelectionUpdate(bool force = false);
	void ConfigureFilter();

	vIDI::Publication<vehicle_acceleration_s> _vehicle_acceleration_pub{ORB_ID(vehicle_acceleration)};

	vIDI::Subscription _estimator_selector_status_sub{ORB_ID(estimator_selector_status)};
	vIDI::Subscription _estimator_sensor_bias_sub{ORB_ID(estimator_sensor_bias)};
	// The interval is in microseconds, so parameter changes are noticed at most once a second.
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};

	vIDI::SubscriptionCallbackWorkItem _sensor_selection_sub{this, ORB_ID(sensor_selection)};
	vIDI::SubscriptionCallbackWorkItem _sensor_sub{this, ORB_ID(sensor_accel)};

	calibration::Accelerometer _calibration{};

	matrix::Vector3f _bias{};
	matrix::Vector3f _acceleration_prev{};

	float _filter_sample_rate{NAN};

	math::LowPassFilter2p<matrix::Vector3f> _lp_filter{};

	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::IMU_ACCEL_CUTOFF>) _param_imu_accel_cutoff,
		(ParamInt<kav::params::IMU_INTEG_RATE>) _param_imu_integ_rate
	)
};

} // namespace sensors
