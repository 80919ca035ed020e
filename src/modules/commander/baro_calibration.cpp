// Barometer offsets: each barometer's mean pressure is made to read the mean GNSS altitude.

#include "calibration_procedures.h"

#include "calibration_messages.h"

#include <drivers/drv_hrt.h>
#include <kav_os/time.h>
#include <lib/atmosphere/atmosphere.h>
#include <lib/parameters/param.h>
#include <lib/sensor_calibration/Barometer.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/sensor_baro.h>
#include <vidi/topics/sensor_gps.h>

#include <math.h>

namespace
{
constexpr unsigned MAX_SENSOR_COUNT = 4;
constexpr unsigned MAX_GPS_COUNT = 3;
constexpr const char *sensor_name = "baro";
constexpr float kStandardSeaLevelPressure = 101325.f;
constexpr float kAltitudeTolerance = 0.1f; // m

// Offset o (Pa) with altitude(pressure - o) within the tolerance of the altitude; NaN when none is found.
float bisectOffset(float pressure, float altitude)
{
	// Bisection over +-10000 Pa. A larger offset lowers the pressure and so raises the altitude; a
	// result that is too high therefore brings the upper bound down. For 101325 Pa at 100 m, o = 0
	// gives about 0 m and becomes low, 5000 overshoots and becomes high, then 2500 is tried.
	float low = -10000.f;
	float high = 10000.f;

	for (int i = 0; i < 100; ++i) {
		const float o = 0.5f * (low + high);
		const float h = atmosphere::getAltitudeFromPressure(pressure - o, kStandardSeaLevelPressure);

		if (h > altitude + kAltitudeTolerance) {
			high = o;

		} else if (h < altitude - kAltitudeTolerance) {
			low = o;

		} else {
			return o;
		}
	}

	return NAN;
}
} // namespace

int do_baro_calibration(orb_advert_t *mavlink_log_pub)
{
	calibration_log_info(mavlink_log_pub, CAL_QGC_STARTED_MSG, sensor_name);

	calibration::Barometer calibration[MAX_SENSOR_COUNT] {};
	float pressure_sum[MAX_SENSOR_COUNT] {};
	unsigned pressure_count[MAX_SENSOR_COUNT] {};
	double altitude_sum = 0.;
	unsigned altitude_count = 0;

	vIDI::Subscription baro_subs[MAX_SENSOR_COUNT] {{ORB_ID(sensor_baro), 0}, {ORB_ID(sensor_baro), 1},
		{ORB_ID(sensor_baro), 2}, {ORB_ID(sensor_baro), 3}};
	vIDI::Subscription gps_subs[MAX_GPS_COUNT] {{ORB_ID(sensor_gps), 0}, {ORB_ID(sensor_gps), 1}, {ORB_ID(sensor_gps), 2}};

	const hrt_abstime start = hrt_absolute_time();

	while (hrt_absolute_time() - start < 3000000) {
		for (unsigned s = 0; s < MAX_SENSOR_COUNT; ++s) {
			sensor_baro_s baro;

			while (baro_subs[s].update(&baro)) {
				// Set before the first Correct(); an id still 0 after the loop marks an instance
				// that gave no usable sample.
				if (calibration[s].device_id() != baro.device_id) {
					calibration[s].set_device_id(baro.device_id);
				}

				calibration[s].SensorCorrectionsUpdate();

				// The sum is of corrected pressures, so the offset found later is the error that
				// remains, and it is added to the old offset.
				pressure_sum[s] += calibration[s].Correct(baro.pressure);
				++pressure_count[s];
			}
		}

		for (unsigned g = 0; g < MAX_GPS_COUNT; ++g) {
			sensor_gps_s gps;

			// Each receiver adds at most one altitude per pass, and just when the sample is under
			// 1 s old, has a fix type above 1 and an eph below 100.
			if (gps_subs[g].update(&gps) && hrt_elapsed_time(&gps.timestamp) < 1000000 && gps.fix_type > 1
			    && gps.eph < 100.f) {
				altitude_sum += gps.altitude_msl_m;
				++altitude_count;
			}
		}

		kav_usleep(100000);
	}

	// Without an altitude there is no reference, and the division below would be by zero. No
	// calibration has been saved up to here.
	if (altitude_count == 0) {
		calibration_log_critical(mavlink_log_pub, CAL_QGC_FAILED_MSG, "GPS required for baro cal");
		return -1;
	}

	const float altitude = float(altitude_sum / altitude_count);
	bool saved = false;

	for (unsigned s = 0; s < MAX_SENSOR_COUNT; ++s) {
		// Also keeps the mean below from dividing by a count of 0.
		if (calibration[s].device_id() == 0 || pressure_count[s] == 0) {
			continue;
		}

		const float o = bisectOffset(pressure_sum[s] / float(pressure_count[s]), altitude);

		if (isfinite(o)) {
			// the thermal offset stays apart: Correct() subtracts it from every sample
			calibration[s].set_offset(calibration[s].offset() + o);
			calibration[s].ParametersSave(int(s), true);
			calibration[s].PrintStatus();
			saved = true;
		}
	}

	if (saved) {
		// One notification covers all sensors, after the last of them is saved.
		param_notify_changes();
	}

	calibration_log_info(mavlink_log_pub, CAL_QGC_DONE_MSG, sensor_name);
	return 0;
}
