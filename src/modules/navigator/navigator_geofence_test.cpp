// The geofence in the navigator: the maximum distance and height from home, the position source, the
// check's cadence, the actions, and the polygon, circle and altitude-band rules on each side of their
// edges.

#include "navigator_test.h"

#include <vidi/topics/geofence_result.h>
#include <vidi/topics/sensor_gps.h>

using namespace navigator_test;

namespace
{

constexpr double kNorth = kNorthEdge;
constexpr double kSouth = kSouthEdge;
constexpr double kWest = kWestEdge;
constexpr double kEast = kEastEdge;

// Each vertex carries the number of corners of its polygon, which is how a flat list of records
// can be split into shapes again.
mission_fence_point_s vertex(uint16_t cmd, double lat, double lon, uint16_t count)
{
	mission_fence_point_s p{};
	p.lat = lat;
	p.lon = lon;
	p.nav_cmd = cmd;
	p.vertex_count = count;
	return p;
}

// Takes the centre in metres from home, so a test can state distances directly. The vertex count
// stays zero.
mission_fence_point_s circle(uint16_t cmd, double north, double east, float radius)
{
	mission_fence_point_s p{};
	add_vector_to_global_position(kHomeLat, kHomeLon, float(north), float(east), p.lat, p.lon);
	p.nav_cmd = cmd;
	p.circle_radius = radius;
	return p;
}

// Keeps the order of the corners, as neighbours in the list form the edges. The first corner is
// not repeated at the end; four corners give four records.
std::vector<mission_fence_point_s> polygon(uint16_t cmd, const std::vector<std::pair<double, double>> &corners)
{
	std::vector<mission_fence_point_s> points;

	for (const auto &c : corners) { points.push_back(vertex(cmd, c.first, c.second, uint16_t(corners.size()))); }

	return points;
}

} // namespace

// Checks the fence in two ways: through the published result after running the navigator at a
// position, and through direct calls to the fence object after a set was loaded.
class NavigatorGeofenceTest : public NavigatorTest
{
protected:
	// Places the vehicle in the air, north and east of home at a height above home, and returns the
	// latest geofence result after a number of 50 ms cycles (the parameters are taken once a second,
	// the check runs every 200 ms).
	geofence_result_s resultAt(float north, float east, float height, int cycles = 25)
	{
		// The default of 25 cycles lasts 1.25 s, enough for a parameter change to be taken and for
		// a later check to use it. Tests of short time spans pass a smaller count.
		_vehicle.landed = false;
		add_vector_to_global_position(kHomeLat, kHomeLon, north, east, _vehicle.lat, _vehicle.lon);
		_vehicle.alt = kHomeAlt + height;
		// Stays zeroed if no check publishes. A timestamp of 0 then tells "no result" from "no
		// breach".
		geofence_result_s r{};

		for (int i = 0; i < cycles; ++i) {
			publishInputs();
			_navigator->cycle();
			kav_usleep(50000);
			// Overwrites r only when something new was published, so the last result of the run is
			// returned.
			_results.update(&r);
		}

		return r;
	}

	// Writes the records and the state of a fence set into the store and has the navigator load it.
	void storeFence(const std::vector<mission_fence_point_s> &points)
	{
		// Stores the points first and the state record after them, so the record that announces
		// the set never precedes its data.
		DatamanClient client;

		for (size_t i = 0; i < points.size(); ++i) {
			// A failed ASSERT leaves this helper only; the calling test goes on.
			ASSERT_TRUE(client.writeSync(DM_KEY_FENCE_POINTS_0, uint32_t(i), reinterpret_cast<const uint8_t *>(&points[i]),
						     sizeof(points[i])));
		}

		mission_stats_entry_s stats{};
		// Each stored set gets an id of its own, starting at 1001, so a new set can be told from
		// the one before even if it has as many points.
		stats.opaque_id = ++_fence_id;
		stats.num_items = uint16_t(points.size());
		stats.dataman_id = DM_KEY_FENCE_POINTS_0;
		ASSERT_TRUE(client.writeSync(DM_KEY_FENCE_POINTS_STATE, 0, reinterpret_cast<uint8_t *>(&stats), sizeof(stats)));
		// Only starts the update; the second of cycles after it gives the navigator time to load
		// and check the set before a test looks at it.
		_navigator->get_geofence().updateFence();
		fly(1.f);
	}

	uint32_t _fence_id{1000};
	vIDI::Subscription _results{ORB_ID(geofence_result)};
};

// Runs both limits through one table, with the home validity flags as part of each case.
TEST_F(NavigatorGeofenceTest, MaximumDistanceAndHeightFromHome)
{
	set_param("GF_ACTION", 1.f);   // warn: the result only

	struct Case {
		const char *name;
		float max_hor, max_ver;
		float north, east, height;
		bool home_alt, home_hpos;
		bool dist_triggered, alt_triggered;
	};
	// A limit of 0 switches that check off. Distance is measured along the diagonal: 70 m on both
	// axes gives 98.99 m and passes, 71 m gives 100.41 m and triggers. The height limit already
	// triggers at exactly 100 m, and a missing home altitude silences both checks.
	const Case cases[] = {
		{"99 m north of a 100 m limit", 100.f, 0.f, 99.f, 0.f, 10.f, true, true, false, false},
		{"101 m north", 100.f, 0.f, 101.f, 0.f, 10.f, true, true, true, false},
		{"101 m west", 100.f, 0.f, 0.f, -101.f, 10.f, true, true, true, false},
		{"70 m north and east (99 m)", 100.f, 0.f, 70.f, 70.f, 10.f, true, true, false, false},
		{"71 m south and east (100.4 m)", 100.f, 0.f, -71.f, 71.f, 10.f, true, true, true, false},
		{"no distance limit, 3 km out", 0.f, 0.f, 3000.f, 0.f, 10.f, true, true, false, false},
		{"home without altitude", 100.f, 0.f, 101.f, 0.f, 10.f, false, true, false, false},
		{"home without position", 100.f, 0.f, 101.f, 0.f, 10.f, true, false, false, false},
		{"99.5 m above home, 100 m limit", 0.f, 100.f, 0.f, 0.f, 99.5f, true, true, false, false},
		{"100 m above home", 0.f, 100.f, 0.f, 0.f, 100.f, true, true, false, true},
		{"150 m above home, 100 m off", 0.f, 100.f, 150.f, 0.f, 150.f, true, true, false, true},
		{"no height limit, 1 km up", 0.f, 0.f, 0.f, 0.f, 1000.f, true, true, false, false},
		{"1 km up, home without altitude", 0.f, 100.f, 0.f, 0.f, 1000.f, false, true, false, false},
		{"both limits exceeded", 100.f, 100.f, 120.f, 0.f, 120.f, true, true, true, true},
	};

	for (const Case &c : cases) {
		set_param("GF_MAX_HOR_DIST", c.max_hor);
		set_param("GF_MAX_VER_DIST", c.max_ver);
		_home_valid_alt = c.home_alt;
		_home_valid_hpos = c.home_hpos;
		const geofence_result_s r = resultAt(c.north, c.east, c.height);
		// Without this, the expectations of "not triggered" would also hold for a result that was
		// never published.
		ASSERT_NE(r.timestamp, 0u) << c.name;
		EXPECT_EQ(r.geofence_max_dist_triggered, c.dist_triggered) << c.name;
		EXPECT_EQ(r.geofence_max_alt_triggered, c.alt_triggered) << c.name;
		EXPECT_FALSE(r.geofence_custom_fence_triggered) << c.name;
		EXPECT_EQ(r.geofence_action, 1) << c.name;
	}
}

// Position estimate and receiver disagree on purpose: the estimate is at home, the receiver 150 m
// away with a limit of 100 m. Only the source parameter changes between the two checks, so the
// flag shows which position was tested.
TEST_F(NavigatorGeofenceTest, TheGnssSourceTestsTheReceiversPosition)
{
	set_param("GF_ACTION", 1.f);
	set_param("GF_MAX_HOR_DIST", 100.f);
	vIDI::Publication<sensor_gps_s> gps_pub{ORB_ID(vehicle_gps_position)};
	sensor_gps_s gps{};
	add_vector_to_global_position(kHomeLat, kHomeLon, 150.f, 0.f, gps.latitude_deg, gps.longitude_deg);
	gps.altitude_msl_m = kHomeAlt + 10.0;
	gps.fix_type = 3;
	gps.timestamp = hrt_absolute_time();
	gps_pub.publish(gps);

	// the estimate at home, the receiver 150 m north of it
	EXPECT_FALSE(resultAt(0.f, 0.f, 10.f).geofence_max_dist_triggered);
	set_param("GF_SOURCE", 1.f);
	EXPECT_TRUE(resultAt(0.f, 0.f, 10.f).geofence_max_dist_triggered);
}

TEST_F(NavigatorGeofenceTest, TheCheckRunsEvery200msAndNotWithoutAnAction)
{
	set_param("GF_ACTION", 1.f);
	// Lets the action take effect and reads out results from this warm-up, so that they are not
	// counted below.
	resultAt(0.f, 0.f, 10.f);
	int results = 0;
	fly(2.f, [&] {
		geofence_result_s r{};

		// Reads until nothing is new, so two results within one cycle would both be counted.
		while (_results.update(&r)) { results++; }

		return false;
	});
	// Two seconds divided by 200 ms gives ten checks.
	EXPECT_EQ(results, 10);

	set_param("GF_ACTION", 0.f);
	fly(0.2f);
	results = 0;
	fly(2.f, [&] {
		geofence_result_s r{};

		while (_results.update(&r)) { results++; }

		return false;
	});
	EXPECT_EQ(results, 0);
}

TEST_F(NavigatorGeofenceTest, OnlyTheHoldActionRepositionsAndTheBreachHoldKeepsTheFlags)
{
	set_param("GF_MAX_HOR_DIST", 100.f);
	_armed = true;
	// Starts in a mode that is not the hold, so a loiter target can only come from the fence
	// reaction.
	_nav_state = vehicle_status_s::NAVIGATION_STATE_POSCTL;

	struct Case {
		const char *name;
		int action;
		bool armed;
		bool repositions;
	};
	const Case cases[] = {
		{"warning", 1, true, false},
		{"hold", 2, true, true},
		{"hold, disarmed", 2, false, false},
		{"return", 3, true, false},
		{"terminate", 4, true, false},
		{"land", 5, true, false},
	};

	for (const Case &c : cases) {
		set_param("GF_ACTION", float(c.action));
		_armed = c.armed;
		// Also separates the cases: without a return to the inside, the next position would
		// continue the old breach and not begin a new one.
		resultAt(0.f, 0.f, 10.f);   // inside: a new breach can reposition
		// Removes the target of the case before, so a valid one afterwards must stem from this
		// breach.
		_navigator->get_reposition_triplet()->current.valid = false;
		// 110 m north and 20 m east is 111.8 m from home, past the limit of 100 m.
		const geofence_result_s r = resultAt(110.f, 20.f, 30.f);
		EXPECT_TRUE(r.geofence_max_dist_triggered) << c.name;
		EXPECT_EQ(r.geofence_action, c.action) << c.name;
		const position_setpoint_s &sp = _navigator->get_reposition_triplet()->current;
		EXPECT_EQ(sp.valid, c.repositions) << c.name;

		if (c.repositions) {   // at the current position and altitude (no prediction)
			EXPECT_EQ(sp.type, position_setpoint_s::SETPOINT_TYPE_LOITER) << c.name;
			EXPECT_LT(get_distance_to_next_waypoint(sp.lat, sp.lon, _vehicle.lat, _vehicle.lon), 0.01f) << c.name;
			EXPECT_NEAR(sp.alt, kHomeAlt + 30.f, 0.01f) << c.name;
			EXPECT_NEAR(sp.loiter_radius, 80.f, 1e-3f) << c.name;   // |NAV_LOITER_RAD|
			EXPECT_TRUE(std::isnan(sp.yaw)) << c.name;
		}
	}

	// while the breach hold runs, a triggered flag stays set back inside; it lapses 100 ms after the hold ends
	set_param("GF_ACTION", 2.f);
	_armed = true;
	resultAt(0.f, 0.f, 10.f);
	_nav_state = vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER;   // the commander's hold
	ASSERT_TRUE(resultAt(110.f, 0.f, 10.f).geofence_max_dist_triggered);
	// At 50 m the vehicle is well inside, yet the flag holds. Otherwise the end of the breach
	// would show while the hold that it caused is still being flown.
	EXPECT_TRUE(resultAt(50.f, 0.f, 10.f).geofence_max_dist_triggered);
	_nav_state = vehicle_status_s::NAVIGATION_STATE_POSCTL;
	EXPECT_FALSE(resultAt(50.f, 0.f, 10.f).geofence_max_dist_triggered);

	// a breach hold that the commander does not take lapses after 100 ms: the next check sees the return
	bool triggered = false;

	// Goes one cycle at a time and stops at the first triggered result, so the time measured next
	// starts close to the breach. Ten cycles are 500 ms, which covers at least two checks.
	for (int i = 0; i < 10 && !triggered; ++i) { triggered = resultAt(110.f, 0.f, 10.f, 1).geofence_max_dist_triggered; }

	ASSERT_TRUE(triggered);
	// Five cycles are 250 ms: enough for the 100 ms to pass and for another check to run.
	EXPECT_FALSE(resultAt(50.f, 0.f, 10.f, 5).geofence_max_dist_triggered);
}

TEST_F(NavigatorGeofenceTest, ShapesOnEachSideOfTheirEdges)
{
	set_param("GF_ACTION", 1.f);
	const double mid_lon = (kWest + kEast) / 2.0;
	const double mid_lat = (kNorth + kSouth) / 2.0;
	// One degree of latitude is about 111 km, so 1e-7 degrees is about 1.1 cm.
	const double eps = 1e-7;   // about 1 cm
	using P = std::pair<double, double>;
	// The cases below pin down how a point on an edge counts: north and east edges are inside,
	// south and west edges outside. With such a rule a point on the border shared by two
	// neighbouring rectangles belongs to exactly one of them.
	const auto rectangle = polygon(NAV_CMD_FENCE_POLYGON_VERTEX_INCLUSION,
	{P{kSouth, kWest}, P{kNorth, kWest}, P{kNorth, kEast}, P{kSouth, kEast}});
	// the hypotenuse runs from the north-east to the south-west corner (home is north-west of it)
	const auto triangle = polygon(NAV_CMD_FENCE_POLYGON_VERTEX_INCLUSION, {P{kSouth, kWest}, P{kNorth, kWest}, P{kNorth, kEast}});
	// the rectangle with an exclusion square in its north-east quarter
	auto with_exclusion = rectangle;

	for (const auto &v : polygon(NAV_CMD_FENCE_POLYGON_VERTEX_EXCLUSION,
	{P{mid_lat + 0.0002, mid_lon + 0.0002}, P{kNorth - 0.0002, mid_lon + 0.0002}, P{kNorth - 0.0002, kEast - 0.0002}, P{mid_lat + 0.0002, kEast - 0.0002}})) {
		with_exclusion.push_back(v);
	}

	// two overlapping inclusion rectangles: the western one and the whole one
	auto two = rectangle;

	// With several inclusion polygons a point has to be inside all of them, so the smaller western
	// one decides here: a point in the larger one alone is expected to be outside.
	for (const auto &v : polygon(NAV_CMD_FENCE_POLYGON_VERTEX_INCLUSION,
	{P{kSouth, kWest}, P{kNorth, kWest}, P{kNorth, mid_lon + 0.0001}, P{kSouth, mid_lon + 0.0001}})) {
		two.push_back(v);
	}

	// The excluded circle is centred 50 m east of home with a radius of 20 m, so it spans 30 m to
	// 70 m east on that axis. A point 31 m east is 19 m from its centre and refused; one at 29 m
	// is 21 m away and allowed.
	const std::vector<mission_fence_point_s> circles{
		circle(NAV_CMD_FENCE_CIRCLE_INCLUSION, 0., 0., 100.f),
		circle(NAV_CMD_FENCE_CIRCLE_EXCLUSION, 0., 50., 20.f),
	};
	// a point north and east of home, in metres
	const auto at = [](double north, double east) {
		P p;
		add_vector_to_global_position(kHomeLat, kHomeLon, float(north), float(east), p.first, p.second);
		return p;
	};

	struct Case {
		const char *name;
		const std::vector<mission_fence_point_s> *fence;
		P point;
		bool inside;
	};
	// Near the south-west corner the triangle cases step 2e-5 degrees east and either 3e-5 or 1e-5
	// north. The ratios 1.5 and 0.5 lie on either side of the slope of the hypotenuse.
	const Case cases[] = {
		{"rectangle: centre", &rectangle, {mid_lat, mid_lon}, true},
		{"rectangle: on the north edge", &rectangle, {kNorth, mid_lon}, true},
		{"rectangle: just north of it", &rectangle, {kNorth + eps, mid_lon}, false},
		{"rectangle: on the south edge", &rectangle, {kSouth, mid_lon}, false},
		{"rectangle: just north of the south edge", &rectangle, {kSouth + eps, mid_lon}, true},
		{"rectangle: on the east edge", &rectangle, {mid_lat, kEast}, true},
		{"rectangle: just east of it", &rectangle, {mid_lat, kEast + eps}, false},
		{"rectangle: on the west edge", &rectangle, {mid_lat, kWest}, false},
		{"rectangle: just east of the west edge", &rectangle, {mid_lat, kWest + eps}, true},
		{"rectangle: north of the north-east corner", &rectangle, {kNorth + 0.001, kEast - eps}, false},
		{"triangle: above the hypotenuse", &triangle, {mid_lat + 1e-6, mid_lon}, true},
		{"triangle: below the hypotenuse", &triangle, {mid_lat - 1e-6, mid_lon}, false},
		{"triangle: near the south-west corner, inside", &triangle, {kSouth + 3e-5, kWest + 2e-5}, true},
		{"triangle: near the south-west corner, outside", &triangle, {kSouth + 1e-5, kWest + 2e-5}, false},
		{"exclusion: in the excluded square", &with_exclusion, {kNorth - 0.0004, kEast - 0.0004}, false},
		{"exclusion: beside it", &with_exclusion, {kNorth - 0.0004, kWest + 0.0004}, true},
		{"two inclusions: in both", &two, {mid_lat, kWest + 0.0004}, true},
		{"two inclusions: in the larger only", &two, {mid_lat, kEast - 0.0004}, false},
		{"circle: 99 m north", &circles, at(99., 0.), true},
		{"circle: 101 m north", &circles, at(101., 0.), false},
		{"circle: 101 m west", &circles, at(0., -101.), false},
		{"exclusion circle: 19 m from its centre", &circles, at(0., 31.), false},
		{"exclusion circle: 21 m from its centre", &circles, at(0., 29.), true},
		{"exclusion circle: 21 m north of its centre", &circles, at(21., 50.), true},
	};

	// Loading a set takes a second of flight, so it happens only when the fence differs from the
	// last one. Cases that share a fence should therefore stay together in the table.
	const std::vector<mission_fence_point_s> *loaded = nullptr;

	for (const Case &c : cases) {
		if (c.fence != loaded) {
			storeFence(*c.fence);
			loaded = c.fence;
		}

		EXPECT_EQ(_navigator->get_geofence().isInsidePolygonOrCircle(c.point.first, c.point.second, kHomeAlt + 10.f), c.inside)
				<< c.name;
	}

	// the breach check reports a point outside the shapes
	storeFence(rectangle);
	EXPECT_FALSE(resultAt(0.f, 0.f, 10.f).geofence_custom_fence_triggered);
	// A degree of latitude is taken as 111195 m, which puts the vehicle 5 m beyond the north edge.
	EXPECT_TRUE(resultAt(float((kNorth - kHomeLat) * 111195.0 + 5.0), 0.f, 10.f).geofence_custom_fence_triggered);
}

TEST_F(NavigatorGeofenceTest, TheFileAltitudeBandBoundsTheShapes)
{
	// The first line of the file is the altitude band, the others are corners. The stream is a
	// temporary that closes at the end of this statement, so the file is complete before the
	// import is requested. Ten digits keep the coordinates from being rounded to the default six.
	std::ofstream(_dir + "/microsd/etc/geofence.txt") << "480 600\n" << std::setprecision(10)
			<< kSouth << " " << kWest << "\n" << kNorth << " " << kWest << "\n"
			<< kNorth << " " << kEast << "\n" << kSouth << " " << kEast << "\n";
	_navigator->requestFenceFile();
	// The import happens in a later cycle, not in the request, so the navigator has to run first.
	fly(1.5f);
	Geofence &fence = _navigator->get_geofence();

	// Both limits belong to the band: 480 and 600 are inside, 479 and 601 are not. The horizontal
	// position is home throughout, so altitude alone decides.
	for (const auto &c : {std::pair<float, bool> {479.f, false}, {480.f, true}, {600.f, true}, {601.f, false}}) {
		EXPECT_EQ(fence.isInsidePolygonOrCircle(kHomeLat, kHomeLon, c.first), c.second) << c.first;
	}
}

// Home must be inside an inclusion shape and outside an exclusion shape; a set that breaks this
// leaves the fence empty.
TEST_F(NavigatorGeofenceTest, AShapeWithoutHomeIsDropped)
{
	kav_log_test::ConsoleCapture console;
	using P = std::pair<double, double>;
	// a rectangle north of home
	storeFence(polygon(NAV_CMD_FENCE_POLYGON_VERTEX_INCLUSION,
	{P{kHomeLat + 0.001, kWest}, P{kNorth, kWest}, P{kNorth, kEast}, P{kHomeLat + 0.001, kEast}}));
	EXPECT_NE(console.text().find("Geofence invalid, doesn't contain Home position"), std::string::npos) << console.text();
	EXPECT_TRUE(_navigator->get_geofence().isEmpty());
	// an exclusion circle around home is dropped, one beside it is kept
	storeFence({circle(NAV_CMD_FENCE_CIRCLE_EXCLUSION, 0., 0., 20.f)});
	EXPECT_TRUE(_navigator->get_geofence().isEmpty());
	// Home is 50 m from this centre and 30 m clear of the circle, so the shape may stay.
	storeFence({circle(NAV_CMD_FENCE_CIRCLE_EXCLUSION, 0., 50., 20.f)});
	EXPECT_FALSE(_navigator->get_geofence().isEmpty());
}

// The shape list: a return point is skipped, a circle and a polygon after it are both built; a shape
// without the vehicle's position is dropped in the air unless the action is none.
TEST_F(NavigatorGeofenceTest, ShapeListAndTheVehiclesPosition)
{
	using P = std::pair<double, double>;
	// The return point comes first on purpose: the two shapes are found only if the reader steps
	// over it by one record.
	std::vector<mission_fence_point_s> fence{circle(NAV_CMD_FENCE_RETURN_POINT, 5., 5., 0.f),
		circle(NAV_CMD_FENCE_CIRCLE_INCLUSION, 0., 0., 500.f)};

	for (const auto &v : polygon(NAV_CMD_FENCE_POLYGON_VERTEX_INCLUSION,
	{P{kSouth, kWest}, P{kNorth, kWest}, P{kNorth, kEast}, P{kSouth, kEast}})) {
		fence.push_back(v);
	}

	kav_log_test::ConsoleCapture console;
	storeFence(fence);
	_navigator->print_status();
	// The return point appears in no count, and the circle adds nothing to the vertices.
	EXPECT_NE(console.text().find("Geofence: 1 inclusion, 0 exclusion polygons, 1 inclusion circles, 0 exclusion circles, "
				      "4 total vertices"), std::string::npos) << console.text();

	struct Case {
		const char *name;
		int action;
		bool landed;
		bool kept;
	};
	// The vehicle is outside the polygon in all three cases. It costs the fence only in the air
	// and with an action set, where a breach would follow at once.
	const Case cases[] = {
		{"in the air, warning", 1, false, false},
		{"in the air, no action", 0, false, true},
		{"landed, warning", 1, true, true},
	};
	// the vehicle 300 m north: inside the circle, outside the polygon
	const std::vector<mission_fence_point_s> square(fence.begin() + 2, fence.end());

	for (const Case &c : cases) {
		set_param("GF_ACTION", float(c.action));
		// Runs past the one-second parameter interval, so the action is in effect before the fence
		// is loaded and judged.
		fly(1.1f);
		add_vector_to_global_position(kHomeLat, kHomeLon, 300.f, 0.f, _vehicle.lat, _vehicle.lon);
		_vehicle.alt = kHomeAlt + (c.landed ? 0.f : 20.f);
		_vehicle.landed = c.landed;
		// Drops the output of earlier cases, as an old message would be taken for one of this
		// case.
		console.clear();
		storeFence(square);
		EXPECT_EQ(!_navigator->get_geofence().isEmpty(), c.kept) << c.name;
		// The message must appear exactly when the shape is dropped, so a silent removal fails as
		// well as a needless warning.
		EXPECT_EQ(console.text().find("Geofence invalid, doesn't contain current vehicle position") != std::string::npos, !c.kept)
				<< c.name;
	}
}
