/*
 * A work item that the estimate drives: a publication of vehicle_local_position schedules Run(),
 * and the remaining inputs are polled from there. At most one task exists at a time, held in
 * _task_union and reached through _current_task. With no task selected, nothing goes out on the
 * setpoint and constraints topics.
 */
#pragma once
// flight_mode_manager: runs the flight task that serves the navigation state and publishes its
// trajectory setpoint, constraints and landing-gear requests.

#include "FlightTasks.hpp"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/kav_work_queue/WorkItem.hpp>
#include <kav_platform_common/module.h>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/landing_gear.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/takeoff_status.h>
#include <vidi/topics/trajectory_setpoint.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_constraints.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_status.h>

class FlightModeManager : public ModuleBase, public ModuleParams, public kav::WorkItem
{
public:
	FlightModeManager();
	~FlightModeManager() override;

	static Descriptor desc;

	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);

	bool init();

	int print_status() override;
	void request_stop() override;
	kav::WorkItem *module_work_item() override { return this; }

	// Asking for the running index returns NoError and leaves that task untouched, so its locks
	// and smoothing state survive. An index without a task, such as Count, returns InvalidTask and
	// leaves None as the current task.
	FlightTaskError switchTask(FlightTaskIndex new_task_index);
	FlightTaskIndex currentTaskIndex() const { return _current_task.index; }

protected:
	void updateParams() override;

private:
	void Run() override;
	void start_flight_task();
	void handleCommand();
	void tryApplyCommandIfAny();
	void generateTrajectorySetpoint();
	bool _initTask(FlightTaskIndex task_index);
	// The position-mode task, rewriting an invalid MPC_POS_MODE to 4 first.
	FlightTaskIndex positionModeTask();
	bool addressedHere(const vehicle_command_s &command) const;

	// Raw storage that _current_task.task points into, so that pointer is good only for as long as
	// the task constructed here lives.
	TaskUnion _task_union;
	// A null pointer and the index None belong together and mean that no task is running.
	flight_task_t _current_task{nullptr, FlightTaskIndex::None};
	// Last gear request, compared so that landing_gear is published on a change only. Starting
	// from GEAR_KEEP makes a first GEAR_DOWN count as a change.
	int8_t _old_landing_gear_position{landing_gear_s::GEAR_KEEP};
	uint8_t _takeoff_state{takeoff_status_s::TAKEOFF_STATE_UNINITIALIZED};
	// Limits the error to one line per failing episode; a successful selection ends the episode,
	// and the next failure is printed again.
	bool _no_matching_task_error_printed{false};
	perf_counter_t _loop_perf;
	vehicle_command_s _current_command{};
	bool _command_failed{false};

	vIDI::SubscriptionCallbackWorkItem _vehicle_local_position_sub{this, ORB_ID(vehicle_local_position)};
	// The interval is in microseconds: parameter changes are noticed at most once a second.
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	vIDI::Subscription _takeoff_status_sub{ORB_ID(takeoff_status)};
	vIDI::Subscription _vehicle_command_sub{ORB_ID(vehicle_command)};
	vIDI::SubscriptionData<vehicle_control_mode_s> _vehicle_control_mode_sub{ORB_ID(vehicle_control_mode)};
	vIDI::SubscriptionData<vehicle_status_s> _vehicle_status_sub{ORB_ID(vehicle_status)};

	vIDI::Publication<landing_gear_s> _landing_gear_pub{ORB_ID(landing_gear)};
	vIDI::Publication<trajectory_setpoint_s> _trajectory_setpoint_pub{ORB_ID(trajectory_setpoint)};
	vIDI::Publication<vehicle_constraints_s> _vehicle_constraints_pub{ORB_ID(vehicle_constraints)};

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::MPC_POS_MODE>) _param_mpc_pos_mode,
		(ParamInt<kav::params::MAV_SYS_ID>) _param_mav_sys_id,
		(ParamInt<kav::params::MAV_COMP_ID>) _param_mav_comp_id
	)
};
