#pragma once

// Earth magnetic field from the World Magnetic Model tables (10-degree grid,
// bilinear interpolation). Latitude and longitude in degrees; a NaN position
// gives NaN.

// Declination in degrees, positive east of true north.
float get_mag_declination_degrees(float latitude_deg, float longitude_deg);

// Inclination (dip) in degrees, positive down.
float get_mag_inclination_degrees(float latitude_deg, float longitude_deg);

// Total field strength in gauss.
float get_mag_strength_gauss(float latitude_deg, float longitude_deg);
