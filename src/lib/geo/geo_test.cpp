/*
 * Checks the waypoint functions against GeographicLib solutions on a sphere of the same radius,
 * and against hand-worked cases. Most tests loop over the shared origins or pairs, obtain a
 * reference distance and azimuth, and compare within a tolerance matched to float results. The
 * flat-approximation tests skip the inputs it does not cover.
 */
#include "geo.h"

#include "geo_test_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>

namespace
{

constexpr double kR = 6371000.0;
constexpr double kDegToRad = M_PI / 180.0;

// One part in 2^23 is the relative spacing of floats, with a floor of 1 mm for short distances. At
// 1.99e7 m this allows about 2.4 m.
double float_tolerance(double value)
{
	return std::fmax(1e-3, std::fabs(value) * std::ldexp(1.0, -23));
}

struct Inverse {
	double s12, azi1_rad;
};

// Solves for distance and initial azimuth. GeographicLib works in degrees, so the azimuth is
// converted for comparison with the radian bearings.
Inverse inverse(const geo_test::Pair &p)
{
	double s12 = 0.;
	double azi1 = 0.;
	double azi2 = 0.;
	geo_test::sphere().Inverse(p.lat0, p.lon0, p.lat1, p.lon1, s12, azi1, azi2);
	return {s12, azi1 * kDegToRad};
}

// A macro rather than a function, because the trace lasts only for the scope it is declared in and
// must cover the rest of the loop body.
#define TRACE_PAIR(p) SCOPED_TRACE(testing::Message() << std::setprecision(12) << (p).lat0 << "," << (p).lon0 \
				   << " -> " << (p).lat1 << "," << (p).lon1)

TEST(Geo, DistanceMatchesGreatCircle)
{
	for (const geo_test::Pair &p : geo_test::pairs()) {
		TRACE_PAIR(p);
		const Inverse ref = inverse(p);
		EXPECT_NEAR(get_distance_to_next_waypoint(p.lat0, p.lon0, p.lat1, p.lon1), ref.s12, float_tolerance(ref.s12));
	}
}

TEST(Geo, DistanceBetweenAntipodesIsHalfTheCircumference)
{
	// Antipodes push the haversine term to 1, where rounding could otherwise make a square root
	// invalid. The tolerance of 2 m is one float step at 2.0e7.
	const double antipodes[][4] = {{0., 0., 0., 180.}, {33.3, 10., -33.3, -170.}, {71.9, -45.5, -71.9, 134.5}};

	for (const auto &a : antipodes) {
		EXPECT_NEAR(get_distance_to_next_waypoint(a[0], a[1], a[2], a[3]), M_PI * kR, 2.);
	}
}

TEST(Geo, BearingMatchesInitialAzimuth)
{
	for (const geo_test::Pair &p : geo_test::pairs()) {
		const Inverse ref = inverse(p);

		// The direction to a point within centimetres, or to its antipode, is not defined to float precision.
		if (ref.s12 < 0.1 || ref.s12 > 1.98e7) {
			continue;
		}

		TRACE_PAIR(p);
		const float bearing = get_bearing_to_next_waypoint(p.lat0, p.lon0, p.lat1, p.lon1);
		// The range is half-open: -pi may occur, +pi may not.
		EXPECT_GE(bearing, -static_cast<float>(M_PI));
		EXPECT_LT(bearing, static_cast<float>(M_PI));
		// Single-precision atan2 of single-precision components.
		EXPECT_NEAR(std::remainder(bearing - ref.azi1_rad, 2. * M_PI), 0., 3e-7);
	}
}

TEST(Geo, BearingWrapsSouthToMinusPi)
{
	EXPECT_EQ(get_bearing_to_next_waypoint(0., 20., 0., 19.99), static_cast<float>(-M_PI_2));
	// atan2 yields +pi for due south, and the wrap must turn it into exactly -pi.
	EXPECT_EQ(get_bearing_to_next_waypoint(10., 20., 9.99, 20.), static_cast<float>(-M_PI));
	EXPECT_EQ(get_bearing_to_next_waypoint(10., 20., 10.01, 20.), 0.f);
}

TEST(Geo, VectorIsTheGreatCircleDirectionScaledBySine)
{
	for (const geo_test::Pair &p : geo_test::pairs()) {
		TRACE_PAIR(p);
		const Inverse ref = inverse(p);
		// The vector has the length R sin(s / R), so a pair 1.5e7 m apart gives only about 4513
		// km.
		const double chord = kR * std::sin(ref.s12 / kR);
		const double north = chord * std::cos(ref.azi1_rad);
		const double east = chord * std::sin(ref.azi1_rad);

		float v_n = 0.f;
		float v_e = 0.f;
		get_vector_to_next_waypoint(p.lat0, p.lon0, p.lat1, p.lon1, v_n, v_e);
		EXPECT_NEAR(v_n, north, float_tolerance(chord));
		EXPECT_NEAR(v_e, east, float_tolerance(chord));
	}
}

TEST(Geo, FastVectorIsTheFlatApproximation)
{
	// Within 1 km the flat approximation stays within d^2 (1 + tan(lat)) / R of the great circle.
	for (const geo_test::Pair &p : geo_test::pairs()) {
		const Inverse ref = inverse(p);

		// Beyond 1 km or near the poles the cosine of the starting latitude no longer stands for
		// the whole path.
		if (ref.s12 > 1000. || std::fabs(p.lat0) > 80.) {
			continue;
		}

		TRACE_PAIR(p);
		float v_n = 0.f;
		float v_e = 0.f;
		get_vector_to_next_waypoint_fast(p.lat0, p.lon0, p.lat1, p.lon1, v_n, v_e);

		if (std::fabs(p.lon1 - p.lon0) > 180.) {
			continue; // no wrap in the approximation
		}

		// At 950 m and latitude 47.4 this allows about 0.30 m, nearly all of it from the squared
		// distance.
		const double tolerance = 1e-3 + ref.s12 * ref.s12 * (1. + std::tan(std::fabs(p.lat0) * kDegToRad)) / kR;
		EXPECT_NEAR(v_n, ref.s12 * std::cos(ref.azi1_rad), tolerance);
		EXPECT_NEAR(v_e, ref.s12 * std::sin(ref.azi1_rad), tolerance);
	}
}

TEST(Geo, AddVectorInvertsTheFastVector)
{
	const float vectors[][2] = {{0.f, 0.f}, {250.f, -40.f}, {-3000.f, 1200.f}, {0.2f, 0.1f}};

	for (const geo_test::Origin &o : geo_test::origins()) {
		// Near a pole the eastward step is divided by a cosine close to zero, so a small vector
		// becomes a large change in longitude.
		if (std::fabs(o.lat) > 89.) {
			continue;
		}

		for (const auto &v : vectors) {
			double lat = 0.;
			double lon = 0.;
			add_vector_to_global_position(o.lat, o.lon, v[0], v[1], lat, lon);
			float v_n = 0.f;
			float v_e = 0.f;
			// From longitude 179.9999 a step of 1200 m east ends beyond 180. Neither function
			// wraps, so the difference stays small and the vector is recovered.
			get_vector_to_next_waypoint_fast(o.lat, o.lon, lat, lon, v_n, v_e);
			EXPECT_NEAR(v_n, v[0], 1e-3f);
			EXPECT_NEAR(v_e, v[1], 1e-3f);
		}
	}
}

TEST(Geo, DestinationMatchesDirectGeodesic)
{
	// -60 and 400 lie outside one turn and so exercise the wrap of the bearing.
	const double azimuths[] = {0., 37., 90., 135.5, 180., 225., 270., 333., -60., 400.};
	const float distances[] = {0.f, 0.5f, 950.f, 3e5f, 8e6f, 1.99e7f};

	for (const geo_test::Origin &o : geo_test::origins()) {
		for (double azi : azimuths) {
			for (float dist : distances) {
				const float bearing = static_cast<float>(azi * kDegToRad);
				// The bearing is wrapped into [0, 2 pi) in single precision before use.
				const double heading = matrix::wrap_2pi(bearing);
				double lat_ref = 0.;
				double lon_ref = 0.;
				// The reference gets the heading already rounded to float. An angular difference
				// of 1e-7 rad could move the target by up to 0.64 m, far more than the 1 mm
				// allowed.
				geo_test::sphere().Direct(o.lat, o.lon, heading / kDegToRad, dist, lat_ref, lon_ref);

				double lat = 0.;
				double lon = 0.;
				waypoint_from_heading_and_distance(o.lat, o.lon, bearing, dist, lat, lon);
				SCOPED_TRACE(testing::Message() << std::setprecision(12) << o.lat << "," << o.lon << " azi " << azi
					     << " dist " << dist << ": " << lat << "," << lon << " vs " << lat_ref << "," << lon_ref);

				double miss = 0.;
				// The error is measured as a distance, since at a pole very different longitudes
				// describe the same point.
				geo_test::sphere().Inverse(lat, lon, lat_ref, lon_ref, miss);
				EXPECT_LT(miss, 1e-3);
				EXPECT_GE(lon, -180.);
				EXPECT_LT(lon, 180.);
			}
		}
	}
}

TEST(Geo, DestinationAcrossTheDateLineWrapsLongitude)
{
	double lat = 0.;
	double lon = 0.;
	waypoint_from_heading_and_distance(0., 179.99, static_cast<float>(M_PI_2), 5000.f, lat, lon);
	// 5000 m on the equator is 0.04497 degrees; 0.01 of it reaches the date line and the remainder
	// counts up from -180, giving about -179.965.
	EXPECT_NEAR(lon, -180. + (5000. / kR / kDegToRad - 0.01), 1e-9);

	waypoint_from_heading_and_distance(-20., -179.99, static_cast<float>(-M_PI_2), 3000.f, lat, lon);
	// Westwards at latitude -20, 3000 m spans about 0.0287 degrees, so the target is near 179.981.
	EXPECT_GT(lon, 179.9);
}

// One vehicle position against a fixed track, with the expected return value and outputs;
// tolerance applies to the distance only.
struct LineCase {
	const char *name;
	double lat_now, lon_now;
	int result;
	bool past_end;
	float distance;     // m
	float bearing;      // rad
	float tolerance;    // m
};

TEST(Geo, DistanceToLine)
{
	// Track northwards along lon 8.5 from 47.0 to 47.1 (about 11 km).
	constexpr double m_per_deg_lon = 6371000.0 * M_PI / 180.0 * 0.68148; // cos(47.05)
	// A vehicle on the track gets the bearing for the right-hand side, as a zero offset counts as
	// right. In the last case 1e-7 degrees of longitude is under 1 cm, inside the 0.1 m limit that
	// returns -1.
	const LineCase cases[] = {
		{"right of track", 47.05, 8.5 + 100. / m_per_deg_lon, 0, false, 100.f, -static_cast<float>(M_PI_2), 0.5f},
		{"left of track", 47.05, 8.5 - 250. / m_per_deg_lon, 0, false, -250.f, static_cast<float>(M_PI_2), 1.f},
		{"on track", 47.02, 8.5, 0, false, 0.f, -static_cast<float>(M_PI_2), 1e-3f},
		{"beyond the end", 47.11, 8.5, 0, true, 0.f, 0.f, 0.f},
		{"at the end", 47.1, 8.5 + 1e-7, -1, false, 0.f, 0.f, 0.f},
	};

	for (const LineCase &c : cases) {
		SCOPED_TRACE(c.name);
		// Starts from wrong values, so an output that the function leaves unwritten fails the
		// test, also on its early returns.
		crosstrack_error_s e{true, 99.f, 99.f};
		EXPECT_EQ(get_distance_to_line(e, c.lat_now, c.lon_now, 47.0, 8.5, 47.1, 8.5), c.result);
		EXPECT_EQ(e.past_end, c.past_end);
		EXPECT_NEAR(e.distance, c.distance, c.tolerance);
		EXPECT_NEAR(e.bearing, c.bearing, 1e-3f);
	}
}

TEST(Geo, DistanceToPoint)
{
	float xy = 0.f;
	float z = 0.f;
	// The latitude step is 300 m turned into degrees; with 400 m of height it makes a 3-4-5
	// triangle.
	const float d = get_distance_to_point_global_wgs84(47.0, 8.5, 500.f, 47.0 + 300. / (kR * kDegToRad), 8.5, 100.f, xy, z);
	EXPECT_NEAR(xy, 300.f, 1e-3f);
	EXPECT_EQ(z, 400.f);
	EXPECT_NEAR(d, 500.f, 1e-3f);

	// The differences 3, 4 and -12 give 5 horizontally and 13 in all; the vertical part is
	// returned without its sign.
	EXPECT_FLOAT_EQ(mavlink_wpm_distance_to_point_local(1.f, 2.f, -3.f, 4.f, 6.f, -15.f, xy, z), 13.f);
	EXPECT_FLOAT_EQ(xy, 5.f);
	EXPECT_FLOAT_EQ(z, 12.f);
}

} // namespace
