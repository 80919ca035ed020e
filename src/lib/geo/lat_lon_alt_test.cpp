/*
 * Checks LatLonAlt against GeographicLib's ellipsoid and against itself. A shared table of
 * positions feeds the comparisons of Earth-fixed coordinates, rotation and radii, and the round
 * trips through NED offsets. Another test drives one object through setters and steps and compares
 * it bit for bit with fresh objects, which catches radii left over from an earlier latitude. The
 * rest use fixed points for the frame rate, the antimeridian and the accessors.
 */
#include "lat_lon_alt.h"

#include <GeographicLib/Ellipsoid.hpp>
#include <GeographicLib/Geocentric.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{

constexpr double kDegToRad = M_PI / 180.0;

struct Position {
	double lat_deg, lon_deg;
	float alt;
};

// Includes the equator, both poles, a point very near one, a negative altitude and longitudes
// close to 180 on either side, where cosines vanish or angles wrap.
const Position kPositions[] = {
	{0., 0., 0.f}, {47.397742, 8.545594, 488.25f}, {-33.8688, 151.2093, -30.5f}, {89.9999, -45., 2500.f},
	{-90., 0., 0.f}, {90., 123., 100.f}, {12.5, 179.99999, 10000.f}, {-71.25, -179.5, 35786.f},
	{60., -100., 0.f},
};

LatLonAlt make(const Position &p)
{
	return LatLonAlt(p.lat_deg * kDegToRad, p.lon_deg * kDegToRad, p.alt);
}

TEST(LatLonAlt, EcefMatchesGeocentric)
{
	const GeographicLib::Geocentric &earth = GeographicLib::Geocentric::WGS84();

	for (const Position &p : kPositions) {
		SCOPED_TRACE(testing::Message() << p.lat_deg << "," << p.lon_deg << "," << p.alt);
		double x = 0.;
		double y = 0.;
		double z = 0.;
		std::vector<double> enu_to_ecef(9);
		earth.Forward(p.lat_deg, p.lon_deg, p.alt, x, y, z, enu_to_ecef);

		const matrix::Vector3d ecef = make(p).toEcef();
		EXPECT_NEAR(ecef(0), x, 1e-3);
		EXPECT_NEAR(ecef(1), y, 1e-3);
		EXPECT_NEAR(ecef(2), z, 1e-3);

		// Columns of the ENU-to-ECEF matrix are east, north and up; NED rows are north, east and down.
		const matrix::Dcmf r = make(p).computeRotEcefToNed();

		// The reference matrix is row-major, so 3 * k + c is ECEF axis k of column c. r rotates
		// the other way, which makes its rows those columns, with up negated to give down.
		for (int k = 0; k < 3; k++) {
			EXPECT_NEAR(r(0, k), enu_to_ecef[3 * k + 1], 1e-7);
			EXPECT_NEAR(r(1, k), enu_to_ecef[3 * k + 0], 1e-7);
			EXPECT_NEAR(r(2, k), -enu_to_ecef[3 * k + 2], 1e-7);
		}
	}
}

TEST(LatLonAlt, RadiiOfCurvatureMatchTheEllipsoid)
{
	const GeographicLib::Ellipsoid &wgs84 = GeographicLib::Ellipsoid::WGS84();

	for (const Position &p : kPositions) {
		SCOPED_TRACE(p.lat_deg);
		const matrix::Vector2d d = LatLonAlt::deltaLatLonToDeltaXY(p.lat_deg * kDegToRad, p.alt);
		EXPECT_NEAR(d(0), wgs84.MeridionalCurvatureRadius(p.lat_deg) + p.alt, 1e-3);
		// Altitude is added before the cosine: a circle of latitude at height h has radius (N + h)
		// cos(lat).
		EXPECT_NEAR(d(1), (wgs84.TransverseCurvatureRadius(p.lat_deg) + p.alt) * std::cos(p.lat_deg * kDegToRad), 1e-3);
	}
}

TEST(LatLonAlt, TransportRate)
{
	const GeographicLib::Ellipsoid &wgs84 = GeographicLib::Ellipsoid::WGS84();
	const Position p{52.5, 13.4, 1200.f};
	const matrix::Vector3f v(30.f, -12.f, 2.f);
	const double n = wgs84.TransverseCurvatureRadius(p.lat_deg) + p.alt;
	const double m = wgs84.MeridionalCurvatureRadius(p.lat_deg) + p.alt;

	const matrix::Vector3f rate = make(p).computeAngularRateNavFrame(v);
	// Moving west at 12 m/s gives a negative north rate and, in the northern hemisphere, a
	// positive down rate. The rates are a few 1e-6 rad/s, so 1e-12 is close to what a float can
	// hold.
	EXPECT_NEAR(rate(0), -12. / n, 1e-12);
	EXPECT_NEAR(rate(1), -30. / m, 1e-12);
	EXPECT_NEAR(rate(2), 12. * std::tan(p.lat_deg * kDegToRad) / n, 1e-12);
}

TEST(LatLonAlt, OffsetRoundTrip)
{
	// The subtraction takes the radii at the displaced position, the addition those at the start:
	// an offset along one axis returns to within a millimetre; a diagonal one or a change of altitude
	// moves the radii by up to d_n tan(lat) / R and d_d / R (relative).
	const matrix::Vector3f offsets[] = {{300.f, 0.f, 0.f}, {0.f, -450.f, 0.f}, {0.f, 0.f, -300.f},
		{300.f, -450.f, 25.f}, {-120.f, 80.f, -300.f}, {0.5f, 0.2f, 0.f}};

	for (const Position &p : kPositions) {
		if (std::fabs(p.lat_deg) > 89.) {
			continue; // metres per radian of longitude vanish at the poles
		}

		const double tan_lat = std::fabs(std::tan(p.lat_deg * kDegToRad));

		for (const matrix::Vector3f &d : offsets) {
			const LatLonAlt start = make(p);
			const LatLonAlt moved = start + d;
			const matrix::Vector3f back = moved - start;
			SCOPED_TRACE(testing::Message() << p.lat_deg << "," << p.lon_deg << " + " << d(0) << "," << d(1) << "," << d(2));

			// At latitude 60 the offset (300, -450, 25) gives (300 * 1.732 + 25) / 6.3e6, about
			// 8.6e-5, so the east component may be off by some 39 mm on top of the 1 mm.
			const double radius_change = (std::fabs(d(0)) * tan_lat + std::fabs(d(2))) / 6.3e6;
			EXPECT_NEAR(back(0), d(0), 1e-3 + std::fabs(d(0)) * std::fabs(d(2)) / 6.3e6);
			EXPECT_NEAR(back(1), d(1), 1e-3 + std::fabs(d(1)) * radius_change);
			EXPECT_NEAR(back(2), d(2), 1e-4);

			LatLonAlt accumulated = start;
			accumulated += d;
			EXPECT_EQ(accumulated.latitude_rad(), moved.latitude_rad());
			EXPECT_EQ(accumulated.longitude_rad(), moved.longitude_rad());
			EXPECT_EQ(accumulated.altitude(), start.altitude() - d(2));
		}
	}
}

// A position that went through other operations gives, bit for bit, what a new one at the same place gives.
TEST(LatLonAlt, OperationsAfterOthersEqualThoseOfANewPosition)
{
	const matrix::Vector3f v(3.f, -1.5f, 0.25f);
	const matrix::Vector3f d(0.5f, -0.25f, 0.1f);
	const LatLonAlt other(0.3, 0.2, 5.f);

	auto same = [](const matrix::Vector3f &a, const matrix::Vector3f &b) {
		// Comparing bytes tells +0 from -0 and lets NaNs with the same bits count as equal, unlike
		// ==.
		return std::memcmp(a._data, b._data, sizeof(a._data)) == 0;
	};

	auto check = [&](const LatLonAlt &p) {
		// fresh starts with an empty cache, while p may hold radii from its earlier state.
		const LatLonAlt fresh(p.latitude_rad(), p.longitude_rad(), p.altitude());
		EXPECT_TRUE(same(p.computeAngularRateNavFrame(v), fresh.computeAngularRateNavFrame(v)));
		EXPECT_TRUE(same(p - other, fresh - other));
		const LatLonAlt a = p + d;
		const LatLonAlt b = fresh + d;
		const double ab[2][2] {{a.latitude_rad(), a.longitude_rad()}, {b.latitude_rad(), b.longitude_rad()}};
		EXPECT_EQ(std::memcmp(ab[0], ab[1], sizeof(ab[0])), 0);
	};

	for (const Position &start : kPositions) {
		SCOPED_TRACE(start.lat_deg);
		LatLonAlt p = make(start);
		check(p);

		// the same latitude at another altitude and longitude, then a step in latitude
		p.setAltitude(p.altitude() + 100.f);
		p.setLatLonRad(p.latitude_rad(), p.longitude_rad() + 0.1);
		check(p);
		p += d;
		check(p);
		p.setLatLonRad(-p.latitude_rad(), p.longitude_rad());
		check(p);
	}

	// -0 after +0, and a NaN latitude
	LatLonAlt zero(0., 0.1, 1.f);
	check(zero);
	// -0 equals +0 under ==, so the held entry is reused, yet the tangent must still take the sign
	// of -0.
	zero.setLatLonRad(-0., 0.1);
	check(zero);

	LatLonAlt nan(NAN, 0.1, 1.f);
	EXPECT_TRUE(std::isnan(nan.computeAngularRateNavFrame(v)(0)));
	// The entry filled for NaN must not serve the new latitude.
	nan.setLatLonRad(0.5, 0.1);
	check(nan);
}

TEST(LatLonAlt, CrossingTheAntimeridian)
{
	// At this latitude 100 m east is about 1.64e-5 rad, so a start 1e-6 short of pi ends about
	// 1.54e-5 above -pi.
	const LatLonAlt start(0.3, M_PI - 1e-6, 50.f);
	const LatLonAlt moved = start + matrix::Vector3f(0.f, 100.f, 0.f);
	EXPECT_LT(moved.longitude_rad(), -M_PI + 1e-4);
	EXPECT_GE(moved.longitude_rad(), -M_PI);

	const matrix::Vector3f back = moved - start;
	EXPECT_NEAR(back(0), 0.f, 1e-3f);
	EXPECT_NEAR(back(1), 100.f, 1e-3f);

	const matrix::Vector3f reverse = start - moved;
	EXPECT_NEAR(reverse(1), -100.f, 1e-3f);
}

TEST(LatLonAlt, Accessors)
{
	LatLonAlt p;
	p.setLatLonDeg(45., -90.);
	p.setAltitude(12.5f);
	EXPECT_DOUBLE_EQ(p.latitude_rad(), M_PI / 4.);
	EXPECT_DOUBLE_EQ(p.longitude_deg(), -90.);
	EXPECT_DOUBLE_EQ(p.latitude_deg(), 45.);
	EXPECT_EQ(p.altitude(), 12.5f);
}

} // namespace
