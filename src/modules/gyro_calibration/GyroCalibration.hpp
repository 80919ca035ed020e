/*
 * A work item that shares its queue and never blocks: each run takes in what the sensors have
 * published, and the members below carry the window from one run to the next. The per-sensor
 * arrays are parallel, with one index naming the same slot in each.
 */
#pragma once
// gyro_calibration: re-learns the gyroscope offsets while the vehicle stands still on the ground and
// stores them in the calibration slots.

#include <drivers/drv_hrt.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <kav_platform_common/module.h>
#include <lib/mathlib/math/WelfordMeanVector.hpp>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <lib/sensor_calibration/Gyroscope.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/sensor_accel.h>
#include <vidi/topics/sensor_gyro.h>
#include <vidi/topics/vehicle_status.h>

class GyroCalibration : public ModuleBase, public ModuleParams, public kav::ScheduledWorkItem
{
public:
	static constexpr int kMaxSensors = 4;
	static constexpr uint32_t kIntervalDisarmedUs = 20000;
	// Interval while armed, in microseconds (10 s); Run() switches between the two when the arming
	// state changes.
	static constexpr uint32_t kIntervalArmedUs = 10000000;

	static Descriptor desc;

	GyroCalibration();
	~GyroCalibration() override;

	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);

	bool init();
	int print_status() override;
	kav::WorkItem *module_work_item() override { return this; }

private:
	void Run() override;
	void Reset();

	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};
	vIDI::Subscription _sensor_accel_subs[kMaxSensors];
	vIDI::Subscription _sensor_gyro_subs[kMaxSensors];

	calibration::Gyroscope _gyro_calibration[kMaxSensors] {};
	math::WelfordMeanVector<float, 3> _gyro_mean[kMaxSensors] {};
	// Variance of the window behind the offset last accepted in this run of the module; zero until
	// then, so the comparison with it cannot trigger early.
	matrix::Vector3f _gyro_cal_variance[kMaxSensors] {};
	float _temperature[kMaxSensors] {};
	hrt_abstime _gyro_last_update[kMaxSensors] {};
	// Reference for detecting movement, replaced only when a sample departs from it by more than
	// the limit.
	matrix::Vector3f _acceleration[kMaxSensors] {};

	// Start of the current window, set by Reset() and not only when offsets are stored.
	hrt_abstime _last_calibration_update{0};
	bool _armed{false};
	bool _system_calibrating{false};

	perf_counter_t _loop_interval_perf;
	perf_counter_t _calibration_updated_perf;
};
