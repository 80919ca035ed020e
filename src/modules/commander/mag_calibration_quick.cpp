// Quick magnetometer offsets: one still sample against the field the world model expects for the
// attitude and a known heading.

#include "calibration_procedures.h"

#include "calibration_messages.h"
#include "calibration_routines.h"
#include "factory_calibration_storage.h"

#include <drivers/drv_hrt.h>
#include <lib/sensor_calibration/Magnetometer.hpp>
#include <lib/sensor_calibration/Utilities.hpp>
#include <lib/world_magnetic_model/world_magnetic_model.h>
#include <matrix/math.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/sensor_gps.h>
#include <vidi/topics/sensor_mag.h>
#include <vidi/topics/vehicle_attitude.h>

#include <math.h>

using matrix::Dcmf;
using matrix::Eulerf;
using matrix::Vector3f;

// Computes the field the sensors should see and takes the difference to one raw reading as the
// offset; scale and rotation are used as they are. The vehicle must therefore be still and really
// face heading_radians, since a wrong heading goes straight into the offsets. Returns 0 on
// success, -1 otherwise.
int do_mag_calibration_quick(orb_advert_t *mavlink_log_pub, float heading_radians, float latitude, float longitude)
{
	constexpr float kDegToRad = 0.017453292f;

	if (!isfinite(heading_radians)) {
		// no heading, no expected field
		calibration_log_critical(mavlink_log_pub, CAL_QGC_FAILED_MSG, "mag");
		return -1;
	}

	// If either coordinate is missing, both are taken from GPS, so the pair always belongs to one
	// place.
	if (!isfinite(latitude) || !isfinite(longitude)) {
		vIDI::Subscription gps_sub{ORB_ID(vehicle_gps_position)};
		sensor_gps_s gps{};

		if (gps_sub.copy(&gps) && gps.timestamp != 0 && gps.eph < 1000.f) {
			latitude = float(gps.latitude_deg);
			longitude = float(gps.longitude_deg);

		} else {
			calibration_log_critical(mavlink_log_pub, "GPS required for mag quick cal");
			return -1;
		}
	}

	const float declination = get_mag_declination_degrees(latitude, longitude) * kDegToRad;
	const float inclination = get_mag_inclination_degrees(latitude, longitude) * kDegToRad;
	const float strength = get_mag_strength_gauss(latitude, longitude);
	// Inclination is positive downwards, while a positive pitch raises the x axis, hence the minus
	// sign. Strength 0.5, inclination 60 degrees and declination 0 give (0.25, 0, 0.433), with z
	// down.
	const Vector3f earth_field = Dcmf(Eulerf(0.f, -inclination, declination)) * Vector3f(strength, 0.f, 0.f);

	vIDI::Subscription attitude_sub{ORB_ID(vehicle_attitude)};
	vehicle_attitude_s attitude{};

	if (!attitude_sub.copy(&attitude) || attitude.timestamp == 0 || hrt_elapsed_time(&attitude.timestamp) > 1000000) {
		calibration_log_critical(mavlink_log_pub, "attitude required for mag quick cal");
		return -1;
	}

	FactoryCalibrationStorage factory_storage;

	if (factory_storage.open() != 0) {
		calibration_log_critical(mavlink_log_pub, "ERROR: cannot open calibration storage");
		return -1;
	}

	calibration_log_info(mavlink_log_pub, "Assuming vehicle is facing heading %.1f degrees",
			     double(heading_radians / kDegToRad));

	const Eulerf euler{matrix::Quatf(attitude.q)};
	// Roll and pitch come from the estimate, yaw from the caller, so an error in the estimated yaw
	// has no effect.
	const Dcmf R{Eulerf(euler.phi(), euler.theta(), heading_radians)};
	const Vector3f body_field = R.transpose() * earth_field;
	bool ok = true;
	bool saved = false;

	for (uint8_t s = 0; s < 4 && ok; ++s) {
		vIDI::Subscription mag_sub{ORB_ID(sensor_mag), s};
		sensor_mag_s mag{};

		if (!mag_sub.copy(&mag) || mag.timestamp == 0 || mag.device_id == 0) {
			continue;
		}

		calibration::Magnetometer cal{mag.device_id};
		// Undoes the calibration in reverse order, from body field to sensor frame to raw units.
		// With identity scale and rotation, a raw x of 0.30 and an expected 0.25 give an offset of
		// 0.05.
		const Vector3f expected = calibration::InverseOrZero(cal.scale_matrix()) * (cal.rotation().transpose() * body_field);
		cal.set_offset(Vector3f(mag.x, mag.y, mag.z) - expected);

		if (!cal.ParametersSave(s, false)) {
			calibration_log_critical(mavlink_log_pub, "calibration save failed");
			ok = false;
			break;
		}

		cal.PrintStatus();
		saved = true;
	}

	// Also called after a failed save, with both flags telling what happened.
	if (!calibration_store(factory_storage, saved, ok)) {
		calibration_log_critical(mavlink_log_pub, CAL_QGC_FAILED_MSG, "mag");
		return -1;
	}

	calibration_log_info(mavlink_log_pub, "Mag quick calibration finished");
	return 0;
}
