// Accelerometer offsets and scales from six resting sides, and the level horizon (board mounting offsets).

#include "calibration_procedures.h"

#include "calibration_messages.h"
#include "calibration_routines.h"
#include "factory_calibration_storage.h"

#include <drivers/drv_hrt.h>
#include <kav_os/time.h>
#include <lib/parameters/param.h>
#include <lib/sensor_calibration/Accelerometer.hpp>
#include <matrix/math.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionBlocking.hpp>
#include <vidi/topics/sensor_accel.h>
#include <vidi/topics/vehicle_attitude.h>

#include <math.h>

using matrix::Dcmf;
using matrix::Eulerf;
using matrix::Matrix3f;
using matrix::Vector3f;

namespace
{
constexpr unsigned MAX_ACCEL_SENS = 4;
constexpr unsigned kSamplesPerSide = 750;
constexpr unsigned kMaxTimeouts = 75;
constexpr float kGravity = 9.80665f;
constexpr const char *sensor_name = "accel";

// Reaches accel_calibration_worker() as a void pointer, so it has to outlive
// calibrate_from_orientation(). accel_ref holds the mean per instance, side and axis in m/s^2, and
// stays zero for an instance that delivers nothing.
struct accel_worker_data_s {
	orb_advert_t *mavlink_log_pub{nullptr};
	unsigned done_count{0};
	float accel_ref[MAX_ACCEL_SENS][detect_orientation_side_count][3] {};
	calibration::Accelerometer calibration[MAX_ACCEL_SENS] {};
};

// Mean corrected acceleration of every instance over 750 samples of instance 0; false when instance 0
// stopped delivering.
bool read_accelerometer_avg(accel_worker_data_s &worker_data, detect_orientation_return orientation)
{
	// instance 0 is read through the subscription waited on
	vIDI::SubscriptionBlocking<sensor_accel_s> accel_sub0{ORB_ID(sensor_accel), 0, 0};
	vIDI::Subscription accel_sub1{ORB_ID(sensor_accel), 1};
	vIDI::Subscription accel_sub2{ORB_ID(sensor_accel), 2};
	vIDI::Subscription accel_sub3{ORB_ID(sensor_accel), 3};
	// Entry 0 is null and not dereferenced, because next() sends instance 0 to accel_sub0.
	vIDI::Subscription *accel_subs[MAX_ACCEL_SENS] {nullptr, &accel_sub1, &accel_sub2, &accel_sub3};
	const auto next = [&](unsigned s, void *data) { return s == 0 ? accel_sub0.update(data) : accel_subs[s]->update(data); };
	Vector3f sum[MAX_ACCEL_SENS] {};
	unsigned count[MAX_ACCEL_SENS] {};
	unsigned errcount = 0;

	// Instance 0 alone sets the length of the measurement. The others contribute whatever arrives
	// meanwhile, so their counts may differ from 750.
	while (count[0] < kSamplesPerSide) {
		kav_usleep(1000);

		// Timeouts add up over the whole side and are not cleared by a good sample: 75 are
		// tolerated, the 76th gives up.
		if (!accel_sub0.updatedBlocking(100000) && ++errcount > kMaxTimeouts) {
			return false;
		}

		for (unsigned s = 0; s < MAX_ACCEL_SENS; ++s) {
			sensor_accel_s accel;

			// Drains the queue, so count[0] can end slightly above 750. The mean therefore divides
			// by the real count and not by kSamplesPerSide.
			while (next(s, &accel)) {
				calibration::Accelerometer &cal = worker_data.calibration[s];
				cal.SensorCorrectionsUpdate();
				sum[s] += cal.Correct(Vector3f(accel.x, accel.y, accel.z));
				++count[s];
			}
		}
	}

	for (unsigned s = 0; s < MAX_ACCEL_SENS; ++s) {
		// Avoids a division by zero for an absent instance, whose reference keeps its value.
		if (count[s] > 0) {
			const Vector3f mean = sum[s] / float(count[s]);

			for (int i = 0; i < 3; ++i) {
				worker_data.accel_ref[s][orientation][i] = mean(i);
			}
		}
	}

	return true;
}

// Called back by calibrate_from_orientation() with the side detected. It fills that side's column
// of accel_ref, which calculate_calibration_values() needs complete for all six sides.
calibrate_return accel_calibration_worker(detect_orientation_return orientation, void *data)
{
	accel_worker_data_s &worker_data = *static_cast<accel_worker_data_s *>(data);
	calibration_log_info(worker_data.mavlink_log_pub, "[cal] Hold still, measuring %s side",
			     detect_orientation_str(orientation));

	if (!read_accelerometer_avg(worker_data, orientation)) {
		// no stale references: the side is not measured
		calibration_log_critical(worker_data.mavlink_log_pub, CAL_ERROR_SENSOR_MSG);
		return calibrate_return_error;
	}

	// the axis along gravity must point the right way
	static constexpr struct {
		// Rows are picked by orientation, so their order has to follow the enum. Right side up
		// expects negative Z: a reading of -9.8 times sign -1 gives 9.8 and passes, while +9.8
		// gives -9.8 and is refused.
		int axis;
		float sign;
		const char *name;
	} checks[detect_orientation_side_count] {
		{0, 1.f, "X"}, {0, -1.f, "X"}, {1, 1.f, "Y"}, {1, -1.f, "Y"}, {2, 1.f, "Z"}, {2, -1.f, "Z"},
	};

	for (unsigned s = 0; s < MAX_ACCEL_SENS; ++s) {
		const auto &c = checks[orientation];

		// An absent instance has reference 0, which is not below zero, so it does not fail the
		// side.
		if (worker_data.accel_ref[s][orientation][c.axis] * c.sign < 0.f) {
			calibration_log_emergency(worker_data.mavlink_log_pub, "[cal] accel %d invalid %s-axis, check rotation",
						  int(s), c.name);
			return calibrate_return_error;
		}
	}

	const float *ref = worker_data.accel_ref[0][orientation];
	calibration_log_info(worker_data.mavlink_log_pub, "[cal] %s side result: [%.3f %.3f %.3f]",
			     detect_orientation_str(orientation), double(ref[0]), double(ref[1]), double(ref[2]));
	++worker_data.done_count;
	calibration_log_info(worker_data.mavlink_log_pub, CAL_QGC_PROGRESS_MSG, 17 * worker_data.done_count);
	return calibrate_return_ok;
}

// Cofactor expansion along the first row. The caller uses it to recognise a matrix that cannot be
// inverted.
float determinant(const Matrix3f &A)
{
	return A(0, 0) * (A(1, 1) * A(2, 2) - A(1, 2) * A(2, 1)) - A(0, 1) * (A(1, 0) * A(2, 2) - A(1, 2) * A(2, 0))
	       + A(0, 2) * (A(1, 0) * A(2, 1) - A(1, 1) * A(2, 0));
}

// Board-frame offset and transform of one instance from its six references.
void calculate_calibration_values(const float ref[detect_orientation_side_count][3], Vector3f &offset, Matrix3f &T)
{
	// Gravity cancels between two opposite sides, so half their sum is the offset. With X reading
	// 9.9 on one side and -9.7 on the other, the offset is 0.1.
	offset = Vector3f(0.5f * (ref[ORIENTATION_TAIL_DOWN][0] + ref[ORIENTATION_NOSE_DOWN][0]),
			  0.5f * (ref[ORIENTATION_LEFT][1] + ref[ORIENTATION_RIGHT][1]),
			  0.5f * (ref[ORIENTATION_UPSIDE_DOWN][2] + ref[ORIENTATION_RIGHTSIDE_UP][2]));

	// row k: the reference with axis k up
	const int up[3] {ORIENTATION_TAIL_DOWN, ORIENTATION_LEFT, ORIENTATION_UPSIDE_DOWN};
	Matrix3f A;

	for (int k = 0; k < 3; ++k) {
		for (int j = 0; j < 3; ++j) {
			// The offset is taken out first, so that A holds only the gain. In the example above
			// the X entry becomes 9.9 - 0.1 = 9.8.
			A(k, j) = ref[up[k]][j] - offset(j);
		}
	}

	const float det = determinant(A);
	Matrix3f A_inv;

	// Two equal references, for instance, make A singular. The finite test is needed as well,
	// because a NaN compares false with the threshold. T is then all zero, while the offset has
	// already been written.
	if (fabsf(det) < 1.1920929e-7f || !isfinite(det) || !matrix::inv(A, A_inv)) {
		T.setZero();
		return;
	}

	// Scales the measured gravity to the nominal one: for an X entry of 9.8 without cross-axis
	// terms, the factor is 9.80665 / 9.8, about 1.0007.
	T = A_inv * kGravity;
}
} // namespace

int do_accel_calibration(orb_advert_t *mavlink_log_pub)
{
	calibration_log_info(mavlink_log_pub, CAL_QGC_STARTED_MSG, sensor_name);

	accel_worker_data_s worker_data{};
	worker_data.mavlink_log_pub = mavlink_log_pub;
	unsigned active_sensors = 0;

	for (unsigned s = 0; s < MAX_ACCEL_SENS; ++s) {
		vIDI::Subscription sub{ORB_ID(sensor_accel), uint8_t(s)};
		sensor_accel_s accel{};
		calibration::Accelerometer &cal = worker_data.calibration[s];

		// An instance counts only if it is advertised and has delivered a sample with a device id
		// and a timestamp.
		if (sub.advertised() && sub.copy(&accel) && accel.device_id != 0 && accel.timestamp != 0) {
			cal.set_device_id(accel.device_id);
			// set_device_id() loads the stored slot of the device, so the reset has to come after
			// it for the sides to be measured without the earlier calibration.
			cal.Reset();
			cal.SensorCorrectionsUpdate(true);
			++active_sensors;

		} else {
			cal.Reset();
		}
	}

	if (active_sensors == 0) {
		calibration_log_critical(mavlink_log_pub, CAL_ERROR_SENSOR_MSG);
		return -1;
	}

	FactoryCalibrationStorage factory_storage;

	// Opened before the measurement, so a storage failure shows up before the operator has turned
	// the vehicle through six sides.
	if (factory_storage.open() != 0) {
		calibration_log_critical(mavlink_log_pub, "ERROR: cannot open calibration storage");
		return -1;
	}

	bool sides_done[detect_orientation_side_count] {};

	// Nothing has been saved up to here, so a cancelled or failed run leaves the slots untouched.
	if (calibrate_from_orientation(mavlink_log_pub, sides_done, accel_calibration_worker, &worker_data, false)
	    != calibrate_return_ok) {
		return calibration_end(mavlink_log_pub, sensor_name, false);
	}

	bool ok = true;
	bool saved = false;

	// Stops at the first slot that cannot be saved. saved remembers whether an earlier one was
	// written, and calibration_store() is given both facts.
	for (unsigned s = 0; s < active_sensors && ok; ++s) {
		calibration::Accelerometer &cal = worker_data.calibration[s];
		Vector3f offset;
		Matrix3f T;
		calculate_calibration_values(worker_data.accel_ref[s], offset, T);

		const Dcmf &R = cal.rotation();
		// The references are in the board frame, while offset and scale belong to the sensor's own
		// axes. R takes a sensor vector to the board, T corrects it there and the transpose brings
		// it back. Only the diagonal is kept, so cross-axis terms are dropped.
		const Matrix3f sensor_transform = R.transpose() * T * R;
		cal.set_offset(R.transpose() * offset);
		cal.set_scale(sensor_transform.diag());
		ok = calibration_save_slot(mavlink_log_pub, cal, int(s));
		saved |= ok;
	}

	ok = calibration_store(factory_storage, saved, ok);

	return calibration_end(mavlink_log_pub, sensor_name, ok);
}

// Corrects offsets only, from a vehicle at rest in a single position. It takes the samples the
// subscriptions hand out without waiting for more, and skips an instance that has none.
int do_accel_calibration_quick(orb_advert_t *mavlink_log_pub)
{
	KAV_INFO("Accelerometer quick calibration");

	FactoryCalibrationStorage factory_storage;

	if (factory_storage.open() != 0) {
		calibration_log_critical(mavlink_log_pub, "ERROR: cannot open calibration storage");
		return -1;
	}

	vIDI::Subscription attitude_sub{ORB_ID(vehicle_attitude)};
	vehicle_attitude_s attitude{};
	// Attitude is optional: without it, only the length of the measured vector can be corrected.
	const bool have_attitude = attitude_sub.copy(&attitude) && attitude.timestamp != 0;
	bool ok = true;
	bool saved = false;

	for (unsigned s = 0; s < MAX_ACCEL_SENS && ok; ++s) {
		vIDI::Subscription accel_sub{ORB_ID(sensor_accel), uint8_t(s)};
		calibration::Accelerometer cal{};
		Vector3f sum;
		unsigned count = 0;
		sensor_accel_s accel;

		while (accel_sub.update(&accel)) {
			if (accel.timestamp == 0 || accel.device_id == 0) {
				continue;
			}

			if (cal.device_id() != accel.device_id) {
				// loads the slot and the thermal correction of this device
				cal.set_device_id(accel.device_id);
			}

			// Stays in the sensor frame and leaves the stored offset out, so the result replaces
			// that offset instead of adding to it.
			const Vector3f sample = Vector3f(accel.x, accel.y, accel.z) - cal.thermal_offset();

			// samples far from the running mean are left out
			if (count == 0 || (sample - sum / float(count)).norm() < 1.f) {
				// The first sample is accepted as it is, since there is no mean yet to compare it
				// with.
				sum += sample;
				++count;
			}
		}

		if (count == 0 || cal.device_id() == 0) {
			continue;
		}

		const Vector3f mean = sum / float(count);
		// Default expectation: the measured direction with the length of gravity. A mean of (0, 0,
		// -10) gives an offset of about -0.19 on Z.
		Vector3f expected = mean.normalized() * kGravity;

		if (have_attitude) {
			// at rest the accelerometer reads the reaction to gravity, in the sensor's own frame
			const Vector3f body = matrix::Quatf(attitude.q).rotateVectorInverse(Vector3f(0.f, 0.f, -kGravity));
			const Vector3f sensor = cal.rotation().transpose() * body;
			// Rounding can push the cosine just past 1, for which acosf() returns NaN; hence the
			// clamp.
			const float angle = acosf(fminf(fmaxf(mean.dot(sensor) / (mean.norm() * sensor.norm()), -1.f), 1.f));

			// The limit is 10 degrees. Within it the attitude also supplies the direction, so a
			// lean of 5 degrees puts about 0.85 m/s^2 of sideways offset into the result. Beyond
			// it the default expectation stays.
			if (angle <= 0.17453292f) {
				expected = sensor;
			}
		}

		const Vector3f offset = mean - expected;

		// An offset above one g, or a NaN from a zero mean, is refused. That only skips this
		// instance, whereas a failed save ends the loop.
		if (offset.norm() <= kGravity && offset.isAllFinite()) {
			cal.set_offset(offset);

			if (!cal.ParametersSave(int(s), false)) {
				calibration_log_critical(mavlink_log_pub, CAL_QGC_FAILED_MSG, "calibration save failed");
				ok = false;
				break;
			}

			cal.PrintStatus();
			saved = true;

		} else {
			KAV_ERR("accel %d quick calibrate failed", int(s));
		}
	}

	return calibration_store(factory_storage, saved, ok) ? 0 : -1;
}

// Returns 1 on failure, not -1 as the quick calibration does, so callers have to test for nonzero.
int do_level_calibration(orb_advert_t *mavlink_log_pub)
{
	constexpr float kDegToRad = 0.017453292f;
	constexpr float kRadToDeg = 57.295776f;
	constexpr float kStillSpan = 0.008726646f; // 0.5 deg
	constexpr float kMaxAngle = 0.8f;

	calibration_log_info(mavlink_log_pub, CAL_QGC_STARTED_MSG, "level");

	const param_t roll_offset_handle = param_find("SENS_BOARD_X_OFF");
	const param_t pitch_offset_handle = param_find("SENS_BOARD_Y_OFF");
	float roll_offset_current = 0.f;
	float pitch_offset_current = 0.f;
	param_get(roll_offset_handle, &roll_offset_current);
	param_get(pitch_offset_handle, &pitch_offset_current);
	// The estimated attitude already contains the current offsets, so they are combined with the
	// remaining tilt. With a stored roll offset of 2 degrees and 1 degree still showing, the new
	// offset is 3.
	const Dcmf board_rotation_offset{Eulerf(roll_offset_current * kDegToRad, pitch_offset_current * kDegToRad, 0.f)};

	vIDI::SubscriptionBlocking<vehicle_attitude_s> att_sub{ORB_ID(vehicle_attitude)};
	// Assumed from the start and cleared only by a still window, so 50 restless windows end with
	// this message.
	const char *failure = "motion during calibration";
	float roll_mean = 0.f;
	float pitch_mean = 0.f;

	// Each window lasts half a second and starts its sums afresh. The first one without motion is
	// used, so the search takes about 25 seconds at most.
	for (int window = 0; window < 50; ++window) {
		const hrt_abstime start = hrt_absolute_time();
		float roll_sum = 0.f;
		float pitch_sum = 0.f;
		unsigned counter = 0;
		float min_roll = INFINITY, max_roll = -INFINITY, min_pitch = INFINITY, max_pitch = -INFINITY;
		// Low enough for the very first value, 0, to be reported; after that a report needs a step
		// of at least 20.
		int last_progress = -100;

		while (hrt_elapsed_time(&start) < 500000) {
			vehicle_attitude_s att;

			if (!att_sub.updateBlocking(att, 100000)) {
				calibration_log_critical(mavlink_log_pub, "attitude estimator not running - check system boot");
				calibration_log_critical(mavlink_log_pub, CAL_QGC_FAILED_MSG, "level");
				kav_usleep(600000);
				return 1;
			}

			const int progress = int(100 * hrt_elapsed_time(&start) / 500000);

			if (progress >= last_progress + 20) {
				calibration_log_info(mavlink_log_pub, CAL_QGC_PROGRESS_MSG, unsigned(progress));
				last_progress = progress;
			}

			const Eulerf att_euler{matrix::Quatf(att.q)};
			// Yaw is set to zero because the heading says nothing about the mounting.
			const Eulerf level{Dcmf(board_rotation_offset * Dcmf(Eulerf(att_euler.phi(), att_euler.theta(), 0.f)))};
			roll_sum += level.phi();
			pitch_sum += level.theta();
			++counter;
			min_roll = fminf(min_roll, att_euler.phi());
			max_roll = fmaxf(max_roll, att_euler.phi());
			min_pitch = fminf(min_pitch, att_euler.theta());
			max_pitch = fmaxf(max_pitch, att_euler.theta());
		}

		// The counter test comes first: without samples the span is minus infinity, which would
		// pass as still and lead to a division by zero.
		if (counter > 0 && max_roll - min_roll < kStillSpan && max_pitch - min_pitch < kStillSpan) {
			roll_mean = roll_sum / float(counter);
			pitch_mean = pitch_sum / float(counter);
			failure = nullptr;
			break;
		}
	}

	calibration_log_info(mavlink_log_pub, CAL_QGC_PROGRESS_MSG, 100u);

	// The means are still in radians here; 0.8 is about 46 degrees.
	if (failure == nullptr && fabsf(roll_mean) > kMaxAngle) {
		failure = "excess roll angle";

	} else if (failure == nullptr && fabsf(pitch_mean) > kMaxAngle) {
		failure = "excess pitch angle";
	}

	if (failure != nullptr) {
		calibration_log_critical(mavlink_log_pub, "%s", failure);
		calibration_log_critical(mavlink_log_pub, CAL_QGC_FAILED_MSG, "level");
		kav_usleep(600000);
		return 1;
	}

	const float roll_offset_new = roll_mean * kRadToDeg;
	const float pitch_offset_new = pitch_mean * kRadToDeg;

	if (fabsf(roll_offset_new - roll_offset_current) > 0.1f) {
		KAV_INFO("Updating SENS_BOARD_X_OFF %.1f -> %.1f degrees", double(roll_offset_current), double(roll_offset_new));
	}

	if (fabsf(pitch_offset_new - pitch_offset_current) > 0.1f) {
		KAV_INFO("Updating SENS_BOARD_Y_OFF %.1f -> %.1f degrees", double(pitch_offset_current), double(pitch_offset_new));
	}

	// Both angles are set silently and announced once, so listeners are not told of a new roll
	// offset while the old pitch offset is still in place.
	param_set_no_notification(roll_offset_handle, &roll_offset_new);
	param_set_no_notification(pitch_offset_handle, &pitch_offset_new);
	param_notify_changes();
	calibration_log_info(mavlink_log_pub, CAL_QGC_DONE_MSG, "level");
	kav_usleep(600000);
	return 0;
}
