/*
 * Tests the field lookup against reference values that would expose a flipped or shifted grid,
 * against the table's own nodes and a hand-blended cell, and at positions that are wrapped, out of
 * range or NaN. The node helpers read the tables directly, so those comparisons hold for whichever
 * table epoch is built in.
 */
#include "world_magnetic_model.h"

#include "magnetic_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using namespace magnetic_tables;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Row 0 is latitude -90 and column 0 longitude -180, in steps of 10 degrees.
float node_declination(int row, int col) { return declination_table[row][col] * declination_scale; }
float node_inclination(int row, int col) { return inclination_table[row][col] * inclination_scale; }
// The factor 1e-5 turns nanotesla into gauss.
float node_strength(int row, int col) { return totalintensity_table[row][col] * totalintensity_scale * 1e-5f; }

// Reference field at a few places (epoch 2024.4); the tables may be of a later epoch, so the
// tolerances allow for secular change but not for a flipped or shifted grid.
struct Reference {
	float lat, lon, declination, inclination, strength;
};

// NaN marks a quantity without a reference value; the test skips it.
const Reference kReferences[] = {
	{0.f, 0.f, -3.947f, -30.304f, 0.3194f},
	{50.f, 10.f, 3.92f, 65.865f, 0.4915f},
	{40.f, -100.f, 4.775f, 66.788f, kNan},
	{90.f, 0.f, kNan, 88.239f, kNan},
	{-90.f, 0.f, -31.373f, kNan, kNan},
};

TEST(WorldMagneticModel, MatchesReferenceField)
{
	for (const Reference &r : kReferences) {
		SCOPED_TRACE(testing::Message() << "lat " << r.lat << " lon " << r.lon);

		if (!std::isnan(r.declination)) {
			EXPECT_NEAR(get_mag_declination_degrees(r.lat, r.lon), r.declination, 1.0f);
		}

		if (!std::isnan(r.inclination)) {
			EXPECT_NEAR(get_mag_inclination_degrees(r.lat, r.lon), r.inclination, 0.5f);
		}

		if (!std::isnan(r.strength)) {
			EXPECT_NEAR(get_mag_strength_gauss(r.lat, r.lon), r.strength, 0.01f);
		}
	}
}

TEST(WorldMagneticModel, GridNodesReturnStoredValues)
{
	for (int row = 0; row < kRows; row++) {
		for (int col = 0; col < kColumns; col++) {
			const float lat = -90.f + 10.f * row;
			const float lon = -180.f + 10.f * col;
			// Exact equality holds because the fractions at a node are 0 or 1 and the counts are
			// 16-bit integers, which float blends without rounding.
			ASSERT_EQ(get_mag_declination_degrees(lat, lon), node_declination(row, col)) << lat << " " << lon;
			ASSERT_EQ(get_mag_inclination_degrees(lat, lon), node_inclination(row, col)) << lat << " " << lon;
			// Strength is scaled by separate factors in the code and by a combined one here, so
			// the last bits may differ.
			ASSERT_FLOAT_EQ(get_mag_strength_gauss(lat, lon), node_strength(row, col)) << lat << " " << lon;
		}
	}
}

TEST(WorldMagneticModel, InterpolatesBilinearly)
{
	// Cell between lat 40..50 and lon 10..20, at a quarter north and three quarters east.
	const float sw = node_declination(13, 19), se = node_declination(13, 20);
	// Latitude 50 is row (50 + 90) / 10 = 14, and longitude 10 is column (10 + 180) / 10 = 19.
	const float nw = node_declination(14, 19), ne = node_declination(14, 20);
	const float south = sw + (se - sw) * 0.75f;
	const float north = nw + (ne - nw) * 0.75f;
	// 42.5 lies 2.5 / 10 = 0.25 of the way north and 17.5 lies 7.5 / 10 = 0.75 of the way east.
	EXPECT_NEAR(get_mag_declination_degrees(42.5f, 17.5f), south + (north - south) * 0.25f, 1e-4f);
}

TEST(WorldMagneticModel, EdgesAndWrapping)
{
	struct Pair {
		float lat_a, lon_a, lat_b, lon_b;
	};
	// The two positions of a pair must read the same field. The last pair holds only if the
	// table's first and last columns agree.
	const Pair same[] = {
		{90.f, 35.f, 95.f, 35.f},       // beyond the pole clamps to the top row
		{-90.f, -65.f, -120.f, -65.f},
		{33.f, 190.f, 33.f, -170.f},    // one turn east
		{33.f, -195.f, 33.f, 165.f},    // one turn west
		{-12.f, 180.f, -12.f, -180.f},  // the same meridian
	};

	for (const Pair &p : same) {
		SCOPED_TRACE(testing::Message() << p.lat_a << "," << p.lon_a << " vs " << p.lat_b << "," << p.lon_b);
		EXPECT_FLOAT_EQ(get_mag_declination_degrees(p.lat_a, p.lon_a), get_mag_declination_degrees(p.lat_b, p.lon_b));
		EXPECT_FLOAT_EQ(get_mag_inclination_degrees(p.lat_a, p.lon_a), get_mag_inclination_degrees(p.lat_b, p.lon_b));
		EXPECT_FLOAT_EQ(get_mag_strength_gauss(p.lat_a, p.lon_a), get_mag_strength_gauss(p.lat_b, p.lon_b));
	}
}

TEST(WorldMagneticModel, NanPositionGivesNan)
{
	EXPECT_TRUE(std::isnan(get_mag_declination_degrees(kNan, 10.f)));
	EXPECT_TRUE(std::isnan(get_mag_inclination_degrees(10.f, kNan)));
	EXPECT_TRUE(std::isnan(get_mag_strength_gauss(kNan, kNan)));
}

TEST(WorldMagneticModel, AnyFinitePositionStaysInsideTheTable)
{
	// Far outside the valid range, or infinite: the result is an edge value of the table.
	const float values[] = {-kInf, -1e30f, -725.f, -540.f, -181.f, 181.f, 540.f, 725.f, 1e30f, kInf};
	// Zero is a valid start because declination takes both signs over the globe.
	float low = 0.f, high = 0.f;

	for (int row = 0; row < kRows; row++) {
		for (int col = 0; col < kColumns; col++) {
			low = std::fmin(low, node_declination(row, col));
			high = std::fmax(high, node_declination(row, col));
		}
	}

	for (float lat : values) {
		for (float lon : values) {
			const float d = get_mag_declination_degrees(lat, lon);
			ASSERT_TRUE(std::isfinite(d)) << lat << " " << lon;
			// Blending with fractions held to 0..1 cannot leave the range of the nodes, so a value
			// beyond it would mean extrapolation or a read outside the table.
			ASSERT_GE(d, low);
			ASSERT_LE(d, high);
			ASSERT_TRUE(std::isfinite(get_mag_strength_gauss(lon, lat)));
		}
	}
}

} // namespace
