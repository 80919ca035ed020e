/*
 * Integrates raw accelerometer and gyroscope samples into delta velocity and delta angle messages,
 * with a status message on rates, noise and clipping. Run() is woken by gyroscope messages or a
 * backup timer, feeds both streams through UpdateStream() and publishes once both integrators are
 * full. How many samples make an integral follows from the measured message intervals, so nothing
 * is published until both streams have been timed. Estimated sensor biases are gathered on the
 * side and stored as calibration offsets while disarmed.
 */
#include "VehicleIMU.hpp"

#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/mavlink_log.h>
#include <lib/parameters/param.h>

#include <float.h>
#include <initializer_list>
#include <math.h>
#include <stdio.h>

using matrix::Vector3f;

namespace sensors
{

namespace
{
constexpr uint32_t kAccelClippingEvent = events::ID("vehicle_imu_accel_clipping");
constexpr uint32_t kGyroClippingEvent = events::ID("vehicle_imu_gyro_clipping");
// Microseconds, like the other intervals here.
constexpr hrt_abstime kClippingNotifyInterval = 3000000;
constexpr uint64_t kClippingNotifyCount = 1000;
constexpr hrt_abstime kStatusInterval = 100000;
// Added to the time of the last calibration check, which puts that time in the future and so holds
// learning back.
constexpr hrt_abstime kLearningPause = 30000000;

bool finite3(float x, float y, float z) { return isfinite(x) && isfinite(y) && isfinite(z); }
} // namespace

VehicleIMU::VehicleIMU(int instance, uint8_t accel_index, uint8_t gyro_index, const kav::wq_config_t &config) :
	ModuleParams(nullptr),
	ScheduledWorkItem("vehicle_imu", config),
	_sensor_accel_sub(ORB_ID(sensor_accel), accel_index),
	_sensor_gyro_sub(this, ORB_ID(sensor_gyro), gyro_index),
	_instance(uint8_t(instance))
{
	for (int i = 0; i < kMaxEstimators; ++i) {
		_estimator_sensor_bias_subs[i] = vIDI::Subscription{ORB_ID(estimator_sensor_bias), uint8_t(i)};
	}

	_accel.data_gap_perf = perf_alloc(PC_COUNT, "vehicle_imu: accel data gap");
	_gyro.data_gap_perf = perf_alloc(PC_COUNT, "vehicle_imu: gyro data gap");

	const float interval_s = float(_imu_integration_interval_us) * 1e-6f;
	// Provisional counts, replaced by UpdateIntegratorConfiguration() once the intervals are
	// measured. The same goes for the number of gyroscope updates per callback.
	_accel_integrator.set_reset_samples(8);
	_accel_integrator.set_reset_interval(interval_s);
	_gyro_integrator.set_reset_samples(8);
	_gyro_integrator.set_reset_interval(interval_s);
	_sensor_gyro_sub.set_required_updates(4);

	_vehicle_imu_pub.advertise();
	_vehicle_imu_status_pub.advertise();
}

VehicleIMU::~VehicleIMU()
{
	// Has to come first, because a running cycle still counts data gaps on the counters freed
	// below.
	Stop();
	perf_free(_accel.data_gap_perf);
	perf_free(_gyro.data_gap_perf);
}

bool VehicleIMU::Start()
{
	// Forced, so that calibration and integration interval are loaded before the first cycle. That
	// cycle is scheduled directly and starts the backup timer, without waiting for a gyroscope
	// message.
	ParametersUpdate(true);
	_sensor_gyro_sub.registerCallback();
	ScheduleNow();
	return true;
}

void VehicleIMU::Stop()
{
	// Unregistered first, so that no new message schedules the item while it is being shut down.
	_sensor_gyro_sub.unregisterCallback();
	Deinit();
}

// Returns whether parameters were read; Run() skips the calibration work in such a cycle.
bool VehicleIMU::ParametersUpdate(bool force)
{
	if (!(force || _parameter_update_sub.updated())) {
		return false;
	}

	parameter_update_s update{};
	_parameter_update_sub.copy(&update);

	// Read before updateParams() overwrites it, for the comparison at the end.
	const int32_t rate_prev = _param_imu_integ_rate.get();
	updateParams();
	_accel_calibration.ParametersUpdate();
	_gyro_calibration.ParametersUpdate();
	_notify_clipping = _param_sens_imu_clpnoti.get();

	const hrt_abstime now = hrt_absolute_time();

	// A changed count means a different calibration is in force. Offsets learned against the old
	// one are discarded, and learning stays off for the pause plus the usual second between
	// checks.
	if (_accel_calibration.calibration_count() != _accel_calibration_count_last) {
		_accel_calibration_count_last = _accel_calibration.calibration_count();
		_accel_cal_available = false;
		_in_flight_calibration_check_timestamp_last = now + kLearningPause;

		for (InFlightCalibration &c : _accel_learned_calibration) { c = InFlightCalibration{}; }
	}

	if (_gyro_calibration.calibration_count() != _gyro_calibration_count_last) {
		_gyro_calibration_count_last = _gyro_calibration.calibration_count();
		_gyro_cal_available = false;
		_in_flight_calibration_check_timestamp_last = now + kLearningPause;

		for (InFlightCalibration &c : _gyro_learned_calibration) { c = InFlightCalibration{}; }
	}

	const int32_t rate = _param_imu_integ_rate.get();
	// The limits bound the integration interval to 1000 to 20000 us; 200 Hz, for example, gives
	// 5000 us.
	const int32_t clamped = rate < 50 ? 50 : (rate > 1000 ? 1000 : rate);

	if (clamped != rate) {
		KAV_WARN("IMU_INTEG_RATE updated %ld -> %lu", long(rate), (unsigned long)clamped);
		// Stored without a notification, so this correction does not itself trigger another
		// parameter update.
		_param_imu_integ_rate.commit_no_notification(clamped);
	}

	_imu_integration_interval_us = uint32_t(1e6f / float(clamped));

	if (clamped != rate_prev) {
		_update_integrator_config = true;
	}

	return true;
}

void VehicleIMU::Run()
{
	const hrt_abstime now = hrt_absolute_time();
	const bool parameters_updated = ParametersUpdate();

	// With either sensor disabled the item ignores gyroscope messages and just looks once a second
	// whether that has changed.
	if (!_accel_calibration.enabled() || !_gyro_calibration.enabled()) {
		_sensor_gyro_sub.unregisterCallback();
		ScheduleDelayed(1000000);
		return;
	}

	// Armed before any work, so the item runs again even if no further gyroscope message arrives.
	ScheduleDelayed(_backup_schedule_timeout_us);

	if (_vehicle_control_mode_sub.updated()) {
		vehicle_control_mode_s mode{};

		if (_vehicle_control_mode_sub.copy(&mode)) {
			_armed = mode.flag_armed;
		}
	}

	_data_gap = false;

	// The pass limit bounds the time one cycle can hold the work queue; what is left waits for the
	// next wake-up.
	for (int pass = 0; pass < 8 && (_sensor_gyro_sub.updated() || _sensor_accel_sub.updated()); ++pass) {
		bool updated = false;
		// Lagging means that publishing happens on average more than one gyroscope interval after
		// the message arrived.
		const bool lagging = _gyro_publish_latency_mean_us.count() > 2 && _gyro.mean_interval_us.count() > 2
				     && _gyro_publish_latency_mean_us.mean() > _gyro.mean_interval_us.mean();
		const bool catch_up = !_intervals_configured || _data_gap || (_sensor_gyro_sub.updated() && lagging);

		// Outside of catching up, a full gyroscope integrator is not fed any further, which keeps
		// the integral at its configured length until the accelerometer is ready too.
		if (catch_up || !_gyro_integrator.integral_ready()) {
			updated = UpdateGyro();
		}

		for (int i = 0; i < 8 && _sensor_accel_sub.updated(); ++i) {
			// the accelerometer must not run ahead of the gyroscope
			if (_accel_integrator.integral_ready() && _intervals_configured && !_data_gap
			    && float(_accel.timestamp_sample_last) >= float(_gyro.timestamp_sample_last) - 0.5f * _accel.interval_us) {
				// With an accelerometer interval of 1000 us and the gyroscope at 10000, a full
				// integrator stops reading from 9500 on. The remaining samples belong to the next
				// integral.
				break;
			}

			updated |= UpdateAccel();
		}

		// More than two intervals per stream are needed before their means are used. Later on,
		// drift or a changed rate sets the flag again.
		if ((_update_integrator_config || !_intervals_configured)
		    && _accel.mean_interval_us.count() > 2 && _gyro.mean_interval_us.count() > 2) {
			UpdateIntegratorConfiguration();
		}

		// While catching up, the queued gyroscope samples are read first and publishing waits
		// until none is left.
		if ((catch_up || _data_gap) && _sensor_gyro_sub.updated()) {
			continue;
		}

		if (_intervals_configured && _accel_integrator.integral_ready() && _gyro_integrator.integral_ready()) {
			if (Publish()) {
				break;
			}
		}

		// Nothing was read and nothing published, so another pass would find the same state, for
		// instance a full gyroscope integrator waiting for accelerometer data.
		if (!updated) {
			break;
		}
	}

	// Learning runs once a second while armed or uncalibrated; saving needs the disarmed state. An
	// uncalibrated, disarmed sensor does both in turn: one cycle learns, and the following cycles
	// within that second save.
	if (_param_sens_imu_autocal.get() && !parameters_updated) {
		if ((_armed || !_accel_calibration.calibrated() || !_gyro_calibration.calibrated())
		    && now > _in_flight_calibration_check_timestamp_last + 1000000) {
			SensorCalibrationUpdate();
			_in_flight_calibration_check_timestamp_last = now;

		} else if (!_armed) {
			// The threshold is a squared length: 0.0025 stands for an offset change of 0.05, and
			// 1e-4 below for 0.01.
			if (_accel_cal_available) {
				SensorCalibrationSave(_accel_calibration, _accel_learned_calibration, _accel_cal_available, 0.0025f,
						      _sensor_accel_sub.get_instance());
			}

			if (_gyro_cal_available) {
				SensorCalibrationSave(_gyro_calibration, _gyro_learned_calibration, _gyro_cal_available, 1e-4f,
						      _sensor_gyro_sub.get_instance());
			}
		}
	}
}

// Common path of both sensors for one finite sample: checks order and continuity, updates the
// interval statistics, integrates, and records temperature, errors and clipping. Values are
// integrated in the sensor frame; calibration is applied later, in Publish().
template<typename T, typename Calibration, typename Integ>
void VehicleIMU::UpdateStream(const T &sample, unsigned generation, SensorStream &stream, Calibration &calibration,
			      Integ &integrator, uint32_t &status_error_count, uint32_t (&status_clipping)[3], bool is_gyro)
{
	const char *name = is_gyro ? "gyro" : "accel";

	// The interval statistics use consecutive messages alone, since the distance across a lost
	// message would distort the mean.
	if (stream.last_generation + 1 == generation) {
		if (sample.timestamp_sample <= stream.timestamp_sample_last) {
			KAV_ERR("%d - %s %lu timestamp error timestamp_sample: %llu, previous timestamp_sample: %llu",
				int(_instance), name, (unsigned long)sample.device_id, (unsigned long long)sample.timestamp_sample,
				(unsigned long long)stream.timestamp_sample_last);

		} else if (stream.timestamp_sample_last != 0) {
			const float interval_us = float(sample.timestamp_sample - stream.timestamp_sample_last);
			// The second mean is the spacing of raw samples: a message 1000 us after the last that
			// carries 8 samples counts as 125 us. A sample count of 0 is taken as 1.
			math::WelfordMean<float>::update_pair(stream.mean_interval_us, interval_us, stream.fifo_mean_interval_us,
							     interval_us / float(sample.samples > 0 ? sample.samples : 1));
			const unsigned count = stream.mean_interval_us.count();

			if (count > 2 && count % 10 == 0) {
				const float diff = stream.mean_interval_us.mean() - stream.interval_us;

				// Asks for new settings when the mean has moved more than one standard deviation
				// from the configured interval. A mean of 1010 against 1000 with a variance of 64
				// does so, as 100 > 64.
				if (diff * diff > stream.mean_interval_us.variance() || !isfinite(stream.interval_us)) {
					_update_integrator_config = true;
				}
			}
		}

		if (sample.timestamp < sample.timestamp_sample) {
			KAV_ERR("%d - %s %lu timestamp (%llu) < timestamp_sample (%llu)", int(_instance), name,
				(unsigned long)sample.device_id, (unsigned long long)sample.timestamp,
				(unsigned long long)sample.timestamp_sample);
		}

	} else {
		// Makes Run() catch up on the gyroscope queue in this cycle.
		_data_gap = true;
		perf_count(stream.data_gap_perf);
	}

	stream.last_generation = generation;

	// a sample older than the previous one integrates nothing (the step restarts the integrator)
	const float dt = sample.timestamp_sample > stream.timestamp_sample_last && stream.timestamp_sample_last != 0
			 ? float(sample.timestamp_sample - stream.timestamp_sample_last) * 1e-6f : 0.f;
	// Stored after the step was taken from the old value. After a lost message the step spans the
	// gap, and the trapezoid bridges it.
	stream.timestamp_sample_last = sample.timestamp_sample;

	calibration.set_device_id(sample.device_id);

	// A new error count, like clipping below, asks for a status message ahead of the regular
	// period.
	if (sample.error_count != status_error_count) {
		status_error_count = sample.error_count;
		_publish_status = true;
	}

	if (isfinite(sample.temperature)) {
		// A sum that is not finite marks an empty average, which is how PublishStatus() leaves it.
		if (stream.temperature_sum_count == 0 || !isfinite(stream.temperature_sum)) {
			stream.temperature_sum = sample.temperature;
			stream.temperature_sum_count = 1;

		} else {
			stream.temperature_sum += sample.temperature;
			stream.temperature_sum_count++;
		}
	}

	const Vector3f value{sample.x, sample.y, sample.z};
	stream.raw_mean.update(value);
	integrator.put(value, dt);

	if (sample.clip_counter[0] > 0 || sample.clip_counter[1] > 0 || sample.clip_counter[2] > 0) {
		// Counts are turned into the rotated axes, where the sign has no meaning: under a half
		// turn about z, (5, 0, 0) becomes (-5, 0, 0) and counts as 5 on x.
		const Vector3f counts = calibration.rotation() * Vector3f{float(sample.clip_counter[0]),
					float(sample.clip_counter[1]), float(sample.clip_counter[2])};

		for (int axis = 0; axis < 3; ++axis) {
			const uint8_t n = uint8_t(lroundf(fabsf(counts(axis))) & 0xff);
			status_clipping[axis] += n;

			if (n != 0) {
				// The bits collect over all samples of an integral, until Publish() has sent and
				// cleared them.
				stream.clipping |= uint8_t(1u << axis);
			}
		}

		_publish_status = true;

		if (_notify_clipping && calibration.priority() > 0) {
			NotifyClipping(stream, status_clipping, sample.timestamp_sample, is_gyro);
		}
	}
}

// Warns when more than 1000 clipped samples came in since the last warning and more than 3 s have
// passed. With a first warning at a total of 1001, the next one needs at least 2002.
void VehicleIMU::NotifyClipping(SensorStream &stream, const uint32_t (&clipping)[3], hrt_abstime timestamp_sample,
				bool is_gyro)
{
	// Widened before adding, as three 32-bit counters can exceed 32 bits.
	const uint64_t total = uint64_t(clipping[0]) + clipping[1] + clipping[2];

	// never notified counts as long ago (a clipping right after boot is announced too)
	if ((stream.last_clipping_notify_time == 0
	     || hrt_absolute_time() > stream.last_clipping_notify_time + kClippingNotifyInterval)
	    && total > stream.last_clipping_notify_total_count + kClippingNotifyCount) {
		const events::LogLevels levels{events::LogLevel::Critical, events::LogLevelInternal::Critical};

		if (is_gyro) {
			mavlink_log_critical(&_mavlink_log_pub, "Gyro %u clipping, not safe to fly!\t", unsigned(_instance));
			KAV_WARN("Gyro %u clipping, not safe to fly!\t", unsigned(_instance));
			events::send(kGyroClippingEvent, levels, "Gyro {1} clipping, not safe to fly!", _instance);

		} else {
			mavlink_log_critical(&_mavlink_log_pub, "Accel %u clipping, not safe to fly!\t", unsigned(_instance));
			KAV_WARN("Accel %u clipping, not safe to fly!\t", unsigned(_instance));
			events::send(kAccelClippingEvent, levels, "Accel {1} clipping, not safe to fly!", _instance);
		}

		stream.last_clipping_notify_time = timestamp_sample;
		stream.last_clipping_notify_total_count = total;
	}
}

// Returns whether a message was taken from the queue, which tells Run() that another pass may be
// worthwhile.
bool VehicleIMU::UpdateAccel()
{
	sensor_accel_s accel;   // a successful update writes all of it

	if (!_sensor_accel_sub.update(&accel)) {
		return false;
	}

	if (!finite3(accel.x, accel.y, accel.z)) {
		// counted as read, never integrated
		_accel.last_generation = _sensor_accel_sub.get_last_generation();
		// The time of the last finite sample is kept, so the next step spans the dropped one.
		// Updating the generation keeps the drop from being reported as a gap.
		return true;
	}

	UpdateStream(accel, _sensor_accel_sub.get_last_generation(), _accel, _accel_calibration, _accel_integrator,
		     _status.accel_error_count, _status.accel_clipping, false);
	return true;
}

bool VehicleIMU::UpdateGyro()
{
	sensor_gyro_s gyro;   // a successful update writes all of it

	if (!_sensor_gyro_sub.update(&gyro)) {
		return false;
	}

	if (!finite3(gyro.x, gyro.y, gyro.z)) {
		// Same treatment as for the accelerometer: read, not integrated, and not a gap.
		_gyro.last_generation = _sensor_gyro_sub.get_last_generation();
		return true;
	}

	// Time of the message, not of the sample; Publish() measures its latency from here.
	_gyro_timestamp_last = gyro.timestamp;
	UpdateStream(gyro, _sensor_gyro_sub.get_last_generation(), _gyro, _gyro_calibration, _gyro_integrator,
		     _status.gyro_error_count, _status.gyro_clipping, true);
	return true;
}

// Derives sample counts, time limits, backup timer and callback rate from the measured intervals.
// The examples below take an integration interval of 5000 us, a gyroscope interval of 1250 us and
// an accelerometer interval of 1000 us.
void VehicleIMU::UpdateIntegratorConfiguration()
{
	const float gyro_interval = _gyro.mean_interval_us.mean();
	const float accel_interval = _accel.mean_interval_us.mean();

	// Written as negated comparisons so that NaN is turned away as well as zero.
	if (!(gyro_interval > 0.f) || !(accel_interval > 0.f)) {
		return;
	}

	// computed wide and clamped before narrowing to the integrator's sample count
	const float interval = float(_imu_integration_interval_us);
	// 5000 / 1250 gives 4 samples.
	long gyro_samples = lroundf(interval / gyro_interval);

	if (gyro_samples < 1) {
		gyro_samples = 1;
	}

	// A count beyond the queue depth is made even, so that the search below can halve it. A ratio
	// of 21 becomes 2 * 11 = 22.
	if (gyro_samples > kGyroQueueDepth) {
		gyro_samples = 2 * lroundf(0.5f * interval / gyro_interval);

		if (gyro_samples < 1) {
			gyro_samples = 1;
		}
	}

	// The integrator keeps its count in 8 bits.
	if (gyro_samples > 255) {
		gyro_samples = 255;
	}

	_gyro_integrator.set_reset_samples(uint8_t(gyro_samples));
	// Half an interval short of the full length, here 4375 us. Three regular samples (3750 us)
	// stay below it, but three samples that span four intervals because one was lost (5000 us)
	// complete the integral.
	_gyro_integrator.set_reset_interval(float(lroundf((float(gyro_samples) - 0.5f) * gyro_interval)) * 1e-6f);

	// Based on the length the gyroscope integral really has, not on the requested one, so both
	// cover about the same time: 4 * 1250 / 1000 gives 5 samples.
	long accel_samples = lroundf(float(lroundf(gyro_interval * float(gyro_samples))) / accel_interval);
	accel_samples = accel_samples < 1 ? 1 : (accel_samples > 255 ? 255 : accel_samples);
	_accel_integrator.set_reset_samples(uint8_t(accel_samples));
	_accel_integrator.set_reset_interval(float(lroundf((float(accel_samples) - 0.5f) * accel_interval)) * 1e-6f);

	// Seven times the shorter interval, here 7000 us, kept between 1 and 20 ms.
	uint32_t backup = uint32_t(7.f * fminf(gyro_interval, accel_interval));
	backup = backup < 1000 ? 1000 : (backup > 20000 ? 20000 : backup);
	_backup_schedule_timeout_us = backup;

	long samples = gyro_samples;

	// Looks for the largest number of queued gyroscope messages that divides the integral evenly,
	// so that a wake-up coincides with its end. A count of 4 within the queue depth gives one
	// callback per integral. The search ends at 1 at the latest, which divides any count.
	for (int n = kGyroQueueDepth; n > 0; --n) {
		if (samples > kGyroQueueDepth) {
			samples /= 2;
		}

		if (samples % n == 0) {
			// The backup timer must not fire before the regular callback. If it were 3500 us with
			// 4 messages of 1250 us, it would be raised to 5 * 1250 = 6250 us.
			if (float(n) * gyro_interval > float(_backup_schedule_timeout_us)) {
				_backup_schedule_timeout_us = uint32_t(float(n + 1) * gyro_interval);
			}

			_sensor_gyro_sub.set_required_updates(uint8_t(n));

			// Restores the callback that Run() drops while a sensor is disabled.
			if (!_sensor_gyro_sub.registered()) {
				_sensor_gyro_sub.registerCallback();
			}

			// These become the reference for the drift check in UpdateStream().
			_accel.interval_us = accel_interval;
			_gyro.interval_us = gyro_interval;
			_intervals_configured = true;
			_update_integrator_config = false;
			return;
		}
	}
}

// Returns true if a message went out, which ends the cycle in Run(). Both integrals are emptied
// before the calibrations are checked, so the data of a disabled sensor is dropped and not carried
// over.
bool VehicleIMU::Publish()
{
	Vector3f delta_velocity;
	uint32_t accel_dt_us = 0;
	Vector3f delta_angle;
	uint32_t gyro_dt_us = 0;
	// Has to be read before the reset below, which clears the coning sum.
	const float coning_norm = _gyro_integrator.accumulated_coning_corrections().norm();

	if (!_accel_integrator.reset(delta_velocity, accel_dt_us) || !_gyro_integrator.reset(delta_angle, gyro_dt_us)) {
		return false;
	}

	if (!_accel_calibration.enabled() || !_gyro_calibration.enabled()) {
		return false;
	}

	const hrt_abstime now = hrt_absolute_time();

	_gyro_calibration.SensorCorrectionsUpdate(false);
	// The correction applies to rates, so the integral is divided by its time and multiplied again
	// afterwards. An angle of 0.01 over 5000 us is a rate of 2; if the correction takes off 0.1,
	// 1.9 is left and the angle becomes 0.0095. The time is at least 1 us, because the integrator
	// accepts no shorter step.
	const Vector3f angular_velocity = _gyro_calibration.Correct(delta_angle * (1e6f / float(gyro_dt_us)));
	const Vector3f delta_angle_body = angular_velocity * (float(gyro_dt_us) * 1e-6f);
	// Slow average of how much the corrected rate changes from one integral to the next.
	_status.gyro_vibration_metric = 0.99f * _status.gyro_vibration_metric
					+ 0.01f * Vector3f(angular_velocity - _angular_velocity_prev).norm();
	_angular_velocity_prev = angular_velocity;
	const float dt_s = float(gyro_dt_us) * 1e-6f;
	// Weighted by time, so that PublishStatus() can form a mean over integrals of different
	// length.
	_coning_norm_accum += dt_s * coning_norm;
	_coning_norm_accum_total_time_s += dt_s;

	_accel_calibration.SensorCorrectionsUpdate(false);
	const Vector3f acceleration = _accel_calibration.Correct(delta_velocity * (1e6f / float(accel_dt_us)));
	const Vector3f delta_velocity_body = acceleration * (float(accel_dt_us) * 1e-6f);
	_status.accel_vibration_metric = 0.99f * _status.accel_vibration_metric
					 + 0.01f * Vector3f(acceleration - _acceleration_prev).norm();
	_acceleration_prev = acceleration;

	PublishStatus(now);

	vehicle_imu_s imu{};
	// The end of the gyroscope integral dates the whole message; the accelerometer integral may
	// end slightly earlier or later.
	imu.timestamp_sample = _gyro.timestamp_sample_last;
	imu.accel_device_id = _accel_calibration.device_id();
	imu.gyro_device_id = _gyro_calibration.device_id();
	delta_angle_body.copyTo(imu.delta_angle);
	delta_velocity_body.copyTo(imu.delta_velocity);
	imu.delta_angle_dt = gyro_dt_us;
	imu.delta_velocity_dt = accel_dt_us;
	imu.delta_angle_clipping = _gyro.clipping;
	imu.delta_velocity_clipping = _accel.clipping;
	imu.accel_calibration_count = _accel_calibration.calibration_count();
	imu.gyro_calibration_count = _gyro_calibration.calibration_count();
	imu.timestamp = hrt_absolute_time();
	_vehicle_imu_pub.publish(imu);
	_gyro.clipping = 0;
	_accel.clipping = 0;

	// Feeds the lag test in Run().
	_gyro_publish_latency_mean_us.update(float(imu.timestamp - _gyro_timestamp_last));
	return true;
}

// Sends the status periodically, or early when an error or clipping was noted. A request made
// while there are too few samples for a variance stays pending.
void VehicleIMU::PublishStatus(hrt_abstime now)
{
	if (_accel.raw_mean.count() <= 2 || _gyro.raw_mean.count() <= 2 || _accel.mean_interval_us.count() <= 2
	    || _gyro.mean_interval_us.count() <= 2) {
		return;
	}

	const bool periodic = now >= _last_status_publish + kStatusInterval;

	if (!_publish_status && !periodic) {
		return;
	}

	// Mean and covariance were gathered in the sensor frame and are rotated here. The full
	// covariance is needed for that, as a rotation mixes the axes, though just its diagonal is
	// published. An interval of 1250 us gives a rate of 800 Hz.
	const auto fill = [](SensorStream &s, const matrix::Dcmf &r, float &rate, float &raw_rate, float (&mean)[3],
			     float (&var)[3], float &temperature) {
		rate = 1e6f / s.mean_interval_us.mean();
		raw_rate = 1e6f / s.fifo_mean_interval_us.mean();
		Vector3f(r * s.raw_mean.mean()).copyTo(mean);
		const matrix::SquareMatrix<float, 3> cov = r * s.raw_mean.covariance() * r.transpose();
		for (int i = 0; i < 3; ++i) { var[i] = cov(i, i); }
		temperature = (s.temperature_sum_count > 0 && isfinite(s.temperature_sum))
			      ? s.temperature_sum / float(s.temperature_sum_count) : NAN;
	};

	_status.accel_device_id = _accel_calibration.device_id();
	fill(_accel, _accel_calibration.rotation(), _status.accel_rate_hz, _status.accel_raw_rate_hz, _status.mean_accel,
	     _status.var_accel, _status.temperature_accel);
	_status.gyro_device_id = _gyro_calibration.device_id();
	fill(_gyro, _gyro_calibration.rotation(), _status.gyro_rate_hz, _status.gyro_raw_rate_hz, _status.mean_gyro,
	     _status.var_gyro, _status.temperature_gyro);

	if (_coning_norm_accum_total_time_s > 0.f) {
		_status.delta_angle_coning_metric = _coning_norm_accum / _coning_norm_accum_total_time_s;
	}

	// The coning mean restarts with each status message, early ones included.
	_coning_norm_accum = 0.f;
	_coning_norm_accum_total_time_s = 0.f;
	_status.timestamp = hrt_absolute_time();
	_vehicle_imu_status_pub.publish(_status);
	_publish_status = false;

	// An early message leaves these averages running, so that it does not shorten the window of
	// the periodic one.
	if (periodic) {
		_last_status_publish = now;

		for (SensorStream *s : {&_accel, &_gyro}) {
			s->raw_mean.reset();
			s->temperature_sum = NAN;
			s->temperature_sum_count = 0;
		}
	}
}

// Keeps the latest usable estimate of each estimator until SensorCalibrationSave() combines them.
void VehicleIMU::SensorCalibrationUpdate()
{
	const hrt_abstime now = hrt_absolute_time();

	for (int i = 0; i < kMaxEstimators; ++i) {
		estimator_sensor_bias_s bias{};

		// Estimates already read or more than a second old are passed over.
		if (!_estimator_sensor_bias_subs[i].update(&bias) || bias.timestamp + 1000000 < now) {
			continue;
		}

		// The device has to match, since a bias estimated for another sensor would spoil this
		// calibration.
		if (bias.accel_bias_valid && bias.accel_bias_stable && bias.accel_device_id != 0
		    && bias.accel_device_id == _accel_calibration.device_id()) {
			_accel_learned_calibration[i].offset = _accel_calibration.BiasCorrectedSensorOffset(Vector3f{bias.accel_bias});
			_accel_learned_calibration[i].bias_variance = Vector3f{bias.accel_bias_variance};
			_accel_learned_calibration[i].valid = true;
			_accel_cal_available = true;
		}

		if (bias.gyro_bias_valid && bias.gyro_bias_stable && bias.gyro_device_id != 0
		    && bias.gyro_device_id == _gyro_calibration.device_id()) {
			_gyro_learned_calibration[i].offset = _gyro_calibration.BiasCorrectedSensorOffset(Vector3f{bias.gyro_bias});
			_gyro_learned_calibration[i].bias_variance = Vector3f{bias.gyro_bias_variance};
			_gyro_learned_calibration[i].valid = true;
			_gyro_cal_available = true;
		}
	}
}

// Merges the estimates of all estimators into one offset and stores it if it differs enough from
// the current one, or if the sensor has no calibration yet.
template<typename Calibration>
void VehicleIMU::SensorCalibrationSave(Calibration &calibration, InFlightCalibration (&learned)[kMaxEstimators],
				       bool &available, float threshold, uint8_t topic_instance)
{
	Vector3f estimate{};
	Vector3f variance{};
	bool any = false;

	for (InFlightCalibration &record : learned) {
		if (!record.valid) {
			continue;
		}

		if (!any) {
			estimate = record.offset;
			variance = record.bias_variance;
			any = true;

		} else {
			// Each axis is weighted by the other side's variance, so the more certain value counts
			// more. 0.10 with variance 1 and 0.20 with variance 3 give (3 * 0.10 + 1 * 0.20) / 4 =
			// 0.125 with variance 0.75. Two zero variances leave the first value.
			for (int axis = 0; axis < 3; ++axis) {
				const float v = record.bias_variance(axis);
				const float sum = variance(axis) + v;

				if (sum > 0.f) {
					estimate(axis) = (v * estimate(axis) + variance(axis) * record.offset(axis)) / sum;
					variance(axis) = variance(axis) * v / sum;
				}
			}
		}

		// Each estimate is used once, also when the result is not stored.
		record = InFlightCalibration{};
	}

	if (any && ((estimate - calibration.offset()).norm_squared() > threshold || !calibration.calibrated())) {
		// Copied before set_offset() replaces it, for the log line.
		const Vector3f old_offset = calibration.offset();

		if (calibration.set_offset(estimate)) {
			KAV_INFO("%s %d (%lu) offset committed: [%.3f %.3f %.3f]->[%.3f %.3f %.3f])",
				 Calibration::SensorString(), int(_instance), (unsigned long)calibration.device_id(),
				 double(old_offset(0)), double(old_offset(1)), double(old_offset(2)),
				 double(estimate(0)), double(estimate(1)), double(estimate(2)));

			if (calibration.ParametersSave(topic_instance, false)) {
				param_notify_changes();
			}
		}

		// Learning pauses after an attempt to store, whether or not the offset was accepted.
		_in_flight_calibration_check_timestamp_last = hrt_absolute_time() + kLearningPause;
	}

	// Cleared in any case, so Run() does not call again until something new has been learned.
	available = false;
}

void VehicleIMU::PrintStatus()
{
	// The intervals shown are the measured means, which can differ from those the integrators were
	// configured with.
	KAV_INFO_RAW("[vehicle_imu] %u - Accel: %lu, interval: %.1f us (SD %.1f us), Gyro: %lu, interval: %.1f us (SD %.1f us)\n",
	       unsigned(_instance), (unsigned long)_accel_calibration.device_id(), double(_accel.mean_interval_us.mean()),
	       double(sqrtf(_accel.mean_interval_us.variance())), (unsigned long)_gyro_calibration.device_id(),
	       double(_gyro.mean_interval_us.mean()), double(sqrtf(_gyro.mean_interval_us.variance())));
	perf_print_counter(_accel.data_gap_perf);
	perf_print_counter(_gyro.data_gap_perf);
	_accel_calibration.PrintStatus();
	_gyro_calibration.PrintStatus();
}

} // namespace sensors
