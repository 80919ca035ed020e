#pragma once
// The air on a fixed-wing vehicle: air data from its motion through the air, the forces and moments
// of its wing, tail and control surfaces, and the thrust of its propeller.

#include <world/vehicle.h>

#include <Eigen/Dense>

namespace kav::world
{

struct AirData {
	double airspeed{0.0};           // m/s, true
	double alpha{0.0};              // rad, angle of attack
	double beta{0.0};               // rad, sideslip (the air from the right: positive)
	double dynamic_pressure{0.0};   // Pa, of the body-x part of the air's speed (negative flying backwards)
};

// air_body: the vehicle's velocity through the air in the body frame (FRD).
AirData air_data(const Eigen::Vector3d &air_body, double density);

struct Wrench {
	Eigen::Vector3d force{Eigen::Vector3d::Zero()};    // N, body
	Eigen::Vector3d torque{Eigen::Vector3d::Zero()};   // N m, body
};

// Lift coefficient: linear up to the stall, then blended into the flat plate's; stalled (0..1) says
// how far the blend has gone.
double lift_coefficient(const WingModel &w, double alpha, double &stalled);

// The wing's, tail's and surfaces' forces and moments at any angle of attack (beyond the stall a flat
// plate's); deflection: rad per surface; wash: N of dynamic pressure times area that a propeller's
// slipstream adds on the surfaces.
Wrench wing_wrench(const WingModel &w, const Eigen::Vector3d &air_body, const Eigen::Vector3d &rates,
		   const double *deflection, double density, double wash = 0.0);

// N along the body's x at rev_per_s with the air coming at axial_speed (m/s): below zero when the
// propeller windmills.
double propeller_thrust(const WingModel &w, double rev_per_s, double axial_speed, double density);

// A servo's position moving toward target over dt: a first-order lag of time_constant (s) limited
// to rate (per s).
double lagged_step(double position, double target, double time_constant, double rate, double dt);

// A servo moving its surface toward command (-1..1 of the full deflection) over dt: a first-order
// lag limited to the servo's rate, within the surface's travel.
double servo_step(const WingModel &w, double deflection, double command, double dt);

} // namespace kav::world
