// Full magnetometer calibration: samples collected while the vehicle turns on each selected side, fitted
// to a sphere and (three or more sides) an ellipsoid; external rotations found against the internal one.

#include "calibration_procedures.h"

#include "calibration_messages.h"
#include "calibration_routines.h"
#include "commander_helper.h"
#include "factory_calibration_storage.h"
#include "lm_fit.hpp"

#include <drivers/drv_hrt.h>
#include <kav_os/time.h>
#include <lib/conversion/rotation.h>
#include <lib/parameters/param.h>
#include <lib/sensor_calibration/Magnetometer.hpp>
#include <lib/sensor_calibration/Utilities.hpp>
#include <lib/world_magnetic_model/world_magnetic_model.h>
#include <matrix/math.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionBlocking.hpp>
#include <vidi/topics/mag_worker_data.h>
#include <vidi/topics/sensor_gps.h>
#include <vidi/topics/sensor_gyro.h>
#include <vidi/topics/sensor_mag.h>
#include <vidi/topics/tune_control.h>

#include <float.h>
#include <math.h>
#include <new>

using matrix::Vector3f;

namespace
{
// Sizes the per-sensor arrays. The index s is at once the sensor_mag instance, the buffer index
// and the calibration slot that is saved. Raising the limit takes more than this line: the worker
// declares its subscriptions one by one, and the arrays in mag_worker_data_s must be long enough.
constexpr unsigned MAX_MAGS = 4;
// Upper limit for one side and a factor of the buffer size: six sides need 6 * 40 = 240 floats per
// axis and sensor.
constexpr unsigned calibration_points_perside = 40;
// In microseconds: 7 s of sampling for a side. Five times this, 35 s, limits the wait for
// rotation.
constexpr hrt_abstime calibration_interval_perside_us = 7000000;
constexpr float gyro_int_thresh_rad = 0.5f;
constexpr hrt_abstime kCancelCheckInterval = 200000;
constexpr const char *sensor_name = "mag";

// Shared state of one calibration run: mag_calibrate_all fills it, the worker gets it as a void
// pointer and appends samples, and the fit and rotation steps read it afterwards. It owns the
// sample buffers through raw pointers, so pass it by reference; a copy would free the same buffers
// twice.
struct mag_worker_data_t {
	orb_advert_t *mavlink_log_pub{nullptr};
	vIDI::Publication<mag_worker_data_s> *mag_worker_data_pub{nullptr};
	// Set when a side is left out. The worker then stores samples already corrected with the
	// existing calibration, and the fitted offset is added to the old one instead of replacing it.
	bool append_to_existing_calibration{false};
	unsigned last_mag_progress{0};
	unsigned done_count{0};
	// Number of selected sides. It is a divisor in the progress and spacing formulas, so
	// mag_calibrate_all returns before the worker could run with zero.
	unsigned calibration_sides{0};
	bool side_data_collected[detect_orientation_side_count] {};
	// Samples stored per sensor over all sides so far, hence also the index of the next free
	// element.
	unsigned calibration_counter_total[MAX_MAGS] {};
	float *x[MAX_MAGS] {};
	float *y[MAX_MAGS] {};
	float *z[MAX_MAGS] {};
	// A device id of 0 marks an unused slot, whose buffers are null.
	calibration::Magnetometer calibration[MAX_MAGS] {};
	// Expected field strength in gauss: it sets the minimum sample spacing and is the starting
	// radius of the fit.
	float mag_sphere_radius{0.4f};

	// Covers the early returns of mag_calibrate_all, also after a partly failed allocation, since
	// deleting a null pointer does nothing.
	~mag_worker_data_t()
	{
		for (unsigned s = 0; s < MAX_MAGS; ++s) {
			delete[] x[s];
			delete[] y[s];
			delete[] z[s];
		}
	}
};

Vector3f storedSample(const mag_worker_data_t &w, unsigned s, unsigned i) { return Vector3f(w.x[s][i], w.y[s][i], w.z[s][i]); }

// Compares with all stored samples of the same sensor, those of earlier sides included, so turning
// back over a covered area adds nothing. With nothing stored yet the result is true.
bool farFromStored(const mag_worker_data_t &w, unsigned s, const Vector3f &sample, float min_sample_dist)
{
	for (unsigned i = 0; i < w.calibration_counter_total[s]; ++i) {
		if ((storedSample(w, s, i) - sample).norm() < min_sample_dist) {
			return false;
		}
	}

	return true;
}

// Turns the vehicle until the gyroscope has seen 0.5 rad about some axis; false when it never did.
calibrate_return waitForRotation(mag_worker_data_t &w, hrt_abstime calibration_started, bool &rotated)
{
	vIDI::SubscriptionBlocking<sensor_gyro_s> gyro_sub{ORB_ID(sensor_gyro), 0, 0};
	Vector3f integral;
	hrt_abstime last_sample = 0;
	hrt_abstime last_cancel_check = 0;
	const hrt_abstime start = hrt_absolute_time();
	rotated = true;

	// The integral is signed, so swinging back and forth cancels out. One axis needs a net turn of
	// 0.5 rad, for instance 0.25 rad/s held for 2 s.
	while (fabsf(integral(0)) < gyro_int_thresh_rad && fabsf(integral(1)) < gyro_int_thresh_rad
	       && fabsf(integral(2)) < gyro_int_thresh_rad) {
		const hrt_abstime now = hrt_absolute_time();

		if (now - last_cancel_check > kCancelCheckInterval) {
			last_cancel_check = now;

			if (calibrate_cancel_check(w.mavlink_log_pub, calibration_started)) {
				return calibrate_return_cancelled;
			}
		}

		// Running out of time still ends in calibrate_return_ok; the caller learns of it through
		// rotated alone.
		if (now - start > 5 * calibration_interval_perside_us) {
			KAV_ERR("gyro int: %8.4f, %8.4f, %8.4f", double(integral(0)), double(integral(1)), double(integral(2)));
			calibration_log_critical(w.mavlink_log_pub, "Failed: This calibration requires rotation.");
			rotated = false;
			break;
		}

		sensor_gyro_s gyro;

		// The wait is limited to 1 s so that a silent gyroscope cannot hold up the cancel and
		// timeout checks.
		if (gyro_sub.updateBlocking(gyro, 1000000)) {
			// The first sample only gives a start time. A timestamp that does not advance is
			// skipped, as the unsigned difference would wrap to a huge dt.
			if (last_sample != 0 && gyro.timestamp_sample > last_sample) {
				const float dt = float(gyro.timestamp_sample - last_sample) * 1e-6f;
				integral += Vector3f(gyro.x, gyro.y, gyro.z) * dt;
			}

			last_sample = gyro.timestamp_sample;
		}
	}

	return calibrate_return_ok;
}

// Callback that calibrate_from_orientation gets for sampling a side. After the rotation wait it
// collects up to 40 well separated points per sensor within 7 s. Reaching the time limit is no
// error: the side counts as done with the points it has.
calibrate_return mag_calibration_worker(detect_orientation_return orientation, void *data)
{
	mag_worker_data_t &w = *static_cast<mag_worker_data_t *>(data);
	const hrt_abstime calibration_started = hrt_absolute_time();

	commander_helper::set_tune(tune_control_s::TUNE_ID_SINGLE_BEEP);
	calibration_log_info(w.mavlink_log_pub, "[cal] Rotate vehicle");

	bool rotated = true;

	if (waitForRotation(w, calibration_started, rotated) == calibrate_return_cancelled) {
		return calibrate_return_cancelled;
	}

	// Minimum distance between two points, smaller when more points share the sphere. With 0.4
	// gauss and six sides: 0.4 * 5.4 / sqrt(240) = 0.139, and a third of that is about 0.046
	// gauss.
	const float min_sample_dist = fabsf(w.mag_sphere_radius * 5.4f
					    / sqrtf(float(calibration_points_perside * w.calibration_sides))) / 3.f;

	// instance 0 is read through the subscription waited on
	vIDI::SubscriptionBlocking<sensor_mag_s> mag_sub0{ORB_ID(sensor_mag), 0, 0};
	vIDI::Subscription mag_sub1{ORB_ID(sensor_mag), 1};
	vIDI::Subscription mag_sub2{ORB_ID(sensor_mag), 2};
	vIDI::Subscription mag_sub3{ORB_ID(sensor_mag), 3};
	// Entry 0 stays null because next() reads instance 0 through mag_sub0; do not index this array
	// with 0.
	vIDI::Subscription *mag_subs[MAX_MAGS] {nullptr, &mag_sub1, &mag_sub2, &mag_sub3};
	const auto next = [&](unsigned s, void *data) { return s == 0 ? mag_sub0.update(data) : mag_subs[s]->update(data); };
	const hrt_abstime collection_started = hrt_absolute_time();
	hrt_abstime last_cancel_check = 0;
	unsigned poll_errcount = 0;
	unsigned side_count = 0;

	while (hrt_absolute_time() - collection_started < calibration_interval_perside_us
	       && side_count < calibration_points_perside) {
		const hrt_abstime now = hrt_absolute_time();

		if (now - last_cancel_check > kCancelCheckInterval) {
			last_cancel_check = now;

			if (calibrate_cancel_check(w.mavlink_log_pub, calibration_started)) {
				return calibrate_return_cancelled;
			}
		}

		// Instance 0 paces the loop: the other sensors are read only after it has new data.
		if (!mag_sub0.updatedBlocking(1000000)) {
			if (++poll_errcount > 3 * calibration_points_perside) {
				calibration_log_info(w.mavlink_log_pub, CAL_ERROR_SENSOR_MSG);
				return calibrate_return_error;
			}

			continue;
		}

		bool all_found = true;
		Vector3f candidate[MAX_MAGS];

		for (unsigned s = 0; s < MAX_MAGS; ++s) {
			const calibration::Magnetometer &cal = w.calibration[s];

			if (cal.device_id() == 0) {
				continue;
			}

			bool found = false;
			sensor_mag_s mag;

			// Keeps reading after a candidate is found, so samples still waiting do not carry over
			// into the next round.
			while (next(s, &mag)) {
				Vector3f sample(mag.x, mag.y, mag.z);

				if (w.append_to_existing_calibration) {
					// With the old calibration applied, the fit sees only the offset that remains.
					sample = cal.scale_matrix() * (sample - cal.offset());
				}

				if (!found && farFromStored(w, s, sample, min_sample_dist)) {
					candidate[s] = sample;
					found = true;
				}
			}

			all_found &= found;
		}

		// A round is stored for all sensors or for none. The counters therefore advance together,
		// and index i means the same round for each sensor, which detectRotations relies on when
		// it compares pairs.
		if (all_found) {
			mag_worker_data_s status{};

			for (unsigned s = 0; s < MAX_MAGS; ++s) {
				if (w.calibration[s].device_id() == 0) {
					continue;
				}

				// Stays inside the buffer because one call adds at most 40 points and the buffer
				// holds 40 for each selected side. This relies on one full pass per side.
				const unsigned i = w.calibration_counter_total[s]++;
				w.x[s][i] = candidate[s](0);
				w.y[s][i] = candidate[s](1);
				w.z[s][i] = candidate[s](2);
				status.x[s] = candidate[s](0);
				status.y[s] = candidate[s](1);
				status.z[s] = candidate[s](2);
				status.calibration_counter_total[s] = w.calibration_counter_total[s];
			}

			++side_count;
			status.timestamp = status.timestamp_sample = hrt_absolute_time();
			status.calibration_interval_perside_us = calibration_interval_perside_us;
			status.done_count = w.done_count;
			status.calibration_points_perside = calibration_points_perside;

			for (unsigned i = 0; i < MAX_MAGS; ++i) {
				status.side_data_collected[i] = w.side_data_collected[i];
			}

			w.mag_worker_data_pub->publish(status);
		}

		// Example with six sides, two done and 20 of 40 points taken: 0.5 * 16 gives 8, 200 / 6
		// gives 33, so 41 is reported.
		const unsigned progress = unsigned(float(side_count) / float(calibration_points_perside)
						   * float(100 / w.calibration_sides))
					  + unsigned(float(w.done_count) * 100.f / float(w.calibration_sides));

		if (progress != w.last_mag_progress) {
			calibration_log_info(w.mavlink_log_pub, "[cal] %s side calibration: progress <%u>",
					     detect_orientation_str(orientation), progress);
			kav_usleep(10000);
			w.last_mag_progress = progress;
		}
	}

	// Only here does a failed rotation wait become an error, before the side is counted as done.
	if (!rotated) {
		return calibrate_return_error;
	}

	calibration_log_info(w.mavlink_log_pub, CAL_QGC_SIDE_DONE_MSG, detect_orientation_str(orientation));
	++w.done_count;
	calibration_log_info(w.mavlink_log_pub, CAL_QGC_PROGRESS_MSG, w.done_count * 100 / w.calibration_sides);
	return calibrate_return_ok;
}

// Builds the symmetric matrix A of the fit; offdiag holds xy, xz, yz, and each value appears on
// both sides of the diagonal.
matrix::Matrix3f softIron(const sphere_params &p)
{
	const float m[9] {p.diag(0), p.offdiag(0), p.offdiag(1), p.offdiag(0), p.diag(1), p.offdiag(2), p.offdiag(1),
			  p.offdiag(2), p.diag(2)};
	return matrix::Matrix3f(m);
}

// Why a fit is unusable; nullptr when it is fine.
const char *invalidFit(const sphere_params &p)
{
	// Has to come first: comparisons with NaN are false, so a NaN radius or offset would pass the
	// limits below.
	if (!p.offset.isAllFinite() || !p.diag.isAllFinite() || !p.offdiag.isAllFinite() || !isfinite(p.radius)) {
		return "NaN";
	}

	if (p.radius < 0.2f || p.radius > 0.7f) {
		return "invalid radius";
	}

	if (fminf(p.diag(0), fminf(p.diag(1), p.diag(2))) <= 0.f) {
		return "negative scale";
	}

	// Squared limit, 1.3 * 1.3 = 1.69. An offset of (1.0, 0.8, 0.3) has 1.73 and is rejected.
	if (p.offset.norm_squared() > 1.69f) {
		return "large offsets";
	}

	return nullptr;
}

void printRotations(const char *kind, unsigned s, uint32_t id, const float mse[ROTATION_MAX])
{
	for (int r = 0; r < ROTATION_MAX; ++r) {
		KAV_INFO("%s Mag: %u (%lu), rotation: %d, MSE: %.3f", kind, s, (unsigned long)id, r, double(mse[r]));
	}
}

// Rotations of the other magnetometers against the first internal one, on the fitted samples.
void detectRotations(mag_worker_data_t &w, const sphere_params params[MAX_MAGS])
{
	// The lowest internal slot becomes the reference. Without one there is nothing to compare
	// with, and the stored samples stay untouched.
	int reference = -1;

	for (unsigned s = 0; s < MAX_MAGS; ++s) {
		if (w.calibration[s].device_id() != 0 && !w.calibration[s].external()) {
			reference = int(s);
			break;
		}
	}

	if (reference < 0) {
		return;
	}

	const matrix::Dcmf board = calibration::GetBoardRotationMatrix();

	for (unsigned s = 0; s < MAX_MAGS; ++s) {
		if (w.calibration[s].device_id() == 0) {
			continue;
		}

		const matrix::Matrix3f M = softIron(params[s]);

		// Overwrites the stored samples with calibrated ones, so the fits must be finished by now.
		// Internal sensors are also turned by the board rotation, while external ones stay in
		// their own frame; the R that matches them is thus their mounting rotation.
		for (unsigned i = 0; i < w.calibration_counter_total[s]; ++i) {
			Vector3f v = M * (storedSample(w, s, i) - params[s].offset);

			if (!w.calibration[s].external()) {
				v = board * v;
			}

			w.x[s][i] = v(0);
			w.y[s][i] = v(1);
			w.z[s][i] = v(2);
		}
	}

	const unsigned ref = unsigned(reference);

	for (unsigned s = 0; s < MAX_MAGS; ++s) {
		calibration::Magnetometer &cal = w.calibration[s];

		if (s == ref || cal.device_id() == 0) {
			continue;
		}

		const unsigned pairs = w.calibration_counter_total[s] < w.calibration_counter_total[ref] ? w.calibration_counter_total[s] : w.calibration_counter_total[ref];
		float mse[ROTATION_MAX];
		float min_mse = FLT_MAX;
		int best_rotation = 0;

		for (int r = 0; r < ROTATION_MAX; ++r) {
			// Kept by skipped rotations, so that they neither win nor count as a close rival
			// below.
			mse[r] = FLT_MAX;

			// Pitch 180 with yaw 90 or 270 is the same matrix as roll 180 with yaw 270 or 90, and
			// equal candidates would tie in the uniqueness check. The third rotation is honoured
			// below only as a manual setting.
			if (r == ROTATION_PITCH_180_YAW_90 || r == ROTATION_PITCH_180_YAW_270 || r == ROTATION_ROLL_90_PITCH_68_YAW_293
			    || pairs == 0) {
				continue;
			}

			const matrix::Dcmf R = get_rot_matrix(Rotation(r));
			float sum = 0.f;

			for (unsigned i = 0; i < pairs; ++i) {
				sum += (R * storedSample(w, s, i) - storedSample(w, ref, i)).norm_squared();
			}

			mse[r] = sum / float(pairs);

			if (mse[r] < min_mse) {
				min_mse = mse[r];
				best_rotation = r;
			}
		}

		bool smallest_check_passed = true;

		for (int r = 0; r < ROTATION_MAX; ++r) {
			// The best rotation must be clearly ahead: with a minimum of 0.010, another one at
			// 0.015 makes the result ambiguous, one at 0.025 does not.
			if (r != best_rotation && mse[r] < 2.f * min_mse) {
				smallest_check_passed = false;
			}
		}

		const unsigned long id = cal.device_id();

		if (cal.external()) {
			if (cal.rotation_enum() == ROTATION_ROLL_90_PITCH_68_YAW_293) {
				KAV_INFO("[cal] External Mag: %u (%lu), keeping manually configured rotation %u", s, id,
					 unsigned(cal.rotation_enum()));

			} else if (cal.rotation_enum() == ROTATION_CUSTOM) {
				KAV_INFO("[cal] External Mag: %u (%lu), not setting rotation enum since it's specified by Euler Angle", s, id);

			} else if (smallest_check_passed && pairs > 0 && sqrtf(min_mse / float(pairs)) < 0.25f) {
				if (best_rotation != int(cal.rotation_enum())) {
					calibration_log_info(w.mavlink_log_pub, "[cal] External Mag: %u (%lu)), determined rotation: %u", s, id,
							     unsigned(best_rotation));
					cal.set_rotation(Rotation(best_rotation));

				} else {
					KAV_INFO("[cal] External Mag: %u (%lu)), no rotation change: %d", s, id, best_rotation);
				}

			} else {
				KAV_ERR("External Mag: %u (%lu)), determining rotation failed", s, id);
				printRotations("External", s, cal.device_id(), mse);
			}

		} else if (best_rotation != 0) {
			// For an internal sensor a mismatch is only reported; its rotation is not changed.
			calibration_log_critical(w.mavlink_log_pub, "[cal] Internal Mag: %u (%lu) rotation %d relative to primary %u (%lu)",
						 s, id, best_rotation, ref, (unsigned long)w.calibration[ref].device_id());
			printRotations("Internal", s, cal.device_id(), mse);
		}
	}
}
} // namespace

// Uses the first GPS instance whose data is under 100 s old, with fix_type of at least 2 and eph
// below 1000, to look up the local field strength in gauss. Without one it falls back to 0.4.
float get_sphere_radius()
{
	for (uint8_t i = 0; i < 3; ++i) {
		vIDI::Subscription gps_sub{ORB_ID(vehicle_gps_position), i};
		sensor_gps_s gps{};

		if (gps_sub.copy(&gps) && gps.timestamp != 0 && hrt_elapsed_time(&gps.timestamp) < 100000000 && gps.fix_type >= 2
		    && gps.eph < 1000.f) {
			return get_mag_strength_gauss(float(gps.latitude_deg), float(gps.longitude_deg));
		}
	}

	return 0.4f;
}

// Runs the whole calibration: select sides, set up the sensors and their buffers, sample through
// the worker, fit, optionally detect rotations, then save. Nothing is saved until all sensors have
// been fitted, so a cancelled walk or a failed fit of a sensor in use leaves the stored
// calibration alone.
calibrate_return mag_calibrate_all(orb_advert_t *mavlink_log_pub, int32_t cal_mask)
{
	const int mag_count = orb_group_count(ORB_ID(sensor_mag));

	if (mag_count > int(MAX_MAGS)) {
		calibration_log_critical(mavlink_log_pub, "Detected %u mags, but will calibrate only %u", unsigned(mag_count),
					 MAX_MAGS);

	} else if (mag_count <= 0) {
		calibration_log_critical(mavlink_log_pub, "No mags found");
		return calibrate_return_error;
	}

	vIDI::Publication<mag_worker_data_s> mag_worker_data_pub{ORB_ID(mag_worker_data)};
	mag_worker_data_t w{};
	w.mavlink_log_pub = mavlink_log_pub;
	w.mag_worker_data_pub = &mag_worker_data_pub;
	// 63 has the six low bits set, one per side. A mask of 62, for example, leaves out side 0 and
	// so refines the existing calibration.
	w.append_to_existing_calibration = cal_mask < 63;

	for (unsigned side = 0; side < detect_orientation_side_count; ++side) {
		if ((cal_mask & (1 << side)) == 0) {
			w.side_data_collected[side] = true;
			calibration_log_info(mavlink_log_pub, CAL_QGC_SIDE_DONE_MSG, detect_orientation_str(detect_orientation_return(side)));
			kav_usleep(100000);

		} else {
			++w.calibration_sides;
		}
	}

	if (w.calibration_sides == 0) {
		return calibrate_return_error;
	}

	w.mag_sphere_radius = get_sphere_radius();
	const unsigned buffer_size = w.calibration_sides * calibration_points_perside;
	bool any_enabled = false;

	for (unsigned s = 0; s < MAX_MAGS; ++s) {
		vIDI::Subscription sub{ORB_ID(sensor_mag), uint8_t(s)};
		sensor_mag_s mag{};

		if (!sub.advertised() || !sub.copy(&mag) || mag.device_id == 0) {
			continue;
		}

		if (mag.timestamp == 0) {
			// no sample yet: this one is left out, the others still count
			continue;
		}

		calibration::Magnetometer &cal = w.calibration[s];
		cal.set_device_id(mag.device_id);
		// A negative index counts as enabled whatever the priority. The test must run before
		// set_calibration_index assigns slot s.
		any_enabled |= cal.calibration_index() < 0 || cal.priority() != 0;
		cal.set_calibration_index(int(s));

		w.x[s] = new (std::nothrow) float[buffer_size];
		w.y[s] = new (std::nothrow) float[buffer_size];
		w.z[s] = new (std::nothrow) float[buffer_size];

		if (w.x[s] == nullptr || w.y[s] == nullptr || w.z[s] == nullptr) {
			calibration_log_critical(mavlink_log_pub, "ERROR: out of memory");
			return calibrate_return_error;
		}
	}

	if (!any_enabled) {
		calibration_log_critical(mavlink_log_pub, "Failed: No magnetometer available or enabled");
		return calibrate_return_error;
	}

	bool external_enabled = false;

	for (unsigned s = 0; s < MAX_MAGS; ++s) {
		// One external magnetometer with a priority above zero is enough to have the internal ones
		// disabled below.
		external_enabled |= w.calibration[s].device_id() != 0 && w.calibration[s].external()
				    && w.calibration[s].priority() > 0;
	}

	if (external_enabled) {
		for (unsigned s = 0; s < MAX_MAGS; ++s) {
			if (!w.calibration[s].external()) {
				w.calibration[s].disable();
			}
		}
	}

	const calibrate_return walk = calibrate_from_orientation(mavlink_log_pub, w.side_data_collected,
				      mag_calibration_worker, &w, true);

	// Passed on unchanged, so that do_mag_calibration can tell a cancelled run from a failed one.
	if (walk != calibrate_return_ok) {
		return walk;
	}

	sphere_params params[MAX_MAGS] {};
	bool fitted[MAX_MAGS] {};

	for (unsigned s = 0; s < MAX_MAGS; ++s) {
		calibration::Magnetometer &cal = w.calibration[s];

		if (cal.device_id() == 0) {
			continue;
		}

		sphere_params &p = params[s];
		p.radius = w.mag_sphere_radius;

		// A failed sphere fit ends the run only for a sensor with priority above zero. Any other
		// stays unfitted and is not saved.
		if (lm_mag_fit(w.x[s], w.y[s], w.z[s], w.calibration_counter_total[s], p, false) != 0) {
			if (cal.priority() > 0) {
				calibration_log_emergency(mavlink_log_pub, "Retry calibration (unable to fit mag %u)", s);
				return calibrate_return_error;
			}

			calibration_log_info(mavlink_log_pub, "Retry calibration (unable to fit mag %u)", s);
			continue;
		}

		KAV_INFO("Mag: %u sphere radius: %.4f", s, double(p.radius));

		if (w.calibration_sides > 2) {
			// Starts from the sphere's offset and keeps its radius. The return value is not
			// needed: without convergence p still holds the last accepted values, and invalidFit
			// judges those.
			lm_mag_fit(w.x[s], w.y[s], w.z[s], w.calibration_counter_total[s], p, true);
		}

		const char *reason = invalidFit(p);

		if (reason != nullptr) {
			if (cal.priority() > 0) {
				calibration_log_emergency(mavlink_log_pub, "Retry cal mag %u: %s", s, reason);
				return calibrate_return_error;
			}

			// An unused sensor falls back to zero offset and the identity matrix, so the rejected
			// values are not saved.
			p = sphere_params{};
		}

		fitted[s] = true;
	}

	int32_t autorot = 0;
	param_get(param_find("SENS_MAG_AUTOROT"), &autorot);

	// Must come after the fits, whose parameters it applies, and before the save loop, which
	// stores the rotations it sets.
	if (w.calibration_sides > 2 && autorot == 1) {
		detectRotations(w, params);
	}

	FactoryCalibrationStorage factory_storage;

	if (factory_storage.open() != 0) {
		calibration_log_critical(mavlink_log_pub, "ERROR: cannot open calibration storage");
		return calibrate_return_error;
	}

	bool ok = true;
	bool saved = false;

	for (unsigned s = 0; s < MAX_MAGS && ok; ++s) {
		calibration::Magnetometer &cal = w.calibration[s];

		if (!fitted[s]) {
			continue;
		}

		if (w.append_to_existing_calibration) {
			// The fitted offset is in corrected units and the stored one in raw units, hence the
			// division: 0.05 at a scale of 1.25 adds 0.04.
			const Vector3f scale = cal.scale();
			cal.set_offset(cal.offset() + Vector3f(params[s].offset(0) / scale(0), params[s].offset(1) / scale(1),
							       params[s].offset(2) / scale(2)));

		} else {
			cal.set_offset(params[s].offset);
			cal.set_scale(params[s].diag);
			cal.set_offdiagonal(params[s].offdiag);
		}

		// The first failure ends the loop, while saved remembers whether an earlier slot was
		// written; calibration_store gets both.
		ok = calibration_save_slot(mavlink_log_pub, cal, int(s));
		saved |= ok;
	}

	return calibration_store(factory_storage, saved, ok) ? calibrate_return_ok : calibrate_return_error;
}

// Returns 0 on success and -1 otherwise. A cancelled run also gives -1, but without the failure
// message.
int do_mag_calibration(orb_advert_t *mavlink_log_pub)
{
	calibration_log_info(mavlink_log_pub, CAL_QGC_STARTED_MSG, sensor_name);

	int32_t cal_mask = 63;

	if (param_get(param_find("SENS_MAG_SIDES"), &cal_mask) != 0) {
		cal_mask = 63;
	}

	const calibrate_return result = mag_calibrate_all(mavlink_log_pub, cal_mask);
	int ret = 0;

	if (result == calibrate_return_ok) {
		kav_usleep(200000);
		calibration_log_info(mavlink_log_pub, CAL_QGC_PROGRESS_MSG, 100u);
		kav_usleep(20000);
		calibration_log_info(mavlink_log_pub, CAL_QGC_DONE_MSG, sensor_name);
		kav_usleep(20000);

	} else {
		if (result == calibrate_return_error) {
			calibration_log_critical(mavlink_log_pub, CAL_QGC_FAILED_MSG, sensor_name);
			kav_usleep(20000);
		}

		ret = -1;
	}

	kav_usleep(600000);
	return ret;
}
