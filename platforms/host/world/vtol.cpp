// Rotor axes, inflow and tilt servos of the VTOL models, computed with Eigen.

#include <world/aerodynamics.h>
#include <world/vtol.h>

#include <algorithm>
#include <cmath>

namespace kav::world
{

Eigen::Vector3d rotor_axis(const VehicleModel &m, const double *tilt, int i)
{
	const VtolModel *t = m.vtol;

	if (t != nullptr) {
		for (int k = 0; k < t->tilt_count; k++) {
			if ((t->tilt_rotors[k] >> unsigned(i)) & 1u) {
				// tilted forward about the body's y: up at 0, along x at 90 degrees
				return Eigen::Vector3d(std::sin(tilt[k]), 0.0, -std::cos(tilt[k]));
			}
		}
	}

	return Eigen::Vector3d(0.0, 0.0, -1.0);
}

double inflow_share(const VtolModel &t, double inflow)
{
	return std::clamp(1.0 - inflow / t.inflow_zero, 0.0, 1.2);
}

double tilt_step(const VtolModel &t, double tilt, double command, double dt)
{
	const double target = 0.5 * (std::clamp(command, -1.0, 1.0) + 1.0) * t.tilt_max;
	return std::clamp(lagged_step(tilt, target, t.tilt_time_constant, t.tilt_rate, dt), 0.0, t.tilt_max);
}

} // namespace kav::world
