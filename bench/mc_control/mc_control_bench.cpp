// One rate-control step and one position-control step with its attitude setpoint, each against the
// same law written with Eigen (the target: at most 1.5 times the Eigen time).

#include <benchmark/benchmark.h>

#include <PositionControl/PositionControl.hpp>
#include <rate_control.hpp>

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include <cmath>

using matrix::Vector3f;

namespace
{

// Times a rate-control step and a position-control step through the library classes, then the same
// laws written out in Eigen. Wobble feeds both sides of a pair the same slowly changing state,
// while gains, limits and setpoints are repeated by hand in the Eigen structs, so a change on one
// side has to be made on the other. Controllers live outside the timed loops and their integrals
// carry over from step to step. The z axis points down, so upward velocity and thrust are
// negative.
constexpr float kG = 9.80665f;

// Inputs that change every iteration so that nothing is folded away.
struct Wobble {
	float t{0.f};
	// Climbs in steps of 0.001 and falls back to 0 once past 1, so the inputs stay bounded over
	// any number of iterations.
	float next() { t += 0.001f; if (t > 1.f) { t = 0.f; } return t; }
};

void BM_RateControlUpdate(benchmark::State &state)
{
	RateControl rc;
	rc.setPidGains(Vector3f(0.15f, 0.15f, 0.2f), Vector3f(0.2f, 0.2f, 0.1f), Vector3f(0.003f, 0.003f, 0.f));
	rc.setIntegratorLimit(Vector3f(0.3f, 0.3f, 0.3f));
	rc.setFeedForwardGain(Vector3f());
	Wobble w;

	for (auto _ : state) {
		const float x = w.next();
		benchmark::DoNotOptimize(rc.update(Vector3f(x, -x, 0.5f * x), Vector3f(0.2f, 0.1f, -0.1f),
						   Vector3f(3.f * x, 1.f, -x), 0.00125f, false));
	}
}
BENCHMARK(BM_RateControlUpdate);

// The same rate law with Eigen.
struct EigenRateControl {
	// Must match the gains and limits set in BM_RateControlUpdate.
	Eigen::Array3f p{0.15f, 0.15f, 0.2f}, i{0.2f, 0.2f, 0.1f}, d{0.003f, 0.003f, 0.f}, ff{0.f, 0.f, 0.f};
	Eigen::Array3f lim{0.3f, 0.3f, 0.3f}, integ{Eigen::Array3f::Zero()};
	bool sat_pos[3] {}, sat_neg[3] {};

	// out of line, as the library call is
	__attribute__((noinline)) Eigen::Array3f update(const Eigen::Array3f &rate, const Eigen::Array3f &sp, const Eigen::Array3f &acc, float dt)
	{
		Eigen::Array3f err = sp - rate;
		// Uses the integral as the previous step left it; this step's error enters it only below.
		const Eigen::Array3f torque = p * err + integ - d * acc + ff * sp;

		for (int k = 0; k < 3; k++) {
			// On a saturated axis only error that leads away from the limit may reach the
			// integral. The flags stay false in this benchmark, but the tests are part of the
			// timed work.
			if (sat_pos[k]) { err[k] = std::min(err[k], 0.f); }

			if (sat_neg[k]) { err[k] = std::max(err[k], 0.f); }

			// Fades integration out for large errors: an error of 3.49 gives 1 - 0.25 = 0.75, and
			// from about 6.98 upward nothing is added.
			const float f = std::max(0.f, 1.f - std::pow(err[k] / 6.98131701f, 2.f));
			const float c = integ[k] + f * i[k] * err[k] * dt;

			// A non-finite sum is dropped, since once stored it would spoil all later steps.
			if (std::isfinite(c)) { integ[k] = std::clamp(c, -lim[k], lim[k]); }
		}

		return torque;
	}
};

void BM_RateControlEigen(benchmark::State &state)
{
	EigenRateControl rc;
	Wobble w;

	for (auto _ : state) {
		const float x = w.next();
		benchmark::DoNotOptimize(rc.update(Eigen::Array3f(x, -x, 0.5f * x), Eigen::Array3f(0.2f, 0.1f, -0.1f),
						   Eigen::Array3f(3.f * x, 1.f, -x), 0.00125f));
	}
}
BENCHMARK(BM_RateControlEigen);

trajectory_setpoint_s positionSetpoint()
{
	// Starts from the empty setpoint, so fields not assigned below keep its values. Position,
	// velocity and yaw are repeated in BM_PositionControlEigen.
	trajectory_setpoint_s sp = PositionControl::empty_trajectory_setpoint;
	sp.position[0] = 3.f;
	sp.position[1] = -2.f;
	sp.position[2] = -10.f;
	sp.velocity[0] = 1.f;
	sp.velocity[1] = 0.f;
	sp.velocity[2] = 0.f;
	sp.yaw = 0.5f;
	return sp;
}

void BM_PositionControlUpdateAndAttitude(benchmark::State &state)
{
	PositionControl pc;
	pc.setPositionGains(Vector3f(0.95f, 0.95f, 1.f));
	pc.setVelocityGains(Vector3f(1.8f, 1.8f, 4.f), Vector3f(0.4f, 0.4f, 2.f), Vector3f(0.2f, 0.2f, 0.f));
	pc.setVelocityLimits(12.f, 3.f, 1.5f);
	pc.setThrustLimits(0.12f, 1.f);
	pc.setHorizontalThrustMargin(0.3f);
	pc.setTiltLimit(0.785f);
	pc.setHoverThrust(0.5f);
	const trajectory_setpoint_s sp = positionSetpoint();
	Wobble w;
	vehicle_attitude_setpoint_s att{};

	for (auto _ : state) {
		const float x = w.next();
		// State and setpoint go in before update, and the attitude is read after it, since it
		// comes from that step's result.
		pc.setState({Vector3f(x, 0.f, -9.f), Vector3f(0.5f, x, 0.f), Vector3f(0.f, 0.f, x), 0.f});
		pc.setInputSetpoint(sp);
		benchmark::DoNotOptimize(pc.update(0.01f));
		pc.getAttitudeSetpoint(att);
		benchmark::DoNotOptimize(att);
	}
}
BENCHMARK(BM_PositionControlUpdateAndAttitude);

// The same cascade, limits and attitude with Eigen.
struct EigenPositionControl {
	Eigen::Vector3f kp{0.95f, 0.95f, 1.f}, kv{1.8f, 1.8f, 4.f}, ki{0.4f, 0.4f, 2.f}, kd{0.2f, 0.2f, 0.f};
	Eigen::Vector3f integ{Eigen::Vector3f::Zero()};
	float hover{0.5f}, thr_min{0.12f}, thr_max{1.f}, margin{0.3f}, tilt{0.785f};

	// NaN-aware sum: a missing setpoint takes the addition, a missing addition changes nothing
	static void addIfNotNan(Eigen::Vector3f &sp, const Eigen::Vector3f &add)
	{
		for (int k = 0; k < 3; k++) {
			// NaN plus 2 gives 2, 1 plus NaN gives 1, and NaN plus NaN stays NaN.
			if (!std::isfinite(sp[k])) { sp[k] = add[k]; } else if (std::isfinite(add[k])) { sp[k] += add[k]; }
		}
	}

	static Eigen::Vector2f constrainXY(const Eigen::Vector2f &a, const Eigen::Vector2f &b, float max)
	{
		// Vector a has priority: b is shortened first, and a is cut only when it reaches max by
		// itself.
		if ((a + b).norm() <= max) { return a + b; }

		if (a.norm() >= max) { return a.normalized() * max; }

		// With nearly equal vectors the sum points along a, so a scaled to max is enough.
		if ((b - a).norm() < 0.001f) { return a.normalized() * max; }

		if (a.norm() < 0.001f) { return b.normalized() * max; }

		const Eigen::Vector2f u1 = b.normalized();
		const float m = u1.dot(a);
		// Solves |a + s * u1| = max for s. With a = (3, 0), b = (0, 10) and max = 5, m is 0 and s
		// is sqrt(25 - 9) = 4, giving (3, 4). The root is real because a is shorter than max here.
		return a + (-m + std::sqrt(m * m + max * max - a.squaredNorm())) * u1;
	}

	__attribute__((noinline)) bool update(const Eigen::Vector3f &pos, const Eigen::Vector3f &vel, const Eigen::Vector3f &acc,
		    const Eigen::Vector3f &pos_sp, const Eigen::Vector3f &vel_ff, const Eigen::Vector3f &acc_ff, float yaw,
		    float dt, Eigen::Quaternionf &q_out)
	{
		for (int k = 0; k < 3; k++) {
			// An axis needs at least one finite setpoint, and a finite position or velocity
			// setpoint needs the matching measurements. Rejection comes before the integral or
			// q_out is touched.
			if (!std::isfinite(pos_sp[k]) && !std::isfinite(vel_ff[k]) && !std::isfinite(acc_ff[k])) { return false; }

			if ((std::isfinite(pos_sp[k]) && !std::isfinite(pos[k]))
			    || (std::isfinite(vel_ff[k]) && !(std::isfinite(vel[k]) && std::isfinite(acc[k])))) { return false; }
		}

		// For x = 0 the benchmark's inputs give (2.85, -1.9, -1), and with the feedforward a
		// velocity setpoint of (3.85, -1.9, -1).
		Eigen::Vector3f vp = (pos_sp - pos).cwiseProduct(kp);
		Eigen::Vector3f vel_sp = vel_ff;
		addIfNotNan(vel_sp, vp);

		// Cleared only after the sum, which must see NaN as missing; the subtraction below then
		// recovers the plain feedforward.
		for (int k = 0; k < 3; k++) { if (!std::isfinite(vp[k])) { vp[k] = 0.f; } }

		// The position correction goes first, so at the 12 limit the feedforward gives way.
		vel_sp.head<2>() = constrainXY(vp.head<2>(), (vel_sp - vp).head<2>(), 12.f);
		vel_sp.z() = std::clamp(vel_sp.z(), -3.f, 1.5f);
		integ.z() = std::clamp(integ.z(), -kG, kG);
		Eigen::Vector3f err = vel_sp - vel;
		Eigen::Vector3f acc_sp = acc_ff;
		addIfNotNan(acc_sp, err.cwiseProduct(kv) + integ - acc.cwiseProduct(kd));
		// The vertical part is fixed at kG, so a vertical acceleration demand doesn't change the
		// tilt.
		Eigen::Vector3f body_z = Eigen::Vector3f(-acc_sp.x(), -acc_sp.y(), kG).normalized();
		const float d = body_z.z();
		// Rounding can push d just past 1, where acos would return NaN.
		const float angle = std::min(std::acos(std::clamp(d, -1.f, 1.f)), tilt);
		Eigen::Vector3f rej = body_z - d * Eigen::Vector3f::UnitZ();

		// Near vertical there is no usable tilt direction to normalize, so x is picked; the sine
		// of the tiny angle leaves it almost no effect.
		if (rej.squaredNorm() < 1.1920929e-07f) { rej.x() = 1.f; }

		body_z = std::cos(angle) * Eigen::Vector3f::UnitZ() + std::sin(angle) * rej.normalized();
		// Level with no vertical demand this gives -0.5, the hover thrust. Dividing by body_z.z()
		// keeps the vertical share when tilted.
		const float collective = std::min((acc_sp.z() * hover / kG - hover) / body_z.z(), -thr_min);
		Eigen::Vector3f thr = body_z * collective;

		// Stops the vertical integral from winding further into a thrust limit.
		if ((thr.z() >= -thr_min && err.z() >= 0.f) || (thr.z() <= -thr_max && err.z() <= 0.f)) { err.z() = 0.f; }

		const float thr_xy = thr.head<2>().norm();
		// Up to 0.3 is kept for horizontal thrust, which then caps the vertical part at sqrt(1 -
		// 0.09), about 0.954.
		const float reserved = std::min(thr_xy, margin);
		thr.z() = std::max(thr.z(), -std::sqrt(thr_max * thr_max - reserved * reserved));
		const float rad = thr_max * thr_max - thr.z() * thr.z();
		const float max_xy = rad > 0.f ? std::sqrt(rad) : 0.f;

		if (thr_xy > max_xy) { thr.head<2>() *= max_xy / thr_xy; }

		const Eigen::Vector2f produced = thr.head<2>() * (kG / hover);

		if (produced.squaredNorm() < acc_sp.head<2>().squaredNorm()) {
			// When horizontal thrust falls short of the demand, the error is reduced by 2 / 1.8,
			// about 1.11, times the shortfall, which bleeds the integral back.
			err.head<2>() -= (2.f / kv.x()) * (acc_sp.head<2>() - produced);
		}

		// A NaN error, as from an axis without a velocity setpoint, would stay in the integral for
		// good.
		for (int k = 0; k < 3; k++) { if (!std::isfinite(err[k])) { err[k] = 0.f; } }

		integ += err.cwiseProduct(ki) * dt;

		// attitude: body z against the thrust, heading yaw
		const Eigen::Vector3f z = (-thr).normalized();
		const Eigen::Vector3f y_c(-std::sin(yaw), std::cos(yaw), 0.f);
		// At yaw 0 and level, y_c is (0, 1, 0) and z is (0, 0, 1), so x is (1, 0, 0). Taking z
		// cross x for the second column keeps the matrix right-handed.
		const Eigen::Vector3f x = y_c.cross(z).normalized();
		Eigen::Matrix3f R;
		R.col(0) = x;
		R.col(1) = z.cross(x);
		R.col(2) = z;
		q_out = Eigen::Quaternionf(R);
		return acc_sp.allFinite() && thr.allFinite();
	}
};

void BM_PositionControlEigen(benchmark::State &state)
{
	EigenPositionControl pc;
	Wobble w;
	Eigen::Quaternionf q;
	// NaN marks the acceleration feedforward as missing, so the velocity loop's output becomes the
	// whole acceleration setpoint.
	const float nan = NAN;

	for (auto _ : state) {
		const float x = w.next();
		benchmark::DoNotOptimize(pc.update(Eigen::Vector3f(x, 0.f, -9.f), Eigen::Vector3f(0.5f, x, 0.f),
						   Eigen::Vector3f(0.f, 0.f, x), Eigen::Vector3f(3.f, -2.f, -10.f),
						   Eigen::Vector3f(1.f, 0.f, 0.f), Eigen::Vector3f(nan, nan, nan), 0.5f, 0.01f, q));
		benchmark::DoNotOptimize(q);
	}
}
BENCHMARK(BM_PositionControlEigen);

} // namespace
