/*
 * Collects the samples that the vehicle detectors share, asks them for their conditions through
 * virtual hooks and turns the debounced answers into one message. Each run first refreshes the
 * parameters and the protected samples, then calls _update_topics(), then evaluates the
 * conditions, so a hook can rely on data from the current cycle. The hysteresis stages are
 * protected because a condition may depend on the debounced result of another stage. task_spawn()
 * creates the detector for the chosen vehicle, and a stop request is carried out inside Run().
 */
#pragma once
// Land detector framework: runs on every local position estimate (at least every 50 ms), feeds the
// vehicle-specific stage conditions through hysteresis stages, publishes vehicle_land_detected and
// keeps the accumulated flight time.

#include <drivers/drv_hrt.h>
#include <hysteresis/hysteresis.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <kav_platform_common/module.h>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <matrix/math.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/actuator_armed.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/sensor_selection.h>
#include <vidi/topics/vehicle_acceleration.h>
#include <vidi/topics/vehicle_angular_velocity.h>
#include <vidi/topics/vehicle_imu_status.h>
#include <vidi/topics/vehicle_land_detected.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_status.h>

namespace land_detector
{

class LandDetector : public ModuleBase, public ModuleParams, public kav::ScheduledWorkItem
{
public:
	LandDetector();
	~LandDetector() override;

	static Descriptor desc;

	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);

	int print_status() override;
	void request_stop() override;
	kav::WorkItem *module_work_item() override { return this; }

	// Registers the local-position callback and schedules the first run 50 ms later.
	bool start();

	// The start argument, for the status line.
	void set_mode_name(const char *name);

protected:
	// Called after updateParams(), in the first run and after parameter changes. Suited to values
	// derived from parameters.
	virtual void _update_params() {}
	virtual void _update_topics() {}
	// The one condition a vehicle must supply. The hooks below default to false, so a detector
	// overrides just the stages it can judge.
	virtual bool _get_landed_state() = 0;
	virtual bool _get_maybe_landed_state() { return false; }
	virtual bool _get_ground_contact_state() { return false; }
	virtual bool _get_freefall_state() { return false; }
	virtual bool _get_ground_effect_state() { return false; }
	virtual bool _get_in_descend() { return false; }
	virtual bool _get_has_low_throttle() { return false; }
	virtual bool _get_horizontal_movement() { return false; }
	virtual bool _get_vertical_movement() { return false; }
	virtual bool _get_rotational_movement() { return false; }
	virtual bool _get_close_to_ground_or_skipped_check() { return false; }

	void Run() override;

	// The initial states describe a vehicle standing on the ground. The detectors set the delays,
	// in microseconds, for leaving a given state.
	systemlib::Hysteresis _freefall_hysteresis{false};
	systemlib::Hysteresis _landed_hysteresis{true};
	systemlib::Hysteresis _maybe_landed_hysteresis{true};
	systemlib::Hysteresis _ground_contact_hysteresis{true};
	systemlib::Hysteresis _ground_effect_hysteresis{false};

	vehicle_local_position_s _vehicle_local_position{};
	vehicle_status_s _vehicle_status{};

	matrix::Vector3f _acceleration;
	matrix::Vector3f _angular_velocity;

	// Keeps its last value between actuator_armed updates. Comparing it with _previous_armed_state
	// at the end of a run finds the moment of disarming.
	bool _armed{false};
	bool _previous_armed_state{false};

private:
	void UpdateVehicleAtRest();

	// The last published message, also the reference against which Run() detects changes.
	vehicle_land_detected_s _land_detected{};

	// Zero means that no flight is being timed.
	hrt_abstime _takeoff_time{0};
	hrt_abstime _total_flight_time{0};
	// Written by both the rotation check and the vibration check.
	hrt_abstime _time_last_move_detect_us{0};

	perf_counter_t _cycle_perf;
	vIDI::Publication<vehicle_land_detected_s> _vehicle_land_detected_pub{ORB_ID(vehicle_land_detected)};

	// The interval limits parameter reloads to one per second.
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	vIDI::Subscription _actuator_armed_sub{ORB_ID(actuator_armed)};
	vIDI::Subscription _sensor_selection_sub{ORB_ID(sensor_selection)};
	vIDI::Subscription _vehicle_acceleration_sub{ORB_ID(vehicle_acceleration)};
	vIDI::Subscription _vehicle_angular_velocity_sub{ORB_ID(vehicle_angular_velocity)};
	vIDI::Subscription _vehicle_imu_status_sub{ORB_ID(vehicle_imu_status)};
	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};
	vIDI::SubscriptionCallbackWorkItem _vehicle_local_position_sub{this, ORB_ID(vehicle_local_position)};

	// The gyro that _vehicle_imu_status_sub currently follows; it changes only after a matching
	// instance was found.
	uint32_t _device_id_gyro{0};
	bool _at_rest{true};
	char _mode_name[12] {};

protected:
	// the detectors extend the set with DEFINE_PARAMETERS_CUSTOM_PARENT(LandDetector, ...)
	DEFINE_PARAMETERS(
		(ParamInt<kav::params::LND_FLIGHT_T_HI>) _param_total_flight_time_high,
		(ParamInt<kav::params::LND_FLIGHT_T_LO>) _param_total_flight_time_low
	)
};

} // namespace land_detector
