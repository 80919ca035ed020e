// adsb: conflict detection, the conflict list and the warnings.

#include "AdsbConflict.h"

#include <kav_platform_common/board_identity.h>
#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>
#include <matrix/math.hpp>

#include <cfloat>
#include <cmath>
#include <string.h>

namespace
{

constexpr events::LogLevels kNotice{events::LogLevel::Notice, events::LogLevelInternal::Info};
constexpr events::LogLevels kCritical{events::LogLevel::Critical, events::LogLevelInternal::Warning};
// Metres added to the traffic's projected track so that it runs on beyond the vehicle: traffic
// 2000 m away gets a 3000 m line.
constexpr float kSegmentExtension = 1000.f;
constexpr uint16_t kRequiredFlags = transponder_report_s::KAV_ADSB_FLAGS_VALID_COORDS |
				    transponder_report_s::KAV_ADSB_FLAGS_VALID_ALTITUDE |
				    transponder_report_s::KAV_ADSB_FLAGS_VALID_HEADING |
				    transponder_report_s::KAV_ADSB_FLAGS_VALID_VELOCITY;

bool valid_position(double lat, double lon)
{
	return std::isfinite(lat) && std::isfinite(lon) && fabs(lat) <= 90.0 && fabs(lon) <= 180.0;
}

} // namespace

void AdsbConflict::set_conflict_detection_params(float hor, float ver, int32_t time, int32_t mode)
{
	_conflict_detection_params.crosstrack_separation = hor;
	_conflict_detection_params.vertical_separation = ver;
	_conflict_detection_params.collision_time_threshold = time;
	// Checked before narrowing, because 256 would otherwise become mode 0. Values out of range
	// turn into 255, which send_traffic_warning handles in its default branch without warning.
	_conflict_detection_params.traffic_avoidance_mode = (mode >= 0 && mode <= 255) ? uint8_t(mode) : UINT8_MAX;
}

bool AdsbConflict::set_report(const transponder_report_s &report)
{
	// The report is stored even when the result is false, and the previous verdict is dropped, so
	// conflict_detected() stays false until detection runs on the new report.
	_transponder_report = report;
	_conflict_detected = false;
	return (report.flags & kRequiredFlags) == kRequiredFlags;
}

// A conflict needs three things at once: the vehicle lies in the corridor around the traffic's
// projected track, the time to meet is below the threshold, and the height difference is below the
// vertical separation. An early return leaves the verdict false.
void AdsbConflict::detect_traffic_conflict(double lat, double lon, float alt, float vx, float vy, float vz)
{
	const transponder_report_s &r = _transponder_report;
	_conflict_detected = false;

	// Reports or own states with missing or impossible fields give no detection.
	if (!valid_position(lat, lon) || !valid_position(r.lat, r.lon) || !std::isfinite(alt) || !std::isfinite(r.altitude)
	    || !std::isfinite(r.heading) || !std::isfinite(r.hor_velocity) || !std::isfinite(r.ver_velocity)
	    || !std::isfinite(vx) || !std::isfinite(vy) || !std::isfinite(vz)) {
		return;
	}

	const float d_hor = get_distance_to_next_waypoint(lat, lon, r.lat, r.lon);
	const float d_vert = fabsf(alt - r.altitude);

	double end_lat = 0.0;
	double end_lon = 0.0;
	// The line starts at the traffic and follows its heading, so the cross-track error measured
	// next is the vehicle's distance from the traffic's path, not the other way round.
	waypoint_from_heading_and_distance(r.lat, r.lon, r.heading, d_hor + kSegmentExtension, end_lat, end_lon);

	const int ret = get_distance_to_line(_crosstrack_error, lat, lon, r.lat, r.lon, end_lat, end_lon);

	// Traffic outside the horizontal separation that flies away from the vehicle has passed it.
	const bool approaching = d_hor < _conflict_detection_params.crosstrack_separation
				 || fabsf(matrix::wrap_pi(get_bearing_to_next_waypoint(r.lat, r.lon, lat, lon) - r.heading))
				 <= matrix::pi<float> / 2.f;

	// The cross-track distance is signed by side, hence the absolute value. A failed line
	// calculation or a vehicle past the end of the line counts as outside the corridor.
	const bool in_corridor = ret == 0 && !_crosstrack_error.past_end && approaching
				 && fabsf(_crosstrack_error.distance) < _conflict_detection_params.crosstrack_separation;

	// Adding both speeds regardless of direction gives the fastest closing possible, so the time
	// derived from it is a lower bound. At 2000 m with 20 m/s each, the result is 2000 / 40 = 50
	// s, which is under a 60 s threshold.
	const float closing_speed = sqrtf(r.hor_velocity * r.hor_velocity + r.ver_velocity * r.ver_velocity)
				    + sqrtf(vx * vx + vy * vy + vz * vz);
	// The epsilon test comes first to keep the division from running with a zero speed; two
	// motionless aircraft therefore never count as closing.
	const bool collision_time = closing_speed > FLT_EPSILON
				    && sqrtf(d_hor * d_hor + d_vert * d_vert) / closing_speed
				    < float(_conflict_detection_params.collision_time_threshold);

	_conflict_detected = in_corridor && collision_time && d_vert < _conflict_detection_params.vertical_separation;
}

int AdsbConflict::find(uint32_t icao) const
{
	for (int i = 0; i < _traffic_buffer.size; ++i) {
		if (_traffic_buffer.icao_address[i] == icao) { return i; }
	}

	return -1;
}

// Closes the gap by shifting later entries down in both arrays, which keeps address and timestamp
// paired. The index must refer to a listed entry, because the size drops by one unconditionally.
void AdsbConflict::remove_at(int index)
{
	for (int i = index; i + 1 < _traffic_buffer.size; ++i) {
		_traffic_buffer.icao_address[i] = _traffic_buffer.icao_address[i + 1];
		_traffic_buffer.timestamp[i] = _traffic_buffer.timestamp[i + 1];
	}

	--_traffic_buffer.size;
}

// Not a plain query: it adds, refreshes or removes the entry for the current report's address, so
// calling it twice for one report can give different answers. The first call may return
// ADD_CONFLICT and the second NO_CONFLICT.
TRAFFIC_STATE AdsbConflict::get_traffic_state(hrt_abstime now)
{
	const int index = find(_transponder_report.icao_address);

	if (index < 0) {
		if (!_conflict_detected) { return TRAFFIC_STATE::NO_CONFLICT; }

		// A full list turns away new aircraft only; those already listed were found above and
		// still get reminders and removal.
		if (_traffic_buffer.size >= kTrafficBufferSize) { return TRAFFIC_STATE::BUFFER_FULL; }

		_traffic_buffer.icao_address[_traffic_buffer.size] = _transponder_report.icao_address;
		_traffic_buffer.timestamp[_traffic_buffer.size] = now;
		++_traffic_buffer.size;
		kav_log_modulename(_KAV_LOG_LEVEL_INFO, "adsb", "icao_address added. Buffer Size: %d", _traffic_buffer.size);
		return TRAFFIC_STATE::ADD_CONFLICT;
	}

	if (_conflict_detected) {
		// The timestamp marks the last addition or reminder, not the last report. Restarting it
		// here spaces reminders by the interval and also postpones expiry.
		if (now > _traffic_buffer.timestamp[index] + kRemindIntervalUs) {
			_traffic_buffer.timestamp[index] = now;
			return TRAFFIC_STATE::REMIND_CONFLICT;
		}

		return TRAFFIC_STATE::NO_CONFLICT;
	}

	// The aircraft is listed but its latest report shows no conflict, so it is taken off at once
	// without waiting for expiry.
	remove_at(index);
	kav_log_modulename(_KAV_LOG_LEVEL_INFO, "adsb", "icao_address removed. Buffer Size: %d", _traffic_buffer.size);
	return TRAFFIC_STATE::REMOVE_OLD_CONFLICT;
}

bool AdsbConflict::handle_traffic_conflict()
{
	const hrt_abstime now = hrt_absolute_time();
	_traffic_state = get_traffic_state(now);
	bool take_action = false;

	switch (_traffic_state) {
	case TRAFFIC_STATE::ADD_CONFLICT:
	case TRAFFIC_STATE::REMIND_CONFLICT: {
			// Wrapping first gives a heading from -180 to 180 degrees: 3/2 pi rad is reported as
			// -90. The result also fits the int16_t used by the events.
			const float heading_deg = matrix::wrap_pi(_transponder_report.heading) * 180.f / matrix::pi<float>;
			take_action = send_traffic_warning(int(lroundf(heading_deg)), int(lroundf(fabsf(_crosstrack_error.distance))));
			break;
		}

	case TRAFFIC_STATE::REMOVE_OLD_CONFLICT:
		events::send<uint32_t>(events::ID("navigator_traffic_resolved"), kNotice,
				       "Traffic Conflict Resolved {1}!", _transponder_report.icao_address);
		break;

	case TRAFFIC_STATE::BUFFER_FULL:
		// Two conditions hold the message back: it is sent only on entering the full state, and
		// then only if the interval since the last one has passed. The flag lets the very first
		// message through, when no earlier time exists.
		if (_traffic_state_previous != TRAFFIC_STATE::BUFFER_FULL
		    && (!_buffer_full_warned || now > _last_buffer_full_warning_time + kBufferFullIntervalUs)) {
			events::send(events::ID("buffer_full"), kNotice,
				     "Too much traffic! Showing all messages from now on");
			_last_buffer_full_warning_time = now;
			_buffer_full_warned = true;
		}

		break;

	case TRAFFIC_STATE::NO_CONFLICT:
		break;
	}

	// Updated after the switch, since the full-buffer case compares against the state of the
	// preceding call.
	_traffic_state_previous = _traffic_state;
	return take_action;
}

bool AdsbConflict::send_traffic_warning(int heading_deg, int distance_m)
{
	const transponder_report_s &r = _transponder_report;
	const uint32_t icao = r.icao_address;
	bool action = false;
	// One byte longer than the source and zero-filled, so the copy ends in a null even if the
	// callsign uses its whole field.
	char callsign[sizeof(r.callsign) + 1] {};
	memcpy(callsign, r.callsign, sizeof(r.callsign));
	const bool callsign_valid = r.flags & transponder_report_s::KAV_ADSB_FLAGS_VALID_CALLSIGN;

	// Modes 0 and 1 only inform, and the result stays false. Modes 2, 3 and 4 send their own event
	// and return true, which handle_traffic_conflict passes on to its caller.
	switch (_conflict_detection_params.traffic_avoidance_mode) {
	case 0:
	case 1:
		if (callsign_valid) {
			KAV_WARN("Traffic alert - UTM callsign %s! Separation Distance %d, Heading %d, ICAO Address %d",
				 callsign, distance_m, heading_deg, int(icao));
		}

		if (_conflict_detection_params.traffic_avoidance_mode == 1) {
			events::send<uint32_t, int32_t, int16_t>(events::ID("navigator_traffic"), kCritical,
					"Traffic alert - ICAO Address {1}! Separation Distance {2m}, Heading {3}", icao, distance_m,
					int16_t(heading_deg));
		}

		break;

	case 2:
		events::send<uint32_t, int32_t, int16_t>(events::ID("navigator_traffic_rtl"), kCritical,
				"Traffic alert - ICAO Address {1}! Separation Distance {2m}, Heading {3}, returning home", icao,
				distance_m, int16_t(heading_deg));
		action = true;
		break;

	case 3:
		events::send<uint32_t, int32_t, int16_t>(events::ID("navigator_traffic_land"), kCritical,
				"Traffic alert - ICAO Address {1}! Separation Distance {2m}, Heading {3}, landing", icao,
				distance_m, int16_t(heading_deg));
		action = true;
		break;

	case 4:
		events::send<uint32_t, int32_t, int16_t>(events::ID("navigator_traffic_hold"), kCritical,
				"Traffic alert - ICAO Address {1}! Separation Distance {2m}, Heading {3}, holding position", icao,
				distance_m, int16_t(heading_deg));
		action = true;
		break;

	default:
		// Leaves before the warning time is stamped, as nothing was sent.
		return false;
	}

	_last_traffic_warning_time = hrt_absolute_time();
	return action;
}

void AdsbConflict::remove_expired_conflicts()
{
	const hrt_abstime now = hrt_absolute_time();

	// The index advances only when an entry is kept. After a removal the next entry has moved into
	// slot i and must be checked there.
	for (int i = 0; i < _traffic_buffer.size;) {
		if (now > _traffic_buffer.timestamp[i] + kExpiryUs) {
			const uint32_t icao = _traffic_buffer.icao_address[i];
			events::send<uint32_t>(events::ID("navigator_traffic_expired"), kNotice,
					       "Traffic Conflict {1} Expired and removed from buffer", icao);
			remove_at(i);

		} else {
			++i;
		}
	}
}

void AdsbConflict::fake_traffic(const char *callsign, float distance, float direction, float heading,
				float altitude_diff, float hor_velocity, float ver_velocity, int emitter_type,
				uint32_t icao_address, double lat, double lon, float alt)
{
	tr = transponder_report_s{};
	waypoint_from_heading_and_distance(lat, lon, direction, distance, tr.lat, tr.lon);
	tr.icao_address = icao_address;
	tr.altitude_type = 0;
	tr.altitude = alt + altitude_diff;
	tr.heading = heading;
	tr.hor_velocity = hor_velocity;
	tr.ver_velocity = ver_velocity;
	// Copies one byte less than the field holds; the last byte stays zero from the reset of tr
	// above.
	strncpy(tr.callsign, callsign, sizeof(tr.callsign) - 1);
	tr.emitter_type = uint8_t(emitter_type);
	tr.tslc = 2;
	tr.squawk = 6667;
	// Type 1 has none of the masked bits and gets 31, while type 2 gets 15.
	tr.flags = (emitter_type & 0xE) ? 15 : 31;
	board_get_kav_guid(tr.uas_id);
	tr.timestamp = hrt_absolute_time();
	_fake_traffic_pub.publish(tr);
}

void AdsbConflict::publish_fake_traffic(int index, double lat, double lon, float alt)
{
	struct FakeAircraft {
		const char *callsign;
		float distance;
		uint32_t icao;
	};
	// Played in order with the default separations, aircraft 1 to 10 fill the list and 11 to 13
	// find it full. Aircraft 1 to 4 then reappear 5000 m away, outside the corridor, which frees
	// four slots for 13, 14 and 15. Repeated rows exercise an aircraft that is already listed.
	static constexpr FakeAircraft kSequence[] = {
		{"LX001", 5.f, 1}, {"LX002", 5.f, 2}, {"LX002", 5.f, 2}, {"LX002", 5.f, 2}, {"LX003", 5.f, 3},
		{"LX004", 5.f, 4}, {"LX005", 5.f, 5}, {"LX006", 5.f, 6}, {"LX007", 5.f, 7}, {"LX008", 5.f, 8},
		{"LX009", 5.f, 9}, {"LX010", 5.f, 10}, {"LX011", 5.f, 11}, {"LX012", 5.f, 12}, {"LX013", 5.f, 13},
		{"LX001", 5000.f, 1}, {"LX002", 5000.f, 2}, {"LX003", 5000.f, 3}, {"LX004", 5000.f, 4},
		{"LX013", 5.f, 13}, {"LX013", 5.f, 13}, {"LX014", 5.f, 14}, {"LX014", 5.f, 14}, {"LX015", 5.f, 15},
	};

	// Keeps the public count, which bounds the index below, in step with the table.
	static_assert(sizeof(kSequence) / sizeof(kSequence[0]) == kFakeTrafficCount, "fake traffic sequence");

	if (index < 0 || index >= kFakeTrafficCount) { return; }

	const FakeAircraft &a = kSequence[index];
	fake_traffic(a.callsign, a.distance, 1.f, 0.f, 0.f, 90000.f, 90000.f, 1, a.icao, lat, lon, alt);
}

void AdsbConflict::print_buffer() const
{
	for (int i = 0; i < _traffic_buffer.size; ++i) {
		KAV_INFO_RAW("%u ", (unsigned)_traffic_buffer.icao_address[i]);
	}

	KAV_INFO_RAW("\n");
}
