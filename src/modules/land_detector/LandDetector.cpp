// Land detector framework.

#include "LandDetector.h"

#include "AirshipLandDetector.h"
#include "FixedwingLandDetector.h"
#include "MulticopterLandDetector.h"
#include "RoverLandDetector.h"
#include "VtolLandDetector.h"

#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <new>
#include <stdio.h>
#include <string.h>

namespace land_detector
{

ModuleBase::Descriptor LandDetector::desc{LandDetector::task_spawn, LandDetector::custom_command,
		LandDetector::print_usage};

LandDetector::LandDetector() :
	ModuleParams(nullptr),
	ScheduledWorkItem(MODULE_NAME, kav::wq_configurations::nav_and_controllers),
	_cycle_perf(perf_alloc(PC_ELAPSED, MODULE_NAME": cycle"))
{
	// The stored message starts as landed, like _landed_hysteresis, so a vehicle still on the
	// ground produces no take-off edge in the first run.
	_land_detected.ground_contact = true;
	_land_detected.maybe_landed = true;
	_land_detected.landed = true;
	_land_detected.in_ground_effect = true;
	_land_detected.close_to_ground_or_skipped_check = true;
	_land_detected.at_rest = true;
}

LandDetector::~LandDetector()
{
	perf_free(_cycle_perf);
}

bool LandDetector::start()
{
	if (!_vehicle_local_position_sub.registerCallback()) {
		KAV_ERR("callback registration failed");
		return false;
	}

	// The delayed run gets the detector going even if no local position ever arrives.
	ScheduleDelayed(50000);
	return true;
}


void LandDetector::set_mode_name(const char *name)
{
	// snprintf truncates to the buffer. The longest accepted mode, multicopter, has 11 characters
	// and fills the 12 bytes with its terminator.
	snprintf(_mode_name, sizeof(_mode_name), "%s", name);
}

void LandDetector::request_stop()
{
	ModuleBase::request_stop();
	// The extra run lets Run() see the stop request now instead of at the next position or
	// timeout.
	ScheduleNow();
}

void LandDetector::Run()
{
	if (should_exit()) {
		// The pending run and the callback are removed before the cleanup, so neither can queue
		// this item again. No member may be touched after the cleanup.
		ScheduleClear();
		_vehicle_local_position_sub.unregisterCallback();
		exit_and_cleanup(desc);
		return;
	}

	// at least 20 Hz
	ScheduleDelayed(50000);
	perf_begin(_cycle_perf);

	// The timestamp is zero until the first publication, so the first run loads the parameters
	// even without a parameter_update. updateParams() comes before the hook, which reads the
	// refreshed values.
	if (_parameter_update_sub.updated() || _land_detected.timestamp == 0) {
		parameter_update_s param_update;
		_parameter_update_sub.copy(&param_update);
		updateParams();
		_update_params();
		// Two int32 parameters hold the halves of a 64-bit microsecond count. The uint32_t casts
		// keep a negative low half from sign-extending over the high half: a stored -1 must read
		// as 4294967295.
		_total_flight_time = (hrt_abstime(uint32_t(_param_total_flight_time_high.get())) << 32)
				     | uint32_t(_param_total_flight_time_low.get());
	}

	actuator_armed_s actuator_armed;

	if (_actuator_armed_sub.update(&actuator_armed)) {
		_armed = actuator_armed.armed;
	}

	vehicle_acceleration_s vehicle_acceleration;

	if (_vehicle_acceleration_sub.update(&vehicle_acceleration)) {
		_acceleration = matrix::Vector3f(vehicle_acceleration.xyz);
	}

	vehicle_angular_velocity_s vehicle_angular_velocity;

	if (_vehicle_angular_velocity_sub.update(&vehicle_angular_velocity)) {
		_angular_velocity = matrix::Vector3f(vehicle_angular_velocity.xyz);

		if (_angular_velocity.norm() > 0.05235988f) {   // 3 deg/s
			_time_last_move_detect_us = vehicle_angular_velocity.timestamp_sample;
		}
	}

	_vehicle_local_position_sub.update(&_vehicle_local_position);
	_vehicle_status_sub.update(&_vehicle_status);

	_update_topics();

	const hrt_abstime now = hrt_absolute_time();

	// The order matters: the multicopter's maybe landed condition reads the free fall and ground
	// contact stages, and its landed condition reads the maybe landed stage, all already updated
	// in this cycle. Its ground contact condition reads the two later stages as the previous cycle
	// left them.
	_freefall_hysteresis.set_state_and_update(_get_freefall_state(), now);
	_ground_contact_hysteresis.set_state_and_update(_get_ground_contact_state(), now);
	_maybe_landed_hysteresis.set_state_and_update(_get_maybe_landed_state(), now);
	_landed_hysteresis.set_state_and_update(_get_landed_state(), now);
	_ground_effect_hysteresis.set_state_and_update(_get_ground_effect_state(), now);

	const bool freefallDetected = _freefall_hysteresis.get_state();
	const bool ground_contactDetected = _ground_contact_hysteresis.get_state();
	const bool maybe_landedDetected = _maybe_landed_hysteresis.get_state();
	const bool landDetected = _landed_hysteresis.get_state();
	const bool in_ground_effect = _ground_effect_hysteresis.get_state();

	UpdateVehicleAtRest();

	// Low vibration alone is not enough: a vehicle in calm flight could pass the motion test too.
	const bool at_rest = landDetected && _at_rest;

	// Publishes when one of these six states changes, otherwise once a second. The movement flags
	// copied below do not trigger a message themselves, so subscribers may see them change up to
	// about a second late.
	if ((hrt_elapsed_time(&_land_detected.timestamp) >= 1000000)
	    || (_land_detected.landed != landDetected)
	    || (_land_detected.freefall != freefallDetected)
	    || (_land_detected.maybe_landed != maybe_landedDetected)
	    || (_land_detected.ground_contact != ground_contactDetected)
	    || (_land_detected.in_ground_effect != in_ground_effect)
	    || (_land_detected.at_rest != at_rest)) {

		// Set at the first change from landed to flying and kept until disarming, so a
		// touch-and-go in between counts as one flight.
		if (!landDetected && _land_detected.landed && _takeoff_time == 0) {
			_takeoff_time = now;
		}

		_land_detected.landed = landDetected;
		_land_detected.freefall = freefallDetected;
		_land_detected.maybe_landed = maybe_landedDetected;
		_land_detected.ground_contact = ground_contactDetected;
		_land_detected.in_ground_effect = in_ground_effect;
		_land_detected.in_descend = _get_in_descend();
		_land_detected.has_low_throttle = _get_has_low_throttle();
		_land_detected.horizontal_movement = _get_horizontal_movement();
		_land_detected.vertical_movement = _get_vertical_movement();
		_land_detected.rotational_movement = _get_rotational_movement();
		_land_detected.close_to_ground_or_skipped_check = _get_close_to_ground_or_skipped_check();
		_land_detected.at_rest = at_rest;
		_land_detected.timestamp = hrt_absolute_time();
		_vehicle_land_detected_pub.publish(_land_detected);
	}

	// flight time across flights
	if (_previous_armed_state && !_armed && _takeoff_time != 0) {
		_total_flight_time += now - _takeoff_time;
		_takeoff_time = 0;
		// Splits the sum into its halves: 5000000000 us is stored as high 1 and low 705032704.
		_param_total_flight_time_high.set(int32_t(_total_flight_time >> 32));
		_param_total_flight_time_high.commit_no_notification();
		_param_total_flight_time_low.set(int32_t(_total_flight_time & 0xffffffff));
		_param_total_flight_time_low.commit_no_notification();
	}

	_previous_armed_state = _armed;

	perf_end(_cycle_perf);
}

// Two sources write _time_last_move_detect_us: the angular rate in Run() and the vibration metrics
// here. At rest means that more than 1 s has passed since the last motion from either.
void LandDetector::UpdateVehicleAtRest()
{
	sensor_selection_s sensor_selection;

	if (_sensor_selection_sub.update(&sensor_selection) && sensor_selection.gyro_device_id != _device_id_gyro) {
		bool found = false;

		for (uint8_t i = 0; i < 4; i++) {
			vIDI::SubscriptionData<vehicle_imu_status_s> imu_status{ORB_ID(vehicle_imu_status), i};

			if (imu_status.advertised() && imu_status.get().gyro_device_id == sensor_selection.gyro_device_id) {
				// The vibration metrics must come from the IMU whose gyro is selected, so the
				// subscription follows the selection. If none of the four instances matches, the
				// old id is kept and the search is repeated at the next sensor_selection update.
				_vehicle_imu_status_sub.ChangeInstance(i);
				_device_id_gyro = sensor_selection.gyro_device_id;
				found = true;
				break;
			}
		}

		if (!found) {
			KAV_WARN("IMU status not found for gyro %ld", long(sensor_selection.gyro_device_id));
		}
	}

	vehicle_imu_status_s imu_status;

	if (_vehicle_imu_status_sub.update(&imu_status)) {
		if (imu_status.gyro_vibration_metric > 0.02f || imu_status.accel_vibration_metric > 1.2f) {
			_time_last_move_detect_us = imu_status.timestamp;
		}
	}

	const hrt_abstime now = hrt_absolute_time();
	// The first comparison guards the unsigned difference: a motion time later than now would wrap
	// to a huge age and read as rest.
	_at_rest = now > _time_last_move_detect_us && now - _time_last_move_detect_us > 1000000;
}

int LandDetector::task_spawn(int argc, char *argv[])
{
	if (argc < 2) {
		print_usage();
		return -1;
	}

	const char *mode = argv[1];
	LandDetector *detector = nullptr;

	if (strcmp(mode, "fixedwing") == 0) {
		// The nothrow form returns null when memory runs out, so one check after the chain covers
		// all vehicle types.
		detector = new (std::nothrow) FixedwingLandDetector();

	} else if (strcmp(mode, "multicopter") == 0) {
		detector = new (std::nothrow) MulticopterLandDetector();

	} else if (strcmp(mode, "vtol") == 0) {
		detector = new (std::nothrow) VtolLandDetector();

	} else if (strcmp(mode, "rover") == 0) {
		detector = new (std::nothrow) RoverLandDetector();

	} else if (strcmp(mode, "airship") == 0) {
		detector = new (std::nothrow) AirshipLandDetector();

	} else {
		print_usage("unknown mode");
		return -1;
	}

	if (detector == nullptr) {
		KAV_ERR("alloc failed");
		return -1;
	}

	detector->set_mode_name(mode);
	// The object is registered before start(), because a run can follow as soon as the callback
	// exists. If start() fails, the object is deleted here and both entries are reset.
	desc.object.store(detector);
	desc.task_id.store(task_id_is_work_queue);

	if (detector->start()) {
		return 0;
	}

	delete detector;
	desc.object.store(nullptr);
	desc.task_id.store(-1);
	return -1;
}

int LandDetector::custom_command(int, char *[])
{
	return print_usage("unknown command");
}

int LandDetector::print_status()
{
	KAV_INFO("running (%s)", _mode_name);
	perf_print_counter(_cycle_perf);
	return 0;
}

int LandDetector::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_WARN("%s\n", reason);
	}

	PRINT_MODULE_USAGE_NAME("land_detector", "system");
	PRINT_MODULE_USAGE_COMMAND_DESCR("start", "Start the background task");
	PRINT_MODULE_USAGE_ARG("fixedwing|multicopter|vtol|rover|airship", "Select vehicle type", false);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 0;
}

} // namespace land_detector

extern "C" int land_detector_main(int argc, char *argv[])
{
	return ModuleBase::main(land_detector::LandDetector::desc, argc, argv);
}
