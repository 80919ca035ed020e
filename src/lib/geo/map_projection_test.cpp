/*
 * Checks MapProjection in both directions against GeographicLib's azimuthal equidistant projection
 * built on geo_test::sphere(). Shared point pairs and origins drive the comparisons, and single
 * cases cover the reference itself, antipodal points, the date line, NaN and an object with no
 * reference. Reprojected positions are compared by distance in metres where degrees would mislead,
 * and projected floats by a tolerance that grows with their size.
 */
#include "map_projection.h"

#include "geo_test_points.h"

#include <GeographicLib/AzimuthalEquidistant.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>

namespace
{

constexpr double kR = 6371000.0;
constexpr double kDegToRad = M_PI / 180.0;

// Outputs are single precision: allow the larger of 1 mm and one unit in the last place.
double float_tolerance(double value)
{
	// 2^-23 is about 1.19e-7, so the relative part takes over above some 8389 m; at 1e7 m it
	// allows about 1.2 m.
	return std::fmax(1e-3, std::fabs(value) * std::ldexp(1.0, -23));
}

// Horizontal distance in metres between two nearby positions.
double separation(double lat_a, double lon_a, double lat_b, double lon_b)
{
	double s12 = 0.;
	geo_test::sphere().Inverse(lat_a, lon_a, lat_b, lon_b, s12);
	return s12;
}

const GeographicLib::AzimuthalEquidistant &reference_projection()
{
	static const GeographicLib::AzimuthalEquidistant p(geo_test::sphere());
	return p;
}

TEST(MapProjection, ProjectMatchesAzimuthalEquidistantOnTheSphere)
{
	for (const geo_test::Pair &p : geo_test::pairs()) {
		SCOPED_TRACE(testing::Message() << std::setprecision(12) << p.lat0 << "," << p.lon0 << " -> "
			     << p.lat1 << "," << p.lon1);
		const MapProjection proj(p.lat0, p.lon0);
		double east = 0.;
		double north = 0.;
		// The library gives east before north, whereas project gives north as x and east as y.
		reference_projection().Forward(p.lat0, p.lon0, p.lat1, p.lon1, east, north);

		float x = 0.f;
		float y = 0.f;
		proj.project(p.lat1, p.lon1, x, y);
		EXPECT_NEAR(x, north, float_tolerance(north));
		EXPECT_NEAR(y, east, float_tolerance(east));

		const matrix::Vector2f xy = proj.project(p.lat1, p.lon1);
		EXPECT_EQ(xy(0), x);
		EXPECT_EQ(xy(1), y);
	}
}

TEST(MapProjection, ReprojectMatchesAzimuthalEquidistantOnTheSphere)
{
	for (const geo_test::Pair &p : geo_test::pairs()) {
		const MapProjection proj(p.lat0, p.lon0);
		float x = 0.f;
		float y = 0.f;
		proj.project(p.lat1, p.lon1, x, y);

		double lat_ref = 0.;
		double lon_ref = 0.;
		// y goes in before x because Reverse expects east first.
		reference_projection().Reverse(p.lat0, p.lon0, y, x, lat_ref, lon_ref);

		double lat = 0.;
		double lon = 0.;
		proj.reproject(x, y, lat, lon);
		SCOPED_TRACE(testing::Message() << std::setprecision(12) << p.lat0 << "," << p.lon0 << " -> "
			     << lat_ref << "," << lon_ref << " got " << lat << "," << lon);
		// Near a pole, or on either side of 180 degrees, very different longitudes can name almost
		// the same place, so metres are compared.
		EXPECT_LT(separation(lat, lon, lat_ref, lon_ref), 1e-3);
		EXPECT_GE(lon, -180.);
		EXPECT_LT(lon, 180.);
	}
}

TEST(MapProjection, ReferencePointIsTheOrigin)
{
	for (const geo_test::Origin &o : geo_test::origins()) {
		const MapProjection proj(o.lat, o.lon, 1234);
		EXPECT_TRUE(proj.isInitialized());
		EXPECT_EQ(proj.getProjectionReferenceTimestamp(), 1234u);

		float x = 1.f;
		float y = 1.f;
		proj.project(o.lat, o.lon, x, y);
		EXPECT_EQ(x, 0.f);
		EXPECT_EQ(y, 0.f);

		double lat = 0.;
		double lon = 0.;
		proj.reproject(0.f, 0.f, lat, lon);
		// Exact, since both sides are the same stored radians times the same factor; the value
		// passed in has been through two conversions and may differ in its last digits.
		EXPECT_EQ(lat, proj.getProjectionReferenceLat());
		EXPECT_EQ(lon, proj.getProjectionReferenceLon());
		EXPECT_NEAR(lat, o.lat, 1e-12);
		EXPECT_NEAR(lon, o.lon, 1e-12);
	}
}

TEST(MapProjection, NeverNanForFiniteInput)
{
	// Points whose cosine of the angular distance rounds beyond 1 (at the reference) or -1 (antipode).
	for (double lat = -90.; lat <= 90.; lat += 0.731) {
		const MapProjection proj(lat, 12.345);
		float x = 0.f;
		float y = 0.f;
		proj.project(lat, 12.345 + 1e-9, x, y);
		ASSERT_TRUE(std::isfinite(x) && std::isfinite(y)) << lat;
		// Negating the latitude and turning the longitude by 180 degrees gives the antipode, where
		// sin(c) nears 0 and k becomes huge.
		proj.project(-lat, 12.345 - 180., x, y);
		ASSERT_TRUE(std::isfinite(x) && std::isfinite(y)) << lat;
	}
}

TEST(MapProjection, ThousandMetresNorthRoundTrip)
{
	const MapProjection proj(47.397742, 8.545594);
	double lat = 0.;
	double lon = 0.;
	proj.reproject(1000.f, 0.f, lat, lon);
	// A path due north covers R times the change of latitude, so the difference converts straight
	// to metres and the longitude stays put.
	EXPECT_NEAR((lat - 47.397742) * kDegToRad * kR, 1000., 1e-3);
	EXPECT_NEAR(lon, 8.545594, 1e-12);

	float x = 0.f;
	float y = 0.f;
	proj.project(lat, lon, x, y);
	EXPECT_NEAR(x, 1000.f, 1e-3f);
	EXPECT_NEAR(y, 0.f, 1e-3f);
}

TEST(MapProjection, ReprojectAcrossTheDateLineWrapsLongitude)
{
	const MapProjection proj(-16.5, 179.9);
	double lat = 0.;
	double lon = 0.;
	// 25 km east at 16.5 degrees south is about 0.23 degrees of longitude, so 179.9 becomes about
	// -179.87.
	proj.reproject(0.f, 25000.f, lat, lon);
	EXPECT_LT(lon, -179.);
	EXPECT_LT(separation(lat, lon, -16.5, 179.9), 25000.001);

	const MapProjection west(10., -179.95);
	// 8 km west at latitude 10 is about 0.07 degrees, which takes -179.95 to about 179.98.
	west.reproject(100.f, -8000.f, lat, lon);
	EXPECT_GT(lon, 179.);
}

TEST(MapProjection, NanInputGivesNan)
{
	const MapProjection proj(47.4, 8.5);
	const float nan = std::numeric_limits<float>::quiet_NaN();
	double lat = 0.;
	double lon = 0.;
	proj.reproject(nan, 10.f, lat, lon);
	EXPECT_TRUE(std::isnan(lat) && std::isnan(lon));

	float x = 0.f;
	float y = 0.f;
	proj.project(std::numeric_limits<double>::quiet_NaN(), 8.5, x, y);
	EXPECT_TRUE(std::isnan(x) && std::isnan(y));
}

TEST(MapProjection, DefaultProjectsAroundZeroZeroWithoutReference)
{
	MapProjection proj;
	EXPECT_FALSE(proj.isInitialized());

	float x = 0.f;
	float y = 0.f;
	proj.project(0.001, 0.002, x, y);
	// This close to the origin the map is nearly flat: 0.001 degrees is about 111.2 m on either
	// axis.
	EXPECT_NEAR(x, 0.001 * kDegToRad * kR, 1e-3);
	EXPECT_NEAR(y, 0.002 * kDegToRad * kR, 1e-3);

	proj.initReference(10., 20., 55);
	EXPECT_TRUE(proj.isInitialized());
	EXPECT_DOUBLE_EQ(proj.getProjectionReferenceLat(), 10.);
	EXPECT_DOUBLE_EQ(proj.getProjectionReferenceLon(), 20.);
	EXPECT_EQ(proj.getProjectionReferenceTimestamp(), 55u);
}

} // namespace
