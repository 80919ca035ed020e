#pragma once

#include <matrix/math.hpp>

// Geodetic position on the WGS-84 ellipsoid: latitude and longitude in radians, altitude in
// metres (positive up). Offsets to and between positions are NED vectors in metres.
class LatLonAlt
{
public:
	LatLonAlt() = default;
	LatLonAlt(double latitude_rad, double longitude_rad, float altitude) :
		_latitude_rad(latitude_rad), _longitude_rad(longitude_rad), _altitude(altitude) {}

	double latitude_rad() const { return _latitude_rad; }
	double longitude_rad() const { return _longitude_rad; }
	double latitude_deg() const;
	double longitude_deg() const;
	float altitude() const { return _altitude; }

	void setLatLonRad(double latitude_rad, double longitude_rad);
	void setLatLonDeg(double latitude_deg, double longitude_deg);
	void setAltitude(float altitude) { _altitude = altitude; }

	// Earth-centred, Earth-fixed position (m).
	matrix::Vector3d toEcef() const;

	// Rotation from ECEF to the local NED frame here.
	matrix::Dcmf computeRotEcefToNed() const;

	// Rotation rate (rad/s, NED axes) of the NED frame when moving with velocity v_ned (m/s).
	matrix::Vector3f computeAngularRateNavFrame(const matrix::Vector3f &v_ned) const;

	// Metres per radian of latitude and of longitude at a latitude (rad) and altitude (m).
	static matrix::Vector2d deltaLatLonToDeltaXY(double latitude_rad, float altitude);

	LatLonAlt operator+(const matrix::Vector3f &delta_ned) const;
	LatLonAlt &operator+=(const matrix::Vector3f &delta_ned);

	// NED offset from other to this position.
	matrix::Vector3f operator-(const LatLonAlt &other) const;

private:
	// Prime-vertical (N) and meridian (M) radii of curvature at a latitude.
	static void radii(double latitude_rad, double &prime_vertical, double &meridian);

	// N, M and the cosine of the latitude they were worked out for, kept for the next operation at the same
	// latitude (an estimator applies several per step there); a NaN latitude never matches.
	struct Curvature {
		double latitude_rad{NAN};
		double prime_vertical{0.};
		double meridian{0.};
		double cos_latitude{0.};
	};

	const Curvature &curvature() const;
	matrix::Vector2d deltaLatLonToDeltaXY() const;

	double _latitude_rad{0.};
	double _longitude_rad{0.};
	float _altitude{0.f};
	mutable Curvature _curvature{};
};
