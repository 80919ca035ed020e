/*
 * Chooses how and where the vehicle returns and hands the flying to a variant: the built-in direct
 * return, or one mission-based variant created on demand. While inactive it works out destination,
 * type and time estimate anew about every 2 s, so they are at hand before a return begins.
 * Activation works out the destination once more, and the flight then keeps it. updateDatamanCache
 * has to run before the choice, which reads safe points and the mission landing from the caches.
 * The outcome is published as a status for other modules.
 */
#include "rtl.h"

#include "navigator.h"
#include "navigator_text.h"

#include <lib/geo/geo.h>
#include <mathlib/math/Limits.hpp>
#include <matrix/math.hpp>

#include <cfloat>
#include <new>
#include <cmath>

namespace
{

constexpr hrt_abstime kDestinationCheckUs = 2000000;
constexpr hrt_abstime kSafePointRetryUs = 1000000;
// In metres. A rally point this close to home is taken as home's own, and one this close to a
// destination supplies its landing approaches.
constexpr float kMinHomeDistRallyPoint = 10.f;
// Metres by which an alternative has to be nearer to win. With home 50 m away, a point at 49 m
// loses, since 51 < 50 fails, and one at 47 m wins.
constexpr float kCloserMargin = 2.f;

} // namespace

RTL::RTL(Navigator *navigator) :
	NavigatorMode(navigator, vehicle_status_s::NAVIGATION_STATE_AUTO_RTL),
	ModuleParams(navigator),
	_rtl_direct(navigator)
{
}

RTL::~RTL()
{
	// The variant is owned here; the handle is null when none was created, which delete accepts.
	delete _rtl_mission_type_handle;
}

bool RTL::isLanding()
{
	if (!isActive()) {
		return false;
	}

	if (_rtl_type == RtlType::RTL_DIRECT) {
		return _rtl_direct.isLanding();
	}

	if (_rtl_mission_type_handle == nullptr) {
		return false;
	}

	if (_rtl_type == RtlType::RTL_MISSION_FAST_REVERSE) {
		// The cast selects the reverse variant's own isLanding, whether or not the base declares
		// it virtual.
		return static_cast<RtlMissionFastReverse *>(_rtl_mission_type_handle)->isLanding();
	}

	return _rtl_mission_type_handle->isLanding();
}

// With an unchanged type the object is kept and only its altitude set, so its state survives the
// regular re-evaluation. For another type the old object is deleted before the new one is
// allocated, so the two never take up memory together. It must not be called while the variant is
// flying, as the object may go away.
void RTL::setMissionVariant(RtlType type, float rtl_alt)
{
	if (type != _rtl_mission_type || _rtl_mission_type_handle == nullptr) {
		delete _rtl_mission_type_handle;
		_rtl_mission_type_handle = nullptr;

		switch (type) {
		case RtlType::RTL_DIRECT_MISSION_LAND:
			_rtl_mission_type_handle = new (std::nothrow) RtlDirectMissionLand(_navigator);
			break;

		case RtlType::RTL_MISSION_FAST:
			_rtl_mission_type_handle = new (std::nothrow) RtlMissionFast(_navigator);
			break;

		case RtlType::RTL_MISSION_FAST_REVERSE:
			_rtl_mission_type_handle = new (std::nothrow) RtlMissionFastReverse(_navigator);
			break;

		default:
			break;
		}

		if (_rtl_mission_type_handle == nullptr) {
			KAV_ERR("alloc failed");
			// The null handle makes the next call try the allocation again, and it tells the
			// caller to return directly instead.
			_rtl_mission_type = RtlType::NONE;
			return;
		}

		_rtl_mission_type_handle->initialize();
		_rtl_mission_type = type;
	}

	_rtl_mission_type_handle->setRtlAlt(rtl_alt);
}

void RTL::updateSafePoints(uint32_t safe_points_id)
{
	// Only a changed id asks for a reload, so repeated calls for the same set cost nothing.
	if (safe_points_id != _safe_points_id) {
		_safe_points_id = safe_points_id;
		_loader.requestUpdate();
	}
}

float RTL::computeReturnAltitude(const PositionYawSetpoint &destination, float cone_half_angle_deg) const
{
	const vehicle_global_position_s &pos = *_navigator->get_global_position();
	const float h = pos.alt;
	const float r = destination.alt + _param_rtl_return_alt.get();

	// Without a cone, or when not flying as a rotary wing, the vehicle climbs to the return
	// altitude or keeps its own if that is higher.
	if (cone_half_angle_deg <= 0.f || !_navigator->is_rotary_wing()) {
		return fmaxf(h, r);
	}

	const float d = get_distance_to_next_waypoint(pos.lat, pos.lon, destination.lat, destination.lon);
	const float acc_rad = _param_nav_acc_rad.get();
	float f = 0.f;

	if (d <= acc_rad) {
		// Inside the acceptance radius the altitude grows by 2 m per metre of distance, up to the
		// floor of twice the radius that applies outside.
		f = destination.alt + 2.f * d;

	} else {
		float g = r;

		if (d <= _param_rtl_min_dist.get()) {
			// The clamp keeps the tangent away from 0 and from its pole at 90 degrees.
			const float alpha = math::radians(fminf(fmaxf(cone_half_angle_deg, 1.f), 89.f));
			// With the destination at 100 m, a return altitude of 60 m, a half angle of 45 degrees
			// and 30 m to go, this is min(160, 130) = 130 m.
			g = fminf(r, destination.alt + d / tanf(alpha));
		}

		f = fmaxf(destination.alt + 2.f * acc_rad, g);
	}

	// Continuing with a radius of 10 m, the floor is 120 m and f stays 130 m: a vehicle at 110 m
	// climbs to 130 m, one at 150 m keeps its altitude. The cap at r matters when the floor lies
	// above the return altitude.
	return f < h ? h : fminf(f, r);
}

// On failure destination is left untouched, so the caller's earlier choice stands.
bool RTL::readMissionLandItem(PositionYawSetpoint &destination)
{
	mission_item_s item{};

	if (!_dataman_cache_land_item.loadWait(dm_item_t(_mission.mission_dataman_id), uint32_t(_mission.land_index),
					       reinterpret_cast<uint8_t *>(&item), sizeof(item), 500000)) {
		nav_critical(_navigator, "Mission land item could not be read.\t");
		events::send(events::ID("rtl_failed_to_read_land_item"), kNavError, "Mission land item could not be read");
		return false;
	}

	destination.lat = item.lat;
	destination.lon = item.lon;
	destination.alt = item.altitude_is_relative ? item.altitude + _navigator->get_home_position()->alt : item.altitude;
	destination.yaw = NAN;
	return true;
}

bool RTL::vtolInFixedWing() const
{
	return _navigator->get_vstatus()->is_vtol && _navigator->is_fixed_wing();
}

// The stored set is a flat list in which a rally point is followed by its loiter items. The first
// rally point near the destination opens the group: in the list A, loiter, loiter, B, loiter, a
// destination at A gets the first two loiters.
land_approaches_s RTL::readVtolLandApproaches(const PositionYawSetpoint &destination)
{
	land_approaches_s result{};

	// Zero would be a real coordinate, so unused entries are filled with NaN.
	for (loiter_point_s &a : result.approaches) {
		a = loiter_point_s{(double)NAN, (double)NAN, NAN, NAN};
	}

	result.land_location_lat_lon[0] = (double)NAN;
	result.land_location_lat_lon[1] = (double)NAN;

	if (!_safe_points_updated) {
		return result;
	}

	const float home_alt = _navigator->get_home_position()->alt;
	bool collecting = false;
	int count = 0;

	for (uint32_t i = 0; i < _dataman_cache_safepoint.size() && i < _loader.stats().num_items; ++i) {
		mission_item_s item{};

		if (!_dataman_cache_safepoint.loadWait(dm_item_t(_loader.stats().dataman_id), i, reinterpret_cast<uint8_t *>(&item),
						       sizeof(item), 0)) {
			KAV_ERR("dm_read failed");
			// Reading on could credit approaches to the wrong point if the item missed was a rally
			// point; what was collected so far is returned.
			break;
		}

		if (item.nav_cmd == NAV_CMD_RALLY_POINT) {
			if (collecting) {
				break;
			}

			if (get_distance_to_next_waypoint(item.lat, item.lon, destination.lat, destination.lon) < kMinHomeDistRallyPoint) {
				collecting = true;
				result.land_location_lat_lon[0] = item.lat;
				result.land_location_lat_lon[1] = item.lon;
			}

		} else if (collecting && item.nav_cmd == NAV_CMD_LOITER_TO_ALT && count < 8) {
			// more than eight approaches behind one rally point: the first eight count
			result.approaches[count++] = loiter_point_s{item.lat, item.lon,
						     item.altitude_is_relative ? item.altitude + home_alt : item.altitude, item.loiter_radius};
		}
	}

	return result;
}

// Picks the loiter point whose bearing from the landing point is closest to the direction of the
// wind vector, so that the leg from there to the landing point runs against that vector. On a tie
// the first one stays, and with no valid approach the result is all NaN.
loiter_point_s RTL::chooseBestLandingApproach(const land_approaches_s &approaches)
{
	wind_s wind{};
	_wind_sub.copy(&wind);
	// A wind of zero gives atan2f(0, 0) = 0, which is north, so the choice stays defined.
	const float wind_direction = atan2f(wind.windspeed_east, wind.windspeed_north);
	loiter_point_s best{(double)NAN, (double)NAN, NAN, NAN};
	float best_angle = INFINITY;

	for (const loiter_point_s &a : approaches.approaches) {
		if (!a.isValid()) {
			continue;
		}

		const float bearing = get_bearing_to_next_waypoint(approaches.land_location_lat_lon[0],
				      approaches.land_location_lat_lon[1], a.lat, a.lon);
		// Without the wrap, bearing 3.0 and wind -3.0 would seem 6.0 rad apart, although the angle
		// between them is only 0.28 rad.
		const float angle = fabsf(matrix::wrap_pi(bearing - wind_direction));

		if (angle < best_angle) {
			best_angle = angle;
			best = a;
		}
	}

	return best;
}

// min_dist comes in as the distance to beat and shrinks with each better point. index and
// destination are written only for a point that wins, so on false the caller's choice stands. The
// index counts all stored items, loiter items included, not just rally points.
bool RTL::findClosestSafePoint(float min_dist, uint8_t &index, PositionYawSetpoint &destination)
{
	if (!_safe_points_updated) {
		return false;
	}

	const vehicle_global_position_s &pos = *_navigator->get_global_position();
	const home_position_s &home = *_navigator->get_home_position();
	bool found = false;
	// Gathered over every point examined in full, not just the nearest, because the status reports
	// whether there is any approach at all.
	_one_rally_point_has_land_approach = false;

	for (uint32_t i = 0; i < _dataman_cache_safepoint.size() && i < _loader.stats().num_items; ++i) {
		mission_item_s point{};

		if (!_dataman_cache_safepoint.loadWait(dm_item_t(_loader.stats().dataman_id), i, reinterpret_cast<uint8_t *>(&point),
						       sizeof(point), 0)) {
			KAV_ERR("dm_read failed");
			continue;
		}

		if (point.nav_cmd != NAV_CMD_RALLY_POINT) {
			continue;
		}

		// For the other types the caller deals with home itself. Type 5 leaves home out, so rally
		// points beside it have to stay in.
		if (_param_rtl_type.get() != 5
		    && get_distance_to_next_waypoint(home.lat, home.lon, point.lat, point.lon) < kMinHomeDistRallyPoint) {
			continue;
		}

		float alt = point.altitude;

		switch (point.frame) {
		case NAV_FRAME_GLOBAL:
		case NAV_FRAME_GLOBAL_INT:
			break;

		case NAV_FRAME_GLOBAL_RELATIVE_ALT:
		case NAV_FRAME_GLOBAL_RELATIVE_ALT_INT:
			alt += home.alt;
			break;

		default:
			nav_critical(_navigator, "RTL: unsupported MAV_FRAME\t");
			events::send<uint8_t>(events::ID("rtl_unsupported_mav_frame"), kNavWarning, "RTL: unsupported MAV_FRAME ({1})",
					      uint8_t(point.frame));
			// Without a known reference the altitude cannot be used, so this point is left out and
			// the search goes on.
			continue;
		}

		const PositionYawSetpoint candidate{point.lat, point.lon, alt, NAN};
		const bool has_approach = readVtolLandApproaches(candidate).isAnyApproachValid();
		_one_rally_point_has_land_approach = _one_rally_point_has_land_approach || has_approach;
		// Only a VTOL flying as fixed wing, with _param_rtl_appr_force set, turns down a point
		// that has no approach.
		const bool approach_ok = !(vtolInFixedWing() && _param_rtl_appr_force.get()) || has_approach;
		const float d = get_distance_to_next_waypoint(pos.lat, pos.lon, point.lat, point.lon);

		if (approach_ok && d + kCloserMargin < min_dist) {
			min_dist = d;
			index = uint8_t(i);
			destination.lat = point.lat;
			destination.lon = point.lon;
			destination.alt = alt;
			destination.yaw = NAN;
			found = true;
		}
	}

	return found;
}

// type and destination come in as home and stay so when nothing else is found, even if home was no
// candidate.
void RTL::findRtlDestination(DestinationType &type, PositionYawSetpoint &destination, uint8_t &safe_point_index)
{
	const vehicle_global_position_s &pos = *_navigator->get_global_position();
	const int rtl_type = _param_rtl_type.get();
	float min_dist = FLT_MAX;

	if (rtl_type != 5) {
		const bool vtol_mc = _navigator->get_vstatus()->is_vtol && _navigator->is_rotary_wing();
		_home_has_land_approach = readVtolLandApproaches(destination).isAnyApproachValid();
		// Type 1 rules home out unless a VTOL is flying as a rotary wing; a missing approach rules
		// it out when a fixed-wing VTOL must have one. min_dist then stays at FLT_MAX, which any
		// other candidate can beat.
		const bool home_candidate = !(rtl_type == 1 && !vtol_mc)
					    && !(vtolInFixedWing() && _param_rtl_appr_force.get() && !_home_has_land_approach);

		if (home_candidate) {
			min_dist = get_distance_to_next_waypoint(pos.lat, pos.lon, destination.lat, destination.lon);
		}

		if ((rtl_type == 1 || rtl_type == 3 || !home_candidate) && _navigator->get_mission().hasMissionLandStart()) {
			PositionYawSetpoint land{};

			if (readMissionLandItem(land)) {
				const float d = get_distance_to_next_waypoint(pos.lat, pos.lon, land.lat, land.lon);

				if (d + kCloserMargin < min_dist) {
					destination = land;
					type = DestinationType::DESTINATION_TYPE_MISSION_LAND;
					// With type 0 the mission landing only stands in for an excluded home, so the
					// distance is reset and any acceptable safe point replaces it. With types 1
					// and 3 a safe point has to be nearer than the landing.
					min_dist = rtl_type == 0 ? FLT_MAX : d;
				}
			}
		}
	}

	uint8_t index = 255;

	if (findClosestSafePoint(min_dist, index, destination)) {
		type = DestinationType::DESTINATION_TYPE_SAFE_POINT;
		safe_point_index = index;

	} else if (rtl_type == 5) {
		// Type 5 without a usable safe point returns to where the vehicle is; the index stays at
		// 255, as no stored point was chosen.
		destination.lat = pos.lat;
		destination.lon = pos.lon;
		destination.alt = pos.alt;
		destination.yaw = NAN;
		type = DestinationType::DESTINATION_TYPE_SAFE_POINT;
	}
}

void RTL::setRtlTypeAndDestination()
{
	const home_position_s &home = *_navigator->get_home_position();
	PositionYawSetpoint destination{home.lat, home.lon, home.alt, home.yaw};
	DestinationType type = DestinationType::DESTINATION_TYPE_HOME;
	uint8_t safe_point_index = 255;

	Mission &mission = _navigator->get_mission();
	const bool mission_valid = _navigator->get_mission_result()->valid;
	RtlType new_type = RtlType::RTL_DIRECT;

	if (_param_rtl_type.get() == 2) {
		// A mission with a landing is followed forward, a valid one without is flown in reverse,
		// and failing both the return goes directly to home.
		new_type = mission.hasMissionLandStart() ? RtlType::RTL_MISSION_FAST :
			   (mission_valid ? RtlType::RTL_MISSION_FAST_REVERSE : RtlType::RTL_DIRECT);

	} else if (_param_rtl_type.get() == 4) {
		const mission_s &m = mission.mission();
		// Compares the items left to the landing with those back to the start. With the landing at
		// 10, item 6 goes forward (4 < 6), while item 4 goes back (6 < 4 fails), as does the tie
		// at 5.
		new_type = (mission.hasMissionLandStart() && m.land_start_index - m.current_seq < m.current_seq) ?
			   RtlType::RTL_MISSION_FAST : (mission_valid ? RtlType::RTL_MISSION_FAST_REVERSE : RtlType::RTL_DIRECT);

	} else {
		findRtlDestination(type, destination, safe_point_index);

		if (type == DestinationType::DESTINATION_TYPE_MISSION_LAND) {
			new_type = RtlType::RTL_DIRECT_MISSION_LAND;
		}
	}

	_destination_type = type;
	const float rtl_alt = computeReturnAltitude(destination, float(_param_rtl_cone_ang.get()));
	loiter_point_s loiter{destination.lat, destination.lon, NAN, NAN};

	if (new_type == RtlType::RTL_DIRECT && vtolInFixedWing()) {
		const land_approaches_s approaches = readVtolLandApproaches(destination);

		if (approaches.isAnyApproachValid()) {
			loiter = chooseBestLandingApproach(approaches);
		}
	}
	// The direct return is prepared even when a mission variant is chosen, because it takes over
	// if that variant cannot be allocated.
	_rtl_direct.setRtlAlt(rtl_alt);
	_rtl_direct.setRtlPosition(destination, loiter);

	// The type is not changed while a return flies it.
	if (!isActive() || !missionType()) {
		if (new_type != RtlType::RTL_DIRECT) {
			setMissionVariant(new_type, rtl_alt);
			new_type = _rtl_mission_type_handle != nullptr ? new_type : RtlType::RTL_DIRECT;
		}

		_rtl_type = new_type;
	}

	publishRtlStatus(safe_point_index);
}

// Reports _rtl_type, the type in force, not a newly evaluated one that a running return has held
// back.
void RTL::publishRtlStatus(uint8_t safe_point_index)
{
	rtl_status_s status{};
	status.timestamp = hrt_absolute_time();
	status.safe_points_id = _safe_points_id;
	status.is_evaluation_pending = _loader.busy();
	status.has_vtol_approach = _home_has_land_approach || _one_rally_point_has_land_approach;

	switch (_rtl_type) {
	case RtlType::RTL_DIRECT_MISSION_LAND: status.rtl_type = rtl_status_s::RTL_STATUS_TYPE_DIRECT_MISSION_LAND; break;

	case RtlType::RTL_MISSION_FAST: status.rtl_type = rtl_status_s::RTL_STATUS_TYPE_FOLLOW_MISSION; break;

	case RtlType::RTL_MISSION_FAST_REVERSE: status.rtl_type = rtl_status_s::RTL_STATUS_TYPE_FOLLOW_MISSION_REVERSE; break;

	// Also covers a direct return to home, for which safe_point_index is 255.
	default: status.rtl_type = rtl_status_s::RTL_STATUS_TYPE_DIRECT_SAFE_POINT; break;
	}

	status.safe_point_index = safe_point_index;
	_rtl_status_pub.publish(status);
}

void RTL::publishTimeEstimate()
{
	rtl_time_estimate_s estimate{};
	const vehicle_global_position_s &pos = *_navigator->get_global_position();

	// The estimate needs a valid home and a position less than 10 s old; otherwise the message
	// goes out with only its timestamp set.
	if (_navigator->home_global_position_valid() && pos.timestamp != 0 && hrt_elapsed_time(&pos.timestamp) < 10000000) {
		estimate = (missionType() && _rtl_mission_type_handle != nullptr) ?
			   _rtl_mission_type_handle->calc_rtl_time_estimate() : _rtl_direct.calc_rtl_time_estimate();

	} else {
		estimate.timestamp = hrt_absolute_time();
	}

	_rtl_time_estimate_pub.publish(estimate);
}

void RTL::updateDatamanCache()
{
	const hrt_abstime now = hrt_absolute_time();

	if (_retry_safe_points && now >= _safe_points_retry_time) {
		_retry_safe_points = false;
		_loader.requestUpdate();
	}

	switch (_loader.run()) {
	case StoredSetLoader::Result::Unchanged:
	case StoredSetLoader::Result::Loaded:
		_safe_points_updated = true;
		break;

	case StoredSetLoader::Result::LoadStarted:
		// Until the load ends, findClosestSafePoint finds nothing, and a return chosen meanwhile
		// uses another destination.
		_safe_points_updated = false;
		break;

	case StoredSetLoader::Result::Failed:
		KAV_ERR("Safe points update failed! state: %u", unsigned(_loader.failedState()));
		// A failed read is tried again soon, not only at the next change of the set.
		_retry_safe_points = true;
		_safe_points_retry_time = now + kSafePointRetryUs;
		break;

	case StoredSetLoader::Result::None:
		break;
	}

	_mission_sub.update(&_mission);

	if (_mission.mission_id != _mission_id) {
		_mission_id = _mission.mission_id;
		// Dropped before the new load, or readMissionLandItem could return the landing of the
		// previous mission.
		_dataman_cache_land_item.invalidate();

		if (_mission.land_index > 0) {
			_dataman_cache_land_item.load(dm_item_t(_mission.mission_dataman_id), uint32_t(_mission.land_index));
		}
	}

	_dataman_cache_land_item.update();
}

// Both variants are run in each call with at most one marked active, so the one not flying is told
// so as well.
void RTL::runVariants(bool active)
{
	const bool direct_active = active && !missionType();
	_rtl_direct.run(direct_active);

	if (_rtl_mission_type_handle != nullptr) {
		_rtl_mission_type_handle->run(active && missionType());
	}
}

void RTL::on_inactive()
{
	updateDatamanCache();
	runVariants(false);
	const hrt_abstime now = hrt_absolute_time();

	if (now - _destination_check_time > kDestinationCheckUs) {
		_destination_check_time = now;
		setRtlTypeAndDestination();
		publishTimeEstimate();
	}
}

void RTL::on_activation()
{
	updateDatamanCache();
	setRtlTypeAndDestination();
	// The altitude flags are set after the choice, which may have replaced the mission variant and
	// with it a flag set earlier, and before the first active run.
	_rtl_direct.setEnforceRtlAlt(_enforce_rtl_alt);

	if (_rtl_mission_type_handle != nullptr) {
		_rtl_mission_type_handle->setReturnAltMin(_enforce_rtl_alt);
	}

	runVariants(true);
	_navigator->activate_set_gimbal_neutral_timer(hrt_absolute_time());
}

void RTL::on_inactivation()
{
	runVariants(false);
	// A return commanded with the altitude enforced ends here; the next one decides again.
	_enforce_rtl_alt = false;
}

// The destination is not evaluated again here, so it stays fixed during the return; only caches
// and the time estimate are refreshed.
void RTL::on_active()
{
	updateDatamanCache();
	runVariants(true);
	const hrt_abstime now = hrt_absolute_time();

	if (now - _time_estimate_time > kDestinationCheckUs) {
		_time_estimate_time = now;
		publishTimeEstimate();
	}
}
