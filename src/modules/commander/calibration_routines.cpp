// Side detection, the cancel check and the six-side walk of the calibration procedures.

#include "calibration_routines.h"

#include "calibration_messages.h"
#include "commander_helper.h"
#include "factory_calibration_storage.h"

#include <kav_os/time.h>
#include <kav_platform_common/events.h>
#include <lib/mathlib/mathlib.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionBlocking.hpp>
#include <vidi/topics/led_control.h>
#include <vidi/topics/tune_control.h>
#include <vidi/topics/vehicle_acceleration.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

using namespace commander_helper;

namespace
{
constexpr float kGravity = 9.80665f;
constexpr uint32_t kPreflightCalibration = 241;

// the side whose axis points along gravity, tested in enum order
bool near(float value, float expected)
{
	// Five m/s^2 on each axis allows a tilt of about 30 degrees about one axis: 9.81 * sin(30) is
	// 4.9, still under 5.
	constexpr float accel_err_thr = 5.f;
	return fabsf(value - expected) < accel_err_thr;
}

detect_orientation_return classify(const float a[3])
{
	struct Side {
		float x, y, z;
	};
	// Row i belongs to enum value i, and the names in detect_orientation_str() follow the same
	// order, so a change to one needs the others.
	static constexpr Side sides[detect_orientation_side_count] {
		{kGravity, 0.f, 0.f}, {-kGravity, 0.f, 0.f}, {0.f, kGravity, 0.f},
		{0.f, -kGravity, 0.f}, {0.f, 0.f, kGravity}, {0.f, 0.f, -kGravity},
	};

	// The windows overlap slightly, between 4.81 and 5, so the first match counts: (4.9, 4.9, 0)
	// fits rows 0 and 2 and returns 0.
	for (unsigned i = 0; i < detect_orientation_side_count; ++i) {
		if (near(a[0], sides[i].x) && near(a[1], sides[i].y) && near(a[2], sides[i].z)) {
			return detect_orientation_return(i);
		}
	}

	return ORIENTATION_ERROR;
}

int32_t asInteger(double value)
{
	// NaN, infinities and values too large for int32_t give -1, so none of them is taken for 0.
	// The fraction is cut off: 0.4 gives 0.
	return isfinite(value) && fabs(value) < 2.1e9 ? int32_t(value) : -1;
}
} // namespace

const char *detect_orientation_str(detect_orientation_return orientation)
{
	static const char *const names[] {"back", "front", "left", "right", "up", "down", "error"};
	const unsigned index = unsigned(orientation);
	return names[index <= unsigned(ORIENTATION_ERROR) ? index : unsigned(ORIENTATION_ERROR)];
}

detect_orientation_return detect_orientation(orb_advert_t *mavlink_log_pub, bool lenient_still_position)
{
	const float normal_still_thr = lenient_still_position ? 0.75f : 0.25f;
	const float still_thr2 = normal_still_thr * normal_still_thr;
	const hrt_abstime still_time = lenient_still_position ? 500000 : 1300000;
	constexpr float ema_len = 0.5f;

	vIDI::SubscriptionBlocking<vehicle_acceleration_s> accel_sub{ORB_ID(vehicle_acceleration)};

	float accel_ema[3] {};
	float accel_disp[3] {};
	hrt_abstime t_timeout = hrt_absolute_time() + 90000000;
	hrt_abstime t_still = 0;
	hrt_abstime t_prev = hrt_absolute_time();
	unsigned poll_errcount = 0;

	while (true) {
		kav_usleep(1000);
		vehicle_acceleration_s accel;

		if (accel_sub.updateBlocking(accel, 100000)) {
			const hrt_abstime t = hrt_absolute_time();
			const float dt = float(t - t_prev) * 1e-6f;
			t_prev = t;
			const float w = dt / ema_len;

			for (int i = 0; i < 3; ++i) {
				const float d = accel.xyz[i] - accel_ema[i];
				accel_ema[i] += w * d;
				// Holds the squared deviation at its peak and lets it fade with the 0.5 s time
				// constant. The cap bounds the wait after a jolt: fading from 8 times the
				// threshold to 1 takes about ln 8 * 0.5 s, or 1 s. As the average starts at 0,
				// gravity itself looks like motion for the first 2 s or so.
				accel_disp[i] = math::max(math::min(d * d, 8.f * still_thr2), (1.f - w) * accel_disp[i]);
			}

			if (accel_disp[0] < still_thr2 && accel_disp[1] < still_thr2 && accel_disp[2] < still_thr2) {
				if (t_still == 0) {
					calibration_log_info(mavlink_log_pub, "[cal] detected rest position, hold still...");
					t_still = hrt_absolute_time();
					t_timeout = t_still + 90000000;

				} else if (t_still + still_time < hrt_absolute_time()) {
					break;
				}

			} else if ((accel_disp[0] > 4.f * still_thr2 || accel_disp[1] > 4.f * still_thr2
				    || accel_disp[2] > 4.f * still_thr2) && t_still != 0) {
				// Motion has to reach twice the still deviation (4 times its square) to restart
				// the rest timer. Between the two limits the timer is kept, but the wait cannot
				// end.
				calibration_log_info(mavlink_log_pub, "[cal] detected motion, hold still...");
				kav_usleep(200000);
				t_still = 0;
			}

			if (hrt_absolute_time() > t_timeout) {
				// The 90 s limit does not end the wait at once: each later sample adds one error,
				// and more than 1000 end it.
				++poll_errcount;
			}

		} else {
			// Each 0.1 s without a sample counts too, so a silent sensor ends the wait after about
			// 100 s.
			++poll_errcount;

			if (t_timeout < t_prev) {
				++poll_errcount;
			}
		}

		if (poll_errcount > 1000) {
			calibration_log_critical(mavlink_log_pub, CAL_ERROR_SENSOR_MSG);
			return ORIENTATION_ERROR;
		}
	}

	const detect_orientation_return side = classify(accel_ema);

	if (side == ORIENTATION_ERROR) {
		calibration_log_critical(mavlink_log_pub, "ERROR: invalid orientation");
	}

	return side;
}

bool calibrate_cancel_check(orb_advert_t *mavlink_log_pub, const hrt_abstime &calibration_started)
{
	// kept across calls, so that every command is judged once
	static vIDI::Subscription vehicle_command_sub{ORB_ID(vehicle_command)};
	vehicle_command_s cmd;

	while (vehicle_command_sub.update(&cmd)) {
		// Commands stamped no later than the start are skipped, so an earlier calibration request
		// is neither denied nor taken for a cancel.
		if (cmd.command != kPreflightCalibration || cmd.timestamp <= calibration_started
		    || !cmd.from_external) {
			continue;
		}

		// Six zero parameters mean cancel. One that is non-zero or NaN makes it another
		// calibration request, which is denied while this one goes on.
		const bool all_zero = asInteger(cmd.param1) == 0 && asInteger(cmd.param2) == 0 && asInteger(cmd.param3) == 0
				      && asInteger(cmd.param4) == 0 && asInteger(cmd.param5) == 0 && asInteger(cmd.param6) == 0;

		vehicle_command_ack_s ack{};
		ack.command = cmd.command;
		ack.target_system = cmd.source_system;
		ack.target_component = cmd.source_component;

		if (all_zero) {
			calibration_log_critical(mavlink_log_pub, CAL_QGC_CANCELLED_MSG);
			tune_positive(true);
			ack.result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED;

		} else {
			calibration_log_critical(mavlink_log_pub, "command denied during calibration: %lu\t",
						 static_cast<unsigned long>(cmd.command));
			events::send(events::ID("commander_cal_cmd_denied"),
			{events::LogLevel::Error, events::LogLevelInternal::Info},
			"Command denied during calibration: {1}", uint32_t(cmd.command));
			tune_negative(true);
			ack.result = vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED;
		}

		ack.timestamp = hrt_absolute_time();
		vIDI::Publication<vehicle_command_ack_s> {ORB_ID(vehicle_command_ack)}.publish(ack);

		if (all_zero) {
			return true;
		}
	}

	return false;
}

// Sides already true in the caller's array are skipped, and a side turns true once its worker
// succeeds, so progress can still be read after an early return.
calibrate_return calibrate_from_orientation(orb_advert_t *mavlink_log_pub,
		bool side_data_collected[detect_orientation_side_count],
		calibration_from_orientation_worker_t calibration_worker, void *worker_data, bool lenient_still_position)
{
	const hrt_abstime calibration_started = hrt_absolute_time();
	unsigned orientation_failures = 0;

	while (!calibrate_cancel_check(mavlink_log_pub, calibration_started)) {
		// Five failures in a row end the walk; a finished side sets the count back to 0. An
		// unclear position and a repeated side both count.
		if (orientation_failures > 4) {
			calibration_log_critical(mavlink_log_pub, CAL_QGC_FAILED_MSG, "timeout: no motion");
			return calibrate_return_error;
		}

		bool done = true;
		char pending[80] {"[cal] pending:"};

		for (unsigned side = 0; side < detect_orientation_side_count; ++side) {
			if (!side_data_collected[side]) {
				done = false;
				// Appends in place. The prefix and all six names need 44 characters, so 80 is
				// enough.
				const size_t used = strlen(pending);
				snprintf(pending + used, sizeof(pending) - used, " %s", detect_orientation_str(detect_orientation_return(side)));
			}
		}

		if (done) {
			return calibrate_return_ok;
		}

		calibration_log_info(mavlink_log_pub, "%s", pending);
		kav_usleep(20000);
		calibration_log_info(mavlink_log_pub, "[cal] hold vehicle still on a pending side");
		kav_usleep(20000);

		const detect_orientation_return orient = detect_orientation(mavlink_log_pub, lenient_still_position);

		if (orient == ORIENTATION_ERROR) {
			calibration_log_info(mavlink_log_pub, "[cal] detected motion, hold still...");
			++orientation_failures;
			kav_usleep(30000);
			continue;
		}

		if (side_data_collected[orient]) {
			set_tune(tune_control_s::TUNE_ID_NOTIFY_NEGATIVE);
			calibration_log_info(mavlink_log_pub, "[cal] %s side already completed", detect_orientation_str(orient));
			++orientation_failures;
			kav_usleep(30000);
			continue;
		}

		for (int i = 0; i < 2; ++i) {
			calibration_log_info(mavlink_log_pub, CAL_QGC_ORIENTATION_DETECTED_MSG, detect_orientation_str(orient));
			kav_usleep(20000);
		}

		// A worker's error or cancellation goes straight to the caller, and the side stays
		// unmarked.
		const calibrate_return result = calibration_worker(orient, worker_data);

		if (result != calibrate_return_ok) {
			return result;
		}

		for (int i = 0; i < 2; ++i) {
			calibration_log_info(mavlink_log_pub, CAL_QGC_SIDE_DONE_MSG, detect_orientation_str(orient));
		}

		side_data_collected[orient] = true;
		set_tune(tune_control_s::TUNE_ID_NOTIFY_NEUTRAL);
		rgbled_set_color_and_mode(led_control_s::COLOR_WHITE, led_control_s::MODE_BLINK_FAST, 3, 1);
		orientation_failures = 0;
		kav_usleep(200000);
	}

	return calibrate_return_cancelled;
}

int calibration_end(orb_advert_t *mavlink_log_pub, const char *sensor_name, bool ok)
{
	if (ok) {
		calibration_log_info(mavlink_log_pub, CAL_QGC_DONE_MSG, sensor_name);

	} else {
		calibration_log_critical(mavlink_log_pub, CAL_QGC_FAILED_MSG, sensor_name);
	}

	kav_usleep(600000);
	return ok ? 0 : -1;
}

bool calibration_store(FactoryCalibrationStorage &factory_storage, bool saved, bool ok)
{
	// The && stops at the first false, so the factory storage is written just when the calibration
	// succeeded and parameters were saved.
	ok = ok && saved && factory_storage.store() == 0;

	// Depends on saved and not on ok: parameters already written must be announced even if the
	// factory copy failed.
	if (saved) {
		param_notify_changes();
	}

	return ok;
}
