// The "commander_low_prio" task.

#include "WorkerThread.hpp"

#include <kav_os/task.h>
#include <kav_os/time.h>
#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>
#include "calibration_procedures.h"
#include "operator_text.h"
#include <kav_platform_common/shutdown.h>
#include <kav_platform_common/tasks.h>
#include <lib/parameters/param.h>

#include <errno.h>

namespace
{
// The instance whose request the task runs (one commander, one worker).
WorkerThread *g_worker{nullptr};
}

// An idle or finished worker goes at once. A running one is waited for without a time limit,
// because threadEntry() still reads and writes the members.
WorkerThread::~WorkerThread()
{
	// let a running request end before the object goes
	while (_state.load() == int(State::Running)) {
		kav_usleep(10000);
	}

	// Another worker may have taken over the pointer in the meantime; it must then stay as it is.
	if (g_worker == this) {
		g_worker = nullptr;
	}
}

// Takes no lock, so call it before startTask(). The task reads these three values for
// MagCalibrationQuick.
void WorkerThread::setMagQuickData(float heading_rad, float lat, float lon)
{
	_heading_radians = heading_rad;
	_latitude = lat;
	_longitude = lon;
}

// A finished request still counts as busy, so the next one starts only after getResultAndReset()
// has been called.
void WorkerThread::startTask(Request request)
{
	if (isBusy()) {
		return;
	}

	_request = request;
	g_worker = this;
	// Request, pointer and state are set before the spawn, since the new task may run and even end
	// before the call returns. Storing Running afterwards could overwrite its Finished and leave
	// the worker busy for good.
	_state.store(int(State::Running));
	_thread_handle = kav_task_spawn_cmd("commander_low_prio", SCHED_DEFAULT, 50, 4804, threadEntryTrampoline, nullptr);

	if (_thread_handle < 0) {
		KAV_ERR("Failed to start thread (%i)", _thread_handle);
		// No task will report back, so the negative handle becomes the result and the caller
		// collects it the usual way.
		_ret_value = _thread_handle;
		_state.store(int(State::Finished));
	}
}

int WorkerThread::threadEntryTrampoline(int, char *[])
{
	if (g_worker != nullptr) {
		g_worker->threadEntry();
	}

	return 0;
}

void WorkerThread::threadEntry()
{
	constexpr events::LogLevels kCritical{events::LogLevel::Critical, events::LogLevelInternal::Critical};

	switch (_request) {
	case Request::GyroCalibration:
		_ret_value = do_gyro_calibration(&_mavlink_log_pub);
		break;

	case Request::AccelCalibration:
		_ret_value = do_accel_calibration(&_mavlink_log_pub);
		break;

	case Request::AccelCalibrationQuick:
		_ret_value = do_accel_calibration_quick(&_mavlink_log_pub);
		break;

	case Request::MagCalibration:
		_ret_value = do_mag_calibration(&_mavlink_log_pub);
		break;

	case Request::MagCalibrationQuick:
		_ret_value = do_mag_calibration_quick(&_mavlink_log_pub, _heading_radians, _latitude, _longitude);
		break;

	case Request::LevelCalibration:
		_ret_value = do_level_calibration(&_mavlink_log_pub);
		break;

	case Request::BaroCalibration:
		_ret_value = do_baro_calibration(&_mavlink_log_pub);
		break;

	case Request::AirspeedCalibration:
		_ret_value = do_airspeed_calibration(&_mavlink_log_pub);
		break;

	case Request::ESCCalibration:
		_ret_value = do_esc_calibration(&_mavlink_log_pub);
		break;

	case Request::RCTrimCalibration:
		_ret_value = do_trim_calibration(&_mavlink_log_pub);
		break;

	case Request::ParamLoadDefault:
		_ret_value = param_load_default();

		if (_ret_value != 0) {
			operator_critical(&_mavlink_log_pub, "Error loading settings\t");
			events::send(events::ID("commander_load_param_failed"), kCritical, "Error loading settings");
		}

		break;

	case Request::ParamSaveDefault:
		_ret_value = param_save_default(true);

		if (_ret_value != 0) {
			operator_critical(&_mavlink_log_pub, "Error saving settings\t");
			events::send(events::ID("commander_save_param_failed"), kCritical, "Error saving settings");
		}

		break;

	case Request::ParamResetAll:
		param_reset_all();
		_ret_value = 0;
		break;

	case Request::ParamResetSensorFactory: {
			const char *reset_cal[] = {"CAL_ACC*", "CAL_GYRO*", "CAL_MAG*"};
			param_reset_specific(reset_cal, sizeof(reset_cal) / sizeof(reset_cal[0]));
			// The cleared values must be in storage before the restart, or the old calibration
			// would be loaded again.
			_ret_value = param_save_default(true);
			kav_reboot_request(REBOOT_REQUEST, 400000);
			break;
		}

	case Request::ParamResetAllConfig: {
			const char *exclude_list[] = {"LND_FLIGHT_T_HI", "LND_FLIGHT_T_LO", "COM_FLIGHT_UUID"};
			param_reset_excludes(exclude_list, sizeof(exclude_list) / sizeof(exclude_list[0]));
			_ret_value = 0;
			break;
		}

	// A value without a case of its own ends with an error code instead of the result of the
	// previous request.
	default:
		// the calibration procedures are not part of this image
		_ret_value = -ENOTSUP;
		break;
	}

	// Must stay the last access to the object: from here on the destructor stops waiting and the
	// result may be collected.
	_state.store(int(State::Finished));
}

// Call it only once hasResult() is true; it does not wait for a running task.
int WorkerThread::getResultAndReset()
{
	// Copied first, because as soon as the state is Idle a new request may overwrite _ret_value.
	const int ret = _ret_value;
	_state.store(int(State::Idle));
	return ret;
}
