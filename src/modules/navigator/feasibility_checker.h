/*
 * Carries the state of a walk over a mission and the rules that failed during it. Items go in one
 * at a time through processNextItem, with their index and the mission's item count, and a false
 * return ends the walk. The outcome is then read through someCheckFailed or checksFailed. Vehicle,
 * home and parameter values sit beside fields that carry findings from one item to later ones, so
 * the items depend on their order.
 */
#pragma once
// Per-item and whole-mission rules of the mission check, by vehicle type.

#include <modules/dataman/dataman.h>

#include <math.h>

#include <lib/parameters/param.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/home_position.h>
#include <vidi/topics/rtl_status.h>
#include <vidi/topics/vehicle_land_detected.h>
#include <vidi/topics/vehicle_status.h>

class FeasibilityChecker
{
public:
	FeasibilityChecker();

	enum class VehicleType : uint8_t { RotaryWing = 0, FixedWing, Vtol, Other };

	// The bit-fields and value share storage, so one comparison of value with zero covers the
	// flags together. Where bit-fields fill from the lowest bit, a failed takeoff and land pattern
	// read as 2 + 4 = 6.
	union checks_failed_u {
		struct {
			uint16_t mission_validity_failed : 1;
			uint16_t takeoff_failed : 1;
			uint16_t land_pattern_validity_failed : 1;
			uint16_t distance_between_waypoints_failed : 1;
			uint16_t fixed_wing_land_approach_failed : 1;
			uint16_t takeoff_land_available_failed : 1;
			uint16_t items_fit_to_vehicle_type_failed : 1;
		} flags;
		uint16_t value;
	};

	// Feeds one item; false stops the walk.
	bool processNextItem(mission_item_s &item, int index, int count);
	bool someCheckFailed() const { return _checks_failed.value != 0; }
	uint16_t checksFailed() const { return _checks_failed.value; }

	// Stores the caller's pointer itself, so the advert must outlive its use here.
	void setOrbPublication(orb_advert_t *pub) { _mavlink_log_pub = pub; }

private:
	void updateData();
	void resetWalk();
	bool checkMissionItemValidity(const mission_item_s &item, int index);
	bool checkDistancesBetweenWaypoints(const mission_item_s &item);
	void checkHorizontalDistanceToFirstWaypoint(const mission_item_s &item);
	bool checkTakeoff(const mission_item_s &item);
	bool checkItemsFitToVehicleType(const mission_item_s &item);
	bool checkLandPatternValidity(const mission_item_s &item, int index, int last_index);
	bool checkFixedWingLandApproach(const mission_item_s &item, int index);
	bool checkTakeoffLandAvailable();
	static bool hasPositionForTakeoffRule(uint16_t cmd);
	float absoluteAltitude(const mission_item_s &item) const;

	orb_advert_t *_mavlink_log_pub{nullptr};
	checks_failed_u _checks_failed{};

	// NaN stands for an unknown home; comparisons with it are false, so test it with isfinite.
	double _home_lat_lon[2] {(double)NAN, (double)NAN};
	float _home_alt_msl{NAN};
	VehicleType _vehicle_type{VehicleType::RotaryWing};
	bool _is_landed{false};
	bool _has_vtol_approach{false};
	float _param_fw_lnd_ang{5.f};
	float _param_mis_dist_1wp{10000.f};
	float _param_nav_acc_rad{10.f};
	int32_t _param_mis_tko_land_req{0};

	bool _found_item_with_position{false};
	bool _has_vtol_takeoff{false};
	bool _has_takeoff{false};
	bool _landing_valid{false};
	// Index 0 is a valid item, hence -1 for none.
	int _do_land_start_index{-1};
	int _landing_approach_index{-1};
	mission_item_s _mission_item_previous{};
	bool _first_waypoint_found{false};
	double _last_lat{(double)NAN};
	double _last_lon{(double)NAN};
	int _last_cmd{-1};
	int _count{0};

	vIDI::Subscription _home_sub{ORB_ID(home_position)};
	vIDI::Subscription _status_sub{ORB_ID(vehicle_status)};
	vIDI::Subscription _land_sub{ORB_ID(vehicle_land_detected)};
	vIDI::Subscription _rtl_status_sub{ORB_ID(rtl_status)};
};
