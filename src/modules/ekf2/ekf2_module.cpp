// ekf2: construction of an instance, its run loop, parameters and fusion-enable bookkeeping.

#include "ekf2_module.hpp"

#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/mavlink_log.h>

#include <cfloat>
#include <cmath>
#include <initializer_list>

using matrix::Vector3f;

namespace
{
constexpr uint32_t kMagTypeInvalidEvent = events::ID("ekf2_mag_type_invalid");
constexpr uint32_t kDelayMaxTooSmallEvent = events::ID("nf_delay_max_too_small");

// The fusion-control entries in EKF2_SENS_EN bit order; bit 1 (second GNSS receiver) selects nothing.
constexpr int kSensEnBits = 13;

// initFusionControl and syncSensEnParam both go through this mapping, so reading and writing the
// mask cannot disagree about a bit. A null result means that the bit has no sensor, and both
// callers skip it.
estimator::FusionSensor *fusionSensorOfBit(estimator::FusionControl &fc, int bit)
{
	switch (bit) {
	case 0: return &fc.gps;
	case 2: return &fc.of;
	case 3: return &fc.ev;
	// Bits 4 to 7 are the four auxiliary global position slots, so bit 6 is agp[2].
	case 4: case 5: case 6: case 7: return &fc.agp[bit - 4];
	case 8: return &fc.baro;
	case 9: return &fc.rng;
	case 10: return &fc.mag;
	case 11: return &fc.aspd;
	case 12: return &fc.rngbcn;
	default: return nullptr;
	}
}

bool readParamFloat(const char *name, float &value)
{
	const param_t handle = param_find(name);
	return handle != PARAM_INVALID && param_get(handle, &value) == 0;
}

bool readParamInt(const char *name, int32_t &value)
{
	const param_t handle = param_find(name);
	return handle != PARAM_INVALID && param_get(handle, &value) == 0;
}
} // namespace

// In multi mode the outputs go to the estimator_ topics, so that several instances do not write
// the vehicle_ topics, and _instance stays -1 until multi_init has its topic instances. A single
// instance is number 0 from the start. Replay holds only without multi mode.
EKF2::EKF2(bool multi_mode, const kav::wq_config_t &config, bool replay_mode) :
	ModuleParams(nullptr),
	ScheduledWorkItem(MODULE_NAME, config),
	_replay_mode(replay_mode && !multi_mode),
	_multi_mode(multi_mode),
	_instance(multi_mode ? -1 : 0),
	_ekf_update_perf(perf_alloc(PC_ELAPSED, MODULE_NAME": EKF update")),
	_msg_missed_imu_perf(perf_alloc(PC_COUNT, MODULE_NAME": IMU message missed")),
	_attitude_pub(multi_mode ? ORB_ID(estimator_attitude) : ORB_ID(vehicle_attitude)),
	_local_position_pub(multi_mode ? ORB_ID(estimator_local_position) : ORB_ID(vehicle_local_position)),
	_global_position_pub(multi_mode ? ORB_ID(estimator_global_position) : ORB_ID(vehicle_global_position)),
	_odometry_pub(multi_mode ? ORB_ID(estimator_odometry) : ORB_ID(vehicle_odometry)),
	_wind_pub(multi_mode ? ORB_ID(estimator_wind) : ORB_ID(wind)),
	_params(_ekf.getParamHandle()),
	_fc(_ekf.fusionControl()),
	_param_table(*_params, _module_params)
{
	_geoid_height_lpf.setParameters(1.f, kGeoidHeightLpfTimeConstant);
	updateGnssHealthTime();

	if (!_prev_armed) {
		initFusionControl();
	}

	AdvertiseTopics();
}

// The callbacks go first, so that no new IMU message schedules this object while it is being torn
// down.
EKF2::~EKF2()
{
	_vehicle_imu_sub.unregisterCallback();
	_sensor_combined_sub.unregisterCallback();
	perf_free(_ekf_update_perf);
	perf_free(_msg_missed_imu_perf);
}

void EKF2::updateParamsImpl()
{
	// The table must be refreshed first, because the health time is derived from one of its
	// values.
	_param_table.update();
	updateGnssHealthTime();
}

void EKF2::updateGnssHealthTime()
{
	const float seconds = _module_params.req_gps_h;
	// Seconds become microseconds, so 10 s gives 10000000. NaN, infinite, zero and negative values
	// give 0, since converting a negative or non-finite float to an unsigned integer is undefined.
	_params->min_health_time_us = (std::isfinite(seconds) && seconds > 0.f) ? uint64_t(seconds * 1e6f) : 0;
}

// Binds the instance to one IMU and one magnetometer and takes its number from the publications.
// On false the number stays unset and nothing is scheduled here; startPass then deletes the object
// and may try the pair again.
bool EKF2::multi_init(int imu, int mag)
{
	// Stays true when the subscription already points at the wanted IMU, as there is nothing to
	// change then.
	bool changed_instance = true;

	if (imu != _vehicle_imu_sub.get_instance()) {
		if (_vehicle_imu_sub.registered()) {
			_vehicle_imu_sub.unregisterCallback();
			// A registered callback belongs to the old topic instance, so it is removed before the
			// change and registered again only if the change succeeded.
			changed_instance = _vehicle_imu_sub.ChangeInstance(imu) && _vehicle_imu_sub.registerCallback();

		} else {
			changed_instance = _vehicle_imu_sub.ChangeInstance(imu);
		}
	}

	const bool changed_mag = _magnetometer_sub.ChangeInstance(mag);

	// The four topics are advertised together to obtain their instance numbers before any data is
	// published. The number is also the index in the instance table, so all four must agree.
	_estimator_states_pub.advertise();
	_attitude_pub.advertise();
	_local_position_pub.advertise();
	_global_position_pub.advertise();

	const int s = _estimator_states_pub.get_instance();
	const int att = _attitude_pub.get_instance();
	const int lpos = _local_position_pub.get_instance();
	const int gpos = _global_position_pub.get_instance();

	// The test for s >= 0 is needed because four failed advertisements could all report the same
	// negative number. With states, attitude and local position at 1 but global position at 2, the
	// start of this instance fails.
	if (changed_instance && changed_mag && s >= 0 && s == att && s == lpos && s == gpos) {
		_instance = s;
		ScheduleNow();
		return true;
	}

	KAV_ERR("publication instance problem: %d att: %d lpos: %d gpos: %d", s, att, lpos, gpos);
	return false;
}

int EKF2::print_status()
{
	KAV_INFO_RAW("ekf2:%d EKF dt: %.4fs, attitude: %d, local position: %d, global position: %d\n", _instance,
		     double(_ekf.dt_ekf_avg()), int(_ekf.control_status().flags.tilt_align),
		     int(!_ekf.horizontal_deadreckon_time_exceeded()), int(globalHorizontalPositionValid()));
	perf_print_counter(_ekf_update_perf);
	perf_print_counter(_msg_missed_imu_perf);
	return 0;
}

void EKF2::initFusionControl()
{
	// Turns the mask into the enable flags. A value of 5 has bits 0 and 2 set, so gps and of are
	// enabled and the other sensors are disabled.
	for (int bit = 0; bit < kSensEnBits; bit++) {
		estimator::FusionSensor *sensor = fusionSensorOfBit(_fc, bit);

		if (sensor != nullptr) {
			sensor->enabled = (_params->ekf2_sens_en & (1 << bit)) != 0;
		}
	}
}

// The reverse of initFusionControl: the current flags become the mask, in the filter's parameters
// and in the store. With only gps, baro and mag enabled the mask is 1 + 256 + 1024 = 1281. Bits
// without a sensor come out as 0.
void EKF2::syncSensEnParam()
{
	int32_t mask = 0;

	for (int bit = 0; bit < kSensEnBits; bit++) {
		const estimator::FusionSensor *sensor = fusionSensorOfBit(_fc, bit);

		if (sensor != nullptr && sensor->enabled) {
			mask |= 1 << bit;
		}
	}

	_params->ekf2_sens_en = mask;
	// Stored without notification, so this write does not itself start a parameter pass in Run.
	param_set_no_notification(static_cast<param_t>(kav::params::EKF2_SENS_EN), &mask);
}

// Runs on each parameter pass after the values were refreshed and before the filter takes them
// over in updateParameters, so corrected values are what the filter sees.
void EKF2::VerifyParams()
{
	const int32_t mag_type = _params->ekf2_mag_type;

	if (mag_type != estimator::MagFuseType::AUTO && mag_type != estimator::MagFuseType::HEADING
	    && mag_type != estimator::MagFuseType::NONE && mag_type != estimator::MagFuseType::INIT) {
		orb_advert_t mavlink_log_pub = nullptr;
		mavlink_log_critical(&mavlink_log_pub, "EKF2_MAG_TYPE invalid, resetting to default");
		KAV_WARN("EKF2_MAG_TYPE invalid, resetting to default");
		events::send(kMagTypeInvalidEvent, {events::LogLevel::Warning, events::LogLevelInternal::Warning},
			     "EKF2_MAG_TYPE invalid, resetting to default", float(mag_type));
		_params->ekf2_mag_type = 0;
		param_set(static_cast<param_t>(kav::params::EKF2_MAG_TYPE), &_params->ekf2_mag_type);
	}

	// Collects the largest of the configured maximum and the sensor delays below. With a maximum
	// of 200, a baro delay of 210 and a GNSS delay of 250 the result is 250, which then replaces
	// the 200.
	float delay_max = _params->ekf2_delay_max;
	delay_max = matrix::fmax(delay_max, _params->ekf2_avel_delay);
	delay_max = matrix::fmax(delay_max, _params->ekf2_baro_delay);
	delay_max = matrix::fmax(delay_max, _params->ekf2_asp_delay);
	delay_max = matrix::fmax(delay_max, _params->ekf2_mag_delay);
	delay_max = matrix::fmax(delay_max, _params->ekf2_rng_delay);

	// These two are integer parameters looked up by name, not members of _params. One that cannot
	// be read is left out of the maximum.
	for (const char *gps_delay : {"SENS_GPS0_DELAY", "SENS_GPS1_DELAY"}) {
		int32_t delay_ms = 0;

		if (readParamInt(gps_delay, delay_ms)) {
			delay_max = matrix::fmax(delay_max, float(delay_ms));
		}
	}

	delay_max = matrix::fmax(delay_max, _params->ekf2_of_delay);
	delay_max = matrix::fmax(delay_max, _params->ekf2_ev_delay);

	if (delay_max > _params->ekf2_delay_max) {
		// Sent before the parameter is overwritten, so that the event carries both the old maximum
		// and the new one.
		events::send(kDelayMaxTooSmallEvent, {events::LogLevel::Warning, events::LogLevelInternal::Warning},
			     "EKF2_DELAY_MAX increased to {2}ms, please reboot", _params->ekf2_delay_max, delay_max);

		if (fabsf(delay_max - _params->ekf2_delay_max) > FLT_EPSILON) {
			_params->ekf2_delay_max = delay_max;
			param_set_no_notification(static_cast<param_t>(kav::params::EKF2_DELAY_MAX), &delay_max);
		}
	}
}

bool EKF2::registerImuCallback()
{
	// Must match the topic that readImuSample reads in the same mode, otherwise the instance would
	// be woken by one topic and read the other.
	return _multi_mode ? _vehicle_imu_sub.registerCallback() : _sensor_combined_sub.registerCallback();
}

namespace
{
// An IMU sample the filter can use: finite, with positive integration intervals.
bool imuSampleValid(const estimator::imuSample &s)
{
	// The intervals must be positive as well as finite.
	return s.delta_ang.isAllFinite() && s.delta_vel.isAllFinite() && std::isfinite(s.delta_ang_dt)
	       && std::isfinite(s.delta_vel_dt) && s.delta_ang_dt > 0.f && s.delta_vel_dt > 0.f;
}

void clippingFromBits(uint8_t bits, bool clipping[3])
{
	for (int axis = 0; axis < 3; axis++) {
		// Bit 0 is the first axis, so a value of 5 marks the first and third axes as clipped.
		clipping[axis] = (bits & (1 << axis)) != 0;
	}
}
} // namespace

// Reads the next IMU sample of this instance's source and follows a change of the IMU. False when none.
bool EKF2::readImuSample(estimator::imuSample &imu_sample)
{
	if (_multi_mode) {
		vehicle_imu_s imu;

		if (!_vehicle_imu_sub.update(&imu)) {
			return false;
		}

		// A step of more than 1 in the generation means that messages were overwritten unread.
		// From 7 to 9 one was lost; the counter goes up by one per gap, whatever its size. The
		// test against 0 keeps the first message from counting as a gap.
		if (_vehicle_imu_sub.get_last_generation() - _last_imu_generation > 1 && _last_imu_generation != 0) {
			perf_count(_msg_missed_imu_perf);
		}

		_last_imu_generation = _vehicle_imu_sub.get_last_generation();

		imu_sample.time_us = imu.timestamp_sample;
		imu_sample.delta_ang = Vector3f(imu.delta_angle);
		imu_sample.delta_vel = Vector3f(imu.delta_velocity);
		imu_sample.delta_ang_dt = float(imu.delta_angle_dt) * 1e-6f;
		imu_sample.delta_vel_dt = float(imu.delta_velocity_dt) * 1e-6f;
		clippingFromBits(imu.delta_velocity_clipping, imu_sample.delta_vel_clipping);

		// Until both device ids are known there is nothing to compare with, so the first message
		// only records them. Later a different device or a new calibration count discards what was
		// learned about that sensor's errors.
		if (_device_id_accel != 0 && _device_id_gyro != 0) {
			if (imu.accel_device_id != _device_id_accel || imu.accel_calibration_count != _accel_calibration_count) {
				resetAccelLearning();
			}

			if (imu.gyro_device_id != _device_id_gyro || imu.gyro_calibration_count != _gyro_calibration_count) {
				resetGyroLearning();
			}
		}

		_device_id_accel = imu.accel_device_id;
		_accel_calibration_count = imu.accel_calibration_count;
		_device_id_gyro = imu.gyro_device_id;
		_gyro_calibration_count = imu.gyro_calibration_count;
		return true;
	}

	sensor_combined_s sensor_combined;
	const bool updated = _sensor_combined_sub.update(&sensor_combined);

	if (updated) {
		if (_sensor_combined_sub.get_last_generation() - _last_imu_generation > 1 && _last_imu_generation != 0) {
			perf_count(_msg_missed_imu_perf);
		}

		_last_imu_generation = _sensor_combined_sub.get_last_generation();

		imu_sample.time_us = sensor_combined.timestamp;
		// The interval is converted from microseconds to seconds first, because the next line
		// multiplies the rate by it. With 4000 us and 0.5 rad/s the angle is 0.5 * 0.004 = 0.002
		// rad. Velocity is formed the same way from the acceleration.
		imu_sample.delta_ang_dt = float(sensor_combined.gyro_integral_dt) * 1e-6f;
		imu_sample.delta_ang = Vector3f(sensor_combined.gyro_rad) * imu_sample.delta_ang_dt;
		imu_sample.delta_vel_dt = float(sensor_combined.accelerometer_integral_dt) * 1e-6f;
		imu_sample.delta_vel = Vector3f(sensor_combined.accelerometer_m_s2) * imu_sample.delta_vel_dt;
		clippingFromBits(sensor_combined.accelerometer_clipping, imu_sample.delta_vel_clipping);

		// In this mode the message supplies the calibration counts, while the device ids come from
		// sensor_selection further down.
		if (sensor_combined.accel_calibration_count != _accel_calibration_count) {
			resetAccelLearning();
			_accel_calibration_count = sensor_combined.accel_calibration_count;
		}

		if (sensor_combined.gyro_calibration_count != _gyro_calibration_count) {
			resetGyroLearning();
			_gyro_calibration_count = sensor_combined.gyro_calibration_count;
		}
	}

	sensor_selection_s selection;

	// While an id is still 0 the topic is copied even without an update, so a selection published
	// before this instance started is picked up too.
	if ((_sensor_selection_sub.updated() || _device_id_accel == 0 || _device_id_gyro == 0)
	    && _sensor_selection_sub.copy(&selection)) {
		if (selection.accel_device_id != _device_id_accel) {
			resetAccelLearning();
			_device_id_accel = selection.accel_device_id;
		}

		if (selection.gyro_device_id != _device_id_gyro) {
			resetGyroLearning();
			_device_id_gyro = selection.gyro_device_id;
		}
	}

	// The selection above is followed even on a pass without a new sample, so the result depends
	// on the IMU topic alone.
	return updated;
}

// One pass of the work item: stop request, parameters, callback registration, one command, one IMU
// sample, the other sensors, the filter and its outputs. Passes that end early, except the
// stopping one, schedule another run.
void EKF2::Run()
{
	// The order matters: _stopped is set last, because stopInstance deletes the object once it
	// sees the flag. By then neither a callback nor a delayed run is left to start it again.
	if (_task_should_exit.load()) {
		_sensor_combined_sub.unregisterCallback();
		_vehicle_imu_sub.unregisterCallback();
		ScheduleClear();
		_stopped.store(true);
		return;
	}

	// The second condition makes the first pass load the parameters without waiting for an update.
	// It holds until the callback is registered, so a retry loads them again.
	if (_parameter_update_sub.updated() || !_callback_registered) {
		parameter_update_s pupdate;
		_parameter_update_sub.copy(&pupdate);

		updateParams();

		// While armed the enable flags are not taken from the parameter again, so a parameter
		// change in flight does not overwrite them.
		if (!_prev_armed) {
			initFusionControl();
		}

		VerifyParams();
		AdvertiseTopics();

		OutputPredictor &output_predictor = _ekf.output_predictor();
		output_predictor.set_imu_offset(_params->imu_pos_body);
		output_predictor.set_vel_correction_tc(_module_params.tau_vel);
		output_predictor.set_pos_correction_tc(_module_params.tau_pos);

		float airspeed_scale = 1.f;

		if (readParamFloat("ASPD_SCALE_1", airspeed_scale)) {
			_airspeed_scale_factor = airspeed_scale;
		}

		_ekf.updateParameters();
	}

	if (!_callback_registered) {
		if (!registerImuCallback()) {
			ScheduleDelayed(10000);
			return;
		}

		_callback_registered = true;
	}

	vehicle_command_s vehicle_command;

	if (_vehicle_command_sub.update(&vehicle_command)) {
		handleVehicleCommand(vehicle_command);
	}

	estimator::imuSample imu_sample{};

	if (!readImuSample(imu_sample)) {
		ScheduleDelayed(100000);
		return;
	}

	if (!imuSampleValid(imu_sample)) {
		// a broken sample is dropped before it reaches the filter or the time-slip count
		ScheduleDelayed(100000);
		return;
	}

	_ekf.setIMUData(imu_sample);

	if (_start_time_us == 0) {
		_start_time_us = imu_sample.time_us;
		_last_time_slip_us = 0;

	} else {
		// The slip is the time elapsed since the first sample less the sum of the intervals. After
		// a first sample at 1000000 us, one at 1004000 with 4 ms gives 0; if the next arrives at
		// 1012000, again with 4 ms, the slip is 12000 - 8000 = 4000 us. Rounding keeps float error
		// from dropping a microsecond per sample.
		_integrated_time_us += uint64_t(lroundf(imu_sample.delta_ang_dt * 1e6f));
		_last_time_slip_us = int64_t(imu_sample.time_us - _start_time_us) - int64_t(_integrated_time_us);
	}

	ekf2_timestamps_s ekf2_timestamps{};
	// The offsets are relative to this IMU time. They all start as invalid, so that a topic
	// without a new sample in this pass is not taken for one with offset 0.
	ekf2_timestamps.timestamp = imu_sample.time_us;
	ekf2_timestamps.airspeed_timestamp_rel = ekf2_timestamps_s::RELATIVE_TIMESTAMP_INVALID;
	ekf2_timestamps.airspeed_validated_timestamp_rel = ekf2_timestamps_s::RELATIVE_TIMESTAMP_INVALID;
	ekf2_timestamps.distance_sensor_timestamp_rel = ekf2_timestamps_s::RELATIVE_TIMESTAMP_INVALID;
	ekf2_timestamps.optical_flow_timestamp_rel = ekf2_timestamps_s::RELATIVE_TIMESTAMP_INVALID;
	ekf2_timestamps.vehicle_air_data_timestamp_rel = ekf2_timestamps_s::RELATIVE_TIMESTAMP_INVALID;
	ekf2_timestamps.vehicle_magnetometer_timestamp_rel = ekf2_timestamps_s::RELATIVE_TIMESTAMP_INVALID;
	ekf2_timestamps.visual_odometry_timestamp_rel = ekf2_timestamps_s::RELATIVE_TIMESTAMP_INVALID;

	UpdateAirspeedSample(ekf2_timestamps);

	if (_module_params.avel_en != 0) {
		UpdateAuxVelSample(ekf2_timestamps);
	}

	UpdateBaroSample(ekf2_timestamps);
	UpdateExtVisionSample(ekf2_timestamps);
	UpdateFlowSample(ekf2_timestamps);
	UpdateGpsSample(ekf2_timestamps);
	UpdateMagSample(ekf2_timestamps);
	UpdateRangeSample(ekf2_timestamps);
	UpdateRangingBeaconSample(ekf2_timestamps);
	UpdateSystemFlagsSample(ekf2_timestamps);
	// _prev_armed serves as the armed flag, so a new sensor id can claim a slot only while it is
	// false.
	_aux_global_position_input.update(_ekf.time_delayed_us(), _prev_armed);

	const hrt_abstime ekf_update_start = hrt_absolute_time();

	// The filter runs only when it has a new IMU step, so many samples may pass without one. The
	// topics in this block are published only after an update that returned true.
	if (_ekf.imu_updated() && _ekf.update()) {
		const hrt_abstime now = hrt_absolute_time();
		// The times are unsigned, so a clock reading that did not advance is recorded as 0 instead
		// of a wrapped difference.
		perf_set_elapsed(_ekf_update_perf, now > ekf_update_start ? int64_t(now - ekf_update_start) : 0);

		const hrt_abstime t = imu_sample.time_us;
		// the output position in the local frame, worked out once for both topics
		const matrix::Vector3f position = _ekf.getPosition();
		PublishLocalPosition(t, position);
		PublishOdometry(t, position);
		PublishGlobalPosition(t);
		PublishSensorBias(t);
		PublishWindEstimate(t);
		PublishEventFlags(t);
		PublishStatus(t);
		PublishStatusFlags(t);
		PublishFusionControl(t);
		_aux_global_position_input.publish(publicationTime(t), uint8_t(_instance));

		if (_module_params.log_verbose != 0) {
			PublishAidSourceStatus(t);
			PublishInnovations(t);
			PublishInnovationTestRatios(t);
			PublishInnovationVariances(t);
			PublishStates(t);
			PublishBaroBias(t);

			// A sample time of 0 means that no external vision height has been taken yet, so there
			// is no bias to report.
			if (_ekf.aid_src_ev_hgt().timestamp_sample != 0) {
				PublishEvPosBias(t);
			}

			PublishGnssHgtBias(t);
		}

		PublishGpsStatus(t);
		PublishYawEstimatorStatus(t);
		PublishOpticalFlowVel(t);

		UpdateAccelCalibration(t);
		UpdateGyroCalibration(t);
		UpdateMagCalibration(t);
	}

	// Outside the block above, so attitude follows each valid IMU sample, not only those that
	// complete a filter update.
	PublishAttitude(imu_sample.time_us);
	_ekf2_timestamps_pub.publish(ekf2_timestamps);

	// A fallback: if IMU callbacks stop, the instance still runs and sees parameter changes,
	// commands and a stop request.
	ScheduleDelayed(100000);
}
