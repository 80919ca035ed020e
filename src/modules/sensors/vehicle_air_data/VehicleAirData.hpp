/*
 * Holds the state of the barometer aggregator as parallel arrays, in which one index stands for
 * the same sensor_baro instance throughout. ReadInstance adds to the sums, the two calibration
 * steps read them and Publish clears them. The scalar members keep the progress of the ground
 * calibration and the selection between runs.
 */
#pragma once
// vehicle_air_data: the voted barometer as static pressure, altitude, air temperature and density,
// with the one-time alignment of the barometers on the ground and the offset to the GNSS altitude.

#include "../data_validator/DataValidatorGroup.hpp"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <lib/mathlib/math/filter/AlphaFilter.hpp>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <lib/sensor_calibration/Barometer.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/differential_pressure.h>
#include <vidi/topics/estimator_status_flags.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/sensor_baro.h>
#include <vidi/topics/sensors_status.h>
#include <vidi/topics/vehicle_air_data.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/sensor_gps.h>

namespace sensors
{

class VehicleAirData : public ModuleParams, public kav::ScheduledWorkItem
{
public:
	VehicleAirData();
	~VehicleAirData() override;

	bool Start();
	void Stop();
	void PrintStatus();

private:
	static constexpr int MAX_SENSOR_COUNT = 4;

	// These values are published unchanged as temperature_source, so they have to agree with the
	// constants of the vehicle_air_data message.
	enum TemperatureSource : uint8_t {
		DEFAULT_TEMP = 0,
		EXTERNAL_BARO = 1,
		AIRSPEED = 2,
	};

	void Run() override;

	bool ParametersUpdate(bool force = false);
	void ReadInstance(int i, bool first, bool flags_updated, const estimator_status_flags_s &flags);
	void Publish(int i, hrt_abstime now);
	// source is passed by reference because the method may replace it.
	float AirTemperatureUpdate(float temperature_baro, TemperatureSource &source, hrt_abstime now);
	bool UpdateRelativeCalibrations(hrt_abstime now);
	bool BaroGNSSAltitudeOffset(const sensor_gps_s &gps);
	void SaveOffsetChange(int i, float offset);
	void UpdateStatus();
	float Altitude(float pressure_pa) const;

	vIDI::Publication<sensors_status_s> _sensors_status_baro_pub{ORB_ID(sensors_status_baro)};
	vIDI::Publication<vehicle_air_data_s> _vehicle_air_data_pub{ORB_ID(vehicle_air_data)};

	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	vIDI::Subscription _differential_pressure_sub{ORB_ID(differential_pressure)};
	vIDI::Subscription _estimator_status_flags_sub{ORB_ID(estimator_status_flags)};
	vIDI::Subscription _vehicle_control_mode_sub{ORB_ID(vehicle_control_mode)};

	vIDI::SubscriptionCallbackWorkItem _sensor_sub[MAX_SENSOR_COUNT] {
		{this, ORB_ID(sensor_baro), 0},
		{this, ORB_ID(sensor_baro), 1},
		{this, ORB_ID(sensor_baro), 2},
		{this, ORB_ID(sensor_baro), 3},
	};

	vIDI::Subscription _sensor_gps_sub{ORB_ID(vehicle_gps_position)};

	calibration::Barometer _calibration[MAX_SENSOR_COUNT];

	perf_counter_t _cycle_perf;

	hrt_abstime _last_error_message{0};
	orb_advert_t _mavlink_log_pub{nullptr};

	DataValidatorGroup _voter{1};
	unsigned _last_failover_count{0};

	// The open averaging window of each instance. The three sums and the count belong together and
	// have to be cleared together, or the next mean divides by the wrong count.
	uint64_t _timestamp_sample_sum[MAX_SENSOR_COUNT] {};
	float _data_sum[MAX_SENSOR_COUNT] {};
	float _temperature_sum[MAX_SENSOR_COUNT] {};
	int _data_sum_count[MAX_SENSOR_COUNT] {};
	// A mark for the publication schedule on the sample time scale, not the time at which a
	// message was sent.
	hrt_abstime _last_publication_timestamp[MAX_SENSOR_COUNT] {};

	float _last_data[MAX_SENSOR_COUNT] {};
	bool _advertised[MAX_SENSOR_COUNT] {};
	bool _updated[MAX_SENSOR_COUNT] {};

	float _sensor_diff[MAX_SENSOR_COUNT] {};
	// The priority used for voting now. It starts from the configured one but can be lowered to 1
	// after a fault, while the configured value stays in _calibration.
	uint8_t _priority[MAX_SENSOR_COUNT] {};

	// -1 means that no barometer is selected yet, so it has to be checked before it is used as an
	// index.
	int8_t _selected_sensor_sub_index{-1};

	bool _armed{false};
	bool _last_status_baro_fault{false};
	bool _relative_calibration_done{false};
	bool _baro_gnss_calibration_done{false};

	// Used by both calibration steps in turn, where 0 means that timing has not started.
	uint64_t _calibration_t_first{0};
	AlphaFilter<float> _delta_baro_gnss_lpf{};
	// NAN means that the 2 s reference of the GNSS comparison has not been taken.
	float _baro_gnss_offset_t1{NAN};
	uint64_t _t_first_gnss_sample{0};

	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::SENS_BARO_QNH>) _param_sens_baro_qnh,
		(ParamFloat<kav::params::SENS_BARO_RATE>) _param_sens_baro_rate,
		(ParamBool<kav::params::SENS_BAR_AUTOCAL>) _param_sens_bar_autocal
	)
};

} // namespace sensors
