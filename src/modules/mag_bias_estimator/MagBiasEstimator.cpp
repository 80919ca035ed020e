/*
 * Learns the constant offset of up to four magnetometers from their corrected samples and the body
 * rates, and publishes the offsets with validity and stability flags. task_spawn creates the
 * instance and schedules it; each Run first follows the arming and calibration state, then applies
 * parameter changes, then feeds the samples through _calibration into _bias_estimator. Learning
 * takes place only while disarmed and not calibrating. A restart is requested by setting
 * _reset_field_estimator, and the sample loop carries it out at that sensor's next sample.
 */
#include "MagBiasEstimator.hpp"

#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <math.h>
#include <new>

using matrix::Vector3f;

namespace mag_bias_estimator
{

namespace
{
constexpr uint8_t kArmed = 2;
constexpr uint32_t kIntervalDisarmedUs = 20000;
constexpr uint32_t kIntervalArmedUs = 1000000;
constexpr hrt_abstime kStableTime = 30000000;
} // namespace

ModuleBase::Descriptor MagBiasEstimator::desc{MagBiasEstimator::task_spawn, MagBiasEstimator::custom_command,
		MagBiasEstimator::print_usage};

MagBiasEstimator::MagBiasEstimator() :
	ModuleParams(nullptr),
	ScheduledWorkItem("mag_bias_estimator", kav::wq_configurations::lp_default),
	_cycle_perf(perf_alloc(PC_ELAPSED, "mag_bias_estimator: cycle"))
{
	_magnetometer_bias_estimate_pub.advertise();

	// the learning gain holds from the start, not only after the first parameter change
	for (auto &estimator : _bias_estimator) {
		estimator.setLearningGain(_param_mbe_learn_gain.get());
	}
}

MagBiasEstimator::~MagBiasEstimator()
{
	ScheduleClear();
	perf_free(_cycle_perf);
}

void MagBiasEstimator::start()
{
	// Run changes the interval only when the arming state changes, so the first one must be set
	// here.
	ScheduleOnInterval(kIntervalDisarmedUs);
}

void MagBiasEstimator::Invalidate(int i)
{
	_valid[i] = false;
	_time_valid[i] = 0;
}

void MagBiasEstimator::ParametersUpdate()
{
	if (!_parameter_update_sub.updated()) {
		return;
	}

	parameter_update_s update{};
	_parameter_update_sub.copy(&update);
	updateParams();

	for (int i = 0; i < MAX_SENSOR_COUNT; i++) {
		const uint8_t count = _calibration[i].calibration_count();
		_calibration[i].ParametersUpdate();

		// Samples are corrected before they reach the estimator, so a new calibration changes the
		// field it sees and what it has learnt no longer fits.
		if (_calibration[i].calibration_count() != count) {
			_reset_field_estimator[i] = true;
		}

		_bias_estimator[i].setLearningGain(_param_mbe_learn_gain.get());
	}
}

void MagBiasEstimator::Run()
{
	if (should_exit()) {
		ScheduleClear();
		exit_and_cleanup(desc);
		return;
	}

	vehicle_status_s status;

	if (_vehicle_status_sub.update(&status)) {
		if (status.arming_state != _arming_state) {
			_arming_state = status.arming_state;

			for (bool &reset : _reset_field_estimator) { reset = true; }

			// Armed, the module only needs to notice disarming, so once a second is enough;
			// disarmed, it runs at 50 Hz.
			ScheduleOnInterval(_arming_state == kArmed ? kIntervalArmedUs : kIntervalDisarmedUs);
		}

		if (status.calibration_enabled != _system_calibrating) {
			_system_calibrating = status.calibration_enabled;

			for (bool &reset : _reset_field_estimator) { reset = true; }
		}
	}

	if (_arming_state == kArmed) {
		return;
	}

	ParametersUpdate();

	if (_system_calibrating) {
		return;
	}

	perf_begin(_cycle_perf);
	vehicle_angular_velocity_s angular_velocity;
	bool updated = false;

	if (_vehicle_angular_velocity_sub.update(&angular_velocity)) {
		const Vector3f gyro{angular_velocity.xyz};
		const hrt_abstime now = hrt_absolute_time();

		for (int i = 0; i < MAX_SENSOR_COUNT; i++) {
			sensor_mag_s mag;

			for (int n = 0; n < 4 && _sensor_mag_subs[i].update(&mag); n++) {
				updated = true;
				_calibration[i].set_device_id(mag.device_id);
				const Vector3f field = _calibration[i].Correct(Vector3f{mag.x, mag.y, mag.z});
				// The signed difference lets a sample older than the last one give a negative dt,
				// which the range check below rejects, instead of a huge unsigned step.
				const float dt = float(int64_t(mag.timestamp_sample) - int64_t(_timestamp_last_update[i])) * 1e-6f;
				_timestamp_last_update[i] = mag.timestamp_sample;
				FieldSensorBiasEstimator &estimator = _bias_estimator[i];

				// A gap such as 300 ms or a requested reset restarts learning from zero bias, with
				// this field as the one the next sample is compared with.
				if (!(dt >= 0.001f && dt <= 0.2f) || _reset_field_estimator[i] || !field.isAllFinite()) {
					estimator.setBias(Vector3f{});
					estimator.setField(field);
					_reset_field_estimator[i] = false;
					Invalidate(i);
					continue;
				}

				const Vector3f bias_prev = estimator.getBias();
				estimator.updateEstimate(gyro, field, dt);
				const Vector3f bias = estimator.getBias();
				const Vector3f bias_rate = (bias - bias_prev) / dt;

				if (!bias.isAllFinite() || bias.norm_squared() > 25.f) {
					_reset_field_estimator[i] = true;
					Invalidate(i);
					continue;
				}

				bool rich = false;

				for (int axis = 0; axis < 3; axis++) {
					const float drift = fabsf(bias_rate((axis + 1) % 3)) + fabsf(bias_rate((axis + 2) % 3));
					// The turn about one axis must be fast against the bias drift on the other
					// two: 0.5 rad/s with a drift below 0.02 gives 25 and passes, with a drift of
					// 0.03 it gives 16.7 and fails. The floor of 0.02 means that more than 0.4
					// rad/s is needed in any case.
					rich |= fabsf(gyro(axis)) / fmaxf(drift, 0.02f) > 20.f;
				}

				if (rich && bias.norm_squared() > 0.0016f) {
					if (!_valid[i]) {
						// Only the change to valid sets the time, so the 30 s behind the stable
						// flag run from the first qualifying sample and start again after
						// Invalidate.
						_time_valid[i] = now;
					}

					_valid[i] = true;
				}
			}
		}
	}

	if (updated) {
		magnetometer_bias_estimate_s out{};
		const hrt_abstime now = hrt_absolute_time();

		for (int i = 0; i < MAX_SENSOR_COUNT; i++) {
			const Vector3f &bias = _bias_estimator[i].getBias();
			out.bias_x[i] = bias(0);
			out.bias_y[i] = bias(1);
			out.bias_z[i] = bias(2);
			out.valid[i] = _valid[i];
			out.stable[i] = _valid[i] && now > _time_valid[i] + kStableTime;
		}

		out.timestamp = now;
		_magnetometer_bias_estimate_pub.publish(out);
	}

	perf_end(_cycle_perf);
}

int MagBiasEstimator::print_status()
{
	for (int i = 0; i < MAX_SENSOR_COUNT; i++) {
		if (_calibration[i].device_id() != 0) {
			_calibration[i].PrintStatus();
			const Vector3f &bias = _bias_estimator[i].getBias();
			KAV_INFO("%d (%lu) bias: [% 05.3f % 05.3f % 05.3f]", i, (unsigned long)_calibration[i].device_id(),
				 (double)bias(0), (double)bias(1), (double)bias(2));
		}
	}

	return 0;
}

int MagBiasEstimator::task_spawn(int, char *[])
{
	MagBiasEstimator *instance = new (std::nothrow) MagBiasEstimator();

	if (instance == nullptr) {
		KAV_ERR("alloc failed");
		return -1;
	}

	// desc must hold the instance before start() lets Run happen, since Run hands desc to
	// exit_and_cleanup.
	desc.object.store(instance);
	desc.task_id.store(task_id_is_work_queue);
	instance->start();
	return 0;
}

int MagBiasEstimator::custom_command(int, char *[])
{
	return print_usage("unknown command");
}

int MagBiasEstimator::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_ERR("%s", reason);
	}

	PRINT_MODULE_USAGE_NAME("mag_bias_estimator", "system");
	PRINT_MODULE_USAGE_COMMAND_DESCR("start", "Start the background task");
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 0;
}

} // namespace mag_bias_estimator

extern "C" int mag_bias_estimator_main(int argc, char *argv[])
{
	return ModuleBase::main(mag_bias_estimator::MagBiasEstimator::desc, argc, argv);
}
