#pragma once
// Rigid-body multicopter for closed-loop tests, computed with Eigen independently of the controllers'
// own math: normalised torque and thrust in, clipped to +-1 and lagged like motors, 6-DOF motion out,
// with a flat ground the vehicle rests on.

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include <algorithm>

namespace mc_model
{

constexpr double kGravity = 9.80665;

struct Vehicle {
	double mass{1.5};                                          // kg
	Eigen::Vector3d inertia{0.03, 0.03, 0.05};                 // kg m^2, principal axes
	Eigen::Vector3d unit_torque{3.7, 3.7, 1.0};                // N m at normalised torque 1
	double max_thrust{29.4};                                   // N at normalised thrust 1
	double motor_time_constant{0.03};                          // s

	double hoverThrust() const { return mass * kGravity / max_thrust; }
};

class Multicopter
{
public:
	explicit Multicopter(const Vehicle &vehicle = Vehicle()) : _v(vehicle) {}

	// Normalised demands as the rate controller publishes them (thrust z negative is up).
	void setDemand(const Eigen::Vector3d &torque, double thrust_z)
	{
		_torque_sp = torque;
		_thrust_sp = thrust_z;
	}

	// Disturbing torque in normalised units (1 = one unit of control authority).
	void setDisturbance(const Eigen::Vector3d &torque) { _disturbance = torque; }

	void step(double dt)
	{
		const Eigen::Vector3d clipped = _torque_sp.cwiseMax(-1.0).cwiseMin(1.0);
		_unallocated_torque = _torque_sp - clipped;
		const double thrust_clipped = std::clamp(_thrust_sp, -1.0, 0.0);
		_unallocated_thrust = _thrust_sp - thrust_clipped;

		const double a = dt / (_v.motor_time_constant + dt);
		_torque_state += a * (clipped - _torque_state);
		_thrust_state += a * (thrust_clipped - _thrust_state);

		const Eigen::Vector3d torque = (_torque_state + _disturbance).cwiseProduct(_v.unit_torque);
		const Eigen::Vector3d I = _v.inertia;
		_omega_dot = (torque - _omega.cross(I.cwiseProduct(_omega))).cwiseQuotient(I);
		_omega += _omega_dot * dt;

		const Eigen::Vector3d axis_angle = _omega * dt;
		const double angle = axis_angle.norm();

		if (angle > 0.0) {
			_q = (_q * Eigen::Quaterniond(Eigen::AngleAxisd(angle, axis_angle / angle))).normalized();
		}

		const Eigen::Vector3d force_body(0.0, 0.0, _thrust_state * _v.max_thrust);
		_accel = _q * force_body / _v.mass + Eigen::Vector3d(0.0, 0.0, kGravity);

		if (_pos.z() >= 0.0 && _accel.z() >= 0.0 && _vel.z() >= 0.0) {
			// resting on the ground: no sinking, no sliding
			_accel.setZero();
			_vel.setZero();
			_pos.z() = 0.0;
		}

		_vel += _accel * dt;
		_pos += _vel * dt;

		if (_pos.z() > 0.0) {
			_pos.z() = 0.0;
			_vel.setZero();
		}
	}

	const Vehicle &vehicle() const { return _v; }
	const Eigen::Vector3d &position() const { return _pos; }
	const Eigen::Vector3d &velocity() const { return _vel; }
	const Eigen::Vector3d &acceleration() const { return _accel; }
	const Eigen::Quaterniond &attitude() const { return _q; }
	const Eigen::Vector3d &rates() const { return _omega; }
	const Eigen::Vector3d &angularAcceleration() const { return _omega_dot; }
	const Eigen::Vector3d &unallocatedTorque() const { return _unallocated_torque; }
	double unallocatedThrust() const { return _unallocated_thrust; }
	bool onGround() const { return _pos.z() >= 0.0 && _vel.z() >= 0.0; }

	// What an accelerometer measures in body axes.
	Eigen::Vector3d specificForce() const
	{
		return _q.conjugate() * (_accel - Eigen::Vector3d(0.0, 0.0, kGravity));
	}

	void setAttitude(const Eigen::Quaterniond &q) { _q = q.normalized(); }
	void setPosition(const Eigen::Vector3d &p) { _pos = p; }
	void setVelocity(const Eigen::Vector3d &v) { _vel = v; }
	void setRates(const Eigen::Vector3d &w) { _omega = w; }
	// Starts in hover: thrust already at the given normalised value.
	void setThrustState(double thrust_z) { _thrust_state = thrust_z; _thrust_sp = thrust_z; }

private:
	Vehicle _v;
	Eigen::Vector3d _pos{Eigen::Vector3d::Zero()};
	Eigen::Vector3d _vel{Eigen::Vector3d::Zero()};
	Eigen::Vector3d _accel{Eigen::Vector3d::Zero()};
	Eigen::Quaterniond _q{Eigen::Quaterniond::Identity()};
	Eigen::Vector3d _omega{Eigen::Vector3d::Zero()};
	Eigen::Vector3d _omega_dot{Eigen::Vector3d::Zero()};
	Eigen::Vector3d _torque_sp{Eigen::Vector3d::Zero()};
	double _thrust_sp{0.0};
	Eigen::Vector3d _torque_state{Eigen::Vector3d::Zero()};
	double _thrust_state{0.0};
	Eigen::Vector3d _disturbance{Eigen::Vector3d::Zero()};
	Eigen::Vector3d _unallocated_torque{Eigen::Vector3d::Zero()};
	double _unallocated_thrust{0.0};
};

// Overshoot (fraction of the step) and the time after which the response stays within 5 % of it.
struct StepResponse {
	double overshoot{0.0};
	double settling_time{0.0};
};

template<typename Samples>
StepResponse analyseStep(const Samples &t, const Samples &y, double start, double target)
{
	StepResponse r;
	const double step = target - start;
	double peak = 0.0;
	double last_outside = 0.0;

	for (size_t i = 0; i < y.size(); i++) {
		const double progress = (y[i] - start) / step;
		peak = std::max(peak, progress);

		if (std::abs(progress - 1.0) > 0.05) {
			last_outside = t[i];
		}
	}

	r.overshoot = std::max(0.0, peak - 1.0);
	r.settling_time = last_outside;
	return r;
}

} // namespace mc_model
