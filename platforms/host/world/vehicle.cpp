// The built-in vehicle models. Rotor layouts and spin directions follow the generic airframes; each
// multicopter hovers at half command (thrust linear in the command, as the outputs assume by default).
// The plane and the flying wing fly on their wings, pulled by one propeller.

#include <world/vehicle.h>
#include <world/vehicle_builder.h>
#include <world/world.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace kav::world
{

// Builds the constant vehicle descriptions, finds them by name or airframe number, and tests
// whether a description is consistent. The multirotor builder fills the common fields; the
// fixed-wing and helicopter builders start from its result and then overwrite what differs, so
// their assignments must come after that call. Models hold plain pointers to wing, wheel and rotor
// constants, which must outlive them. A name not in the local table goes on to the VTOL table,
// which is built on first use from the "plane" and "wing" entries found here.
VehicleModel make_multirotor(const char *name, double mass, const Eigen::Vector3d &inertia, double arm,
		  const Layout *layout, int count)
{
	VehicleModel m{};
	m.name = name;
	m.mass = mass;
	m.inertia = inertia;
	// For the 1.5 kg quad this gives about 7.35 N a rotor, so four at half command carry the
	// weight. The count must not be zero.
	m.max_thrust = 2.0 * mass * kGravity / count;   // hover at half command
	m.thrust_curve = 0.0;
	m.torque_coefficient = 0.05;
	m.motor_time_constant = 0.03;
	m.drag_area = 0.004;
	m.rotor_drag = 0.02;
	// The current scales with each rotor's thrust: the hexa's 2 kg on six rotors gives about 6.5
	// N, hence about 5.3 A.
	m.motor_max_current = 6.0 * m.max_thrust / 7.35;   // a quad X hovers on about 8.5 A in all
	m.pwm_min = 1000.0;
	m.pwm_max = 2000.0;
	m.rotor_count = count;

	for (int i = 0; i < count; i++) {
		// The layout gives only a direction, and its length is dropped: {1, 1} with an arm of 0.25
		// puts the rotor at about (0.177, 0.177).
		const Eigen::Vector3d dir(layout[i].x, layout[i].y, 0.0);
		m.rotors[i] = Rotor{dir.normalized() * arm, layout[i].spin};
	}

	return m;
}

namespace
{

// Each row is x forward, y right and spin, and its index is the rotor's command index, so
// reordering rows rewires the outputs. In all four layouts the spins sum to zero.
constexpr Layout kQuadX[] = {{1, 1, 1}, {-1, -1, 1}, {1, -1, -1}, {-1, 1, -1}};
constexpr Layout kQuadPlus[] = {{0, 1, 1}, {0, -1, 1}, {1, 0, -1}, {-1, 0, -1}};
constexpr double kC30 = 0.8660254037844386, kC22 = 0.9238795325112867, kS22 = 0.3826834323650898;
constexpr Layout kHexaX[] = {{0, 1, -1}, {0, -1, 1}, {kC30, -0.5, -1}, {-kC30, 0.5, 1}, {kC30, 0.5, 1},
	{-kC30, -0.5, -1}
};
constexpr Layout kOctoX[] = {{kC22, kS22, -1}, {-kC22, -kS22, -1}, {kS22, kC22, 1}, {-kC22, kS22, 1},
	{kC22, -kS22, 1}, {-kS22, -kC22, 1}, {kS22, -kC22, -1}, {-kS22, kC22, -1}
};

constexpr double kDeg = 0.017453292519943295;

} // namespace

// The standard plane: ailerons (left, right), elevator, rudder, as the airframe's allocation has them.
WingModel plane_wing(double cm_alpha, double cn_beta, int surface_count, const Surface *surfaces)
{
	WingModel w{};
	w.area = 0.6;
	w.span = 2.0;
	w.chord = 0.3;
	w.cl0 = 0.25;
	w.cl_alpha = 4.8;
	// Repeats cl0 and cl_alpha as literals, so a change to either has to be made here too. The
	// model check needs the result above the magnitude of cl0.
	w.cl_max = 0.25 + 4.8 * 12.5 * kDeg;   // 1.3 at 12.5 degrees
	w.stall_blend = 4.0 * kDeg;
	w.cd0 = 0.03;
	w.cd_k = 0.06;
	w.cm0 = 0.01;   // trimmed near the cruise's angle of attack
	w.cm_alpha = cm_alpha;
	w.cm_q = -12.0;
	w.cl_p = -0.45;
	w.cn_beta = cn_beta;
	w.cn_r = -0.08;
	w.cy_beta = -0.3;
	w.stall_cm = -0.15;
	w.stall_roll = -0.04;
	w.control = Eigen::Vector3d(0.15, 1.1, 0.05);
	w.surface_max = 25.0 * kDeg;
	w.servo_time_constant = 0.03;
	w.servo_rate = 300.0 * kDeg;
	w.prop_diameter = 0.25;
	w.prop_max_rev = 200.0;
	w.prop_ct0 = 0.12;
	w.prop_j_zero = 0.8;
	w.surface_count = surface_count;

	for (int i = 0; i < surface_count; i++) {
		w.surfaces[i] = surfaces[i];
	}

	return w;
}

namespace
{

const Surface kPlaneSurfaces[] = {{Eigen::Vector3d(-0.5, 0, 0)}, {Eigen::Vector3d(0.5, 0, 0)},
	{Eigen::Vector3d(0, 1, 0)}, {Eigen::Vector3d(0, 0, 1)}
};
// Equal commands add up in pitch (0.5 + 0.5) and cancel in roll (-0.5 + 0.5); opposite ones do the
// reverse.
const Surface kElevons[] = {{Eigen::Vector3d(-0.5, 0.5, 0)}, {Eigen::Vector3d(0.5, 0.5, 0)}};
// The standard VTOL and the quad tiltrotor point at this same wing, so a change here alters them
// as well.
const WingModel kPlaneWing = plane_wing(-0.9, 0.06, 4, kPlaneSurfaces);
// The tailsitter flies on this wing too.
const WingModel kFlyingWing = plane_wing(-0.5, 0.02, 2, kElevons);

// 2100's tricycle gear: the main wheels 10 cm behind the centre of mass, the nose wheel 40 cm ahead
const WheelGear kPlaneWheels = {-0.1, 0.4, 0.03, 30.0 * kDeg, 15.0 * kDeg};

VehicleModel fixed_wing(const char *name, const WingModel *wing, const WheelGear *wheels)
{
	// One rotor on the x axis, 0.3 ahead of the centre once scaled by the arm.
	const Layout puller[] = {{1, 0, 1}};
	VehicleModel m = make_multirotor(name, 2.5, Eigen::Vector3d(0.16, 0.18, 0.30), 0.3, puller, 1);
	// The model check accepts zero here only because a wing is set below.
	m.max_thrust = 0.0;          // the propeller's law instead
	m.torque_coefficient = 0.005;
	m.motor_time_constant = 0.05;
	m.drag_area = 0.0;           // in the wing's drag
	m.rotor_drag = 0.0;
	m.motor_max_current = 30.0;
	m.wing = wing;
	// Null means no wheels, as for the flying wing.
	m.wheels = wheels;
	return m;
}

// A 2 kg helicopter: hovers at 0.2 collective (the default pitch curve's middle) at full head speed,
// the tail at about a quarter of its thrust.
const HelicopterModel kHelicopterRotor = {
	3, {0.0, 140.0 * kDeg, 220.0 * kDeg, 0.0}, 0.02, 0.9, 2.0 * kGravity / 0.2, 10.0, 0.08, 0.03, 0.6, 4.0, 0.3,
};

VehicleModel helicopter()
{
	const Layout rotors[] = {{1, 0, -1}, {-1, 0, 1}};
	// The zero arm puts both rotors at the origin, so the layout supplies only their spins; the
	// tail rotor is then moved back by the tail arm.
	VehicleModel m = make_multirotor("helicopter", 2.0, Eigen::Vector3d(0.05, 0.1, 0.08), 0.0, rotors, 2);
	m.rotors[1].position = Eigen::Vector3d(-kHelicopterRotor.tail_arm, 0.0, 0.0);
	m.max_thrust = 0.0;             // the rotors' law instead
	m.torque_coefficient = 0.0;
	m.motor_time_constant = 0.1;    // the head's inertia
	m.drag_area = 0.01;
	m.motor_max_current = 25.0;
	m.heli = &kHelicopterRotor;
	return m;
}

const VehicleModel kModels[] = {
	make_multirotor("quad_x", 1.5, Eigen::Vector3d(0.029, 0.029, 0.055), 0.25, kQuadX, 4),
	make_multirotor("quad_plus", 1.5, Eigen::Vector3d(0.029, 0.029, 0.055), 0.25, kQuadPlus, 4),
	make_multirotor("hexa_x", 2.0, Eigen::Vector3d(0.045, 0.045, 0.085), 0.3, kHexaX, 6),
	make_multirotor("octo_x", 2.5, Eigen::Vector3d(0.07, 0.07, 0.13), 0.35, kOctoX, 8),
	fixed_wing("plane", &kPlaneWing, &kPlaneWheels),
	fixed_wing("wing", &kFlyingWing, nullptr),
	helicopter(),
};

} // namespace

// The name must not be null. The result points into static storage: it stays valid, is not the
// caller's to free, and is the same pointer for each lookup of a name.
const VehicleModel *vehicle_model(const char *name)
{
	for (const VehicleModel &m : kModels) {
		if (std::strcmp(m.name, name) == 0) {
			return &m;
		}
	}

	// The VTOL table's constructor calls back here for "plane" and "wing" and dereferences the
	// results, so both must be matched by the loop above. Unknown names end as null.
	return vtol_model(name);
}

// Goes through the names, so both lookups give the same object. Callers must expect null for an
// unlisted number.
const VehicleModel *vehicle_model_for_airframe(int airframe)
{
	switch (airframe) {
	case 4001: return vehicle_model("quad_x");

	case 5001: return vehicle_model("quad_plus");

	case 6001: return vehicle_model("hexa_x");

	case 8001: return vehicle_model("octo_x");

	case 2100: return vehicle_model("plane");

	case 3000: return vehicle_model("wing");

	case 16001: return vehicle_model("helicopter");

	case 13000: return vehicle_model("vtol_standard");

	case 13100: return vehicle_model("vtol_tiltrotor");

	case 13030: return vehicle_model("vtol_quad_tiltrotor");

	case 13200: return vehicle_model("vtol_tailsitter");

	default: return nullptr;
	}
}

// Returns 0 or -EINVAL without telling which rule failed. Each optional part passes when absent,
// and its null test comes first to guard the dereferences after it.
int vehicle_model_check(const VehicleModel &m)
{
	const WingModel *w = m.wing;
	const VtolModel *t = m.vtol;
	// A negative pusher means none, and its scale is then ignored. Otherwise it must index an
	// existing rotor: 4 passes with five rotors and fails with four.
	const bool vtol_ok = t == nullptr || (w != nullptr && m.wheels == nullptr && m.max_thrust > 0.0
					      && t->pusher < m.rotor_count && (t->pusher < 0 || t->pusher_scale > 0.0)
					      && t->inflow_zero > 0.0 && t->tilt_count >= 0 && t->tilt_count <= kMaxTilts
					      && (t->tilt_count == 0 || (t->tilt_rate > 0.0 && t->tilt_time_constant > 0.0))
					      && (!t->tailsitter || (t->pusher < 0 && t->tilt_count == 0)));
	// Without a VTOL part, a winged model must have exactly one rotor.
	const bool wing_ok = w == nullptr || ((t != nullptr || m.rotor_count == 1) && w->area > 0.0 && w->span > 0.0 && w->chord > 0.0
					      && w->cl_alpha > 0.0 && w->cl_max > std::fabs(w->cl0) && w->stall_blend > 0.0
					      && w->servo_time_constant > 0.0 && w->servo_rate > 0.0 && w->surface_max > 0.0
					      && w->prop_diameter > 0.0 && w->prop_max_rev > 0.0 && w->prop_j_zero > 0.0
					      && w->surface_count >= 0 && w->surface_count <= kMaxSurfaces);
	const WheelGear *g = m.wheels;
	// The main wheels must lie behind the origin and the nose wheel ahead of it, as with -0.1 and
	// 0.4.
	const bool wheels_ok = g == nullptr || (w != nullptr && g->main_x < 0.0 && g->nose_x > 0.0
						&& g->rolling_friction >= 0.0 && g->steer_max >= 0.0 && g->pitch_max > 0.0);
	const HelicopterModel *h = m.heli;
	const bool heli_ok = h == nullptr || (w == nullptr && m.rotor_count == 2 && h->servo_count >= 3
					      && h->servo_count <= kMaxSurfaces && h->servo_time_constant > 0.0
					      && h->head_speed_command > 0.0 && h->flapping_time_constant > 0.0);
	// A NaN mass is rejected too, since its comparison is false. Zero thrust passes only with a
	// wing or a helicopter rotor, and the VTOL rule above still demands a positive one.
	const bool ok = wing_ok && vtol_ok && heli_ok && wheels_ok && m.mass > 0.0 && m.inertia.minCoeff() > 0.0
			&& (m.max_thrust > 0.0 || w != nullptr || h != nullptr)
			&& m.motor_time_constant > 0.0 && m.thrust_curve >= 0.0 && m.thrust_curve <= 1.0
			&& m.drag_area >= 0.0 && m.rotor_drag >= 0.0 && m.motor_max_current >= 0.0
			&& m.battery.cells > 0 && m.battery.capacity_ah > 0.0 && m.battery.resistance_ohm >= 0.0 && m.pwm_max > m.pwm_min && m.rotor_count > 0 && m.rotor_count <= kMaxRotors;
	return ok ? 0 : -EINVAL;
}

} // namespace kav::world
