#include "FlightModeManager.hpp"

#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>
#include <lib/controller_module/controller_module.hpp>

#include <math.h>
#include <new>

ModuleBase::Descriptor FlightModeManager::desc{FlightModeManager::task_spawn, FlightModeManager::custom_command,
		FlightModeManager::print_usage};

namespace
{
constexpr hrt_abstime kCommandTimeout = 200000;
constexpr uint32_t kCycleIntervalUs = 20000;
} // namespace

FlightModeManager::FlightModeManager() :
	ModuleParams(nullptr),
	WorkItem(MODULE_NAME, kav::wq_configurations::nav_and_controllers),
	_loop_perf(perf_alloc(PC_ELAPSED, MODULE_NAME": cycle"))
{
	updateParams();

	// every task once, so that all their parameters are marked used
	for (int i = 0; i < int(FlightTaskIndex::Count); i++) {
		_initTask(FlightTaskIndex(i));
	}

	_initTask(FlightTaskIndex::None);
}

FlightModeManager::~FlightModeManager()
{
	_initTask(FlightTaskIndex::None);
	perf_free(_loop_perf);
}

bool FlightModeManager::init()
{
	if (!_vehicle_local_position_sub.registerCallback()) {
		KAV_ERR("callback registration failed");
		return false;
	}

	_vehicle_local_position_sub.set_interval_us(kCycleIntervalUs);
	return true;
}

void FlightModeManager::request_stop()
{
	ModuleBase::request_stop();
	ScheduleNow();
}

void FlightModeManager::updateParams()
{
	ModuleParams::updateParams();

	if (_current_task.task != nullptr) {
		_current_task.task->updateParams();
	}
}

void FlightModeManager::Run()
{
	if (should_exit()) {
		_vehicle_local_position_sub.unregisterCallback();
		exit_and_cleanup(desc);
		return;
	}

	perf_begin(_loop_perf);

	if (_parameter_update_sub.updated()) {
		parameter_update_s update;
		_parameter_update_sub.copy(&update);
		updateParams();
	}

	if (_vehicle_local_position_sub.updated()) {
		vehicle_local_position_s local_position;
		_vehicle_local_position_sub.copy(&local_position);
		_vehicle_control_mode_sub.update();
		_vehicle_status_sub.update();

		start_flight_task();

		if (_vehicle_command_sub.updated()) {
			handleCommand();
		}

		tryApplyCommandIfAny();

		if (_current_task.task != nullptr) {
			generateTrajectorySetpoint();
		}
	}

	perf_end(_loop_perf);
}

FlightTaskIndex FlightModeManager::positionModeTask()
{
	const int32_t mode = _param_mpc_pos_mode.get();

	if (mode == 0) {
		return FlightTaskIndex::ManualPosition;
	}

	if (mode != 4) {
		KAV_ERR("MPC_POS_MODE %ld invalid, resetting", long(mode));
		_param_mpc_pos_mode.set(4);
		_param_mpc_pos_mode.commit();
	}

	return FlightTaskIndex::ManualAcceleration;
}

void FlightModeManager::start_flight_task()
{
	const vehicle_status_s &status = _vehicle_status_sub.get();
	const vehicle_control_mode_s &control_mode = _vehicle_control_mode_sub.get();
	const uint8_t nav_state = status.nav_state;

	bool found_some_task = false;
	bool matching_task_running = true;
	bool task_failure = false;

	auto tryTask = [&](FlightTaskIndex index, bool counts_for_matching) {
		const FlightTaskError error = switchTask(index);
		found_some_task = true;
		task_failure = error != FlightTaskError::NoError;

		if (counts_for_matching) {
			matching_task_running = matching_task_running && error == FlightTaskError::NoError;
		}
	};

	if (status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_FIXED_WING
	    || (nav_state >= vehicle_status_s::NAVIGATION_STATE_EXTERNAL1
		&& nav_state <= vehicle_status_s::NAVIGATION_STATE_EXTERNAL8)) {
		switchTask(FlightTaskIndex::None);
		return;
	}

	if (status.in_transition_mode && control_mode.flag_control_altitude_enabled) {
		switchTask(FlightTaskIndex::Transition);
		return;
	}

	if (nav_state == vehicle_status_s::NAVIGATION_STATE_AUTO_FOLLOW_TARGET) {
		tryTask(FlightTaskIndex::AutoFollowTarget, true);
	}

	if (nav_state == vehicle_status_s::NAVIGATION_STATE_ORBIT) {
		if (!_command_failed) {
			tryTask(FlightTaskIndex::Orbit, true);

		} else {
			// a rejected orbit keeps the vehicle in the failsafe task, never without one
			tryTask(FlightTaskIndex::Failsafe, false);
			matching_task_running = false;
		}
	}

	if (control_mode.flag_control_auto_enabled && nav_state != vehicle_status_s::NAVIGATION_STATE_DESCEND) {
		tryTask(FlightTaskIndex::Auto, true);
	}

	if (nav_state == vehicle_status_s::NAVIGATION_STATE_POSITION_SLOW) {
		tryTask(FlightTaskIndex::ManualAccelerationSlow, false);
	}

	if (nav_state == vehicle_status_s::NAVIGATION_STATE_POSCTL || task_failure) {
		tryTask(positionModeTask(), true);
	}

	if (nav_state == vehicle_status_s::NAVIGATION_STATE_ALTCTL || task_failure) {
		tryTask(_param_mpc_pos_mode.get() == 0 ? FlightTaskIndex::ManualAltitude : FlightTaskIndex::ManualAltitudeSmoothVel,
			true);
	}

	if (nav_state == vehicle_status_s::NAVIGATION_STATE_ALTITUDE_CRUISE) {
		tryTask(FlightTaskIndex::AltitudeCruise, true);
	}

	bool success;

	if (nav_state == vehicle_status_s::NAVIGATION_STATE_DESCEND || task_failure) {
		const bool descend_ok = switchTask(FlightTaskIndex::Descend) == FlightTaskError::NoError;
		success = matching_task_running && descend_ok;

		if (!descend_ok) {
			success = false;

			if (switchTask(FlightTaskIndex::Failsafe) != FlightTaskError::NoError) {
				switchTask(FlightTaskIndex::None);
			}

		} else if (!matching_task_running) {
			success = false;
		}

	} else {
		if (!found_some_task) {
			switchTask(FlightTaskIndex::None);
		}

		success = matching_task_running;
	}

	if (success) {
		_no_matching_task_error_printed = false;

	} else {
		if (control_mode.flag_armed && !_no_matching_task_error_printed) {
			KAV_ERR("Matching flight task was not able to run, Nav state: %u, Task: %lu", unsigned(nav_state),
				static_cast<unsigned long>(static_cast<long>(_current_task.index)));
		}

		_no_matching_task_error_printed = true;
	}
}

bool FlightModeManager::addressedHere(const vehicle_command_s &command) const
{
	const bool system_ok = command.target_system == 0 || command.target_system == _param_mav_sys_id.get();
	const bool component_ok = command.target_component == 0 || command.target_component == _param_mav_comp_id.get();
	return system_ok && component_ok;
}

void FlightModeManager::handleCommand()
{
	vehicle_command_s command;

	while (_vehicle_command_sub.update(&command)) {
		if (!addressedHere(command)) {
			continue;
		}

		if (command.command == vehicle_command_s::VEHICLE_CMD_DO_ORBIT) {
			_current_command = command;
			_command_failed = false;

		} else if (command.command == vehicle_command_s::VEHICLE_CMD_DO_CHANGE_SPEED && _current_task.task != nullptr
			   && lroundf(command.param1) == 1 && command.param2 > 0.f) {
			_current_task.task->overrideCruiseSpeed(command.param2);
		}
	}
}

void FlightModeManager::tryApplyCommandIfAny()
{
	if (_current_task.task == nullptr || _current_command.command == 0
	    || hrt_absolute_time() >= _current_command.timestamp + kCommandTimeout) {
		return;
	}

	bool success = false;

	if (_current_task.task->applyCommandParameters(_current_command, success)) {
		_current_command.command = 0;

		if (!success) {
			switchTask(FlightTaskIndex::Failsafe);
			_command_failed = true;
		}
	}
}

void FlightModeManager::generateTrajectorySetpoint()
{
	FlightTask *task = _current_task.task;
	trajectory_setpoint_s setpoint = FlightTask::empty_trajectory_setpoint;
	vehicle_constraints_s constraints = FlightTask::empty_constraints;

	if (task->updateInitialize() && task->update()) {
		setpoint = task->getTrajectorySetpoint();
		constraints = task->_constraints;
	}

	takeoff_status_s takeoff_status;

	if (_takeoff_status_sub.update(&takeoff_status)) {
		_takeoff_state = takeoff_status.takeoff_state;
	}

	if (_takeoff_state <= takeoff_status_s::TAKEOFF_STATE_READY_FOR_TAKEOFF) {
		task->reActivate();
	}

	const hrt_abstime now = hrt_absolute_time();
	setpoint.timestamp = now;
	_trajectory_setpoint_pub.publish(setpoint);
	constraints.timestamp = now;
	_vehicle_constraints_pub.publish(constraints);

	const int8_t gear = task->_gear.landing_gear;

	if (gear != _old_landing_gear_position && gear != landing_gear_s::GEAR_KEEP) {
		landing_gear_s landing_gear{};
		landing_gear.landing_gear = gear;
		landing_gear.timestamp = now;
		_landing_gear_pub.publish(landing_gear);
	}

	_old_landing_gear_position = gear;
}

FlightTaskError FlightModeManager::switchTask(FlightTaskIndex new_task_index)
{
	if (new_task_index == _current_task.index) {
		return FlightTaskError::NoError;
	}

	trajectory_setpoint_s last_setpoint = FlightTask::empty_trajectory_setpoint;

	if (_current_task.task != nullptr) {
		last_setpoint = _current_task.task->getTrajectorySetpoint();
	}

	if (!_initTask(new_task_index)) {
		return FlightTaskError::InvalidTask;
	}

	if (_current_task.task == nullptr) {
		return FlightTaskError::NoError;
	}

	if (_current_task.task->updateInitialize() && _current_task.task->activate(last_setpoint)) {
		_command_failed = false;
		return FlightTaskError::NoError;
	}

	_initTask(FlightTaskIndex::None);
	return FlightTaskError::ActivationFailed;
}

template<typename T>
static FlightTask *constructTask(TaskUnion &storage)
{
	static_assert(sizeof(T) <= sizeof(storage.storage), "task storage too small");
	static_assert(alignof(T) <= alignof(TaskUnion), "task storage not aligned");
	return new (storage.storage) T();
}

bool FlightModeManager::_initTask(FlightTaskIndex task_index)
{
	if (_current_task.task != nullptr) {
		_current_task.task->~FlightTask();
	}

	_current_task = {nullptr, FlightTaskIndex::None};
	FlightTask *task = nullptr;

	switch (task_index) {
	case FlightTaskIndex::None: return true;

	case FlightTaskIndex::Auto: task = constructTask<FlightTaskAuto>(_task_union); break;

	case FlightTaskIndex::Descend: task = constructTask<FlightTaskDescend>(_task_union); break;

	case FlightTaskIndex::Failsafe: task = constructTask<FlightTaskFailsafe>(_task_union); break;

	case FlightTaskIndex::ManualAcceleration: task = constructTask<FlightTaskManualAcceleration>(_task_union); break;

	case FlightTaskIndex::ManualAccelerationSlow:
		task = constructTask<FlightTaskManualAccelerationSlow>(_task_union);
		break;

	case FlightTaskIndex::ManualAltitude: task = constructTask<FlightTaskManualAltitude>(_task_union); break;

	case FlightTaskIndex::ManualAltitudeSmoothVel:
		task = constructTask<FlightTaskManualAltitudeSmoothVel>(_task_union);
		break;

	case FlightTaskIndex::ManualPosition: task = constructTask<FlightTaskManualPosition>(_task_union); break;

	case FlightTaskIndex::Transition: task = constructTask<FlightTaskTransition>(_task_union); break;

	case FlightTaskIndex::AltitudeCruise: task = constructTask<FlightTaskAltitudeCruise>(_task_union); break;

	case FlightTaskIndex::Orbit: task = constructTask<FlightTaskOrbit>(_task_union); break;

	case FlightTaskIndex::AutoFollowTarget: task = constructTask<FlightTaskAutoFollowTarget>(_task_union); break;

	default:
		// not built into this image
		return false;
	}

	_current_task = {task, task_index};
	return true;
}

int FlightModeManager::task_spawn(int argc, char *argv[])
{
	(void)argc;
	(void)argv;
	return controller_module::start(desc, new (std::nothrow) FlightModeManager());
}

int FlightModeManager::custom_command(int argc, char *argv[])
{
	(void)argc;
	(void)argv;
	return print_usage("unknown command");
}

int FlightModeManager::print_status()
{
	if (_current_task.task != nullptr) {
		KAV_INFO("Running, active flight task: %lu", static_cast<unsigned long>(static_cast<long>(_current_task.index)));

	} else {
		KAV_INFO("Running, no flight task active");
	}

	perf_print_counter(_loop_perf);
	return 0;
}

int FlightModeManager::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_WARN("%s\n", reason);
	}

	PRINT_MODULE_USAGE_NAME("flight_mode_manager", "controller");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 0;
}

extern "C" int flight_mode_manager_main(int argc, char *argv[])
{
	return ModuleBase::main(FlightModeManager::desc, argc, argv);
}
