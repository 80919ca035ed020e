// Zero-rate offsets of every gyroscope, measured while the vehicle stands still.

#include "calibration_procedures.h"

#include "calibration_messages.h"
#include "calibration_routines.h"
#include "factory_calibration_storage.h"

#include <kav_os/time.h>
#include <lib/mathlib/math/filter/MedianFilter.hpp>
#include <lib/parameters/param.h>
#include <lib/sensor_calibration/Gyroscope.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionBlocking.hpp>
#include <vidi/topics/sensor_gyro.h>

#include <math.h>

using matrix::Vector3f;

namespace
{
constexpr unsigned MAX_GYROS = 4;
constexpr unsigned kCalibrationCount = 250;
constexpr unsigned kMissingDataLimit = 125;
constexpr float kMotionLimit = 0.010471975f; // 0.6 deg/s
constexpr hrt_abstime kCancelCheckInterval = 200000;
constexpr hrt_abstime kSilentLimit = 1000000;
constexpr int kLastAcceptedAttempt = 19;
constexpr int kMaxAttempts = 21;
constexpr const char *sensor_name = "gyro";

// State shared by all attempts. The device ids stay and each attempt restarts the offsets. The
// filters are not cleared: with instance 0 in use, a successful attempt feeds them at least 125
// samples, which replace all nine older ones.
struct gyro_worker_data_t {
	orb_advert_t *mavlink_log_pub{nullptr};
	calibration::Gyroscope calibrations[MAX_GYROS] {};
	Vector3f offset[MAX_GYROS] {};
	math::MedianFilter<float, 9> filter[3] {};
};

// One attempt: sums kCalibrationCount samples of every gyroscope with a device id into its mean.
calibrate_return gyro_calibration_worker(gyro_worker_data_t &worker_data)
{
	const hrt_abstime calibration_started = hrt_absolute_time();
	unsigned calibration_counter[MAX_GYROS] {};
	hrt_abstime last_sample[MAX_GYROS] {};

	// instance 0 is read through the subscription waited on
	vIDI::SubscriptionBlocking<sensor_gyro_s> gyro_sub0{ORB_ID(sensor_gyro), 0, 0};
	vIDI::Subscription gyro_sub1{ORB_ID(sensor_gyro), 1};
	vIDI::Subscription gyro_sub2{ORB_ID(sensor_gyro), 2};
	vIDI::Subscription gyro_sub3{ORB_ID(sensor_gyro), 3};
	vIDI::Subscription *gyro_sub[MAX_GYROS] {nullptr, &gyro_sub1, &gyro_sub2, &gyro_sub3};
	// Instance 0 has no entry in gyro_sub (nullptr), so reads have to go through this helper.
	const auto next = [&](unsigned s, void *data) { return s == 0 ? gyro_sub0.update(data) : gyro_sub[s]->update(data); };

	for (unsigned s = 0; s < MAX_GYROS; ++s) {
		worker_data.offset[s].setZero();
		// Counting silence from the start gives a secondary gyroscope that never publishes 1 s
		// before it is treated as silent.
		last_sample[s] = calibration_started;
	}

	hrt_abstime last_cancel_check = 0;
	unsigned poll_errcount = 0;

	while (true) {
		const hrt_abstime now = hrt_absolute_time();

		if (now - last_cancel_check > kCancelCheckInterval) {
			last_cancel_check = now;

			if (calibrate_cancel_check(worker_data.mavlink_log_pub, calibration_started)) {
				return calibrate_return_cancelled;
			}
		}

		kav_usleep(1000);

		if (!gyro_sub0.updatedBlocking(100000)) {
			// Timeouts add up over the whole attempt and are not reset by a good wait; at 100 ms
			// each, the attempt fails after some 100 s of them. A timeout does not skip the rest
			// of the pass, so the other gyroscopes are still read.
			if (++poll_errcount > 1000) {
				calibration_log_critical(worker_data.mavlink_log_pub, CAL_ERROR_SENSOR_MSG);
				return calibrate_return_error;
			}
		}

		// Lowest count among the gyroscopes still collecting; full and silent ones are left out,
		// so they do not hold back the progress.
		unsigned min_count = 0;

		for (unsigned s = 0; s < MAX_GYROS; ++s) {
			calibration::Gyroscope &cal = worker_data.calibrations[s];

			if (cal.device_id() == 0 || calibration_counter[s] >= kCalibrationCount) {
				continue;
			}

			sensor_gyro_s gyro;

			// Empties the queue without looking at the limit, so a count can end above 250; the
			// mean below divides by the real count.
			while (next(s, &gyro)) {
				const Vector3f sample = Vector3f(gyro.x, gyro.y, gyro.z) - cal.thermal_offset();
				worker_data.offset[s] += sample;
				++calibration_counter[s];
				last_sample[s] = hrt_absolute_time();

				if (s == 0) {
					for (int i = 0; i < 3; ++i) {
						worker_data.filter[i].insert(sample(i));
					}
				}
			}

			// a secondary gyroscope that went silent ends its collection with what it has
			const bool silent = s != 0 && hrt_absolute_time() - last_sample[s] > kSilentLimit;

			if (calibration_counter[s] > 0 && !silent && (min_count == 0 || calibration_counter[s] < min_count)) {
				min_count = calibration_counter[s];
			}
		}

		// With every gyroscope full or silent no count is left, and taking the full count here is
		// what ends the loop.
		if (min_count == 0) {
			min_count = kCalibrationCount;
		}

		const unsigned progress = 100 * min_count / kCalibrationCount;

		if (progress % 10 == 0) {
			calibration_log_info(worker_data.mavlink_log_pub, CAL_QGC_PROGRESS_MSG, progress);
		}

		if (min_count >= kCalibrationCount) {
			break;
		}
	}

	for (unsigned s = 0; s < MAX_GYROS; ++s) {
		if (worker_data.calibrations[s].device_id() == 0) {
			continue;
		}

		if (calibration_counter[s] < kMissingDataLimit) {
			calibration_log_critical(worker_data.mavlink_log_pub, "ERROR: missing data, sensor %d", int(s));
			return calibrate_return_error;
		}

		worker_data.offset[s] /= float(calibration_counter[s]);
	}

	return calibrate_return_ok;
}

// instance 0's mean agrees with the median of its last samples: no motion at the end
bool stillAtTheEnd(const gyro_worker_data_t &worker_data)
{
	for (int i = 0; i < 3; ++i) {
		const float offset = worker_data.offset[0](i);

		// Checked per axis: a mean of 0.020 rad/s against a median of 0.035 differs by 0.015,
		// above the limit of about 0.0105, and counts as motion. The isfinite test is needed
		// because a comparison with NaN is false and would pass.
		if (!isfinite(offset) || fabsf(offset - worker_data.filter[i].median()) > kMotionLimit) {
			return false;
		}
	}

	return true;
}
} // namespace

int do_gyro_calibration(orb_advert_t *mavlink_log_pub)
{
	calibration_log_info(mavlink_log_pub, CAL_QGC_STARTED_MSG, sensor_name);

	const int gyro_count = orb_group_count(ORB_ID(sensor_gyro));

	if (gyro_count > int(MAX_GYROS)) {
		calibration_log_critical(mavlink_log_pub, "Detected %u gyros, but will calibrate only %u", unsigned(gyro_count),
					 MAX_GYROS);

	} else if (gyro_count <= 0) {
		calibration_log_critical(mavlink_log_pub, "No gyros found");
		return -1;
	}

	gyro_worker_data_t worker_data{};
	worker_data.mavlink_log_pub = mavlink_log_pub;

	for (unsigned s = 0; s < MAX_GYROS; ++s) {
		vIDI::Subscription sub{ORB_ID(sensor_gyro), uint8_t(s)};
		sensor_gyro_s gyro{};

		// A slot gets a device id only from a gyroscope that has published; slots left at id 0 are
		// skipped when collecting, averaging and saving.
		if (sub.advertised() && sub.copy(&gyro) && gyro.device_id != 0 && gyro.timestamp != 0) {
			worker_data.calibrations[s].set_device_id(gyro.device_id);
		}
	}

	bool accepted = false;
	bool cancelled = false;

	for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
		// A failed attempt and a moving vehicle both lead to another try; only a cancel or a still
		// result leaves the loop early.
		const calibrate_return result = gyro_calibration_worker(worker_data);

		if (result == calibrate_return_cancelled) {
			cancelled = true;
			break;
		}

		if (result == calibrate_return_ok) {
			if (stillAtTheEnd(worker_data)) {
				accepted = attempt <= kLastAcceptedAttempt;
				break;
			}

			calibration_log_critical(mavlink_log_pub, "motion, retrying..");
		}
	}

	if (!accepted && !cancelled) {
		calibration_log_critical(mavlink_log_pub, "ERROR: Motion during calibration");
	}

	FactoryCalibrationStorage factory_storage;
	bool ok = accepted;

	// Reached after failure and cancel as well, so calibration_end() gets the outcome on those
	// paths too.
	if (factory_storage.open() != 0) {
		calibration_log_critical(mavlink_log_pub, "ERROR: cannot open calibration storage");
		ok = false;
	}

	if (ok) {
		bool saved = false;

		for (unsigned s = 0; s < MAX_GYROS && ok; ++s) {
			calibration::Gyroscope &cal = worker_data.calibrations[s];

			if (cal.device_id() == 0) {
				continue;
			}

			cal.set_offset(worker_data.offset[s]);
			ok = calibration_save_slot(mavlink_log_pub, cal, int(s));
			// Stays true once a slot was saved: if slot 0 succeeds and slot 1 fails,
			// calibration_store() gets saved true and ok false.
			saved |= ok;
		}

		ok = calibration_store(factory_storage, saved, ok);
	}

	return calibration_end(mavlink_log_pub, sensor_name, ok);
}
