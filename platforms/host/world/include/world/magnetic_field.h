#pragma once
// The Earth's main magnetic field from the spherical-harmonic coefficients of a WMM coefficient file
// (degree and order 12, secular variation), evaluated at a geodetic position.

#include <Eigen/Dense>

#include <string>

namespace kav::world
{

class MagneticModel
{
public:
	static constexpr int kDegree = 12;

	// Reads a coefficient file ("epoch name date" then "n m g h gdot hdot" lines). 0, or -ENOENT,
	// -EINVAL for a file that is not one.
	int load(const char *path);
	bool loaded() const { return _loaded; }
	double epoch() const { return _epoch; }

	// The field in nanotesla, NED, at latitude and longitude (degrees), height above the WGS-84
	// ellipsoid (metres), at a decimal year.
	Eigen::Vector3d field_ned(double latitude_deg, double longitude_deg, double height_m, double year) const;

private:
	double _g[kDegree + 1][kDegree + 1] {};
	double _h[kDegree + 1][kDegree + 1] {};
	double _gdot[kDegree + 1][kDegree + 1] {};
	double _hdot[kDegree + 1][kDegree + 1] {};
	double _epoch{0.0};
	bool _loaded{false};
};

// The model of the coefficients the tree ships, loaded once (null when the file is missing).
const MagneticModel *default_magnetic_model();

} // namespace kav::world
