/*
 * Runs the VTOL controller as a work item that merges the hover and fixed-wing controllers'
 * setpoints into one attitude setpoint and two pairs of torque and thrust setpoints. The incoming
 * torque topics trigger Run, which refreshes the shared inputs, handles transition requests, and
 * lets the VtolType object choose the mode, update the attitude setpoint and fill the outputs.
 * That object works on data held by this class, so inputs must be copied before its methods are
 * called and outputs published afterwards. A transition request stays in _transition_command until
 * another replaces it, and fixed_wing_system_failure stays set until forward flight is requested
 * again.
 */
#include "vtol_att_control_main.h"

#include "standard.h"
#include "tailsitter.h"
#include "tiltrotor.h"

#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/mavlink_log.h>
#include <kav_platform_common/module_usage.h>
#include <kav_platform_common/kav_work_queue/WorkQueueManager.hpp>

#include <cmath>
#include <new>

using vvs = vtol_vehicle_status_s;

ModuleBase::Descriptor VtolAttitudeControl::desc{VtolAttitudeControl::task_spawn, VtolAttitudeControl::custom_command,
		VtolAttitudeControl::print_usage};

VtolAttitudeControl::VtolAttitudeControl() :
	ModuleParams(nullptr),
	WorkItem(MODULE_NAME, kav::wq_configurations::rate_ctrl),
	_loop_perf(perf_alloc(PC_ELAPSED, MODULE_NAME": cycle"))
{
	_vtol_vehicle_status.vehicle_vtol_state = vvs::VEHICLE_VTOL_STATE_MC;

	// The type is fixed for the lifetime of the object; a later parameter change does not replace
	// it.
	switch (_param_vt_type.get()) {
	case 0:
		_vtol_type = new (std::nothrow) Tailsitter(this);
		break;

	case 1:
		_vtol_type = new (std::nothrow) Tiltrotor(this);
		break;

	case 2:
		_vtol_type = new (std::nothrow) Standard(this);
		break;

	default:
		break;
	}

	// Reached for an unknown type as well as for a failed allocation. The object is left without a
	// type, and task_spawn checks for that and deletes it.
	if (_vtol_type == nullptr) {
		KAV_ERR("vtol type allocation failed");
		return;
	}

	updateParams();
	_vtol_type->parameters_update();

	_flaps_setpoint_pub.advertise();
	_spoilers_setpoint_pub.advertise();
	_vtol_vehicle_status_pub.advertise();
	_thrust_setpoint0_pub.advertise();
	_thrust_setpoint1_pub.advertise();
	_torque_setpoint0_pub.advertise();
	_torque_setpoint1_pub.advertise();
}

VtolAttitudeControl::~VtolAttitudeControl()
{
	delete _vtol_type;
	perf_free(_loop_perf);
}

void VtolAttitudeControl::request_stop()
{
	ModuleBase::request_stop();
	// Run is otherwise triggered by torque setpoints only; if none arrive, the stop request would
	// go unnoticed.
	ScheduleNow();
}

void VtolAttitudeControl::update_callbacks()
{
	const mode m = _vtol_type->get_mode();

	// Forward flight is paced by the fixed-wing torque; hover and both transitions are paced by
	// the hover torque. The old callback is dropped only after the new one is registered, so a
	// failed registration does not leave the module without a trigger.
	if (m == mode::FIXED_WING) {
		if (_vehicle_torque_setpoint_virtual_fw_sub.registerCallback()) {
			_vehicle_torque_setpoint_virtual_mc_sub.unregisterCallback();
		}

	} else if (_vehicle_torque_setpoint_virtual_mc_sub.registerCallback()) {
		_vehicle_torque_setpoint_virtual_fw_sub.unregisterCallback();
	}

	_previous_vtol_mode = m;
}

void VtolAttitudeControl::vehicle_status_poll()
{
	_vehicle_status_sub.copy(&_vehicle_status);

	// Only the moment of entering return mode cancels a front transition. A request for forward
	// flight polled later, even in the same cycle, can still override this.
	if (_vehicle_status.nav_state == vehicle_status_s::NAVIGATION_STATE_AUTO_RTL
	    && _nav_state_prev != vehicle_status_s::NAVIGATION_STATE_AUTO_RTL
	    && _vtol_type->get_mode() == mode::TRANSITION_TO_FW) {
		_transition_command = vvs::VEHICLE_VTOL_STATE_MC;
	}

	_nav_state_prev = _vehicle_status.nav_state;
}

void VtolAttitudeControl::action_request_poll()
{
	action_request_s action;

	// Drains all queued requests, so the last one decides.
	while (_action_request_sub.update(&action)) {
		if (action.action == action_request_s::ACTION_VTOL_TRANSITION_TO_MULTICOPTER) {
			_transition_command = vvs::VEHICLE_VTOL_STATE_MC;
			_immediate_transition = false;

		} else if (action.action == action_request_s::ACTION_VTOL_TRANSITION_TO_FIXEDWING) {
			_transition_command = vvs::VEHICLE_VTOL_STATE_FW;
			_immediate_transition = false;
			// Asking for forward flight again clears an earlier quad-chute; without this the
			// vehicle types would stay in hover. A request for hover leaves the flag as it is.
			_vtol_vehicle_status.fixed_wing_system_failure = false;
		}
	}
}

void VtolAttitudeControl::vehicle_cmd_poll()
{
	vehicle_command_s cmd;

	while (_vehicle_cmd_sub.update(&cmd)) {
		if (cmd.command != vehicle_command_s::VEHICLE_CMD_DO_VTOL_TRANSITION) {
			continue;
		}

		// only a command addressed to this vehicle (or to any)
		if ((cmd.target_system != 0 && cmd.target_system != _vehicle_status.system_id)
		    || (cmd.target_component != 0 && cmd.target_component != _vehicle_status.component_id)) {
			continue;
		}

		// A parameter that is not finite becomes -1, which matches neither target state and is
		// rejected.
		const int target = std::isfinite(cmd.param1) ? int(lroundf(cmd.param1)) : -1;
		const uint8_t nav_state = _vehicle_status.nav_state;
		bool accepted = target == vvs::VEHICLE_VTOL_STATE_MC || target == vvs::VEHICLE_VTOL_STATE_FW;

		// These modes refuse only the change to forward flight; a change to hover is still
		// accepted.
		if (target == vvs::VEHICLE_VTOL_STATE_FW
		    && (nav_state == vehicle_status_s::NAVIGATION_STATE_AUTO_RTL
			|| nav_state == vehicle_status_s::NAVIGATION_STATE_AUTO_TAKEOFF
			|| nav_state == vehicle_status_s::NAVIGATION_STATE_AUTO_LAND
			|| nav_state == vehicle_status_s::NAVIGATION_STATE_ORBIT)) {
			accepted = false;
		}

		if (accepted) {
			_transition_command = target;
			// Rounded to the nearest integer: 0.4 or NaN means a normal transition, 1 an immediate
			// one.
			_immediate_transition = std::isfinite(cmd.param2) && lroundf(cmd.param2) != 0;

			if (target == vvs::VEHICLE_VTOL_STATE_FW) {
				_vtol_vehicle_status.fixed_wing_system_failure = false;
			}
		}

		// Internal senders get no answer. For external ones the command's source becomes the
		// target of the acknowledgement, whether it was accepted or not.
		if (cmd.from_external) {
			vehicle_command_ack_s ack{};
			ack.command = vehicle_command_s::VEHICLE_CMD_DO_VTOL_TRANSITION;
			ack.result = accepted ? vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED
				     : vehicle_command_ack_s::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED;
			ack.target_system = cmd.source_system;
			ack.target_component = cmd.source_component;
			ack.timestamp = hrt_absolute_time();
			_vehicle_command_ack_pub.publish(ack);
		}
	}
}

void VtolAttitudeControl::quadchute(QuadchuteReason reason)
{
	// The flag acts as a latch: only the first reason is reported, and repeated calls from later
	// cycles do not flood the log.
	if (_vtol_vehicle_status.fixed_wing_system_failure) {
		return;
	}

	mavlink_log_critical(&_mavlink_log_pub, "Quad-chute triggered\t");
	KAV_WARN("Quad-chute triggered");
	const events::LogLevels level{events::LogLevel::Critical, events::LogLevelInternal::Critical};

	switch (reason) {
	case QuadchuteReason::TransitionTimeout:
		events::send(events::ID("vtol_att_ctrl_quadchute_tout"), level,
			     "Quad-chute triggered due to transition timeout");
		break;

	case QuadchuteReason::ExternalCommand:
		events::send(events::ID("vtol_att_ctrl_quadchute_ext_cmd"), level,
			     "Quad-chute triggered due to external command");
		break;

	case QuadchuteReason::MinimumAltBreached:
		events::send(events::ID("vtol_att_ctrl_quadchute_min_alt"), level,
			     "Quad-chute triggered due to minimum altitude breach");
		break;

	case QuadchuteReason::UncommandedDescent:
		events::send(events::ID("vtol_att_ctrl_quadchute_alt_loss"), level,
			     "Quad-chute triggered due to uncommanded descent detection");
		break;

	case QuadchuteReason::TransitionAltitudeLoss:
		events::send(events::ID("vtol_att_ctrl_quadchute_trans_alt_err"), level,
			     "Quad-chute triggered due to loss of altitude during transition");
		break;

	case QuadchuteReason::MaximumPitchExceeded:
		events::send(events::ID("vtol_att_ctrl_quadchute_max_pitch"), level,
			     "Quad-chute triggered due to maximum pitch angle exceeded");
		break;

	case QuadchuteReason::MaximumRollExceeded:
		events::send(events::ID("vtol_att_ctrl_quadchute_max_roll"), level,
			     "Quad-chute triggered due to maximum roll angle exceeded");
		break;

	// No event is sent, but the messages above are, and the flag below is still set.
	case QuadchuteReason::None:
		break;
	}

	// The vehicle type reads this in update_vtol_state and goes to hover without a back
	// transition.
	_vtol_vehicle_status.fixed_wing_system_failure = true;
}

void VtolAttitudeControl::publish_flaps_and_spoilers()
{
	// Publishes only in automatic modes outside forward flight, which includes both transitions.
	if (!_vehicle_control_mode.flag_control_auto_enabled || _vtol_type->get_mode() == mode::FIXED_WING) {
		return;
	}

	const position_setpoint_s &current = _pos_sp_triplet.current;
	// The setpoint type counts only while the setpoint is valid; descend mode counts as landing
	// without one.
	const bool landing = (current.valid && current.type == position_setpoint_s::SETPOINT_TYPE_LAND)
			     || _vehicle_status.nav_state == vehicle_status_s::NAVIGATION_STATE_DESCEND;
	const hrt_abstime now = hrt_absolute_time();

	normalized_unsigned_setpoint_s flaps{};
	flaps.timestamp = now;
	// The flaps message carries only a timestamp, so the setpoint keeps its initial value.
	_flaps_setpoint_pub.publish(flaps);

	normalized_unsigned_setpoint_s spoilers{};
	spoilers.timestamp = now;
	spoilers.normalized_setpoint = landing ? _param_vt_spoiler_mc_ld.get() : 0.f;
	_spoilers_setpoint_pub.publish(spoilers);
}

void VtolAttitudeControl::Run()
{
	if (should_exit()) {
		// Both callbacks go before the cleanup, so that no new torque sample can schedule an
		// object that is being taken down.
		_vehicle_torque_setpoint_virtual_fw_sub.unregisterCallback();
		_vehicle_torque_setpoint_virtual_mc_sub.unregisterCallback();
		exit_and_cleanup(desc);
		return;
	}

	if (_vtol_type == nullptr) {
		KAV_ERR("vtol type unavailable");
		exit_and_cleanup(desc);
		return;
	}

	// The first run comes from task_spawn and has no torque sample behind it. It registers the
	// first callback, without which no later run would follow.
	if (!_initialized) {
		if (!_vtol_type->init()) {
			exit_and_cleanup(desc);
			return;
		}

		update_callbacks();
		_initialized = true;
	}

	perf_begin(_loop_perf);

	// All four topics are read before anything can return early. The results are kept apart and
	// combined below, so one topic being new does not stop the others from being copied.
	const bool updated_fw_torque = _vehicle_torque_setpoint_virtual_fw_sub.update(&_vehicle_torque_setpoint_virtual_fw);
	const bool updated_fw_thrust = _vehicle_thrust_setpoint_virtual_fw_sub.update(&_vehicle_thrust_setpoint_virtual_fw);
	const bool updated_mc_torque = _vehicle_torque_setpoint_virtual_mc_sub.update(&_vehicle_torque_setpoint_virtual_mc);
	const bool updated_mc_thrust = _vehicle_thrust_setpoint_virtual_mc_sub.update(&_vehicle_thrust_setpoint_virtual_mc);

	// The mode may have changed late in the previous run, after this check; the trigger follows it
	// here.
	if (_vtol_type->get_mode() != _previous_vtol_mode) {
		update_callbacks();
	}

	const bool fw_new = updated_fw_torque || updated_fw_thrust;
	const bool mc_new = updated_mc_torque || updated_mc_thrust;
	bool should_run = false;

	// Hover and forward flight react only to their own controller, while a transition mixes both
	// and runs on either. In hover, for example, a new fixed-wing torque alone is stored and the
	// cycle ends.
	switch (_vtol_type->get_mode()) {
	case mode::TRANSITION_TO_FW:
	case mode::TRANSITION_TO_MC:
		should_run = fw_new || mc_new;
		break;

	case mode::ROTARY_WING:
		should_run = mc_new;
		break;

	case mode::FIXED_WING:
		should_run = fw_new;
		break;
	}

	if (!should_run) {
		perf_end(_loop_perf);
		return;
	}

	if (_parameter_update_sub.updated()) {
		parameter_update_s param_update;
		_parameter_update_sub.copy(&param_update);
		updateParams();
		_vtol_type->parameters_update();
	}

	_v_control_mode_sub.update(&_vehicle_control_mode);
	_v_att_sub.update(&_vehicle_attitude);
	_local_pos_sub.update(&_local_pos);
	_local_pos_sp_sub.update(&_local_pos_sp);
	_pos_sp_triplet_sub.update(&_pos_sp_triplet);
	_tecs_status_sub.update(&_tecs_status);
	_land_detected_sub.update(&_land_detected);

	const hrt_abstime now = hrt_absolute_time();
	home_position_s home;

	if (_home_position_sub.update(&home)) {
		// NaN marks an unknown home altitude, so an old value does not survive an invalid update.
		_home_position_z = home.valid_alt ? home.z : NAN;
	}

	airspeed_validated_s airspeed;

	if (_airspeed_validated_sub.update(&airspeed)) {
		const bool sensor = airspeed.airspeed_source >= airspeed_validated_s::SOURCE_SENSOR_1
				    && airspeed.airspeed_source <= airspeed_validated_s::SOURCE_SENSOR_3;
		// Airspeed from a source other than the three sensors is treated as none. Types that check
		// for a finite value, such as the tiltrotor with its roll weight, then go by time instead.
		_calibrated_airspeed = (_param_fw_use_airspd.get() && sensor) ? airspeed.calibrated_airspeed_m_s : NAN;
		_time_last_airspeed_update = airspeed.timestamp;
	}

	// An airspeed older than 1 s is dropped. Adding to the old time instead of subtracting it
	// keeps the unsigned arithmetic from wrapping when the sample is stamped later than now.
	if (now > _time_last_airspeed_update + 1000000) {
		_calibrated_airspeed = NAN;
	}

	// The status comes first because the command poll checks the navigation state and the
	// vehicle's address against it.
	vehicle_status_poll();
	action_request_poll();
	vehicle_cmd_poll();

	vehicle_air_data_s air_data;

	if (_vehicle_air_data_sub.update(&air_data)) {
		_air_density = air_data.rho;
	}

	_vtol_type->handleEkfResets();

	// Both setpoints are read whatever the mode, so a mode change just below starts from the
	// latest values. The flags decide whether the attitude setpoint is recomputed.
	const bool mc_att_sp_new = _mc_virtual_att_sp_sub.update(&_mc_virtual_att_sp);
	const bool fw_att_sp_new = _fw_virtual_att_sp_sub.update(&_fw_virtual_att_sp);

	// Has to come before the switch: the new mode selects the update method and the published
	// state in this same cycle.
	_vtol_type->update_vtol_state();

	switch (_vtol_type->get_mode()) {
	case mode::TRANSITION_TO_FW:
	case mode::TRANSITION_TO_MC:
		_vtol_vehicle_status.vehicle_vtol_state = _vtol_type->get_mode() == mode::TRANSITION_TO_FW
				? vvs::VEHICLE_VTOL_STATE_TRANSITION_TO_FW : vvs::VEHICLE_VTOL_STATE_TRANSITION_TO_MC;

		// Either controller's attitude setpoint moves the transition on. Without a new one the
		// attitude setpoint is neither changed nor published, but the outputs below are still
		// filled with the weights held so far.
		if (mc_att_sp_new || fw_att_sp_new) {
			_vtol_type->update_transition_state();
			_vehicle_attitude_sp_pub.publish(_vehicle_attitude_sp);
		}

		break;

	case mode::ROTARY_WING:
		_vtol_vehicle_status.vehicle_vtol_state = vvs::VEHICLE_VTOL_STATE_MC;

		if (mc_att_sp_new) {
			_vtol_type->update_mc_state();
			_vehicle_attitude_sp_pub.publish(_vehicle_attitude_sp);
		}

		break;

	case mode::FIXED_WING:
		_vtol_vehicle_status.vehicle_vtol_state = vvs::VEHICLE_VTOL_STATE_FW;

		if (fw_att_sp_new) {
			_vtol_type->update_fw_state();
			_vehicle_attitude_sp_pub.publish(_vehicle_attitude_sp);
		}

		break;
	}

	// Runs in each cycle that gets this far, since new torque or thrust has arrived even when the
	// attitude setpoint has not.
	_vtol_type->fill_actuator_outputs();
	_thrust_setpoint0_pub.publish(_thrust_setpoint_0);
	_thrust_setpoint1_pub.publish(_thrust_setpoint_1);
	_torque_setpoint0_pub.publish(_torque_setpoint_0);
	_torque_setpoint1_pub.publish(_torque_setpoint_1);

	// The status goes out at once when the state or the failure flag changes, and otherwise about
	// once a second. The copy kept below serves both comparisons.
	if (_vtol_vehicle_status.vehicle_vtol_state != _prev_published_vtol_vehicle_status.vehicle_vtol_state
	    || _vtol_vehicle_status.fixed_wing_system_failure != _prev_published_vtol_vehicle_status.fixed_wing_system_failure
	    || now > _prev_published_vtol_vehicle_status.timestamp + 1000000) {
		_vtol_vehicle_status.timestamp = now;
		_vtol_vehicle_status_pub.publish(_vtol_vehicle_status);
		_prev_published_vtol_vehicle_status = _vtol_vehicle_status;
	}

	publish_flaps_and_spoilers();
	perf_end(_loop_perf);
}

int VtolAttitudeControl::task_spawn(int, char *[])
{
	VtolAttitudeControl *instance = new (std::nothrow) VtolAttitudeControl();

	if (instance == nullptr) {
		KAV_ERR("alloc failed");
		return -1;
	}

	// The constructor cannot return an error, so a missing type is detected here, before the
	// object is made known to the module framework.
	if (instance->_vtol_type == nullptr) {
		delete instance;
		return -1;
	}

	// From here on the descriptor holds the object, and Run gives it up through exit_and_cleanup.
	desc.object.store(instance);
	desc.task_id.store(task_id_is_work_queue);
	// Starts the first run, which initialises the type and registers the torque callback.
	instance->ScheduleNow();
	return 0;
}

int VtolAttitudeControl::custom_command(int, char *[])
{
	return print_usage("unknown command");
}

int VtolAttitudeControl::print_status()
{
	perf_print_counter(_loop_perf);
	return 0;
}

int VtolAttitudeControl::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_WARN("%s\n", reason);
	}

	PRINT_MODULE_USAGE_NAME("vtol_att_control", "controller");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 0;
}

extern "C" int vtol_att_control_main(int argc, char *argv[])
{
	return ModuleBase::main(VtolAttitudeControl::desc, argc, argv);
}
