/*
 * Commands a landing, reports its completion and answers an abort. Activation builds the land item
 * and publishes it as the current setpoint; each active cycle then watches for a transition,
 * touchdown or abort. The finished flag of the mission result is shared between the two:
 * activation clears it and touchdown sets it.
 */
#include "land.h"

#include "navigator.h"
#include "navigator_vehicle_commands.h"

Land::Land(Navigator *navigator) :
	MissionBlock(navigator, vehicle_status_s::NAVIGATION_STATE_AUTO_LAND)
{
}

void Land::on_activation()
{
	set_land_item(_mission_item);
	_navigator->get_mission_result()->finished = false;
	_navigator->set_mission_result_updated();
	reset_mission_item_reached();

	// The stop point must be worked out before the item is converted, or the setpoint would keep
	// the position at activation.
	if (_navigator->is_rotary_wing() && _navigator->get_local_position()->xy_global) {
		_navigator->preproject_stop_point(_mission_item.lat, _mission_item.lon);
	}

	position_setpoint_triplet_s &triplet = *_navigator->get_position_setpoint_triplet();
	mission_item_to_position_setpoint(_mission_item, &triplet.current);
	triplet.previous.valid = false;
	triplet.next.valid = false;
	_navigator->set_position_setpoint_triplet_updated();
	_navigator->reset_cruising_speed();
	_navigator->activate_set_gimbal_neutral_timer(hrt_absolute_time());
}

void Land::on_active()
{
	position_setpoint_triplet_s &triplet = *_navigator->get_position_setpoint_triplet();

	if (_navigator->get_vstatus()->in_transition_mode && _navigator->get_local_position()->xy_global) {
		_navigator->preproject_stop_point(triplet.current.lat, triplet.current.lon);
		_navigator->set_position_setpoint_triplet_updated();
	}

	// The finished flag makes this run once per landing; without it, completion would be reported
	// again in every cycle on the ground.
	if (_navigator->get_land_detected()->landed && !_navigator->get_mission_result()->finished) {
		_navigator->get_mission_result()->finished = true;
		_navigator->set_mission_result_updated();
		_navigator->mode_completed(getNavigatorStateId());
		set_idle_item(_mission_item);
		mission_item_to_position_setpoint(_mission_item, &triplet.current);
		_navigator->set_position_setpoint_triplet_updated();
	}

	if (_navigator->abort_landing()) {
		const vehicle_global_position_s &pos = *_navigator->get_global_position();
		vehicle_command_s vcmd{};
		vcmd.command = navigator_cmd::CMD_DO_REPOSITION;
		vcmd.param1 = -1.f;
		vcmd.param2 = 1.f;
		vcmd.param5 = pos.lat;
		vcmd.param6 = pos.lon;
		// The climb starts from the present altitude: at 40 m with an abort height of 30 m the
		// target is 70 m.
		vcmd.param7 = pos.alt + float(_navigator->get_land_abort_alt());
		_navigator->publish_vehicle_command(vcmd);
	}
}
