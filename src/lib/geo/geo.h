#pragma once

// Geodesy: waypoint geometry on a sphere of radius 6371000 m, the local map projection
// and the WGS-84 position type. Positions in degrees, distances in metres, bearings in
// radians clockwise from north.

#include "geo_constants.h"
#include "lat_lon_alt.h"
#include "map_projection.h"

struct crosstrack_error_s {
	bool past_end;   // the vehicle is beyond the end of the line
	float distance;  // m, positive right of the track looking towards the end
	float bearing;   // rad, direction from the vehicle towards the track
};

// Great-circle distance (haversine).
float get_distance_to_next_waypoint(double lat_now, double lon_now, double lat_next, double lon_next);

// Initial great-circle bearing in [-pi, pi).
float get_bearing_to_next_waypoint(double lat_now, double lon_now, double lat_next, double lon_next);

// North and east components of the great-circle direction, scaled by the sphere radius.
void get_vector_to_next_waypoint(double lat_now, double lon_now, double lat_next, double lon_next,
				 float &v_n, float &v_e);

// The same by the flat-Earth approximation (short distances).
void get_vector_to_next_waypoint_fast(double lat_now, double lon_now, double lat_next, double lon_next,
				      float &v_n, float &v_e);

// Destination along a great circle; longitude out in [-180, 180).
void waypoint_from_heading_and_distance(double lat_start, double lon_start, float bearing, float dist,
					double &lat_target, double &lon_target);

// Position displaced by a small north/east vector.
void add_vector_to_global_position(double lat_now, double lon_now, float v_n, float v_e,
				   double &lat_res, double &lon_res);

// Cross-track error to the line from start to end: 0, or -1 when the vehicle is within 0.1 m of the end.
int get_distance_to_line(crosstrack_error_s &crosstrack_error, double lat_now, double lon_now,
			 double lat_start, double lon_start, double lat_end, double lon_end);

// 3-D distance between two positions (altitudes in metres); writes the horizontal and vertical parts.
float get_distance_to_point_global_wgs84(double lat_now, double lon_now, float alt_now,
		double lat_next, double lon_next, float alt_next, float &dist_xy, float &dist_z);

// 3-D distance between two local positions; writes the horizontal and vertical parts.
float mavlink_wpm_distance_to_point_local(float x_now, float y_now, float z_now,
		float x_next, float y_next, float z_next, float &dist_xy, float &dist_z);
