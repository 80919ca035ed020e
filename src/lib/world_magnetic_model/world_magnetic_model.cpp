/*
 * Looks up declination, inclination and field strength in tables stored as 16-bit counts on a
 * 10-degree grid. The three public functions differ in table and unit: lookup() wraps and clamps
 * the position and blends the four surrounding nodes in counts, and the caller scales the result.
 */
#include "world_magnetic_model.h"

#include "magnetic_tables.h"

#include <cmath>

namespace
{

constexpr float kGridStepDeg = 10.f;
constexpr float kInverseGridStep = 0.1f;
constexpr float kNanoteslaToTesla = 1e-9f;
constexpr float kTeslaToGauss = 1e4f;

using Table = int16_t[magnetic_tables::kRows][magnetic_tables::kColumns];

float limit(float value, float low, float high)
{
	return value < low ? low : (value > high ? high : value);
}

// Bilinear interpolation of the grid in table counts.
float lookup(const Table &table, float lat, float lon)
{
	// A NaN would pass through limit() unchanged, and converting it to int for the index is
	// undefined.
	if (std::isnan(lat) || std::isnan(lon)) {
		return NAN;
	}

	lat = limit(lat, -90.f, 90.f);

	// Only one turn is undone, so 190 becomes -170; positions further out end at the edge through
	// the clamps below.
	if (lon > 180.f) {
		lon -= 360.f;
	}

	if (lon < -180.f) {
		lon += 360.f;
	}

	// South-west grid node; the top row and east column are only ever read as the north and east neighbours.
	const float min_lat = limit(std::floor(lat / kGridStepDeg) * kGridStepDeg, -90.f, 90.f - kGridStepDeg);
	// Stopping at 170 keeps col + 1 inside the table: longitude 180 gives column 35 with f_lon 1,
	// which reads the east column alone.
	const float min_lon = limit(std::floor(lon / kGridStepDeg) * kGridStepDeg, -180.f, 180.f - kGridStepDeg);
	const int row = static_cast<int>((min_lat + 90.f) / kGridStepDeg);
	const int col = static_cast<int>((min_lon + 180.f) / kGridStepDeg);

	const float sw = table[row][col];
	const float se = table[row][col + 1];
	const float nw = table[row + 1][col];
	const float ne = table[row + 1][col + 1];

	const float f_lat = limit((lat - min_lat) * kInverseGridStep, 0.f, 1.f);
	const float f_lon = limit((lon - min_lon) * kInverseGridStep, 0.f, 1.f);

	const float south = sw + (se - sw) * f_lon;
	const float north = nw + (ne - nw) * f_lon;
	return south + (north - south) * f_lat;
}

} // namespace

float get_mag_declination_degrees(float latitude_deg, float longitude_deg)
{
	return lookup(magnetic_tables::declination_table, latitude_deg, longitude_deg) * magnetic_tables::declination_scale;
}

float get_mag_inclination_degrees(float latitude_deg, float longitude_deg)
{
	return lookup(magnetic_tables::inclination_table, latitude_deg, longitude_deg) * magnetic_tables::inclination_scale;
}

float get_mag_strength_gauss(float latitude_deg, float longitude_deg)
{
	const float nanotesla = lookup(magnetic_tables::totalintensity_table, latitude_deg, longitude_deg)
				* magnetic_tables::totalintensity_scale;
	// One nanotesla is 1e-5 gauss, so 40000 gives 0.4.
	return nanotesla * kNanoteslaToTesla * kTeslaToGauss;
}
