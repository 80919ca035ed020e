/*
 * Holds one estimator, calibration, subscription and set of flags per magnetometer, all indexed by
 * the same sensor instance from 0 to MAX_SENSOR_COUNT - 1. The static functions form the command
 * interface that desc hands to ModuleBase, while the instance does its work in Run, scheduled as a
 * work item.
 */
#pragma once
// mag_bias_estimator: the hard-iron bias of each magnetometer while the disarmed vehicle is turned.

#include "FieldSensorBiasEstimator.hpp"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <kav_platform_common/module.h>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <lib/sensor_calibration/Magnetometer.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/magnetometer_bias_estimate.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/sensor_mag.h>
#include <vidi/topics/vehicle_angular_velocity.h>
#include <vidi/topics/vehicle_status.h>

namespace mag_bias_estimator
{

class MagBiasEstimator : public ModuleBase, public ModuleParams, public kav::ScheduledWorkItem
{
public:
	static constexpr int MAX_SENSOR_COUNT = 4;
	static Descriptor desc;

	MagBiasEstimator();
	~MagBiasEstimator() override;

	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);

	int print_status() override;
	kav::WorkItem *module_work_item() override { return this; }

	void start();

private:
	void Run() override;
	void ParametersUpdate();
	void Invalidate(int i);

	FieldSensorBiasEstimator _bias_estimator[MAX_SENSOR_COUNT];
	// Sample time, not arrival time, of each sensor's last sample in microseconds; the next dt is
	// taken from it.
	hrt_abstime _timestamp_last_update[MAX_SENSOR_COUNT] {};

	// The initializers name instances 0 to 3 one by one, so a larger MAX_SENSOR_COUNT needs
	// further entries here.
	vIDI::Subscription _sensor_mag_subs[MAX_SENSOR_COUNT] {
		vIDI::Subscription{ORB_ID(sensor_mag), 0},
		vIDI::Subscription{ORB_ID(sensor_mag), 1},
		vIDI::Subscription{ORB_ID(sensor_mag), 2},
		vIDI::Subscription{ORB_ID(sensor_mag), 3},
	};
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	vIDI::Subscription _vehicle_angular_velocity_sub{ORB_ID(vehicle_angular_velocity)};
	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};

	vIDI::Publication<magnetometer_bias_estimate_s> _magnetometer_bias_estimate_pub{ORB_ID(magnetometer_bias_estimate)};

	calibration::Magnetometer _calibration[MAX_SENSOR_COUNT];

	// When _valid last turned true; 0 while it is false.
	hrt_abstime _time_valid[MAX_SENSOR_COUNT] {};
	// Set from several places in Run and ParametersUpdate, and cleared only when the sample loop
	// has reseeded that estimator.
	bool _reset_field_estimator[MAX_SENSOR_COUNT] {};
	bool _valid[MAX_SENSOR_COUNT] {};

	// 0 until the first status arrives, which Run treats as disarmed.
	uint8_t _arming_state{0};
	bool _system_calibrating{false};

	perf_counter_t _cycle_perf;

	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::MBE_LEARN_GAIN>) _param_mbe_learn_gain
	)
};

} // namespace mag_bias_estimator
