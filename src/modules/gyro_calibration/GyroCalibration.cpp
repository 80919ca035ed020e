/*
 * Averages the gyro rates of up to four sensors over a window of stillness and stores the means as
 * new offsets. Run() drives it all on a work queue: it handles state changes first, then feeds
 * gyro samples into the running means, then checks the accelerometers, and only after 5 s without
 * a disturbance judges the result. Any disturbance calls Reset(), which drops the samples of all
 * sensors and starts the window again, and ends that run.
 */
#include "GyroCalibration.hpp"

#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>
#include <lib/parameters/param.h>

#include <math.h>
#include <new>

using matrix::Vector3f;

namespace
{
constexpr hrt_abstime kGyroTimeout = 100000;
constexpr hrt_abstime kStillTime = 5000000;
// Limits are squared so that they compare with norm_squared() without a root. A step of 0.49 m/s^2
// gives 0.2401 and passes, 0.51 gives 0.2601 and restarts the window.
constexpr float kAccelChangeMax = 0.25f;           // (m/s^2)^2
constexpr float kAccelNormMax = 162.52794f;        // (1.3 g)^2
// Bounds the squared length of the variance vector. A variance of 0.0005 on each axis gives 7.5e-7
// and passes, 0.0006 gives 1.08e-6 and fails.
constexpr float kVarianceMax = 1.0000001e-6f;      // 0.001^2
constexpr uint8_t kArmed = 2;
} // namespace

ModuleBase::Descriptor GyroCalibration::desc{GyroCalibration::task_spawn, GyroCalibration::custom_command,
					     GyroCalibration::print_usage};

GyroCalibration::GyroCalibration() :
	ModuleParams(nullptr),
	ScheduledWorkItem("gyro_calibration", kav::wq_configurations::lp_default),
	_loop_interval_perf(perf_alloc(PC_INTERVAL, "gyro_calibration: interval")),
	_calibration_updated_perf(perf_alloc(PC_COUNT, "gyro_calibration: calibration updated"))
{
	for (uint8_t i = 0; i < kMaxSensors; i++) {
		// Binds entry i to topic instance i; the same index then selects the calibration slot,
		// mean and temperature.
		_sensor_accel_subs[i] = vIDI::Subscription{ORB_ID(sensor_accel), i};
		_sensor_gyro_subs[i] = vIDI::Subscription{ORB_ID(sensor_gyro), i};
	}
}

GyroCalibration::~GyroCalibration()
{
	// Stops the schedule before the counters that Run() uses are freed.
	ScheduleClear();
	perf_free(_loop_interval_perf);
	perf_free(_calibration_updated_perf);
}

bool GyroCalibration::init()
{
	ScheduleOnInterval(kIntervalDisarmedUs);
	return true;
}

// Temperatures, reference accelerations and the variances of stored offsets survive, since they
// are what later samples are compared with. A last update of 0 means no sample in this window,
// which also switches off the timeout check for that sensor.
void GyroCalibration::Reset()
{
	for (int i = 0; i < kMaxSensors; i++) {
		_gyro_mean[i].reset();
		_gyro_last_update[i] = 0;
	}

	_last_calibration_update = hrt_absolute_time();
}

void GyroCalibration::Run()
{
	if (should_exit()) {
		ScheduleClear();
		exit_and_cleanup(desc);
		return;
	}

	perf_count(_loop_interval_perf);

	if (_vehicle_status_sub.updated()) {
		vehicle_status_s status{};

		if (_vehicle_status_sub.copy(&status)) {
			const bool armed = status.arming_state == kArmed;

			if (armed != _armed) {
				// Armed, the module only has to notice disarming, so it wakes every 10 s instead
				// of every 20 ms. Disarming can thus be seen up to 10 s late.
				ScheduleOnInterval(armed ? kIntervalArmedUs : kIntervalDisarmedUs);
				_armed = armed;
				Reset();
				return;
			}

			if (status.calibration_enabled != _system_calibrating) {
				_system_calibrating = status.calibration_enabled;
				Reset();
				return;
			}
		}
	}

	if (_armed) {
		return;
	}

	if (_system_calibrating) {
		Reset();
		return;
	}

	if (_parameter_update_sub.updated()) {
		parameter_update_s update{};
		_parameter_update_sub.copy(&update);
		_last_calibration_update = update.timestamp;

		for (calibration::Gyroscope &cal : _gyro_calibration) {
			cal.ParametersUpdate();
		}

		// Samples gathered under the old correction must not be mixed with those under the
		// reloaded one.
		Reset();
		return;
	}

	for (int i = 0; i < kMaxSensors; i++) {
		sensor_gyro_s gyro{};

		while (_sensor_gyro_subs[i].update(&gyro)) {
			if (isfinite(gyro.temperature)) {
				// The reference moves only when a restart happens, so slow warming adds up: from
				// 30.0, a reading of 30.9 passes and 31.1 restarts. After a non-finite reading the
				// next finite one restarts too.
				if (!isfinite(_temperature[i]) || fabsf(gyro.temperature - _temperature[i]) > 1.f) {
					_temperature[i] = gyro.temperature;
					Reset();
					return;
				}

			} else {
				_temperature[i] = NAN;
			}

			if (gyro.device_id != _gyro_calibration[i].device_id()) {
				_gyro_calibration[i].set_device_id(gyro.device_id);
				Reset();
				return;
			}

			const Vector3f rate{gyro.x, gyro.y, gyro.z};

			if (!rate.isAllFinite()) {
				continue;
			}

			_gyro_calibration[i].SensorCorrectionsUpdate();
			// Only the thermal part is subtracted, not the stored offset, so the mean is a
			// complete new offset and not a correction to the old one.
			_gyro_mean[i].update(rate - _gyro_calibration[i].thermal_offset());
			_gyro_last_update[i] = gyro.timestamp;
		}
	}

	const hrt_abstime now = hrt_absolute_time();

	for (int i = 0; i < kMaxSensors; i++) {
		// Adding the timeout to the sample time, rather than subtracting the times, keeps the
		// unsigned arithmetic from wrapping when a sample is newer than now.
		if (_gyro_last_update[i] != 0 && now > _gyro_last_update[i] + kGyroTimeout) {
			// Id 0 takes the slot out of the checks and the saving below. When the sensor returns,
			// its id differs from 0 and it is set up again.
			_gyro_calibration[i].set_device_id(0);
			_gyro_mean[i].reset();
			Reset();
			return;
		}
	}

	for (int i = 0; i < kMaxSensors; i++) {
		sensor_accel_s accel{};

		while (_sensor_accel_subs[i].update(&accel)) {
			const Vector3f a{accel.x, accel.y, accel.z};

			// The reference starts at zero, so the first sample at rest, about 9.8 m/s^2, already
			// causes a restart and becomes the reference.
			if ((a - _acceleration[i]).norm_squared() > kAccelChangeMax) {
				_acceleration[i] = a;
				Reset();
				return;
			}

			if (a.norm_squared() > kAccelNormMax) {
				Reset();
				return;
			}
		}
	}

	if (now <= _last_calibration_update + kStillTime) {
		return;
	}

	for (int i = 0; i < kMaxSensors; i++) {
		// One noisy or nearly empty sensor rejects the window for all of them, and another full 5
		// s must pass.
		if (_gyro_calibration[i].device_id() != 0
		    && (_gyro_mean[i].count() < 3 || _gyro_mean[i].variance().norm_squared() > kVarianceMax)) {
			Reset();
			return;
		}
	}

	bool updated = false;

	for (int i = 0; i < kMaxSensors; i++) {
		calibration::Gyroscope &cal = _gyro_calibration[i];

		if (cal.device_id() == 0 || _gyro_mean[i].count() <= 100) {
			continue;
		}

		const Vector3f offset = _gyro_mean[i].mean();
		const Vector3f variance = _gyro_mean[i].variance();
		const Vector3f old_offset = cal.offset();
		bool candidate = !cal.calibrated();

		for (int axis = 0; axis < 3; axis++) {
			const float change = offset(axis) - old_offset(axis);
			// An axis counts as changed when it moved by more than its standard deviation: with a
			// variance of 1e-6, a change of 0.002 gives 4e-6 and qualifies. A variance below a
			// tenth of the one stored with the last offset also qualifies, as the new mean is then
			// the better estimate.
			candidate |= change * change > variance(axis) || variance(axis) < 0.1f * _gyro_cal_variance[i](axis);
		}

		if (candidate && cal.set_offset(offset)) {
			_gyro_cal_variance[i] = variance;
			KAV_INFO("gyro %d (%lu) updating offsets [%.3f, %.3f, %.3f]->[%.3f, %.3f, %.3f] %.1f degC", i,
				 (unsigned long)cal.device_id(), double(old_offset(0)), double(old_offset(1)), double(old_offset(2)),
				 double(offset(0)), double(offset(1)), double(offset(2)), double(_temperature[i]));
			perf_count(_calibration_updated_perf);
			updated = true;
		}
	}

	if (!updated) {
		return;
	}

	bool saved = false;

	for (int i = 0; i < kMaxSensors; i++) {
		if (_gyro_calibration[i].device_id() != 0) {
			// With |= the save runs for each occupied slot, whereas || would stop calling it after
			// the first success.
			saved |= _gyro_calibration[i].ParametersSave(i, false);
		}
	}

	if (saved) {
		param_notify_changes();
	}

	Reset();
}

// Shows the window being collected since the last Reset(), not the stored offsets.
int GyroCalibration::print_status()
{
	for (int i = 0; i < kMaxSensors; i++) {
		if (_gyro_calibration[i].device_id() != 0) {
			const Vector3f mean = _gyro_mean[i].mean();
			const Vector3f variance = _gyro_mean[i].variance();
			KAV_INFO_RAW("gyro %d (%lu), [%.5f, %.5f, %.5f] var: [%.9f, %.9f, %.9f] %.1f degC (count %d)\n", i,
				     (unsigned long)_gyro_calibration[i].device_id(), double(mean(0)), double(mean(1)),
				     double(mean(2)), double(variance(0)), double(variance(1)), double(variance(2)),
				     double(_temperature[i]), int(_gyro_mean[i].count()));
		}
	}

	perf_print_counter(_loop_interval_perf);
	perf_print_counter(_calibration_updated_perf);
	return 0;
}

int GyroCalibration::task_spawn(int, char *[])
{
	return spawn_work_item<GyroCalibration>(desc);
}

int GyroCalibration::custom_command(int, char *[])
{
	return print_usage("unknown command");
}

int GyroCalibration::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_WARN("%s", reason);
	}

	PRINT_MODULE_USAGE_NAME("gyro_calibration", "system");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 0;
}

extern "C" int gyro_calibration_main(int argc, char *argv[])
{
	return ModuleBase::main(GyroCalibration::desc, argc, argv);
}
