/*
 * Keeps the state that successive work-queue cycles share. Most arrays are indexed by sensor slot,
 * but _mag_cal is indexed by estimator, and the device id links the two. Start only queues the
 * first Run, which then reschedules itself until Stop. The sums last from one published mean to
 * the next, while learnt biases last until the calibration they refer to changes.
 */
#pragma once
// vehicle_magnetometer: the calibrated, power-compensated and voted magnetometers with the online
// bias removed, first offsets from the bias estimator and offsets learnt in flight.

#include "../data_validator/DataValidatorGroup.hpp"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <lib/matrix/matrix/math.hpp>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <lib/sensor_calibration/Magnetometer.hpp>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/SubscriptionMultiArray.hpp>
#include <vidi/topics/battery_status.h>
#include <vidi/topics/estimator_sensor_bias.h>
#include <vidi/topics/magnetometer_bias_estimate.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/sensor_mag.h>
#include <vidi/topics/sensor_preflight_mag.h>
#include <vidi/topics/sensors_status.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_magnetometer.h>
#include <vidi/topics/vehicle_thrust_setpoint.h>

namespace sensors
{

class VehicleMagnetometer : public ModuleParams, public kav::ScheduledWorkItem
{
public:
	VehicleMagnetometer();
	~VehicleMagnetometer() override;

	bool Start();
	void Stop();
	void PrintStatus();

private:
	// Has to match the number of initialisers of _sensor_sub and _vehicle_magnetometer_pub below.
	static constexpr int MAX_SENSOR_COUNT = 4;
	static constexpr int ESTIMATOR_COUNT = 10;

	// The numbers are the values of CAL_MAG_COMP_TYP, which is compared as a plain integer; a
	// value not listed here leads to zero power.
	enum MagCompensationType : int32_t {
		Disabled = 0,
		Throttle = 1,
		Current_inst0 = 2,
		Current_inst1 = 3,
	};

	// The offset learnt by one estimator, as a full sensor offset and not a correction to one. A
	// device_id of 0 marks an empty entry.
	struct MagCal {
		uint32_t device_id{0};
		matrix::Vector3f offset{};
		matrix::Vector3f variance{};
	};

	void Run() override;

	bool ParametersUpdate(bool force = false);
	void ReadInstance(int i, bool first);
	void Publish(int i, hrt_abstime now);
	void UpdatePowerCompensation();
	void UpdateMagBiasEstimate();
	void UpdateMagCalibration();
	void calcMagInconsistency();
	void UpdateStatus();
	void SetPower(float power);
	void ForgetLearnt(int i);

	vIDI::Publication<sensors_status_s> _sensors_status_mag_pub{ORB_ID(sensors_status_mag)};
	vIDI::Publication<sensor_preflight_mag_s> _sensor_preflight_mag_pub{ORB_ID(sensor_preflight_mag)};

	vIDI::PublicationMulti<vehicle_magnetometer_s> _vehicle_magnetometer_pub[MAX_SENSOR_COUNT] {
		vIDI::PublicationMulti<vehicle_magnetometer_s>{ORB_ID(vehicle_magnetometer)},
		vIDI::PublicationMulti<vehicle_magnetometer_s>{ORB_ID(vehicle_magnetometer)},
		vIDI::PublicationMulti<vehicle_magnetometer_s>{ORB_ID(vehicle_magnetometer)},
		vIDI::PublicationMulti<vehicle_magnetometer_s>{ORB_ID(vehicle_magnetometer)},
	};

	// The interval of one second limits how often parameters are reloaded during normal cycles; a
	// forced ParametersUpdate does not wait for it.
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	vIDI::Subscription _vehicle_thrust_setpoint_0_sub{ORB_ID(vehicle_thrust_setpoint), 0};
	vIDI::Subscription _battery_status_sub{ORB_ID(battery_status), 0};
	vIDI::Subscription _magnetometer_bias_estimate_sub{ORB_ID(magnetometer_bias_estimate)};
	vIDI::Subscription _vehicle_control_mode_sub{ORB_ID(vehicle_control_mode)};
	vIDI::SubscriptionMultiArray<estimator_sensor_bias_s, ESTIMATOR_COUNT> _estimator_sensor_bias_subs{ORB_ID::estimator_sensor_bias};

	bool _in_flight_mag_cal_available{false};
	MagCal _mag_cal[ESTIMATOR_COUNT] {};

	vIDI::SubscriptionCallbackWorkItem _sensor_sub[MAX_SENSOR_COUNT] {
		{this, ORB_ID(sensor_mag), 0},
		{this, ORB_ID(sensor_mag), 1},
		{this, ORB_ID(sensor_mag), 2},
		{this, ORB_ID(sensor_mag), 3},
	};

	hrt_abstime _last_calibration_update{0};
	// Subtracted from each sample after the stored calibration, in the same corrected frame. It
	// has to be zeroed when the offset absorbs it.
	matrix::Vector3f _calibration_estimator_bias[MAX_SENSOR_COUNT] {};
	calibration::Magnetometer _calibration[MAX_SENSOR_COUNT];

	int32_t _mag_comp_type{Disabled};

	perf_counter_t _cycle_perf;

	hrt_abstime _last_error_message{0};
	orb_advert_t _mavlink_log_pub{nullptr};

	DataValidatorGroup _voter{1};
	unsigned _last_failover_count{0};

	// The sum, the data sum and the count describe the same samples and must be cleared together,
	// or the mean and its timestamp disagree.
	uint64_t _timestamp_sample_sum[MAX_SENSOR_COUNT] {};
	matrix::Vector3f _data_sum[MAX_SENSOR_COUNT] {};
	int _data_sum_count[MAX_SENSOR_COUNT] {};
	// Holds the mean sample time of the last finished average, not the time of publishing.
	hrt_abstime _last_publication_timestamp[MAX_SENSOR_COUNT] {};

	matrix::Vector3f _last_data[MAX_SENSOR_COUNT] {};
	bool _advertised[MAX_SENSOR_COUNT] {};
	bool _updated[MAX_SENSOR_COUNT] {};

	matrix::Vector3f _sensor_diff[MAX_SENSOR_COUNT] {};
	// Filtered angles of at most two magnetometers against the selected one, in radians.
	float _mag_angle_diff[2] {};
	uint8_t _priority[MAX_SENSOR_COUNT] {};

	// Stays -1 until a sensor is selected, so check it before using it as an index.
	int8_t _selected_sensor_sub_index{-1};
	bool _armed{false};

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::CAL_MAG_COMP_TYP>) _param_mag_comp_typ,
		(ParamInt<kav::params::SENS_MAG_MODE>) _param_sens_mag_mode,
		(ParamFloat<kav::params::SENS_MAG_RATE>) _param_sens_mag_rate,
		(ParamBool<kav::params::SENS_MAG_AUTOCAL>) _param_sens_mag_autocal,
		(ParamInt<kav::params::SENS_MAG_SIDES>) _param_sens_mag_sides,
		(ParamInt<kav::params::CAL_MAG_SIDES>) _param_cal_mag_sides,
		(ParamInt<kav::params::SENS_MAG_AUTOROT>) _param_sens_mag_autorot
	)
};

} // namespace sensors
