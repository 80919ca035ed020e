// The VTOL models: the standard VTOL (the plane at 4 kg on four lift rotors with a pusher), the
// tiltrotors (front rotors, or all four, tilted forward by servos) and the tailsitter (the flying
// wing at 1.6 kg on two rotors). Layouts, spins and surfaces follow the generic airframes.

#include <world/vehicle_builder.h>
#include <world/world.h>

#include <cstring>

namespace kav::world
{

namespace
{

constexpr double kDeg = 0.017453292519943295;
constexpr double kVtolMass = 4.0;
constexpr double kArm = 0.5;
const Eigen::Vector3d kVtolInertia(0.35, 0.35, 0.6);
constexpr Layout kQuad[] = {{1, 1, 1}, {-1, -1, 1}, {1, -1, -1}, {-1, 1, -1}};

// 13100's ailerons (left, right) and V-tail halves; the others fly the plane's or the flying wing's
// surfaces (the tailsitter's in the wing's axes: its allocation has them in the hover's, pitch and
// yaw for the wing's roll)
const Surface kAileronsVtail[] = {{Eigen::Vector3d(-0.5, 0, 0)}, {Eigen::Vector3d(0.5, 0, 0)},
	{Eigen::Vector3d(0, 0.5, 0.5)}, {Eigen::Vector3d(0, 0.5, -0.5)}
};

VtolModel vtol_type(int pusher, int tilt_count, const unsigned *tilt_rotors)
{
	VtolModel t{};
	t.pusher = pusher;
	t.pusher_scale = 1.3;
	t.inflow_zero = 30.0;
	t.tilt_count = tilt_count;

	for (int i = 0; i < tilt_count; i++) {
		t.tilt_rotors[i] = tilt_rotors[i];
	}

	t.tilt_max = 90.0 * kDeg;
	t.tilt_rate = 90.0 * kDeg;
	t.tilt_time_constant = 0.05;
	return t;
}

// four lift rotors (hovering at half command) under a wing
VehicleModel quad_vtol(const char *name, const WingModel *wing, const VtolModel *type)
{
	VehicleModel m = make_multirotor(name, kVtolMass, kVtolInertia, kArm, kQuad, 4);
	m.drag_area = 0.0;   // in the wing's drag
	m.rotor_drag = 0.0;
	m.wing = wing;
	m.vtol = type;
	return m;
}

struct Models {
	WingModel vtail;
	VtolModel standard;
	VtolModel tiltrotor;
	VtolModel quad_tiltrotor;
	VtolModel tailsitter;
	VehicleModel vehicles[4];

	Models() : vtail(plane_wing(-0.9, 0.06, 4, kAileronsVtail))
	{
		const WingModel *plane = vehicle_model("plane")->wing;
		const WingModel *flying_wing = vehicle_model("wing")->wing;
		standard = vtol_type(4, 0, nullptr);
		// 13100: tilt servo 1 turns rotor 2 (front left), servo 2 rotor 0 (front right)
		const unsigned front[] = {1u << 2, 1u << 0};
		tiltrotor = vtol_type(-1, 2, front);
		const unsigned all[] = {1u << 0, 1u << 1, 1u << 2, 1u << 3};
		quad_tiltrotor = vtol_type(-1, 4, all);
		tailsitter = vtol_type(-1, 0, nullptr);
		tailsitter.inflow_zero = 22.0;
		tailsitter.tailsitter = true;
		tailsitter.slipstream = 0.25;

		vehicles[0] = quad_vtol("vtol_standard", plane, &standard);
		vehicles[0].rotor_count = 5;
		vehicles[0].rotors[4] = Rotor{Eigen::Vector3d(-kArm, 0.0, 0.0), 1.0};
		vehicles[1] = quad_vtol("vtol_tiltrotor", &vtail, &tiltrotor);
		vehicles[2] = quad_vtol("vtol_quad_tiltrotor", plane, &quad_tiltrotor);

		// a light wing: its inertia in the hover's axes (roll, the wing's yaw, the largest)
		const Layout pair[] = {{0, -1, -1}, {0, 1, 1}};
		VehicleModel &t = vehicles[3];
		t = make_multirotor("vtol_tailsitter", 1.6, Eigen::Vector3d(0.06, 0.025, 0.05), 0.2, pair, 2);
		t.drag_area = 0.0;
		t.rotor_drag = 0.0;
		t.wing = flying_wing;
		t.vtol = &tailsitter;
	}
};

} // namespace

const VehicleModel *vtol_model(const char *name)
{
	static const Models models;

	for (const VehicleModel &m : models.vehicles) {
		if (std::strcmp(m.name, name) == 0) {
			return &m;
		}
	}

	return nullptr;
}

} // namespace kav::world
