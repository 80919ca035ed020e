// Fixed-wing aerodynamics in the body frame, computed with Eigen.

#include <world/aerodynamics.h>

#include <algorithm>
#include <cmath>

namespace kav::world
{

namespace
{

constexpr double kMinSpeed = 1.0;   // m/s: below, the rates are made non-dimensional with this

} // namespace

AirData air_data(const Eigen::Vector3d &air_body, double density)
{
	AirData a;
	a.airspeed = air_body.norm();
	const double u = air_body.x();
	a.dynamic_pressure = 0.5 * density * u * std::fabs(u);

	if (a.airspeed > 0.0) {
		a.alpha = std::atan2(air_body.z(), u);
		a.beta = std::asin(std::clamp(air_body.y() / a.airspeed, -1.0, 1.0));
	}

	return a;
}

double lift_coefficient(const WingModel &w, double alpha, double &stalled)
{
	// the stall angles of the linear lift, above and below
	const double stall_high = (w.cl_max - w.cl0) / w.cl_alpha;
	const double stall_low = (-w.cl_max - w.cl0) / w.cl_alpha;
	double beyond = 0.0;

	if (alpha > stall_high) {
		beyond = alpha - stall_high;

	} else if (alpha < stall_low) {
		beyond = stall_low - alpha;
	}

	const double x = std::min(beyond / w.stall_blend, 1.0);
	stalled = x * x * (3.0 - 2.0 * x);
	const double linear = std::clamp(w.cl0 + w.cl_alpha * alpha, -w.cl_max, w.cl_max);
	const double plate = std::sin(2.0 * alpha);
	return (1.0 - stalled) * linear + stalled * plate;
}

Wrench wing_wrench(const WingModel &w, const Eigen::Vector3d &air_body, const Eigen::Vector3d &rates,
		   const double *deflection, double density, double wash)
{
	Wrench out;
	const AirData a = air_data(air_body, density);
	Eigen::Vector3d control = Eigen::Vector3d::Zero();

	for (int i = 0; i < w.surface_count; i++) {
		control += w.surfaces[i].torque * deflection[i];
	}

	control = control.cwiseProduct(w.control);
	const Eigen::Vector3d control_arm(w.span * control.x(), w.chord * control.y(), w.span * control.z());

	if (!(a.airspeed > 0.0)) {
		out.torque = wash * control_arm;
		return out;
	}

	const double qbar = 0.5 * density * a.airspeed * a.airspeed;
	const double qs = qbar * w.area;
	double stalled = 0.0;
	const double cl = lift_coefficient(w, a.alpha, stalled);
	const double sin_a = std::sin(a.alpha);
	const double cd = w.cd0 + w.cd_k * cl * cl + stalled * 2.0 * sin_a * sin_a;

	// drag against the air's motion, lift across it in the body's x-z plane, side force from sideslip
	const Eigen::Vector3d along = air_body / a.airspeed;
	const double xz = std::hypot(air_body.x(), air_body.z());
	const Eigen::Vector3d up = xz > 0.0 ? Eigen::Vector3d(air_body.z(), 0.0, -air_body.x()) / xz
				   : Eigen::Vector3d(0.0, 0.0, -1.0);
	out.force = qs * (-cd * along + cl * up + Eigen::Vector3d(0.0, w.cy_beta * a.beta, 0.0));

	const double speed = std::max(a.airspeed, kMinSpeed);
	const double roll = w.cl_p * rates.x() * w.span / (2.0 * speed) + stalled * w.stall_roll;
	// the stalled wing's moment goes as the plate's normal force, over the whole circle
	const double pitch = w.cm0 + w.cm_alpha * ((1.0 - stalled) * a.alpha + stalled * sin_a)
			     + w.cm_q * rates.y() * w.chord / (2.0 * speed) + stalled * w.stall_cm;
	const double yaw = w.cn_beta * a.beta + w.cn_r * rates.z() * w.span / (2.0 * speed);
	out.torque = qs * Eigen::Vector3d(w.span * roll, w.chord * pitch, w.span * yaw) + (qs + wash) * control_arm;
	return out;
}

double propeller_thrust(const WingModel &w, double rev_per_s, double axial_speed, double density)
{
	// CT = ct0 (1 - J / J0) with J = V / (n D), times rho n^2 D^4: written without the division by n
	const double d = w.prop_diameter;
	const double d2 = d * d;
	return w.prop_ct0 * density * d2 * d2 * rev_per_s * (rev_per_s - axial_speed / (w.prop_j_zero * d));
}

double lagged_step(double position, double target, double time_constant, double rate, double dt)
{
	const double lag = 1.0 - std::exp(-dt / time_constant);
	const double limit = rate * dt;
	return position + std::clamp((target - position) * lag, -limit, limit);
}

double servo_step(const WingModel &w, double deflection, double command, double dt)
{
	const double target = std::clamp(command, -1.0, 1.0) * w.surface_max;
	const double next = lagged_step(deflection, target, w.servo_time_constant, w.servo_rate, dt);
	return std::clamp(next, -w.surface_max, w.surface_max);
}

} // namespace kav::world
