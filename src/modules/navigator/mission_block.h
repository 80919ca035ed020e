#pragma once
// Modes that fly mission-like items: one current item, turned into a position setpoint, its payload
// command sent, and the test whether it is reached or completed.

#include "navigator_mode.h"

#include <drivers/drv_hrt.h>
#include <modules/dataman/dataman.h>
#include <vidi/topics/position_setpoint.h>

struct PositionYawSetpoint {
	double lat;
	double lon;
	float alt;
	float yaw;
};

class MissionBlock : public NavigatorMode
{
public:
	MissionBlock(Navigator *navigator, uint8_t navigator_state_id);
	~MissionBlock() override = default;

	void initialize() override;
	void updateFailsafeChecks() override { updateMaxHaglFailsafe(); }

	static bool item_contains_position(const mission_item_s &item);
	static bool item_contains_gate(const mission_item_s &item) { return item.nav_cmd == NAV_CMD_CONDITION_GATE; }
	static bool item_has_timeout(const mission_item_s &item);

	void setCommandTimeout(float seconds) { _command_timeout = seconds; }

	// Target states of a VTOL transition (param1 of the transition command).
	static constexpr uint8_t kVtolStateMulticopter = 3;
	static constexpr uint8_t kVtolStateFixedWing = 4;

protected:
	bool is_mission_item_reached_or_completed();
	void reset_mission_item_reached();
	void issue_command(const mission_item_s &item);
	float get_time_inside(const mission_item_s &item) const;
	float get_absolute_altitude_for_item(const mission_item_s &item) const;
	static float get_absolute_altitude_for_item(const mission_item_s &item, float home_alt);
	bool mission_item_to_position_setpoint(const mission_item_s &item, position_setpoint_s *sp);

	void setLoiterItemCommonFields(mission_item_s &item);
	void setLoiterItemFromCurrentPositionSetpoint(mission_item_s &item);
	void setLoiterItemFromCurrentPosition(mission_item_s &item);
	void setLoiterItemFromCurrentPositionWithBraking(mission_item_s &item);
	void setLoiterFromLastLink(mission_item_s &item);
	void set_takeoff_item(mission_item_s &item, float abs_altitude);
	void set_land_item(mission_item_s &item);
	void set_idle_item(mission_item_s &item);
	// Land item modes 1 (opportunistic) and 2 (required) start a precision landing; true when one started.
	bool startPrecLand(uint16_t land_precision);
	// new_mode: 3 multicopter, 4 fixed wing.
	void set_vtol_transition_item(mission_item_s &item, uint8_t new_mode);
	// Position and altitude of the setpoint when it is a valid position setpoint, else where the vehicle is.
	void copy_position_if_valid(mission_item_s &item, const position_setpoint_s &sp);
	// A waypoint at the current setpoint that turns the vehicle towards next.
	void set_align_mission_item(mission_item_s &item, const mission_item_s &next);

	void updateAltToAvoidTerrainCollisionAndRepublishTriplet(mission_item_s &item);

	mission_item_s _mission_item{};
	bool _waypoint_position_reached{false};
	bool _waypoint_yaw_reached{false};
	hrt_abstime _time_wp_reached{0};
	hrt_abstime _timestamp_command_timeout{0};
	float _command_timeout{0.f};

private:
	void updateMaxHaglFailsafe();
	bool positionReached(float &dist_xy, float &dist_z);
	void setAuxFields(mission_item_s &item);
};
