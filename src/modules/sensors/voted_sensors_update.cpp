/*
 * Chooses one accelerometer and one gyroscope among several IMUs and copies their latest samples
 * into the caller's sensor_combined_s. In each sensorsPoll(), imuPoll() feeds new vehicle_imu data
 * to two voters and settles the selection, then calcInconsistency() tracks how far each sensor
 * strays from the mean, and a status message is published. Priorities link the parts: parameters
 * set them, a failover lowers them, and 0 takes a sensor out. The selection is made here or, with
 * the IMU mode parameter off, taken from sensor_selection. setRelativeTimestamps() relies on the
 * raw.timestamp and vote left by the preceding poll.
 */
#include "voted_sensors_update.h"

#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/mavlink_log.h>
#include <lib/sensor_calibration/Utilities.hpp>

#include <float.h>
#include <math.h>

using matrix::Vector3f;

namespace sensors
{

namespace
{
constexpr uint32_t kSensorFailoverEvent = 0x01c4bf6a;
// Three seconds in microseconds, counted separately for accelerometers and gyroscopes through
// last_error_message.
constexpr hrt_abstime kErrorMessageInterval = 3000000;
} // namespace

// The vehicle_imu subscriptions stay with the caller and are used by reference, so they must
// outlive this object.
VotedSensorsUpdate::VotedSensorsUpdate(bool hil_enabled,
				       vIDI::SubscriptionCallbackWorkItem(&vehicle_imu_sub)[MAX_SENSOR_COUNT]) :
	ModuleParams(nullptr),
	_vehicle_imu_sub(vehicle_imu_sub),
	_hil_enabled(hil_enabled)
{
	// Each subscription has to be bound to its instance before initializeSensors(), which asks it
	// whether the topic is advertised.
	for (uint8_t i = 0; i < MAX_SENSOR_COUNT; i++) {
		_accel.subscription[i] = vIDI::Subscription{ORB_ID(sensor_accel), i};
		_gyro.subscription[i] = vIDI::Subscription{ORB_ID(sensor_gyro), i};
		_vehicle_imu_status_subs[i] = vIDI::Subscription{ORB_ID(vehicle_imu_status), i};
	}

	_sensor_selection_pub.advertise();
	_sensors_status_imu_pub.advertise();

	// Simulated sensors get 500 ms without data before the voters time them out; checkFailover()
	// also does nothing in this mode.
	if (_hil_enabled) {
		_accel.voter.set_timeout(500000);
		_gyro.voter.set_timeout(500000);
	}

	initializeSensors();
	parametersUpdate();
}

// Can be called again to pick up sensors that appear later, because instances already marked
// advertised are skipped.
void VotedSensorsUpdate::initializeSensors()
{
	initSensorClass(_gyro, MAX_SENSOR_COUNT);
	initSensorClass(_accel, MAX_SENSOR_COUNT);
}

void VotedSensorsUpdate::initSensorClass(SensorData &sensor_data, uint8_t sensor_count_max)
{
	bool added = false;

	for (uint8_t i = 0; i < sensor_count_max; i++) {
		if (sensor_data.advertised[i] || !sensor_data.subscription[i].advertised()) {
			continue;
		}

		sensor_data.advertised[i] = true;
		// Both values start equal, as updatePriority() applies only the difference between the old
		// and the new configured value.
		sensor_data.priority[i] = 50;
		sensor_data.priority_configured[i] = 50;

		// Only instances above 0 add a validator, which relies on the voter already holding one
		// for instance 0.
		if (i > 0) {
			if (sensor_data.voter.add_new_validator() == nullptr) {
				const orb_metadata *meta = sensor_data.subscription[i].get_meta();
				KAV_ERR("failed to add validator for sensor %s %i", meta ? meta->o_name : "?", int(i));

			} else {
				added = true;
			}
		}
	}

	// Holds the highest count asked for, not the number of sensors found, and never shrinks.
	if (sensor_data.subscription_count < sensor_count_max) {
		sensor_data.subscription_count = sensor_count_max;
	}

	// New instances begin at 50, so the configured priorities are read again to replace that
	// default.
	if (added) {
		parametersUpdate();
	}
}

void VotedSensorsUpdate::updatePriority(SensorData &sensor, uint8_t instance, const char *type, uint32_t device_id)
{
	const int8_t slot = calibration::FindCurrentCalibrationIndex(type, device_id);

	// Without a calibration slot there is no configured priority to read, and the current one
	// stays.
	if (slot < 0) {
		return;
	}

	const int32_t configured = calibration::GetCalibrationParamInt32(type, "PRIO", uint8_t(slot));

	if (configured != sensor.priority_configured[instance]) {
		const int32_t old = sensor.priority_configured[instance];
		sensor.priority_configured[instance] = configured;

		// 0 disables the sensor: imuPoll() stops reading that instance and calcInconsistency()
		// leaves it out of the mean.
		if (configured == 0) {
			sensor.priority[instance] = 0;

		} else {
			// Shifting by the difference keeps a penalty from checkFailover(). A healthy sensor
			// goes from 50 to 75 when the setting does, but one lowered to 1 gets 1 + 75 - 50 =
			// 26. The lower bound of 1 keeps an enabled sensor apart from a disabled one.
			int32_t p = sensor.priority[instance] + configured - old;
			sensor.priority[instance] = p < 1 ? 1 : (p > 100 ? 100 : p);
		}
	}
}

void VotedSensorsUpdate::parametersUpdate()
{
	// Makes the next imuPoll() hold on to the current sensors, so a parameter change does not
	// cause a switch in that cycle; sensorsPoll() clears it at its end.
	_parameter_update = true;
	updateParams();

	for (uint8_t i = 0; i < MAX_SENSOR_COUNT; i++) {
		// A temporary subscription with copy() leaves the update state of _vehicle_imu_sub alone,
		// so imuPoll() still sees the message as new.
		vIDI::Subscription imu_sub{ORB_ID(vehicle_imu), i};
		vehicle_imu_s imu{};

		if (imu_sub.copy(&imu) && imu.timestamp != 0 && imu.accel_device_id != 0 && imu.gyro_device_id != 0) {
			updatePriority(_accel, i, "ACC", imu.accel_device_id);
			updatePriority(_gyro, i, "GYRO", imu.gyro_device_id);
		}
	}
}

void VotedSensorsUpdate::imuPoll(sensor_combined_s &raw)
{
	const hrt_abstime now = hrt_absolute_time();

	for (uint8_t i = 0; i < MAX_SENSOR_COUNT; i++) {
		vehicle_imu_s imu;   // read only after a successful update, which writes all of it

		// Accelerometer and gyro arrive in one message, so disabling either one stops the whole
		// instance. The priorities are tested first, and update() is then not called for it.
		if (_accel.priority[i] <= 0 || _gyro.priority[i] <= 0 || !_vehicle_imu_sub[i].update(&imu)) {
			continue;
		}

		vehicle_imu_status_s status;   // a successful update writes all of it

		// If no new status has arrived, the voters keep getting the last known error counts.
		if (_vehicle_imu_status_subs[i].update(&status)) {
			_accel_error_count[i] = status.accel_error_count;
			_gyro_error_count[i] = status.gyro_error_count;
		}

		_accel_device_id[i] = imu.accel_device_id;
		_gyro_device_id[i] = imu.gyro_device_id;

		// A zero interval would divide by zero below. The sample is dropped, but the device ids
		// stored above remain known.
		if (imu.delta_velocity_dt == 0 || imu.delta_angle_dt == 0) {
			continue;
		}

		// The deltas are integrals over microseconds. For example 0.0245 m/s over 2500 us is
		// multiplied by 1e6 / 2500 = 400, giving 9.8 m/s^2.
		const Vector3f accel = Vector3f{imu.delta_velocity} * (1e6f / float(imu.delta_velocity_dt));
		const Vector3f gyro = Vector3f{imu.delta_angle} * (1e6f / float(imu.delta_angle_dt));

		sensor_combined_s &d = _last_sensor_data[i];
		d.timestamp = imu.timestamp_sample;
		accel.copyTo(d.accelerometer_m_s2);
		gyro.copyTo(d.gyro_rad);
		d.accelerometer_integral_dt = imu.delta_velocity_dt;
		d.gyro_integral_dt = imu.delta_angle_dt;
		d.accelerometer_clipping = imu.delta_velocity_clipping;
		d.gyro_clipping = imu.delta_angle_clipping;
		d.accel_calibration_count = imu.accel_calibration_count;
		d.gyro_calibration_count = imu.gyro_calibration_count;
		_last_accel_timestamp[i] = imu.timestamp_sample;

		// The voters get the message's timestamp, whereas d.timestamp holds the sample time.
		_accel.voter.put(i, imu.timestamp, d.accelerometer_m_s2, _accel_error_count[i], uint8_t(_accel.priority[i]));
		_gyro.voter.put(i, imu.timestamp, d.gyro_rad, _gyro_error_count[i], uint8_t(_gyro.priority[i]));
	}

	// Starting from the previous choice means that nothing changes when the voting below is
	// skipped.
	int accel_best_index = _accel.last_best_vote;
	int gyro_best_index = _gyro.last_best_vote;

	if (!_parameter_update) {
		_accel.voter.get_best(now, &accel_best_index);
		_gyro.voter.get_best(now, &gyro_best_index);

		// With the mode parameter off, voting still decides until a selection exists. Once this
		// class has published its first one, the timestamp is nonzero and the topic is followed
		// from then on.
		if (!_param_sens_imu_mode.get() && (_selection.timestamp != 0 || _sensor_selection_sub.updated())) {
			// another component selects the IMU
			if (_sensor_selection_sub.update(&_selection)) {
				for (uint8_t i = 0; i < MAX_SENSOR_COUNT; i++) {
					_accel_diff[i].setZero();
					_gyro_diff[i].setZero();
				}
			}

			// Translates the selected ids into instances. An id that no instance has leaves the
			// voter's choice in place, and the test for 0 keeps an unset id from matching empty
			// slots.
			for (uint8_t i = 0; i < MAX_SENSOR_COUNT; i++) {
				if (_selection.accel_device_id != 0 && _accel_device_id[i] == _selection.accel_device_id) {
					accel_best_index = i;
				}

				if (_selection.gyro_device_id != 0 && _gyro_device_id[i] == _selection.gyro_device_id) {
					gyro_best_index = i;
				}
			}

		} else {
			checkFailover(_accel, "Accel", 0);
			checkFailover(_gyro, "Gyro", 1);
		}
	}

	// The voter can yield no index, and a device id of 0 means the instance has not delivered a
	// message yet. In both cases raw and the selection stay as they were.
	if (accel_best_index >= 0 && accel_best_index < MAX_SENSOR_COUNT && gyro_best_index >= 0
	    && gyro_best_index < MAX_SENSOR_COUNT && _accel_device_id[accel_best_index] != 0
	    && _gyro_device_id[gyro_best_index] != 0) {
		const sensor_combined_s &a = _last_sensor_data[accel_best_index];
		const sensor_combined_s &g = _last_sensor_data[gyro_best_index];
		// The gyro sets the time of the combined sample; the accelerometer's offset from it is
		// added by setRelativeTimestamps().
		raw.timestamp = g.timestamp;
		memcpy(raw.gyro_rad, g.gyro_rad, sizeof(raw.gyro_rad));
		raw.gyro_integral_dt = g.gyro_integral_dt;
		raw.gyro_clipping = g.gyro_clipping;
		raw.gyro_calibration_count = g.gyro_calibration_count;
		memcpy(raw.accelerometer_m_s2, a.accelerometer_m_s2, sizeof(raw.accelerometer_m_s2));
		raw.accelerometer_integral_dt = a.accelerometer_integral_dt;
		raw.accelerometer_clipping = a.accelerometer_clipping;
		raw.accel_calibration_count = a.accel_calibration_count;

		// The id is compared as well as the index, because another device may turn up on the same
		// instance.
		if (accel_best_index != _accel.last_best_vote || _selection.accel_device_id != _accel_device_id[accel_best_index]) {
			_accel.last_best_vote = uint8_t(accel_best_index);
			_selection.accel_device_id = _accel_device_id[accel_best_index];
			_selection_changed = true;
		}

		if (gyro_best_index != _gyro.last_best_vote || _selection.gyro_device_id != _gyro_device_id[gyro_best_index]) {
			_gyro.last_best_vote = uint8_t(gyro_best_index);
			_selection.gyro_device_id = _gyro_device_id[gyro_best_index];
			_selection_changed = true;

			// the hub runs on the selected IMU's vehicle_imu from now on
			for (auto &sub : _vehicle_imu_sub) {
				// All callbacks are removed before one is registered, so the previous IMU no
				// longer triggers the hub. The other IMUs are still read by update() in the loop
				// above.
				sub.unregisterCallback();
			}

			for (uint8_t i = 0; i < MAX_SENSOR_COUNT; i++) {
				vIDI::Subscription imu_sub{ORB_ID(vehicle_imu), i};
				vehicle_imu_s imu{};

				if (imu_sub.copy(&imu) && imu.gyro_device_id == _selection.gyro_device_id) {
					_vehicle_imu_sub[i].registerCallback();
				}
			}
		}
	}

	// With the mode off, only the very first selection is published here; later ones belong to the
	// other component.
	if (_selection_changed && (_param_sens_imu_mode.get() || _selection.timestamp == 0)) {
		if (_selection.accel_device_id != 0 && _selection.gyro_device_id != 0) {
			_selection.timestamp = hrt_absolute_time();
			_sensor_selection_pub.publish(_selection);
			_selection_changed = false;
		}

		// The filtered differences start again from zero after a change of selection.
		for (uint8_t i = 0; i < MAX_SENSOR_COUNT; i++) {
			_accel_diff[i].setZero();
			_gyro_diff[i].setZero();
		}
	}
}

void VotedSensorsUpdate::checkFailover(SensorData &sensor, const char *sensor_name, uint8_t type)
{
	// The stored count makes each failover be handled once, however often this is polled.
	if (sensor.last_failover_count == sensor.voter.failover_count() || _hil_enabled) {
		return;
	}

	const uint32_t flags = sensor.voter.failover_state();
	const int failover_index = sensor.voter.failover_index();

	if (flags != DataValidator::ERROR_FLAG_NO_ERROR && failover_index != -1) {
		const hrt_abstime now = hrt_absolute_time();

		// Only the messages are rate limited; the priority below is lowered at every flagged
		// failover.
		if (sensor.last_error_message == 0 || now > sensor.last_error_message + kErrorMessageInterval) {
			const char *no_data = (flags & DataValidator::ERROR_FLAG_NO_DATA) ? " OFF" : "";
			const char *stale = (flags & DataValidator::ERROR_FLAG_STALE_DATA) ? " STALE" : "";
			const char *timeout = (flags & DataValidator::ERROR_FLAG_TIMEOUT) ? " TIMEOUT" : "";
			const char *errcount = (flags & DataValidator::ERROR_FLAG_HIGH_ERRCOUNT) ? " ERR CNT" : "";
			const char *errdensity = (flags & DataValidator::ERROR_FLAG_HIGH_ERRDENSITY) ? " ERR DNST" : "";
			mavlink_log_emergency(&_mavlink_log_pub, "%s #%i fail: %s%s%s%s%s!\t", sensor_name, failover_index,
					      no_data, stale, timeout, errcount, errdensity);
			KAV_ERR("%s #%i fail: %s%s%s%s%s!\t", sensor_name, failover_index, no_data, stale, timeout, errcount,
				errdensity);
			events::send(kSensorFailoverEvent, {events::LogLevel::Emergency, events::LogLevelInternal::Emergency},
				     "{1} sensor #{2} failure: {3}", type, uint8_t(failover_index), uint16_t(flags & 0x1f));
			sensor.last_error_message = now;
		}

		// 1 is the lowest priority that still counts as enabled, so the failed sensor keeps being
		// polled and voted on, where 0 would drop it.
		sensor.priority[failover_index] = 1;

	} else if (failover_index != -1) {
		KAV_INFO("%s sensor switch from #%i", sensor_name, failover_index);
	}

	sensor.last_failover_count = sensor.voter.failover_count();
}

void VotedSensorsUpdate::calcInconsistency(const uint32_t (&device_id)[MAX_SENSOR_COUNT],
		const int32_t (&priority)[MAX_SENSOR_COUNT], bool gyro, Vector3f (&diff)[MAX_SENSOR_COUNT])
{
	Vector3f mean{};
	int count = 0;

	for (int i = 0; i < MAX_SENSOR_COUNT; i++) {
		if (device_id[i] != 0 && priority[i] > 0) {
			mean += Vector3f{gyro ? _last_sensor_data[i].gyro_rad : _last_sensor_data[i].accelerometer_m_s2};
			count++;
		}
	}

	// With no enabled sensor there is no mean to divide out, and the old differences are kept.
	if (count == 0) {
		return;
	}

	mean /= float(count);

	for (int i = 0; i < MAX_SENSOR_COUNT; i++) {
		if (device_id[i] != 0 && priority[i] > 0) {
			const Vector3f value{gyro ? _last_sensor_data[i].gyro_rad : _last_sensor_data[i].accelerometer_m_s2};
			diff[i] = diff[i] * 0.95f + (value - mean) * 0.05f;
		}
	}
}

void VotedSensorsUpdate::sensorsPoll(sensor_combined_s &raw)
{
	// Must come first: it refreshes the samples, ids and selection that everything below reads.
	imuPoll(raw);
	calcInconsistency(_accel_device_id, _accel.priority, false, _accel_diff);
	calcInconsistency(_gyro_device_id, _gyro.priority, true, _gyro_diff);

	// Zero-initialized, so instances that are absent or disabled report id 0 and not healthy.
	sensors_status_imu_s status{};
	status.accel_device_id_primary = _selection.accel_device_id;
	status.gyro_device_id_primary = _selection.gyro_device_id;

	for (int i = 0; i < MAX_SENSOR_COUNT; i++) {
		if (_accel_device_id[i] != 0 && _accel.priority[i] > 0) {
			status.accel_device_ids[i] = _accel_device_id[i];
			// The norm is taken after filtering the signed vector, so noise that changes sign
			// averages out while a lasting offset remains.
			status.accel_inconsistency_m_s_s[i] = _accel_diff[i].norm();
			status.accel_healthy[i] = _accel.voter.get_sensor_state(i) == DataValidator::ERROR_FLAG_NO_ERROR;
			status.accel_priority[i] = _accel.voter.get_sensor_priority(i);
		}

		if (_gyro_device_id[i] != 0 && _gyro.priority[i] > 0) {
			status.gyro_device_ids[i] = _gyro_device_id[i];
			status.gyro_inconsistency_rad_s[i] = _gyro_diff[i].norm();
			status.gyro_healthy[i] = _gyro.voter.get_sensor_state(i) == DataValidator::ERROR_FLAG_NO_ERROR;
			status.gyro_priority[i] = _gyro.voter.get_sensor_priority(i);
		}
	}

	status.timestamp = hrt_absolute_time();
	_sensors_status_imu_pub.publish(status);
	// Cleared only now, after imuPoll() has seen it for one full cycle.
	_parameter_update = false;
}

void VotedSensorsUpdate::setRelativeTimestamps(sensor_combined_s &raw)
{
	const uint64_t accel_timestamp = _last_accel_timestamp[_accel.last_best_vote];

	// 0 means the chosen accelerometer has no sample yet, and the field is left as the caller had
	// it.
	if (accel_timestamp != 0) {
		// Converting to signed before subtracting lets an older accelerometer sample come out
		// negative: 250 us before the gyro gives -250.
		raw.accelerometer_timestamp_relative = int32_t(int64_t(accel_timestamp) - int64_t(raw.timestamp));
	}
}

void VotedSensorsUpdate::printStatus()
{
	KAV_INFO_RAW("selected gyro: %lu (%u)\n", (unsigned long)_selection.gyro_device_id, unsigned(_gyro.last_best_vote));
	_gyro.voter.print();
	KAV_INFO_RAW("\n");
	KAV_INFO_RAW("selected accel: %lu (%u)\n", (unsigned long)_selection.accel_device_id,
		     unsigned(_accel.last_best_vote));
	_accel.voter.print();
}

} // namespace sensors
