#pragma once
// What the calibration procedures share: side detection, the cancel check and the six-side walk.

#include <drivers/drv_hrt.h>
#include "calibration_messages.h"
#include <vidi/vIDI.h>

#include <stdint.h>

enum detect_orientation_return {
	ORIENTATION_TAIL_DOWN = 0,
	ORIENTATION_NOSE_DOWN,
	ORIENTATION_LEFT,
	ORIENTATION_RIGHT,
	ORIENTATION_UPSIDE_DOWN,
	ORIENTATION_RIGHTSIDE_UP,
	ORIENTATION_ERROR
};

static constexpr unsigned detect_orientation_side_count = 6;

enum calibrate_return {
	calibrate_return_ok = 0,
	calibrate_return_error,
	calibrate_return_cancelled
};

// The side the vehicle rests on, once it has been still long enough.
detect_orientation_return detect_orientation(orb_advert_t *mavlink_log_pub, bool lenient_still_position);

// Name of a side ("back", "front", ...; "error").
const char *detect_orientation_str(detect_orientation_return orientation);

// Measures one side; worker_data is the procedure's own record.
typedef calibrate_return(*calibration_from_orientation_worker_t)(detect_orientation_return orientation,
		void *worker_data);

// Walks the operator through the sides not yet collected, calling the worker on each new one.
calibrate_return calibrate_from_orientation(orb_advert_t *mavlink_log_pub,
		bool side_data_collected[detect_orientation_side_count],
		calibration_from_orientation_worker_t calibration_worker, void *worker_data, bool lenient_still_position);

// True when the operator cancelled: a preflight calibration command with all parameters zero, sent after
// calibration_started. Any other calibration command is denied.
bool calibrate_cancel_check(orb_advert_t *mavlink_log_pub, const hrt_abstime &calibration_started);

// Ends a procedure: "[cal] calibration done" or "failed" with the sensor name, then 600 ms; 0 or -1.
int calibration_end(orb_advert_t *mavlink_log_pub, const char *sensor_name, bool ok);

class FactoryCalibrationStorage;

// After the slots of a procedure were saved: true when all went well, something was saved and the factory
// storage took it; parameter changes are notified when something was saved.
bool calibration_store(FactoryCalibrationStorage &factory_storage, bool saved, bool ok);

// Prints and saves one calibration into slot `index` with force; false (with the text) on failure.
template<typename Calibration>
bool calibration_save_slot(orb_advert_t *mavlink_log_pub, Calibration &calibration, int index)
{
	calibration.PrintStatus();

	if (calibration.ParametersSave(index, true)) {
		return true;
	}

	calibration_log_critical(mavlink_log_pub, "calibration save failed");
	return false;
}
