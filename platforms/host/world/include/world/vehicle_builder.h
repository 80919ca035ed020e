#pragma once
// What the built-in vehicle models are made of, shared by their files.

#include <world/vehicle.h>

namespace kav::world
{

struct Layout {
	double x, y, spin;   // direction of the arm in the body plane (any length) and spin
};

// Rotors on arms of length arm in the layout's directions, hovering together at half command.
VehicleModel make_multirotor(const char *name, double mass, const Eigen::Vector3d &inertia, double arm,
			     const Layout *layout, int count);

// The standard plane's wing, tail and propeller with the given stabilities and surfaces.
WingModel plane_wing(double cm_alpha, double cn_beta, int surface_count, const Surface *surfaces);

// The VTOL models by name, or null.
const VehicleModel *vtol_model(const char *name);

} // namespace kav::world
