/*
 * Declares one work item that owns the sensor workers and whatever must survive between its
 * cycles. task_spawn() stores the object in desc and calls init(), which queues the first Run();
 * Run() then reschedules itself until an exit is requested. Member order matters, because the
 * voter is built from a reference to the subscription array above it.
 */
#pragma once
// The sensors hub: creates the per-IMU integrators and the aggregators, votes the IMUs into
// sensor_combined, and turns differential pressure into raw airspeed.

#include "data_validator/DataValidator.hpp"
#include "vehicle_acceleration/VehicleAcceleration.hpp"
#include "vehicle_air_data/VehicleAirData.hpp"
#include "vehicle_angular_velocity/VehicleAngularVelocity.hpp"
#include "vehicle_gps_position/VehicleGPSPosition.hpp"
#include "vehicle_imu/VehicleIMU.hpp"
#include "vehicle_magnetometer/VehicleMagnetometer.hpp"
#include "vehicle_optical_flow/VehicleOpticalFlow.hpp"
#include "voted_sensors_update.h"

#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <kav_platform_common/module.h>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/adc_report.h>
#include <vidi/topics/airspeed.h>
#include <vidi/topics/differential_pressure.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/sensor_combined.h>
#include <vidi/topics/vehicle_air_data.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_imu.h>

namespace sensors
{

class Sensors : public ModuleBase, public ModuleParams, public kav::ScheduledWorkItem
{
public:
	// Static, so it describes one hub at a time; task_spawn() fills in the object and its task id.
	static Descriptor desc;

	explicit Sensors(bool hil_enabled);
	~Sensors() override;

	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);

	bool init();
	int print_status() override;
	// The object is its own work item, so the module base gets the object itself.
	kav::WorkItem *module_work_item() override { return this; }

private:
	void Run() override;

	void parameters_update();
	void diff_pres_poll();
	void adc_poll();
	void InitializeVehicleAirData();
	void InitializeVehicleGPSPosition();
	void InitializeVehicleIMU();
	void InitializeVehicleMagnetometer();
	void InitializeVehicleOpticalFlow();
	void UnregisterImuCallbacks();

	const bool _hil_enabled;
	perf_counter_t _loop_perf;

	// Owned here. A null entry means that the pair of sensors is absent or its integrator failed
	// to start.
	VehicleIMU *_vehicle_imu_list[MAX_SENSOR_COUNT] {};

	// One entry per IMU instance, written out by hand, so the list has to grow along with
	// MAX_SENSOR_COUNT.
	vIDI::SubscriptionCallbackWorkItem _vehicle_imu_sub[MAX_SENSOR_COUNT] {
		{this, ORB_ID(vehicle_imu), 0},
		{this, ORB_ID(vehicle_imu), 1},
		{this, ORB_ID(vehicle_imu), 2},
		{this, ORB_ID(vehicle_imu), 3},
	};

	VotedSensorsUpdate _voted_sensors_update;

	// Kept between cycles: the voter updates it in place, and its timestamp tells whether there is
	// something new to publish.
	sensor_combined_s _sensor_combined{};
	// Zero means that no scan has run yet and forces one.
	hrt_abstime _last_config_update{0};
	hrt_abstime _sensor_combined_prev_timestamp{0};

	// The counts of advertised instances at the last scan; a difference triggers a parameter
	// reload.
	uint8_t _n_accel{0};
	uint8_t _n_gyro{0};
	// Written in Run() and read by parameters_update(), which does nothing while it is set.
	bool _armed{false};

	// Limited to one update per second, so a burst of parameter changes causes few reloads.
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	vIDI::Subscription _vcontrol_mode_sub{ORB_ID(vehicle_control_mode)};
	vIDI::Publication<sensor_combined_s> _sensor_pub{ORB_ID(sensor_combined)};

	vIDI::Subscription _diff_pres_sub{ORB_ID(differential_pressure)};
	vIDI::Subscription _vehicle_air_data_sub{ORB_ID(vehicle_air_data)};
	vIDI::Publication<airspeed_s> _airspeed_pub{ORB_ID(airspeed)};
	DataValidator _airspeed_validator;
	// The sums, the count and the timestamp sum describe the same samples and have to be cleared
	// together.
	float _diff_pres_pressure_sum{0.f};
	float _diff_pres_temperature_sum{0.f};
	float _baro_pressure_sum{0.f};
	int _diff_pres_count{0};
	uint64_t _airspeed_last_publish{0};
	uint64_t _diff_pres_timestamp_sum{0};

	vIDI::Subscription _adc_report_sub{ORB_ID(adc_report)};
	// A multi publication, so the analog input gets an instance of its own next to a digital
	// sensor.
	vIDI::PublicationMulti<differential_pressure_s> _diff_pres_pub{ORB_ID(differential_pressure)};

	// Cached values, refreshed while disarmed; the polling methods read these and don't query the
	// parameter system.
	struct Parameters {
		float diff_pres_offset_pa;
		float diff_pres_analog_scale;
		int32_t air_cmodel;
		float air_tube_length;
		float air_tube_diameter_mm;
	} _parameters{};

	struct ParameterHandles {
		param_t diff_pres_offset_pa;
		param_t diff_pres_analog_scale;
		param_t air_cmodel;
		param_t air_tube_length;
		param_t air_tube_diameter_mm;
	} _parameter_handles{};

	VehicleAcceleration _vehicle_acceleration;
	// Owned and created on demand, hence a pointer that needs a null check, unlike the two workers
	// held by value.
	VehicleAirData *_vehicle_air_data{nullptr};
	uint8_t _n_baro{0};
	VehicleAngularVelocity _vehicle_angular_velocity;
	VehicleMagnetometer *_vehicle_magnetometer{nullptr};
	uint8_t _n_mag{0};
	VehicleGPSPosition *_vehicle_gps_position{nullptr};
	uint8_t _n_gps{0};
	VehicleOpticalFlow *_vehicle_optical_flow{nullptr};
	uint8_t _n_optical_flow{0};

	DEFINE_PARAMETERS(
		(ParamBool<kav::params::SYS_HAS_BARO>) _param_sys_has_baro,
		(ParamBool<kav::params::SYS_HAS_GPS>) _param_sys_has_gps,
		(ParamInt<kav::params::SYS_HAS_MAG>) _param_sys_has_mag,
		(ParamBool<kav::params::SENS_IMU_MODE>) _param_sens_imu_mode
	)
};

} // namespace sensors
