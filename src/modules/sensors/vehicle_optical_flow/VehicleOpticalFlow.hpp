/*
 * Declares a work item that turns raw flow messages into output at a lower rate. New flow, gyro
 * and selection messages wake it, while distance, attitude and parameter topics have plain
 * subscriptions without a callback. Gyro and range samples carry their own times in two ring
 * buffers, and the running sums for the current interval live in members that persist from one
 * Run() to the next.
 */
#pragma once
// vehicle_optical_flow: one flow sensor's samples accumulated to SENS_FLOW_RATE, rotated and scaled,
// with the body rotation over the same interval and the ground distance; vehicle_optical_flow_vel.

#include "RingBuffer.hpp"
#include "../vehicle_imu/Integrator.hpp"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <lib/sensor_calibration/Gyroscope.hpp>
#include <matrix/math.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/SubscriptionMultiArray.hpp>
#include <vidi/topics/distance_sensor.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/sensor_gyro.h>
#include <vidi/topics/sensor_optical_flow.h>
#include <vidi/topics/sensor_selection.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_optical_flow.h>
#include <vidi/topics/vehicle_optical_flow_vel.h>

namespace sensors
{

class VehicleOpticalFlow : public ModuleParams, public kav::ScheduledWorkItem
{
public:
	VehicleOpticalFlow();
	~VehicleOpticalFlow() override;

	bool Start();
	void Stop();
	void PrintStatus() {}

private:
	// Each sample keeps its own dt, so a rate can be turned into an angle even when samples are
	// unevenly spaced.
	struct gyroSample {
		uint64_t time_us{0};
		matrix::Vector3f data{};
		float dt{0.f};
	};

	struct rangeSample {
		uint64_t time_us{0};
		float data{0.f};
	};

	void Run() override;

	void ClearAccumulatedData();
	void ParametersUpdate();
	void UpdateDistanceSensor();
	void UpdateSensorGyro();
	void PublishVelocity(const vehicle_optical_flow_s &flow);

	// -1 until a distance sensor has been chosen; the sample that selects a sensor is not itself
	// buffered.
	int _distance_sensor_selected{-1};

	vIDI::Publication<vehicle_optical_flow_s> _vehicle_optical_flow_pub{ORB_ID(vehicle_optical_flow)};
	vIDI::Publication<vehicle_optical_flow_vel_s> _vehicle_optical_flow_vel_pub{ORB_ID(vehicle_optical_flow_vel)};

	vIDI::Subscription _params_sub{ORB_ID(parameter_update)};
	vIDI::SubscriptionMultiArray<distance_sensor_s, 10> _distance_sensor_subs{ORB_ID::distance_sensor};
	vIDI::Subscription _vehicle_attitude_sub{ORB_ID(vehicle_attitude)};

	vIDI::SubscriptionCallbackWorkItem _sensor_flow_sub{this, ORB_ID(sensor_optical_flow)};
	vIDI::SubscriptionCallbackWorkItem _sensor_gyro_sub{this, ORB_ID(sensor_gyro)};
	vIDI::SubscriptionCallbackWorkItem _sensor_selection_sub{this, ORB_ID(sensor_selection)};

	IntegratorConing _gyro_integrator{};
	hrt_abstime _gyro_timestamp_sample_last{0};
	calibration::Gyroscope _gyro_calibration{};

	perf_counter_t _cycle_perf;

	// With SENS_FLOW_ROT at yaw 90, (x, y) becomes (-y, x): (0.02, -0.04) gives (0.04, 0.02).
	matrix::Dcmf _flow_rotation{};

	hrt_abstime _flow_timestamp_sample_last{0};
	matrix::Vector2f _flow_integral{};
	matrix::Vector3f _delta_angle{};
	uint32_t _integration_timespan_us{0};
	// NAN rather than 0 marks an interval without any distance, which distance_m then also reports
	// as NAN.
	float _distance_sum{NAN};
	uint8_t _distance_sum_count{0};
	uint16_t _quality_sum{0};
	uint8_t _accumulated_count{0};

	hrt_abstime _last_range_sensor_update{0};
	bool _delta_angle_available{false};

	RingBuffer<gyroSample, 32> _gyro_buffer{};
	RingBuffer<rangeSample, 5> _range_buffer{};

	// SENS_FLOW_RATE 0 gives one output per flow message. The limits tighten what the sensor
	// reports: by default a minimum distance of 0.05 m becomes 0.08 m.
	DEFINE_PARAMETERS(
		(ParamInt<kav::params::SENS_FLOW_ROT>) _param_sens_flow_rot,
		(ParamFloat<kav::params::SENS_FLOW_MINHGT>) _param_sens_flow_minhgt,
		(ParamFloat<kav::params::SENS_FLOW_MAXHGT>) _param_sens_flow_maxhgt,
		(ParamFloat<kav::params::SENS_FLOW_MAXR>) _param_sens_flow_maxr,
		(ParamFloat<kav::params::SENS_FLOW_RATE>) _param_sens_flow_rate,
		(ParamFloat<kav::params::SENS_FLOW_SCALE>) _param_sens_flow_scale
	)
};

} // namespace sensors
