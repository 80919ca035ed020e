/*
 * Tests positions against stored polygon and circle fences, and against distance and altitude
 * limits measured from home. run() drives the loader; once a set is loaded, updateFenceShapes
 * rebuilds the shape list, and _fence_updated decides whether that list is consulted. The list
 * keeps types, radii, vertex counts and record indices, while coordinates are read back through
 * the dataman cache at each test. loadFromFile takes another path: it writes a polygon from a text
 * file to the store not in use, switches the state record to it and calls updateFence.
 */
#include "geofence.h"

#include "navigator.h"
#include "navigator_text.h"

#include <kav_os/fs.h>
#include <lib/crc/crc32.h>
#include <lib/geo/geo.h>

#include <cfloat>
#include <cmath>
#include <ctype.h>
#include <new>
#include <stdio.h>
#include <string.h>

namespace
{

// Applies to a single dataman call, so an import with many points can wait for a multiple of these
// 5 seconds.
constexpr hrt_abstime kSyncTimeoutUs = 5000000;
constexpr int kLineMax = 119;

// Frames with relative altitude pass too, because the shape tests use only latitude and longitude.
bool frame_supported(uint8_t frame)
{
	return frame == NAV_FRAME_GLOBAL || frame == NAV_FRAME_GLOBAL_RELATIVE_ALT || frame == NAV_FRAME_GLOBAL_INT
	       || frame == NAV_FRAME_GLOBAL_RELATIVE_ALT_INT;
}

// Reads one line of the file (without its end); false at the end of the file. A line longer than
// the buffer is cut and flagged.
bool read_line(int fd, char *line, size_t size, bool &too_long)
{
	size_t len = 0;
	char c = 0;
	bool any = false;
	too_long = false;

	while (kav_read(fd, &c, 1) == 1) {
		// Set before the newline test, so an empty line still returns true and is not taken for
		// the end of the file. A last line without a newline is returned as well.
		any = true;

		if (c == '\n') {
			break;
		}

		// Keeps one byte for the terminator: the 121-byte buffer of loadFromFile holds up to 120
		// characters.
		if (len + 1 < size) {
			line[len++] = c;

		} else {
			// Reading goes on to the newline, so the next call starts on a new line and not in the
			// rest of this one.
			too_long = true;
		}
	}

	line[len] = '\0';
	return any;
}

// Degrees from degrees, minutes and seconds; minutes and seconds take the sign of the degrees.
double dms_to_degrees(double d, double m, double s)
{
	// Minus zero is not below 0.0, so its sign bit is tested: "-0 30 0" gives -0.5, and "-33 30 0"
	// gives -33.5.
	const double sign = (d < 0.0 || (d == 0.0 && std::signbit(d))) ? -1.0 : 1.0;
	return d + sign * (fabs(m) / 60.0 + fabs(s) / 3600.0);
}

} // namespace

Geofence::Geofence(Navigator *navigator) :
	ModuleParams(navigator),
	_navigator(navigator)
{
}

Geofence::~Geofence()
{
	// The array belongs to this object; updateFenceShapes is the other place that frees it.
	delete[] _polygons;
}

void Geofence::publishStatus(uint8_t status)
{
	geofence_status_s s{};
	s.timestamp = hrt_absolute_time();
	s.geofence_id = _loader.opaqueId();
	s.status = status;
	_geofence_status_pub.publish(s);
}

void Geofence::run()
{
	// Asked before the loader runs, so that LOADING goes out ahead of the READY that the same
	// cycle may publish.
	if (!_loader.busy() && _loader.updateRequested()) {
		publishStatus(geofence_status_s::GF_STATUS_LOADING);
	}

	switch (_loader.run()) {
	case StoredSetLoader::Result::Unchanged:
		_fence_updated = true;
		publishStatus(geofence_status_s::GF_STATUS_READY);
		break;

	case StoredSetLoader::Result::LoadStarted:
		// From here until the shapes are rebuilt, isInsidePolygonOrCircle accepts every point, so
		// a half-replaced set is never tested.
		_fence_updated = false;
		break;

	case StoredSetLoader::Result::Loaded:
		updateFenceShapes();
		_fence_updated = true;
		publishStatus(geofence_status_s::GF_STATUS_READY);
		break;

	case StoredSetLoader::Result::Failed:
		KAV_ERR("Geofence update failed! state: %u", unsigned(_loader.failedState()));
		break;

	case StoredSetLoader::Result::None:
		break;
	}
}

// The index counts records in the store that the loader's stats name at the time of the call.
// Indices kept in _polygons are therefore meaningful only while those stats describe the set the
// list was built from.
bool Geofence::readFencePoint(uint16_t index, mission_fence_point_s &point)
{
	return _dataman_cache.loadWait(dm_item_t(_loader.stats().dataman_id), index, reinterpret_cast<uint8_t *>(&point),
				       sizeof(point), 0);
}

// Decides on one shape at a time: a shape that home or the flying vehicle already violates is left
// out of the list, and the others stay in force. Such a shape would count as breached from the
// moment it was entered.
bool Geofence::shapeAllowsVehicle(const PolygonInfo &shape)
{
	const home_position_s &home = *_navigator->get_home_position();

	if (_navigator->home_global_position_valid()
	    && !checkPointAgainstPolygonCircle(shape, home.lat, home.lon, home.alt)) {
		nav_critical(_navigator, "Geofence invalid, doesn't contain Home position\t");
		events::send(events::ID("navigator_geofence_invalid_against_home"), kNavCritical,
			     "Geofence invalid, doesn't contain Home position");
		return false;
	}

	const vehicle_global_position_s &pos = *_navigator->get_global_position();

	// The current position matters only with a fence action configured and the vehicle off the
	// ground; a landed vehicle may load a fence that does not contain it.
	if (getGeofenceAction() != 0 && !_navigator->get_land_detected()->landed
	    && !checkPointAgainstPolygonCircle(shape, pos.lat, pos.lon, pos.alt)) {
		nav_critical(_navigator, "Geofence invalid, doesn't contain current vehicle position\t");
		events::send(events::ID("navigator_geofence_invalid_against_cur_pos"), kNavCritical,
			     "Geofence invalid, doesn't contain current vehicle position");
		return false;
	}

	return true;
}

void Geofence::updateFenceShapes()
{
	// The count is cleared along with the array, so the early returns below leave an empty list
	// and not a count over freed memory.
	delete[] _polygons;
	_polygons = nullptr;
	_num_polygons = 0;

	const uint16_t count = _loader.stats().num_items;

	if (count == 0) {
		return;
	}

	// One entry per record is an upper bound, as a shape takes at least one record: two polygons
	// of 25 vertices allocate 50 entries and fill 2.
	_polygons = new (std::nothrow) PolygonInfo[count];

	if (_polygons == nullptr) {
		KAV_ERR("alloc failed");
		return;
	}

	// The list is built first and entered at the end: the checks against home read the cache.
	int built = 0;
	uint16_t index = 0;

	while (index < count) {
		mission_fence_point_s point{};

		if (!readFencePoint(index, point)) {
			KAV_ERR("loadWait failed, seq: %i", int(index));
			break;
		}

		PolygonInfo shape{};
		shape.fence_type = point.nav_cmd;
		shape.dataman_index = index;

		switch (point.nav_cmd) {
		case NAV_CMD_FENCE_RETURN_POINT:
			index++;
			continue;

		case NAV_CMD_FENCE_POLYGON_VERTEX_INCLUSION:
		case NAV_CMD_FENCE_POLYGON_VERTEX_EXCLUSION: {
				// Must be caught here: a count of zero would add nothing to index further down,
				// and the loop would meet the same record forever.
				if (point.vertex_count == 0) {
					KAV_WARN("Polygon with 0 vertices. Skipping");
					index++;
					continue;
				}

				// A run of records shorter than its vertex count is not a polygon.
				uint16_t run = 1;

				// Each vertex record repeats the type and the vertex count of its polygon. With a
				// count of 5 and only three matching records before a circle, run ends at 3 and
				// index moves on to the circle. The limit on run also separates two adjacent
				// polygons of 4 vertices, which look alike record by record.
				while (run < point.vertex_count && index + run < count) {
					mission_fence_point_s next{};

					if (!readFencePoint(uint16_t(index + run), next) || next.nav_cmd != point.nav_cmd
					    || next.vertex_count != point.vertex_count) {
						break;
					}

					run++;
				}

				if (run < point.vertex_count) {
					KAV_WARN("Polygon of %u vertices with %u records. Skipping", unsigned(point.vertex_count), unsigned(run));
					index = uint16_t(index + run);
					continue;
				}

				shape.vertex_count = point.vertex_count;
				index = uint16_t(index + point.vertex_count);
				break;
			}

		case NAV_CMD_FENCE_CIRCLE_INCLUSION:
		case NAV_CMD_FENCE_CIRCLE_EXCLUSION:
			shape.circle_radius = point.circle_radius;
			index++;
			break;

		default:
			KAV_WARN("unhandled Fence command: %i", int(point.nav_cmd));
			index++;
			continue;
		}

		// Index has already moved past the shape's records, so a rejected shape needs no further
		// step and built stays dense.
		if (shapeAllowsVehicle(shape)) {
			_polygons[built++] = shape;
		}
	}

	_num_polygons = built;
}

// Counts how many edges lie on one side of the point along its meridian; an odd number means
// inside. Altitude plays no part.
bool Geofence::insidePolygon(const PolygonInfo &polygon, double lat, double lon, float)
{
	bool c = false;
	mission_fence_point_s vertex_i{};
	mission_fence_point_s vertex_j{};

	// j trails i by one and starts at the last vertex, so the first edge tested is the one that
	// closes the polygon.
	for (unsigned i = 0, j = polygon.vertex_count - 1u; i < polygon.vertex_count; j = i++) {
		if (!readFencePoint(uint16_t(polygon.dataman_index + i), vertex_i)
		    || !readFencePoint(uint16_t(polygon.dataman_index + j), vertex_j)) {
			break;
		}

		if (!frame_supported(vertex_i.frame)) {
			KAV_ERR("Frame type %i not supported", int(vertex_i.frame));
			break;
		}

		// The first condition picks edges whose longitudes span the point. Being half-open, it
		// counts a shared vertex once, and it keeps the division from meeting equal longitudes.
		// For the square (0,0), (0,10), (10,10), (10,0) and the point (5,5), two edges span
		// longitude 5; only the one at latitude 10 satisfies the second condition, so c flips once
		// and the point is inside.
		if (((lon <= vertex_i.lon) != (lon <= vertex_j.lon))
		    && (lat <= (vertex_j.lat - vertex_i.lat) * (lon - vertex_i.lon) / (vertex_j.lon - vertex_i.lon) + vertex_i.lat)) {
			c = !c;
		}
	}

	return c;
}

bool Geofence::insideCircle(const PolygonInfo &circle, double lat, double lon, float)
{
	mission_fence_point_s centre{};

	if (!readFencePoint(circle.dataman_index, centre)) {
		KAV_ERR("dm_read failed");
		return false;
	}

	if (!frame_supported(centre.frame)) {
		KAV_ERR("Frame type %i not supported", int(centre.frame));
		return false;
	}

	// The first point tested becomes the origin, and later calls reuse it. Both points below must
	// be projected from the same origin for their difference to be a distance.
	if (!_projection_reference.isInitialized()) {
		_projection_reference.initReference(lat, lon);
	}

	float x1 = 0.f;
	float y1 = 0.f;
	float x2 = 0.f;
	float y2 = 0.f;
	_projection_reference.project(lat, lon, x1, y1);
	_projection_reference.project(centre.lat, centre.lon, x2, y2);
	const float dx = x1 - x2;
	const float dy = y1 - y2;
	// Comparing squares spares the root. The limit itself is outside: with radius 100, offsets of
	// 60 and 80 give 10000, which is not below 10000.
	return dx * dx + dy * dy < circle.circle_radius * circle.circle_radius;
}

// True means the point is allowed, not that it is inside: exclusion shapes invert the geometric
// result, and an unknown type restricts nothing.
bool Geofence::checkPointAgainstPolygonCircle(const PolygonInfo &shape, double lat, double lon, float alt)
{
	switch (shape.fence_type) {
	case NAV_CMD_FENCE_POLYGON_VERTEX_INCLUSION: return insidePolygon(shape, lat, lon, alt);

	case NAV_CMD_FENCE_POLYGON_VERTEX_EXCLUSION: return !insidePolygon(shape, lat, lon, alt);

	case NAV_CMD_FENCE_CIRCLE_INCLUSION: return insideCircle(shape, lat, lon, alt);

	case NAV_CMD_FENCE_CIRCLE_EXCLUSION: return !insideCircle(shape, lat, lon, alt);

	default: return true;
	}
}

bool Geofence::isInsidePolygonOrCircle(double lat, double lon, float altitude)
{
	// With no shapes in the list this returns before the altitude band, so the band takes effect
	// only together with at least one shape.
	if (!_fence_updated || _num_polygons == 0) {
		return true;
	}

	// The band counts only if its maximum exceeds its minimum; 0 and 0 switch it off. Both ends
	// belong to the allowed range.
	if (_altitude_max > _altitude_min && (altitude < _altitude_min || altitude > _altitude_max)) {
		return false;
	}

	// Every shape has to allow the point, so two inclusion areas that do not overlap reject every
	// position.
	for (int i = 0; i < _num_polygons; ++i) {
		if (!checkPointAgainstPolygonCircle(_polygons[i], lat, lon, altitude)) {
			return false;
		}
	}

	return true;
}

bool Geofence::isCloserThanMaxDistToHome(double lat, double lon, float)
{
	// A limit of zero means no limit, and without a valid home there is nothing to measure from,
	// so the point passes.
	if (getMaxHorDistanceHome() <= FLT_EPSILON || !_navigator->home_alt_valid()
	    || !_navigator->home_global_position_valid()) {
		return true;
	}

	const home_position_s &home = *_navigator->get_home_position();
	return get_distance_to_next_waypoint(lat, lon, home.lat, home.lon) < getMaxHorDistanceHome();
}

bool Geofence::isBelowMaxAltitude(float alt)
{
	// The limit is a height above home: with home at 488 m and a limit of 120 m, 607 m passes and
	// 608 m does not.
	return !(getMaxVerDistanceHome() > FLT_EPSILON && _navigator->home_alt_valid()
		 && alt - _navigator->get_home_position()->alt >= getMaxVerDistanceHome());
}

bool Geofence::checkPointAgainstAllGeofences(double lat, double lon, float alt)
{
	// The home limits come first because they need no fence records; the shapes are tested only if
	// both pass.
	return isCloserThanMaxDistToHome(lat, lon, alt) && isBelowMaxAltitude(alt) && isInsidePolygonOrCircle(lat, lon, alt);
}

// The two home limits are skipped while home is invalid, so a configured limit has effect only
// once home is known.
bool Geofence::isHomeRequired()
{
	return getMaxHorDistanceHome() > FLT_EPSILON || getMaxVerDistanceHome() > FLT_EPSILON || getGeofenceAction() == 3;
}

// Returns 1 or -1, never 0, so callers test for a negative value. The outputs may have been
// written even when it fails.
int Geofence::parseVertex(const char *line, double &lat, double &lon)
{
	if (strncmp(line, "DMS", 3) == 0) {
		double lat_d, lat_m, lat_s, lon_d, lon_m, lon_s;

		if (sscanf(line, "DMS %lf %lf %lf %lf %lf %lf", &lat_d, &lat_m, &lat_s, &lon_d, &lon_m, &lon_s) != 6) {
			KAV_ERR("Scanf to parse DMS geofence vertex failed.");
			return -1;
		}

		lat = dms_to_degrees(lat_d, lat_m, lat_s);
		lon = dms_to_degrees(lon_d, lon_m, lon_s);

	} else if (sscanf(line, "%lf %lf", &lat, &lon) != 2) {
		KAV_ERR("Scanf to parse geofence vertex failed.");
		return -1;
	}

	// The finite test is needed because sscanf accepts "nan", and NaN would slip through both
	// range comparisons.
	if (!std::isfinite(lat) || !std::isfinite(lon) || fabs(lat) > 90.0 || fabs(lon) > 180.0) {
		KAV_ERR("Scanf to parse geofence vertex failed.");
		return -1;
	}

	return 1;
}

int Geofence::loadFromFile(const char *filename)
{
	mission_stats_entry_s stats{};

	if (!_dataman_client.readSync(DM_KEY_FENCE_POINTS_STATE, 0, reinterpret_cast<uint8_t *>(&stats), sizeof(stats),
				      kSyncTimeoutUs)) {
		KAV_ERR("Could not read fence dataman state");
		return -1;
	}

	// Points are written to the store that the state record does not name, so the stored fence in
	// use stays intact if the import stops halfway.
	const dm_item_t id = stats.dataman_id == DM_KEY_FENCE_POINTS_0 ? DM_KEY_FENCE_POINTS_1 : DM_KEY_FENCE_POINTS_0;
	const int fd = kav_open(filename, KAV_O_RDONLY);

	if (fd < 0) {
		return -1;
	}

	char line[kLineMax + 2];
	bool too_long = false;
	bool altitude_line = false;
	int points = 0;
	int result = 0;

	while (result == 0 && read_line(fd, line, sizeof(line), too_long)) {
		const char *p = line;

		// Codes 9 to 13 run from tab to carriage return, so an empty line from a file with CR LF
		// line ends also counts as blank.
		while (*p == ' ' || (*p >= 9 && *p <= 13)) {
			p++;
		}

		if (*p == '\0' || *p == '#') {
			// A cut line is not skipped, even if it is a comment; the length checks below turn it
			// into an import error.
			if (!too_long) { continue; }
		}

		// The first line with content holds the vertical limits, minimum first: "10 120" allows 10
		// to 120. The lines after it are vertices.
		if (!altitude_line) {
			float min = 0.f;
			float max = 0.f;

			if (too_long || sscanf(p, "%f %f", &min, &max) != 2 || !std::isfinite(min) || !std::isfinite(max)) {
				KAV_ERR("Scanf to parse geofence vertical limits failed.");
				result = -1;
				break;
			}

			KAV_INFO("Geofence: alt min: %.4f, alt_max: %.4f", (double)min, (double)max);
			_altitude_min = min;
			_altitude_max = max;
			altitude_line = true;
			continue;
		}

		mission_fence_point_s vertex{};

		if (too_long) {
			KAV_ERR("Scanf to parse geofence vertex failed.");
			result = -1;
			break;
		}

		// A DMS line starts at the first character of the line.
		if (parseVertex(strncmp(line, "DMS", 3) == 0 ? line : p, vertex.lat, vertex.lon) < 0) {
			result = -1;
			break;
		}

		vertex.nav_cmd = NAV_CMD_FENCE_POLYGON_VERTEX_INCLUSION;
		vertex.frame = NAV_FRAME_GLOBAL;

		// Stored without a vertex count, since the total is known only after the last line; the
		// second pass fills it in.
		if (!_dataman_client.writeSync(id, uint32_t(points), reinterpret_cast<uint8_t *>(&vertex), sizeof(vertex),
					       kSyncTimeoutUs)) {
			KAV_ERR("Failed to write geofence vertex to dataman");
			result = -1;
			break;
		}

		KAV_INFO("Geofence: point: %d, lat %.5lf: lon: %.5lf", points, vertex.lat, vertex.lon);
		points++;
	}

	kav_close(fd);

	if (result != 0) {
		return -1;
	}

	// Fewer than three vertices enclose no area, so such a file ends in the import error at the
	// bottom.
	if (altitude_line && points > 2) {
		uint32_t crc = 0;

		for (int i = 0; i < points; ++i) {
			mission_fence_point_s vertex{};

			if (!_dataman_client.readSync(id, uint32_t(i), reinterpret_cast<uint8_t *>(&vertex), sizeof(vertex),
						      kSyncTimeoutUs)) {
				KAV_ERR("Failed to read geofence vertex from dataman");
				updateFence();
				return -1;
			}

			vertex.vertex_count = uint16_t(points);

			// The checksum runs over a fixed 32-byte layout in which bytes 3 to 19 stay zero. The
			// command goes in low byte first, so 5001 becomes 0x89, 0x13. Coordinates enter as
			// floats, and the vertex count is left out. Passing crc back in chains the records, so
			// their order matters too. A change of layout would give the same fence another id.
			uint8_t block[32] {};
			block[0] = vertex.frame;
			block[1] = uint8_t(vertex.nav_cmd);
			block[2] = uint8_t(vertex.nav_cmd >> 8);
			const float lat = float(vertex.lat);
			const float lon = float(vertex.lon);
			memcpy(block + 20, &lat, 4);
			memcpy(block + 24, &lon, 4);
			memcpy(block + 28, &vertex.alt, 4);
			crc = crc32part(block, sizeof(block), crc);

			if (!_dataman_client.writeSync(id, uint32_t(i), reinterpret_cast<uint8_t *>(&vertex), sizeof(vertex),
						       kSyncTimeoutUs)) {
				KAV_ERR("Failed to update geofence vertex count in dataman");
				updateFence();
				return -1;
			}
		}

		mission_stats_entry_s new_stats{};
		new_stats.opaque_id = crc;
		new_stats.num_items = uint16_t(points);
		new_stats.dataman_id = id;

		// This write makes the new store the current one, so it has to follow the pass that
		// completes the vertices.
		if (!_dataman_client.writeSync(DM_KEY_FENCE_POINTS_STATE, 0, reinterpret_cast<uint8_t *>(&new_stats),
					       sizeof(new_stats), kSyncTimeoutUs)) {
			KAV_ERR("Failed to write geofence dataman state");
			updateFence();
			return -1;
		}

		// The mission state names the fence it is checked against: an imported fence replaces it there too,
		// so that the mission is validated against it and the ground station reloads its list.
		mission_s mission{};

		// A failed read or write of the mission state does not fail the import, as the fence
		// itself is already stored. Publishing waits for the write, so subscribers do not see a
		// state that storage lacks.
		if (_dataman_client.readSync(DM_KEY_MISSION_STATE, 0, reinterpret_cast<uint8_t *>(&mission), sizeof(mission),
					     kSyncTimeoutUs)) {
			mission.geofence_id = crc;
			mission.fence_dataman_id = id;
			mission.timestamp = hrt_absolute_time();

			if (_dataman_client.writeSync(DM_KEY_MISSION_STATE, 0, reinterpret_cast<uint8_t *>(&mission), sizeof(mission),
						      kSyncTimeoutUs)) {
				_mission_pub.publish(mission);
			}
		}

		nav_info(_navigator, "Geofence imported\t");
		events::send(events::ID("navigator_geofence_imported"), kNavInfo, "Geofence imported");
		updateFence();
		return 0;
	}

	// Reached without an altitude line or with too few points. The state record has not been
	// touched, so it still names the previous fence.
	nav_critical(_navigator, "Geofence: import error\t");
	events::send(events::ID("navigator_geofence_import_failed"), kNavCritical, "Geofence: import error");
	updateFence();
	return -1;
}

void Geofence::printStatus()
{
	// Slot 0 counts inclusion and slot 1 exclusion shapes. Only shapes that entered the list
	// appear, so the totals can be lower than what is stored. Circles add no vertices: a pentagon
	// and a circle report 5.
	int polygons[2] {};
	int circles[2] {};
	int vertices = 0;

	for (int i = 0; i < _num_polygons; ++i) {
		switch (_polygons[i].fence_type) {
		case NAV_CMD_FENCE_POLYGON_VERTEX_INCLUSION: polygons[0]++; vertices += _polygons[i].vertex_count; break;

		case NAV_CMD_FENCE_POLYGON_VERTEX_EXCLUSION: polygons[1]++; vertices += _polygons[i].vertex_count; break;

		case NAV_CMD_FENCE_CIRCLE_INCLUSION: circles[0]++; break;

		case NAV_CMD_FENCE_CIRCLE_EXCLUSION: circles[1]++; break;

		default: break;
		}
	}

	KAV_INFO("Geofence: %i inclusion, %i exclusion polygons, %i inclusion circles, %i exclusion circles, %i total vertices",
		 polygons[0], polygons[1], circles[0], circles[1], vertices);
}
