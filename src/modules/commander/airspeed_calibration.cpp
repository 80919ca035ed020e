// Differential-pressure offset: measured with no wind on the sensor, then checked by blowing into the pitot.

#include "calibration_procedures.h"

#include "calibration_messages.h"
#include "calibration_routines.h"
#include "commander_helper.h"

#include <drivers/drv_hrt.h>
#include <kav_os/time.h>
#include <lib/parameters/param.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/differential_pressure.h>

#include <math.h>

namespace
{
constexpr const char *sensor_name = "airspeed";
constexpr unsigned kZeroSamples = 333;
constexpr unsigned kBlowSamples = 500;
constexpr float kBlowThreshold = 50.f; // Pa

bool setOffset(float offset) { return param_set(param_find("SENS_DPRES_OFF"), &offset) == 0; }

// Blocks for five seconds before it reports. The return value lets callers leave with a single
// statement.
int failed(orb_advert_t *mavlink_log_pub)
{
	kav_usleep(5000000);
	calibration_log_critical(mavlink_log_pub, CAL_QGC_FAILED_MSG, sensor_name);
	return -1;
}
} // namespace

int do_airspeed_calibration(orb_advert_t *mavlink_log_pub)
{
	using namespace commander_helper;
	const hrt_abstime calibration_started = hrt_absolute_time();

	calibration_log_info(mavlink_log_pub, CAL_QGC_STARTED_MSG, sensor_name);
	calibration_log_critical(mavlink_log_pub, "[cal] Ensure sensor is not measuring wind");
	kav_usleep(500000);

	vIDI::Subscription diff_pres_sub{ORB_ID(differential_pressure)};
	differential_pressure_s diff_pres;

	// zero phase
	float sum = 0.f;
	unsigned count = 0;
	const hrt_abstime zero_started = hrt_absolute_time();

	// Cancelling is checked on every pass, even when no data arrives. A silent sensor ends the
	// phase after 30 seconds.
	while (count < kZeroSamples) {
		if (calibrate_cancel_check(mavlink_log_pub, calibration_started)) {
			return -1;
		}

		if (hrt_absolute_time() - zero_started > 30000000) {
			return failed(mavlink_log_pub);
		}

		if (diff_pres_sub.update(&diff_pres)) {
			sum += diff_pres.differential_pressure_pa;
			++count;

			if (count % 16 == 0) {
				// This phase covers the first 80 percent: sample 160 reports 38 and sample 320
				// reports 76. The rest belongs to the blow phase.
				calibration_log_info(mavlink_log_pub, CAL_QGC_PROGRESS_MSG, count * 80 / kZeroSamples);
			}
		}

		kav_usleep(10000);
	}

	float offset = sum / float(kZeroSamples);

	// A single NaN or infinite sample spoils the sum, so the check comes before anything is
	// stored.
	if (!isfinite(offset)) {
		return failed(mavlink_log_pub);
	}

	// Zero is what the failure path below stores, so a measured offset is kept different from it.
	// A mean of exactly 0 becomes 1e-8.
	if (fabsf(offset) < 1e-8f) {
		offset = 1e-8f;
	}

	if (!setOffset(offset)) {
		calibration_log_critical(mavlink_log_pub, CAL_QGC_FAILED_MSG, "to set parameters");
		return -1;
	}

	calibration_log_info(mavlink_log_pub, "[cal] Offset of %d Pascal", int(offset));
	kav_usleep(500000);
	calibration_log_critical(mavlink_log_pub, "[cal] Blow into front of pitot without touching");

	// blow phase: the mean since the last prompt must leave the offset by 50 Pa, upwards
	float mean = 0.f;
	unsigned mean_count = 0;
	unsigned total = 0;

	// The 90 seconds run from the start of the whole calibration, so a slow zero phase shortens
	// this one.
	while (hrt_absolute_time() - calibration_started < 90000000 && total < kBlowSamples) {
		if (calibrate_cancel_check(mavlink_log_pub, calibration_started)) {
			return -1;
		}

		if (diff_pres_sub.update(&diff_pres)) {
			++total;
			++mean_count;
			// Running mean without a stored sum: after one sample of 10, a second one of 20 gives
			// 10 + 10 / 2 = 15.
			mean += (diff_pres.differential_pressure_pa - mean) / float(mean_count);
			const float difference = mean - offset;

			// At least 11 samples are needed, so a short spike cannot decide the result. The sign
			// then tells whether the ports are the right way round.
			if (mean_count > 10 && fabsf(difference) > kBlowThreshold) {
				if (difference > 0.f) {
					calibration_log_info(mavlink_log_pub, "[cal] Positive pressure: OK (%d Pa)", int(difference));
					calibration_log_info(mavlink_log_pub, CAL_QGC_PROGRESS_MSG, 100u);
					calibration_log_info(mavlink_log_pub, CAL_QGC_DONE_MSG, sensor_name);
					tune_neutral(true);
					kav_usleep(200000);
					return 0;
				}

				calibration_log_critical(mavlink_log_pub, "[cal] Negative pressure difference detected (%d Pa)",
							 int(difference));
				calibration_log_critical(mavlink_log_pub, "[cal] Swap static and dynamic ports or set SENS_DPRES_REV");
				break;
			}

			// True for samples 1 and 301. Restarting the mean there keeps a long calm period from
			// hiding a later blow. Sample 1 is thus discarded, and the first full stretch is 2 to
			// 301.
			if (total % 300 == 1) {
				calibration_log_critical(mavlink_log_pub, "[cal] Create air pressure! (got %d, wanted: 50 Pa)",
							 int(difference));
				tune_neutral(true);
				mean = 0.f;
				mean_count = 0;
			}
		}

		kav_usleep(10000);
	}

	// Reached after a negative difference or when time or samples run out. The offset stored
	// earlier was not confirmed, so it is withdrawn.
	if (!setOffset(0.f)) {
		calibration_log_critical(mavlink_log_pub, CAL_QGC_FAILED_MSG, "to set parameters");
		return -1;
	}

	calibration_log_info(mavlink_log_pub, CAL_QGC_PROGRESS_MSG, 0u);
	return failed(mavlink_log_pub);
}
