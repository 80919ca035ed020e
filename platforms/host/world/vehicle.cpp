// The built-in vehicle models. Rotor layouts and spin directions follow the generic airframes; each
// model hovers at half command (thrust linear in the command, as the outputs assume by default).

#include <world/vehicle.h>
#include <world/world.h>

#include <cerrno>
#include <cstring>

namespace kav::world
{

namespace
{

struct Layout {
	double x, y, spin;   // direction of the arm in the body plane (any length) and spin
};

VehicleModel make(const char *name, double mass, const Eigen::Vector3d &inertia, double arm,
		  const Layout *layout, int count)
{
	VehicleModel m{};
	m.name = name;
	m.mass = mass;
	m.inertia = inertia;
	m.max_thrust = 2.0 * mass * kGravity / count;   // hover at half command
	m.thrust_curve = 0.0;
	m.torque_coefficient = 0.05;
	m.motor_time_constant = 0.03;
	m.drag_area = 0.004;
	m.rotor_drag = 0.02;
	m.motor_max_current = 6.0 * m.max_thrust / 7.35;   // a quad X hovers on about 8.5 A in all
	m.pwm_min = 1000.0;
	m.pwm_max = 2000.0;
	m.rotor_count = count;

	for (int i = 0; i < count; i++) {
		const Eigen::Vector3d dir(layout[i].x, layout[i].y, 0.0);
		m.rotors[i] = Rotor{dir.normalized() * arm, layout[i].spin};
	}

	return m;
}

constexpr Layout kQuadX[] = {{1, 1, 1}, {-1, -1, 1}, {1, -1, -1}, {-1, 1, -1}};
constexpr Layout kQuadPlus[] = {{0, 1, 1}, {0, -1, 1}, {1, 0, -1}, {-1, 0, -1}};
constexpr double kC30 = 0.8660254037844386, kC22 = 0.9238795325112867, kS22 = 0.3826834323650898;
constexpr Layout kHexaX[] = {{0, 1, -1}, {0, -1, 1}, {kC30, -0.5, -1}, {-kC30, 0.5, 1}, {kC30, 0.5, 1},
	{-kC30, -0.5, -1}
};
constexpr Layout kOctoX[] = {{kC22, kS22, -1}, {-kC22, -kS22, -1}, {kS22, kC22, 1}, {-kC22, kS22, 1},
	{kC22, -kS22, 1}, {-kS22, -kC22, 1}, {kS22, -kC22, -1}, {-kS22, kC22, -1}
};

const VehicleModel kModels[] = {
	make("quad_x", 1.5, Eigen::Vector3d(0.029, 0.029, 0.055), 0.25, kQuadX, 4),
	make("quad_plus", 1.5, Eigen::Vector3d(0.029, 0.029, 0.055), 0.25, kQuadPlus, 4),
	make("hexa_x", 2.0, Eigen::Vector3d(0.045, 0.045, 0.085), 0.3, kHexaX, 6),
	make("octo_x", 2.5, Eigen::Vector3d(0.07, 0.07, 0.13), 0.35, kOctoX, 8),
};

} // namespace

const VehicleModel *vehicle_model(const char *name)
{
	for (const VehicleModel &m : kModels) {
		if (std::strcmp(m.name, name) == 0) {
			return &m;
		}
	}

	return nullptr;
}

const VehicleModel *vehicle_model_for_airframe(int airframe)
{
	switch (airframe) {
	case 4001: return vehicle_model("quad_x");

	case 5001: return vehicle_model("quad_plus");

	case 6001: return vehicle_model("hexa_x");

	case 8001: return vehicle_model("octo_x");

	default: return nullptr;
	}
}

int vehicle_model_check(const VehicleModel &m)
{
	const bool ok = m.mass > 0.0 && m.inertia.minCoeff() > 0.0 && m.max_thrust > 0.0
			&& m.motor_time_constant > 0.0 && m.thrust_curve >= 0.0 && m.thrust_curve <= 1.0
			&& m.drag_area >= 0.0 && m.rotor_drag >= 0.0 && m.motor_max_current >= 0.0
			&& m.battery.cells > 0 && m.battery.capacity_ah > 0.0 && m.battery.resistance_ohm >= 0.0 && m.pwm_max > m.pwm_min && m.rotor_count > 0 && m.rotor_count <= kMaxRotors;
	return ok ? 0 : -EINVAL;
}

} // namespace kav::world
