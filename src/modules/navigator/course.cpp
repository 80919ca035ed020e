/*
 * Keeps a course and an altitude and turns them into the current position setpoint of the triplet.
 * Activation takes both from the present flight state; later changes rebuild the whole setpoint.
 */
#include "course.h"

#include "navigator.h"

#include <matrix/math.hpp>

Course::Course(Navigator *navigator) :
	MissionBlock(navigator, vehicle_status_s::NAVIGATION_STATE_GUIDED_COURSE)
{
}

void Course::on_activation()
{
	_altitude = _navigator->get_global_position()->alt;
	const vehicle_local_position_s &local = *_navigator->get_local_position();

	// Without a valid velocity the course from before stays. Otherwise it is the direction of
	// travel: north 0 and east 5 m/s give pi/2.
	if (local.v_xy_valid) {
		_course = matrix::wrap_2pi(atan2f(local.vy, local.vx));
	}

	_navigator->reset_cruising_speed();
	update_setpoint_triplet();
}

bool Course::set_course(float course_rad)
{
	if (!_navigator->get_local_position()->v_xy_valid) {
		return false;
	}

	_course = matrix::wrap_2pi(course_rad);
	update_setpoint_triplet();
	return true;
}

void Course::set_altitude(float altitude)
{
	_altitude = altitude;
	update_setpoint_triplet();
}

void Course::update_setpoint_triplet()
{
	position_setpoint_triplet_s &triplet = *_navigator->get_position_setpoint_triplet();
	// Previous and next are invalidated, so no leg of an earlier mode remains to be followed.
	triplet.previous.valid = false;
	position_setpoint_s &sp = triplet.current;
	sp.valid = true;
	sp.alt = _altitude;

	if (_navigator->get_local_position()->xy_global) {
		sp.lat = _navigator->get_global_position()->lat;
		sp.lon = _navigator->get_global_position()->lon;

	} else {
		sp.lat = 0.0;
		sp.lon = 0.0;
	}

	// NAN leaves yaw open; the direction is given by course.
	sp.yaw = NAN;
	sp.course = _course;
	sp.cruising_speed = _navigator->get_cruising_speed();
	sp.cruising_throttle = NAN;
	sp.loiter_radius = NAN;
	sp.acceptance_radius = _navigator->get_acceptance_radius();
	sp.timestamp = hrt_absolute_time();
	triplet.next.valid = false;
	_navigator->set_position_setpoint_triplet_updated();
}
