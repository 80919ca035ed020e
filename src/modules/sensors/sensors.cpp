/*
 * Runs the hub as a work item, woken by IMU publications and by its own 10 ms timer. The
 * constructor starts the acceleration and angular velocity workers, loads the parameters and
 * creates workers for the sensors already present. A cycle takes over the arming state, then
 * either rescans for sensors or reloads changed parameters, then polls the voting, the analog
 * input and the differential pressure, in that order. While armed, parameters stay as loaded and
 * no rescan follows the first one. On the way out, callbacks and timer are silenced before any
 * worker is deleted.
 */
#include "sensors.h"

#include <kav_platform_common/getopt.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>
#include <lib/airspeed/airspeed.h>
#include <lib/parameters/param.h>
#include <lib/sensor_calibration/Accelerometer.hpp>
#include <lib/sensor_calibration/Gyroscope.hpp>
#include <lib/sensor_calibration/Magnetometer.hpp>
#include <vidi/topics/sensor_accel.h>
#include <vidi/topics/sensor_baro.h>
#include <vidi/topics/sensor_gps.h>
#include <vidi/topics/sensor_gyro.h>
#include <vidi/topics/sensor_mag.h>
#include <vidi/topics/sensor_optical_flow.h>

#include <math.h>
#include <new>

namespace sensors
{

namespace
{
// In microseconds: while disarmed, a newly advertised sensor is noticed about 0.5 s later at the
// latest.
constexpr hrt_abstime kConfigInterval = 500000;
// In microseconds: airspeed goes out at 20 Hz at most, however fast the pressure samples arrive.
constexpr hrt_abstime kAirspeedInterval = 50000;
// Compared with the channel ids inside the ADC report; it is not an index into the report's
// arrays.
constexpr int kAnalogAirspeedChannel = 8;

// Maps an IMU instance to its own work queue. Instance 0 and values outside 1 to 3 share INS0, so
// the result is a valid configuration for any input.
const kav::wq_config_t &ins_queue(int instance)
{
	switch (instance) {
	case 1: return kav::wq_configurations::INS1;

	case 2: return kav::wq_configurations::INS2;

	case 3: return kav::wq_configurations::INS3;

	default: return kav::wq_configurations::INS0;
	}
}

uint8_t advertised_instances(const orb_metadata *meta)
{
	uint8_t count = 0;

	// Looks at all slots and doesn't stop at a gap: instances 0 and 2 alone give 2.
	for (uint8_t i = 0; i < MAX_SENSOR_COUNT; i++) {
		count += orb_exists(meta, i) == 0 ? 1 : 0;
	}

	return count;
}

// The device id of the newest record of an instance, 0 when none.
template<typename T>
uint32_t device_id_of(const orb_metadata *meta, uint8_t instance)
{
	// A fresh local subscription sees the newest record without marking it as read for the hub's
	// own subscriptions.
	vIDI::Subscription sub{meta, instance};
	T msg{};
	return (sub.advertised() && sub.copy(&msg)) ? msg.device_id : 0;
}

// Builds the calibration of slot n and of instance n so that their parameters count as used and bad
// priorities are repaired.
template<typename Calibration, typename T>
void touch_calibration_slot(const orb_metadata *meta, uint8_t n)
{
	const int32_t id = calibration::GetCalibrationParamInt32(Calibration::SensorString(), "ID", n);

	// An id of 0 marks an empty calibration slot.
	if (id != 0) {
		// Constructed for its side effect and dropped at once. The cast restores device ids whose
		// top bit made the stored int32 negative.
		Calibration slot{uint32_t(id)};
	}

	const uint32_t device_id = device_id_of<T>(meta, n);

	if (device_id != 0) {
		// Binding the sensor of instance n to index n before loading makes the load use slot n's
		// parameters.
		Calibration instance{device_id};
		instance.set_calibration_index(n);
		instance.ParametersLoad();
	}
}
} // namespace

ModuleBase::Descriptor Sensors::desc{Sensors::task_spawn, Sensors::custom_command, Sensors::print_usage};

// The voter keeps working on the subscription array passed here, which is why that array is
// declared before it in the class. The parameter handles must be looked up before
// parameters_update() reads through them.
Sensors::Sensors(bool hil_enabled) :
	ModuleParams(nullptr),
	ScheduledWorkItem("sensors", kav::wq_configurations::nav_and_controllers),
	_hil_enabled(hil_enabled),
	_loop_perf(perf_alloc(PC_ELAPSED, "sensors")),
	_voted_sensors_update(hil_enabled, _vehicle_imu_sub)
{
	// Marks the accelerometer part as missing until the voter has delivered a first sample.
	_sensor_combined.accelerometer_timestamp_relative = sensor_combined_s::RELATIVE_TIMESTAMP_INVALID;
	_sensor_pub.advertise();

	// The airspeed input counts as timed out after 0.3 s without a sample and as stuck after 100
	// equal values.
	_airspeed_validator.set_timeout(300000);
	_airspeed_validator.set_equal_value_threshold(100);

	_vehicle_acceleration.Start();
	_vehicle_angular_velocity.Start();

	_parameter_handles.diff_pres_offset_pa = param_find("SENS_DPRES_OFF");
	_parameter_handles.diff_pres_analog_scale = param_find("SENS_DPRES_ANSC");
	_parameter_handles.air_cmodel = param_find("CAL_AIR_CMODEL");
	_parameter_handles.air_tube_length = param_find("CAL_AIR_TUBELEN");
	_parameter_handles.air_tube_diameter_mm = param_find("CAL_AIR_TUBED_MM");

	// used by the calibration procedures
	param_find("SYS_FAC_CAL_MODE");
	param_find("SYS_CAL_TDEL");
	param_find("SYS_CAL_TMAX");
	param_find("SYS_CAL_TMIN");

	parameters_update();
	InitializeVehicleIMU();
}

namespace
{
// An aggregator is created once and started; one that fails to start is not kept.
template<typename T>
void CreateAggregator(T *&aggregator)
{
	// Makes the call repeatable: an existing aggregator is left alone, and one that failed to
	// start is tried again at the next parameter update.
	if (aggregator == nullptr) {
		aggregator = new (std::nothrow) T();

		if (aggregator != nullptr && !aggregator->Start()) {
			delete aggregator;
			aggregator = nullptr;
		}
	}
}

template<typename T>
void DeleteAggregator(T *&aggregator)
{
	if (aggregator != nullptr) {
		aggregator->Stop();
		delete aggregator;
		aggregator = nullptr;
	}
}
} // namespace

// Callbacks go first, because a publication arriving after ScheduleClear() could queue this item
// again. The workers are stopped before their memory is released.
Sensors::~Sensors()
{
	UnregisterImuCallbacks();
	ScheduleClear();
	_vehicle_acceleration.Stop();
	_vehicle_angular_velocity.Stop();
	DeleteAggregator(_vehicle_air_data);
	DeleteAggregator(_vehicle_magnetometer);
	DeleteAggregator(_vehicle_gps_position);
	DeleteAggregator(_vehicle_optical_flow);

	for (VehicleIMU *&imu : _vehicle_imu_list) {
		if (imu != nullptr) {
			imu->Stop();
			delete imu;
			imu = nullptr;
		}
	}

	perf_free(_loop_perf);
}

void Sensors::UnregisterImuCallbacks()
{
	for (auto &sub : _vehicle_imu_sub) {
		sub.unregisterCallback();
	}
}

// Registers the callback of instance 0 and queues a first cycle, so the hub starts running even
// when no IMU has published yet.
bool Sensors::init()
{
	_vehicle_imu_sub[0].registerCallback();
	ScheduleNow();
	return true;
}

void Sensors::parameters_update()
{
	// Calibration and scaling must not jump in flight, so an armed vehicle keeps the values it
	// has.
	if (_armed) {
		return;
	}

	param_get(_parameter_handles.diff_pres_offset_pa, &_parameters.diff_pres_offset_pa);
	param_get(_parameter_handles.diff_pres_analog_scale, &_parameters.diff_pres_analog_scale);
	param_get(_parameter_handles.air_cmodel, &_parameters.air_cmodel);
	param_get(_parameter_handles.air_tube_length, &_parameters.air_tube_length);
	param_get(_parameter_handles.air_tube_diameter_mm, &_parameters.air_tube_diameter_mm);

	_voted_sensors_update.parametersUpdate();

	// Slots and instances share the index n, so one pass covers both the stored calibrations and
	// the connected sensors.
	for (uint8_t n = 0; n < MAX_SENSOR_COUNT; n++) {
		touch_calibration_slot<calibration::Accelerometer, sensor_accel_s>(ORB_ID(sensor_accel), n);
		touch_calibration_slot<calibration::Gyroscope, sensor_gyro_s>(ORB_ID(sensor_gyro), n);
		touch_calibration_slot<calibration::Magnetometer, sensor_mag_s>(ORB_ID(sensor_mag), n);
	}

	// These calls create what is absent and delete nothing: clearing a SYS_HAS parameter later
	// leaves a running aggregator in place until the hub stops.
	InitializeVehicleAirData();
	InitializeVehicleGPSPosition();
	InitializeVehicleMagnetometer();
	InitializeVehicleOpticalFlow();
}


void Sensors::InitializeVehicleAirData()
{
	if (_param_sys_has_baro.get()) {
		CreateAggregator(_vehicle_air_data);
	}
}

void Sensors::InitializeVehicleGPSPosition()
{
	if (_param_sys_has_gps.get()) {
		CreateAggregator(_vehicle_gps_position);
	}
}

void Sensors::InitializeVehicleMagnetometer()
{
	if (_param_sys_has_mag.get() != 0) {
		CreateAggregator(_vehicle_magnetometer);
	}
}

void Sensors::InitializeVehicleOpticalFlow()
{
	// No parameter governs optical flow; the worker appears once sensor instance 0 is advertised.
	if (_vehicle_optical_flow == nullptr && orb_exists(ORB_ID(sensor_optical_flow), 0) == 0) {
		_vehicle_optical_flow = new (std::nothrow) VehicleOpticalFlow();

		if (_vehicle_optical_flow != nullptr) {
			_vehicle_optical_flow->Start();
		}
	}
}

// Pairs accelerometer i with gyroscope i. It runs at construction and again at each rescan,
// filling the slots that are still null.
void Sensors::InitializeVehicleIMU()
{
	for (uint8_t i = 0; i < MAX_SENSOR_COUNT; i++) {
		if (_vehicle_imu_list[i] != nullptr) {
			continue;
		}

		// Stops at the first index that lacks either sensor. With accelerometers 0 and 1 but
		// gyroscope 0 alone, IMU 0 is created and the search ends.
		if (orb_exists(ORB_ID(sensor_accel), i) != 0 || orb_exists(ORB_ID(sensor_gyro), i) != 0) {
			return;
		}

		// With SENS_IMU_MODE set, all integrators share queue 0; otherwise each instance gets its
		// own queue.
		VehicleIMU *imu = new (std::nothrow) VehicleIMU(i, i, i, _param_sens_imu_mode.get() ? ins_queue(0) : ins_queue(i));

		if (imu == nullptr) {
			KAV_ERR("alloc failed");
			return;
		}

		// The slot is filled after a successful start, so a failed one stays null and is retried
		// at the next rescan.
		if (imu->Start()) {
			_vehicle_imu_list[i] = imu;

		} else {
			delete imu;
		}
	}
}

void Sensors::Run()
{
	// Wake-up sources are shut off before the cleanup, and no member is touched after it.
	if (should_exit()) {
		UnregisterImuCallbacks();
		ScheduleClear();
		exit_and_cleanup(desc);
		return;
	}

	perf_begin(_loop_perf);

	if (_vcontrol_mode_sub.updated()) {
		vehicle_control_mode_s mode{};

		if (_vcontrol_mode_sub.copy(&mode)) {
			// A failed copy leaves the previous state standing; before the first record the
			// vehicle counts as disarmed.
			_armed = mode.flag_armed;
		}
	}

	const hrt_abstime now = hrt_absolute_time();

	// The zero time forces a scan in the first cycle even when armed. Later scans need a disarmed
	// vehicle and more than 0.5 s since the last one.
	if (_last_config_update == 0 || (!_armed && now > _last_config_update + kConfigInterval)) {
		const uint8_t n_baro = advertised_instances(ORB_ID(sensor_baro));
		const uint8_t n_gps = advertised_instances(ORB_ID(sensor_gps));
		const uint8_t n_mag = advertised_instances(ORB_ID(sensor_mag));
		const uint8_t n_optical_flow = advertised_instances(ORB_ID(sensor_optical_flow));
		const uint8_t n_accel = advertised_instances(ORB_ID(sensor_accel));
		const uint8_t n_gyro = advertised_instances(ORB_ID(sensor_gyro));

		// A changed count means new sensors, whose calibrations and aggregators have to be set up
		// through parameters_update().
		if (n_baro != _n_baro || n_gps != _n_gps || n_mag != _n_mag || n_optical_flow != _n_optical_flow
		    || n_accel != _n_accel || n_gyro != _n_gyro) {
			_n_baro = n_baro;
			_n_gps = n_gps;
			_n_mag = n_mag;
			_n_optical_flow = n_optical_flow;
			_n_accel = n_accel;
			_n_gyro = n_gyro;
			parameters_update();
		}

		// Runs at each rescan, changed counts or not, so an IMU that failed to start earlier gets
		// another chance.
		_voted_sensors_update.initializeSensors();
		InitializeVehicleIMU();
		_last_config_update = now;

	} else if (_parameter_update_sub.updated()) {
		parameter_update_s update{};
		_parameter_update_sub.copy(&update);
		parameters_update();
		updateParams();
	}

	_voted_sensors_update.sensorsPoll(_sensor_combined);

	// The 10 ms timer and several callbacks can run a cycle without new IMU data; the timestamp
	// check keeps the same record from going out twice.
	if (_sensor_combined.timestamp != _sensor_combined_prev_timestamp) {
		_voted_sensors_update.setRelativeTimestamps(_sensor_combined);
		_sensor_pub.publish(_sensor_combined);
		_sensor_combined_prev_timestamp = _sensor_combined.timestamp;
	}

	// The analog input goes first so that a pressure it publishes on instance 0 can be read in the
	// same cycle.
	adc_poll();
	diff_pres_poll();

	// Keeps airspeed and rescans alive when no IMU publishes, since nothing else would then wake
	// the item.
	ScheduleDelayed(10000);
	perf_end(_loop_perf);
}

// Sums the pressure samples and publishes their mean as airspeed once 50 ms have passed since the
// last publication. With samples 10 ms apart, about five go into one output.
void Sensors::diff_pres_poll()
{
	differential_pressure_s diff_pres{};

	if (!_diff_pres_sub.update(&diff_pres)) {
		return;
	}

	// One non-finite sample discards the whole running sum, since adding it would make the mean
	// non-finite too.
	if (!isfinite(diff_pres.differential_pressure_pa)) {
		_diff_pres_pressure_sum = 0.f;
		_diff_pres_temperature_sum = 0.f;
		_baro_pressure_sum = 0.f;
		_diff_pres_count = 0;
		_diff_pres_timestamp_sum = 0;
		return;
	}

	vehicle_air_data_s air_data{};
	// Takes the latest air data whether new or already seen; it is added once per pressure sample,
	// so both means share the same count.
	_vehicle_air_data_sub.copy(&air_data);

	// The validator judges the raw sample, before the offset is removed.
	_airspeed_validator.put(diff_pres.timestamp_sample, diff_pres.differential_pressure_pa, diff_pres.error_count, 100);
	_diff_pres_timestamp_sum += diff_pres.timestamp_sample;
	_diff_pres_pressure_sum += diff_pres.differential_pressure_pa;
	_baro_pressure_sum += air_data.baro_pressure_pa;
	_diff_pres_count++;

	const hrt_abstime now = hrt_absolute_time();

	if (_diff_pres_count > 0 && now >= _airspeed_last_publish + kAirspeedInterval) {
		const float count = float(_diff_pres_count);
		const float differential_pressure = _diff_pres_pressure_sum / count - _parameters.diff_pres_offset_pa;
		const float baro_pressure = _baro_pressure_sum / count;
		// The mean time marks the middle of the averaged window: samples at 10, 20, 30, 40 and 50
		// ms give 30 ms.
		const uint64_t timestamp_sample = _diff_pres_timestamp_sum / uint64_t(_diff_pres_count);
		// Cleared before the conversion, so a non-finite result below doesn't carry its samples
		// into the next attempt.
		_diff_pres_pressure_sum = 0.f;
		_diff_pres_temperature_sum = 0.f;
		_baro_pressure_sum = 0.f;
		_diff_pres_count = 0;
		_diff_pres_timestamp_sum = 0;

		// The type sits in bits 16 to 23 of the device id. An id of 0x123 gives type 0 and
		// therefore the membrane model, as does the analog input's id of 0.
		const uint8_t device_type = uint8_t(diff_pres.device_id >> 16);
		const enum AIRSPEED_SENSOR_MODEL smodel = (device_type == 74 || device_type == 75 || device_type == 76)
				? AIRSPEED_SENSOR_MODEL_SDP3X : AIRSPEED_SENSOR_MODEL_MEMBRANE;
		const float indicated = calc_IAS_corrected(static_cast<enum AIRSPEED_COMPENSATION_MODEL>(_parameters.air_cmodel),
				       smodel, _parameters.air_tube_length, _parameters.air_tube_diameter_mm,
				       differential_pressure, baro_pressure, air_data.ambient_temperature);
		const float true_airspeed = calc_TAS_from_CAS(indicated, baro_pressure, air_data.ambient_temperature);

		if (isfinite(indicated) && isfinite(true_airspeed)) {
			airspeed_s airspeed{};
			airspeed.timestamp_sample = timestamp_sample;
			airspeed.indicated_airspeed_m_s = indicated;
			airspeed.true_airspeed_m_s = true_airspeed;
			airspeed.confidence = _airspeed_validator.confidence(now);
			airspeed.timestamp = hrt_absolute_time();
			_airspeed_pub.publish(airspeed);
			// Advanced on success alone: after a rejected result, the very next sample tries
			// again.
			_airspeed_last_publish = now;
		}
	}
}

// Turns the analog channel into a differential_pressure record, which diff_pres_poll() then
// handles like that of a digital sensor.
void Sensors::adc_poll()
{
	// Written as a negated comparison so that a NaN scale also switches the input off.
	if (_hil_enabled || !(_parameters.diff_pres_analog_scale > 0.f)) {
		return;
	}

	adc_report_s adc{};

	// A zero resolution would divide by zero in the voltage formula.
	if (!_adc_report_sub.update(&adc) || adc.resolution == 0) {
		return;
	}

	for (int i = 0; i < 16; i++) {
		if (adc.channel_id[i] != kAnalogAirspeedChannel) {
			continue;
		}

		// the input divides the sensor's output by 2
		const float voltage = float(adc.raw_data[i]) * adc.v_ref / float(adc.resolution) * 2.f;

		// Readings up to 0.4 V are taken as no sensor connected. A raw value of 1241 of 4096 at
		// 3.3 V gives 2.0 V after doubling, and with a scale of 100 that is 200 Pa.
		if (voltage > 0.4f) {
			differential_pressure_s diff_pres{};
			diff_pres.timestamp_sample = adc.timestamp;
			diff_pres.differential_pressure_pa = voltage * _parameters.diff_pres_analog_scale;
			diff_pres.temperature = NAN;
			diff_pres.timestamp = hrt_absolute_time();
			_diff_pres_pub.publish(diff_pres);
		}
	}
}

int Sensors::print_status()
{
	_voted_sensors_update.printStatus();

	if (_vehicle_magnetometer != nullptr) {
		KAV_INFO_RAW("\n");
		_vehicle_magnetometer->PrintStatus();
	}

	if (_vehicle_air_data != nullptr) {
		KAV_INFO_RAW("\n");
		_vehicle_air_data->PrintStatus();
	}

	KAV_INFO_RAW("\n");
	KAV_INFO_RAW("Airspeed status:\n");
	_airspeed_validator.print();

	if (_vehicle_optical_flow != nullptr) {
		KAV_INFO_RAW("\n");
		_vehicle_optical_flow->PrintStatus();
	}

	KAV_INFO_RAW("\n");
	_vehicle_acceleration.PrintStatus();
	KAV_INFO_RAW("\n");
	_vehicle_angular_velocity.PrintStatus();

	if (_vehicle_gps_position != nullptr) {
		KAV_INFO_RAW("\n");
		_vehicle_gps_position->PrintStatus();
	}

	KAV_INFO_RAW("\n");

	for (VehicleIMU *imu : _vehicle_imu_list) {
		if (imu != nullptr) {
			KAV_INFO_RAW("\n");
			imu->PrintStatus();
		}
	}

	return 0;
}

int Sensors::task_spawn(int argc, char *argv[])
{
	bool hil_enabled = false;
	int myoptind = 1;
	const char *myoptarg = nullptr;
	int ch;

	while ((ch = kav_getopt(argc, argv, "h", &myoptind, &myoptarg)) != -1) {
		switch (ch) {
		case 'h':
			hil_enabled = true;
			break;

		default:
			KAV_WARN("unrecognized flag");
			return -1;
		}
	}

	Sensors *instance = new (std::nothrow) Sensors(hil_enabled);

	if (instance == nullptr) {
		KAV_ERR("alloc failed");
		return -1;
	}

	// Stored before init(), because init() queues the first cycle, and Run() reads the descriptor
	// when it has to exit.
	desc.object.store(instance);
	desc.task_id.store(task_id_is_work_queue);

	if (!instance->init()) {
		delete instance;
		desc.object.store(nullptr);
		desc.task_id.store(-1);
		return -1;
	}

	return 0;
}

// Unknown commands print the usage and return its 0, so the caller sees success.
int Sensors::custom_command(int, char *[])
{
	return print_usage("unknown command");
}

int Sensors::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_WARN("%s", reason);
	}

	PRINT_MODULE_USAGE_NAME("sensors", "system");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAM_FLAG('h', "Start in HIL mode", true);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 0;
}

} // namespace sensors

extern "C" int sensors_main(int argc, char *argv[])
{
	return ModuleBase::main(sensors::Sensors::desc, argc, argv);
}
