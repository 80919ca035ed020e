#pragma once

#include <matrix/math.hpp>

#include <cstdint>

// Azimuthal equidistant projection on a sphere around a reference point: latitude and
// longitude in degrees to metres north (x) and east (y) of the reference, and back.
class MapProjection
{
public:
	// No reference: projects around latitude 0, longitude 0 until one is set.
	MapProjection() = default;
	MapProjection(double lat_0, double lon_0, uint64_t timestamp = 0);

	void initReference(double lat_0, double lon_0, uint64_t timestamp = 0);

	bool isInitialized() const { return _ref_init_done; }
	double getProjectionReferenceLat() const;
	double getProjectionReferenceLon() const;
	uint64_t getProjectionReferenceTimestamp() const { return _ref_timestamp; }

	void project(double lat, double lon, float &x, float &y) const;
	matrix::Vector2f project(double lat, double lon) const;

	// (0, 0) gives the reference; any other point a longitude in [-180, 180).
	void reproject(float x, float y, double &lat, double &lon) const;

private:
	uint64_t _ref_timestamp{0};
	double _ref_lat{0.};
	double _ref_lon{0.};
	double _ref_sin_lat{0.};
	double _ref_cos_lat{1.};
	bool _ref_init_done{false};
};
