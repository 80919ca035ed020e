#pragma once
// What a VTOL adds to the wing's vehicle: tilted rotors, lift rotors losing thrust to the air through
// their discs, and the tailsitter's wing in the hover's axes.

#include <world/vehicle.h>

#include <Eigen/Dense>

namespace kav::world
{

// The thrust direction (body) of rotor i under the tilt servos' angles (rad, tilt[k] of servo k).
Eigen::Vector3d rotor_axis(const VehicleModel &m, const double *tilt, int i);

// The share of a lift rotor's static thrust left with the air coming through its disc at inflow
// (m/s along the thrust; negative from behind), 0..1.2.
double inflow_share(const VtolModel &t, double inflow);

// A tilt servo moving toward command (-1: vertical, 1: tilt_max) over dt, at most tilt_rate.
double tilt_step(const VtolModel &t, double tilt, double command, double dt);

// The tailsitter's wing axes (forward, right, down in forward flight) from the hover's body axes
// (forward is the body's -z, down its x), and back.
inline Eigen::Vector3d wing_axes(const Eigen::Vector3d &body) { return Eigen::Vector3d(-body.z(), body.y(), body.x()); }
inline Eigen::Vector3d hover_axes(const Eigen::Vector3d &wing) { return Eigen::Vector3d(wing.z(), wing.y(), -wing.x()); }

} // namespace kav::world
