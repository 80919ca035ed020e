// Rigid-body dynamics of the vehicle, computed with Eigen.

#include <world/flight_model.h>
#include <world/vtol.h>
#include <world/world.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kav::world
{

namespace
{

// bit for bit (the sign of a zero matters to atan2)
bool same(const Eigen::Quaterniond &a, const Eigen::Quaterniond &b)
{
	return std::memcmp(a.coeffs().data(), b.coeffs().data(), 4 * sizeof(double)) == 0;
}

// The force left along one axis when friction of up to limit (N) acts against velocity v: static
// friction holds the body, sliding (or rolling) friction slows it, and it never turns the motion.
double with_friction(double v, double push, double limit, double mass, double dt)
{
	const double stop = -(mass * v / dt + push);   // what ends the step at rest on this axis
	return push + std::clamp(stop, -limit, limit);
}

} // namespace

const Eigen::Quaterniond &FlightModel::level(const Eigen::Quaterniond &q)
{
	// resting, the attitude is the last one levelled: kept without the trigonometry
	if (!(_level_valid && same(q, _level_from))) {
		const Eigen::Vector3d forward = q * Eigen::Vector3d::UnitX();
		const double yaw = std::atan2(forward.y(), forward.x());
		_level_from = q;
		_level = Eigen::Quaterniond(Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()));
		_level_valid = true;
	}

	return _level;
}

Eigen::Vector3d FlightModel::levelling_rates()
{
	const Eigen::Quaterniond &flat = level(_s.attitude);
	const Eigen::AngleAxisd tilt(_s.attitude.conjugate() * flat);   // in the body frame

	if (tilt.angle() < kLevelSnap) {
		_s.attitude = flat;   // the last of it, far below what a gyro resolves in a step
		return Eigen::Vector3d::Zero();
	}

	return tilt.axis() * tilt.angle() * _ground.level_rate;
}

double FlightModel::air_density(double altitude)
{
	if (!(_density_valid && altitude == _density_altitude)) {
		_density = standard_atmosphere(altitude).density;
		_density_altitude = altitude;
		_density_valid = true;
	}

	return _density;
}

FlightModel::FlightModel(const VehicleModel &vehicle, const StartPlace &start, const WindModel &wind,
			 double battery_charge)
	: _v(vehicle), _start(start), _wind(wind), _battery(vehicle.battery, battery_charge), _motor_lag(Motor::lag(vehicle, kStep))
{
	_s.attitude = Eigen::Quaterniond(Eigen::AngleAxisd(start.heading, Eigen::Vector3d::UnitZ()));

	if (_v.heli != nullptr) {
		// servo i travels collective + pitch cos(angle) - roll sin(angle): the least-squares inverse
		const int n = _v.heli->servo_count;
		Eigen::MatrixXd mix(n, 3);

		for (int i = 0; i < n; i++) {
			mix.row(i) << 1.0, -std::sin(_v.heli->servo_angle[i]), std::cos(_v.heli->servo_angle[i]);
		}

		_swash_inverse.leftCols(n) = mix.completeOrthogonalDecomposition().pseudoInverse();
	}
}

void FlightModel::set_motor_failed(int i, bool failed)
{
	if (i >= 0 && i < _v.rotor_count) {
		_motors[i].set_failed(failed);
	}
}

bool FlightModel::same_body(const BodyState &a, const BodyState &b)
{
	return std::memcmp(a.position.data(), b.position.data(), 3 * sizeof(double)) == 0
	       && std::memcmp(a.velocity.data(), b.velocity.data(), 3 * sizeof(double)) == 0
	       && same(a.attitude, b.attitude) && std::memcmp(a.rates.data(), b.rates.data(), 3 * sizeof(double)) == 0
	       && a.on_ground == b.on_ground;
}

bool FlightModel::same_drive() const
{
	const Eigen::Vector3d wind = _wind.velocity();

	if (std::memcmp(wind.data(), _rest_wind.data(), 3 * sizeof(double)) != 0) {
		return false;
	}

	for (int i = 0; i < _v.rotor_count; i++) {
		const double m = _motors[i].state();

		if (std::memcmp(&m, &_rest_motors[i], sizeof(double)) != 0) {
			return false;
		}
	}

	return true;
}

void FlightModel::step()
{
	const double dt = kStep;
	_wind.step(_steps, dt);
	_steps++;
	double current = 0.0;

	for (int i = 0; i < _v.rotor_count; i++) {
		_motors[i].step(_motor_lag);
		current += motor_current(i);
	}

	_battery.step(current, dt);
	bool surfaces_moved = false;

	if (_v.wing != nullptr) {
		for (int i = 0; i < _v.wing->surface_count; i++) {
			const double d = servo_step(*_v.wing, _deflection[i], _surface_command[i], dt);
			surfaces_moved = surfaces_moved || d != _deflection[i];
			_deflection[i] = d;
		}

		for (int k = 0; _v.vtol != nullptr && k < _v.vtol->tilt_count; k++) {
			const double a = tilt_step(*_v.vtol, _tilt[k], _surface_command[_v.wing->surface_count + k], dt);
			surfaces_moved = surfaces_moved || a != _tilt[k];
			_tilt[k] = a;
		}

	} else if (_v.heli != nullptr) {
		const double lag = 1.0 - std::exp(-dt / _v.heli->servo_time_constant);

		for (int i = 0; i < _v.heli->servo_count; i++) {
			const double d = _deflection[i] + (_surface_command[i] - _deflection[i]) * lag;
			surfaces_moved = surfaces_moved || d != _deflection[i];
			_deflection[i] = d;
		}
	}

	if (_carried) {
		const double t = double(_steps - _carry_start) * dt;
		move_carried(t);
		_moves++;
		_rest = false;

		if (_launch_accel > 0.0 && t >= _launch_from + _launch_duration) {
			_carried = false;   // let go at the end of the push
		}

		return;
	}

	// the dynamics are a function of the body state, the gear, the wind and the lagged motor
	// commands: a step that left its input as it was (bit for bit, as while the vehicle rests with
	// its motors stopped) does so again under the same wind and motors
	if (_rest && !surfaces_moved && same_drive()) {
		return;
	}

	const BodyState before = _s;
	const Gear gear = _gear;
	const double touchdown_speed = _touchdown_speed;
	move(dt);
	_moves++;
	_rest = gear == _gear && std::memcmp(&touchdown_speed, &_touchdown_speed, sizeof(double)) == 0
		&& same_body(before, _s);

	if (_rest) {
		_rest_wind = _wind.velocity();

		for (int i = 0; i < _v.rotor_count; i++) {
			_rest_motors[i] = _motors[i].state();
		}
	}
}

void FlightModel::move(double dt)
{
	// air drag against the motion through the air; the spinning rotors also drag sideways (across
	// their axis) in proportion to their thrust
	const double density = air_density(_start.altitude - _s.position.z());
	const Eigen::Vector3d air = _s.velocity - _wind.velocity();

	const Eigen::Vector3d through_air = _s.attitude.conjugate() * air;
	_s.air_body = _v.vtol != nullptr && _v.vtol->tailsitter ? wing_axes(through_air) : through_air;
	_s.air_density = density;

	Eigen::Vector3d force_body = Eigen::Vector3d::Zero();
	Eigen::Vector3d torque_body = Eigen::Vector3d::Zero();
	add_rotors(through_air, force_body, torque_body);

	if (_v.wing != nullptr) {
		add_wing(density, through_air, force_body, torque_body);
	}

	if (_v.heli != nullptr) {
		add_helicopter(force_body, torque_body);
	}

	const Eigen::Vector3d drag = -0.5 * density * _v.drag_area * air.norm() * air;
	Eigen::Vector3d air_body = through_air;
	air_body.z() = 0.0;
	force_body -= _v.rotor_drag * -force_body.z() * air_body;

	Eigen::Vector3d force = _s.attitude * force_body + drag;   // NED, without gravity
	const Eigen::Vector3d weight(0.0, 0.0, _v.mass * kGravity);
	Eigen::Vector3d net = force + weight;

	const Eigen::Vector3d &I = _v.inertia;
	Eigen::Vector3d rates = _s.rates;
	bool sliding = false;
	_floor = -_terrain.height(_s.position.x());
	const bool resting = _gear != Gear::Compressed && _s.position.z() >= _floor && _s.velocity.z() >= 0.0
			     && net.z() >= 0.0;

	if (!resting && _s.on_ground) {
		_gear = Gear::Lifting;
	}

	if (resting) {
		// the ground carries what the rotors do not lift, and friction holds the vehicle
		const double normal = net.z();
		net.z() = 0.0;
		_s.velocity.z() = 0.0;
		_s.position.z() = _floor;

		if (_v.wheels != nullptr) {
			roll_on_wheels(normal, torque_body, net, rates, dt);

		} else {
			const Eigen::Vector3d horizontal(_s.velocity.x(), _s.velocity.y(), 0.0);
			const double speed = horizontal.norm();
			const double slip_limit = _ground.friction * normal;

			// (no horizontal force, as at rest with the motors stopped: no hypot)
			const double push = net.x() == 0.0 && net.y() == 0.0 ? 0.0 : std::hypot(net.x(), net.y());

			if (speed < 1e-6 && push <= slip_limit) {
				_s.velocity.x() = 0.0;
				_s.velocity.y() = 0.0;
				net.x() = 0.0;
				net.y() = 0.0;

			} else if (speed >= 1e-6) {
				net -= horizontal / speed * slip_limit;
			}

			sliding = speed >= 1e-6;

			// the legs bring it level by a rotation the gyros see (a tilted touch-down settles over tens
			// of milliseconds); it turns only when the yaw torque overcomes the friction
			const Eigen::Vector3d tilt_rates = levelling_rates();
			const double yaw_limit = _ground.yaw_friction * normal;
			const double yaw_torque = torque_body.z();
			const double w = rates.z();
			double w_new = 0.0;

			if (std::fabs(w) < 1e-6) {
				if (std::fabs(yaw_torque) > yaw_limit) {
					w_new = (yaw_torque - std::copysign(yaw_limit, yaw_torque)) / I.z() * dt;
				}

			} else {
				w_new = w + (yaw_torque - std::copysign(yaw_limit, w)) / I.z() * dt;

				if (w_new * w < 0.0) {
					w_new = 0.0;   // friction stops the turn, it does not reverse it
				}
			}

			rates = Eigen::Vector3d(tilt_rates.x(), tilt_rates.y(), w_new);
		}

	} else {
		const Eigen::Vector3d omega_dot = (torque_body - rates.cross(I.cwiseProduct(rates))).cwiseQuotient(I);
		rates += omega_dot * dt;
	}

	_s.on_ground = resting;
	_s.rates = rates;
	const Eigen::Vector3d turn = rates * dt;
	const double angle = turn.norm();

	if (angle > 0.0) {
		_s.attitude = (_s.attitude * Eigen::Quaterniond(Eigen::AngleAxisd(angle, turn / angle))).normalized();
	}

	Eigen::Vector3d accel = net / _v.mass;
	const Eigen::Vector3d before = _s.velocity;
	const double height_before = _s.position.z();
	_s.velocity += accel * dt;

	if (sliding && before.x() * _s.velocity.x() + before.y() * _s.velocity.y() <= 0.0) {
		_s.velocity.x() = 0.0;   // friction stops the slide, it does not reverse it
		_s.velocity.y() = 0.0;
	}
	_s.position += _s.velocity * dt;

	const double touch = gear_touch();

	if (_gear == Gear::Free && !resting && _s.position.z() > touch && _s.velocity.z() > 0.0) {
		// touch-down in this step: free fall up to the touch (exact under the step's constant force),
		// the gear for the rest of the step
		const double a = accel.z();
		const double v0 = before.z();
		const double gap = touch - height_before;   // > 0 while the feet are above the ground
		double t = 0.0;

		if (gap > 0.0) {
			const double disc = v0 * v0 + 2.0 * a * gap;
			t = std::fabs(a) > 1e-12 ? (-v0 + std::sqrt(std::max(disc, 0.0))) / a : gap / v0;
			t = std::min(std::max(t, 0.0), dt);
		}

		_gear = Gear::Compressed;
		_touchdown_speed = v0 + a * t;
		step_gear(net.z(), std::max(height_before, touch), _touchdown_speed, dt - t);
		accel.z() = (_s.velocity.z() - v0) / dt;

	} else if (_gear == Gear::Compressed) {
		step_gear(net.z(), height_before, before.z(), dt);
		accel.z() = (_s.velocity.z() - before.z()) / dt;

	} else if (_gear == Gear::Lifting && _s.position.z() < touch) {
		_gear = Gear::Free;   // the feet are off the ground
	}

	if (_gear != Gear::Compressed && _s.position.z() > _floor) {
		// back on the ground before the feet left it: it rests again
		_s.position.z() = _floor;
		_s.velocity.z() = 0.0;
		accel.z() = (0.0 - before.z()) / dt;
	}

	_s.specific_force = _s.attitude.conjugate() * (accel - Eigen::Vector3d(0.0, 0.0, kGravity));
}

void FlightModel::roll_on_wheels(double normal, const Eigen::Vector3d &torque, Eigen::Vector3d &net,
				 Eigen::Vector3d &rates, double dt)
{
	const WheelGear &g = *_v.wheels;
	const Eigen::Vector3d f = _s.attitude * Eigen::Vector3d::UnitX();
	const Eigen::Vector3d r = _s.attitude * Eigen::Vector3d::UnitY();
	const double heading = std::atan2(f.y(), f.x());
	const double pitch = std::asin(std::clamp(-f.z(), -1.0, 1.0));
	const double roll = std::asin(std::clamp(r.z(), -1.0, 1.0));
	const Eigen::Vector3d along(std::cos(heading), std::sin(heading), 0.0);
	const Eigen::Vector3d across(-along.y(), along.x(), 0.0);

	// the tyres roll along the heading and grip across it
	const double v_along = _s.velocity.dot(along);
	const double v_across = _s.velocity.dot(across);
	const double f_along = with_friction(v_along, net.dot(along), g.rolling_friction * normal, _v.mass, dt);
	const double f_across = with_friction(v_across, net.dot(across), _ground.friction * normal, _v.mass, dt);
	net = along * f_along + across * f_across;

	// pitch about the main gear: the nose wheel carries what the weight's moment about the main gear
	// leaves of the air's; once that turns the nose up, the vehicle rotates on the main gear alone
	const double wheelbase = g.nose_x - g.main_x;
	const double moment = torque.y() + g.main_x * normal;   // on the main gear alone
	const double nose_load = std::clamp(-moment / wheelbase, 0.0, normal);
	const Eigen::Vector3d &I = _v.inertia;
	double q = 0.0;

	if (pitch > kLevelSnap || moment > 0.0) {
		q = rates.y() + moment / I.y() * dt;

		if ((pitch <= 0.0 && q < 0.0) || (pitch >= g.pitch_max && q > 0.0)) {
			q = 0.0;   // down on the nose wheel, or the tail on the ground
		}

	} else if (pitch < -kLevelSnap) {
		q = -pitch * _ground.level_rate;   // a nose-first touch-down settles on the wheels
	}

	// the roll settles on the main wheels; the heading turns as the nose wheel steers it (the main
	// wheels alone hold it), as far as the tyres' sideways grip about the centre of mass holds
	const double p = std::fabs(roll) > kLevelSnap ? -roll * _ground.level_rate : 0.0;
	const double steer = _surface_command[_v.wing->surface_count] * g.steer_max;
	const double steered = nose_load > 0.0 ? v_along * std::tan(steer) / wheelbase : 0.0;
	const double grip = _ground.friction * (nose_load * g.nose_x - (normal - nose_load) * g.main_x);
	const double yaw = torque.z() + std::clamp(I.z() * (steered - rates.z()) / dt - torque.z(), -grip, grip);
	rates = Eigen::Vector3d(p, q, rates.z() + yaw / I.z() * dt);
}

void FlightModel::add_rotors(const Eigen::Vector3d &air_body, Eigen::Vector3d &force, Eigen::Vector3d &torque) const
{
	// thrust along the rotor's axis (the body's -z, or tilted), torques from the arms and the rotors'
	// reaction about their axes; the wing's propeller is the wing's
	const VtolModel *t = _v.vtol;

	for (int i = 0; i < _v.rotor_count; i++) {
		if (_v.wing != nullptr && (t == nullptr || i == t->pusher)) {
			continue;
		}

		const Eigen::Vector3d axis = rotor_axis(_v, _tilt, i);
		const double magnitude = _motors[i].thrust(_v) * (t != nullptr ? inflow_share(*t, air_body.dot(axis)) : 1.0);
		const Eigen::Vector3d thrust = axis * magnitude;
		force += thrust;
		torque += _v.rotors[i].position.cross(thrust);
		torque -= axis * (_v.rotors[i].spin * _v.torque_coefficient * magnitude);
	}
}

void FlightModel::add_wing(double density, const Eigen::Vector3d &air_body, Eigen::Vector3d &force,
			   Eigen::Vector3d &torque)
{
	const WingModel &w = *_v.wing;
	const VtolModel *t = _v.vtol;
	const int prop = t == nullptr ? 0 : t->pusher;

	if (prop >= 0) {
		const double scale = t == nullptr ? 1.0 : t->pusher_scale;
		const double thrust = scale * propeller_thrust(w, w.prop_max_rev * _motors[prop].state(), air_body.x(), density);
		force.x() += thrust;
		// the propeller's drag torque turns the body against its spin
		torque.x() -= _v.rotors[prop].spin * _v.torque_coefficient * thrust;
	}

	if (t != nullptr && t->tailsitter) {
		// the wing in its own axes; the rotors' slipstream over the elevons
		const double wash = t->slipstream * (_motors[0].thrust(_v) + _motors[1].thrust(_v));
		const Wrench aero = wing_wrench(w, wing_axes(air_body), wing_axes(_s.rates), _deflection, density, wash);
		force += hover_axes(aero.force);
		torque += hover_axes(aero.torque);
		return;
	}

	const Wrench aero = wing_wrench(w, air_body, _s.rates, _deflection, density);
	force += aero.force;
	torque += aero.torque;
}

Eigen::Vector3d FlightModel::swash_plate() const
{
	const int n = _v.heli->servo_count;
	return _swash_inverse.leftCols(n) * Eigen::Map<const Eigen::VectorXd>(_deflection, n);
}

void FlightModel::add_helicopter(Eigen::Vector3d &force, Eigen::Vector3d &torque) const
{
	const HelicopterModel &h = *_v.heli;
	const double speed = _motors[0].state() / h.head_speed_command;   // of the full head speed
	const Eigen::Vector3d swash = swash_plate();                       // collective, roll, pitch
	const double thrust = h.thrust_per_collective * speed * speed * swash.x();
	force.z() -= thrust;

	// the disc follows the cyclic, the body's rate lags it: I / tau (cyclic rate - rate) at full speed
	const Eigen::Vector3d &I = _v.inertia;
	const double flap = 1.0 / h.flapping_time_constant;
	torque.x() += I.x() * flap * speed * (h.cyclic_rate * speed * swash.y() - _s.rates.x());
	torque.y() += I.y() * flap * speed * (h.cyclic_rate * speed * swash.z() - _s.rates.y());

	// the main rotor's drag turns the body counter-clockwise, the tail's thrust clockwise
	const double tail = h.tail_max_thrust * _motors[1].state();
	torque.z() += -h.drag_torque * std::fabs(thrust) + h.tail_arm * tail - h.tail_damping * speed * _s.rates.z();
}

void FlightModel::carry(double height, double speed)
{
	_carried = true;
	_carry_height = height;
	_carry_speed = speed;
	_carry_start = _steps;
	_gear = Gear::Free;
	_rest = false;
	move_carried(0.0);
}

void FlightModel::launch(double accel, double duration)
{
	if (!_carried) {
		return;
	}

	_launch_accel = accel;
	_launch_duration = duration;
	_launch_from = double(_steps - _carry_start) * kStep;
}

void FlightModel::move_carried(double t)
{
	// a small roll (3 mrad at 9 Hz) and heave (2 mm at 6 Hz): the gyros and accelerometers see the
	// shaking; the speed wavers by 0.3 m/s at 0.5 Hz, as a carrier's does (a pitot reads no stuck value)
	constexpr double kRoll = 0.003, kRollW = 2.0 * M_PI * 9.0, kHeave = 0.002, kHeaveW = 2.0 * M_PI * 6.0;
	constexpr double kSurge = 0.3, kSurgeW = 2.0 * M_PI * 0.5;
	const double heading = _start.heading;
	const Eigen::Vector3d along(std::cos(heading), std::sin(heading), 0.0);
	const double roll = kRoll * std::sin(kRollW * t);
	_s.attitude = Eigen::Quaterniond(Eigen::AngleAxisd(heading, Eigen::Vector3d::UnitZ()))
		      * Eigen::Quaterniond(Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX()));
	_s.rates = Eigen::Vector3d(kRoll * kRollW * std::cos(kRollW * t), 0.0, 0.0);
	_s.position = along * (_carry_speed * t + kSurge / kSurgeW * (1.0 - std::cos(kSurgeW * t)));
	_s.position.z() = -_carry_height + kHeave * std::sin(kHeaveW * t);
	_s.velocity = along * (_carry_speed + kSurge * std::sin(kSurgeW * t));
	_s.velocity.z() = kHeave * kHeaveW * std::cos(kHeaveW * t);
	_s.on_ground = false;
	Eigen::Vector3d accel = along * (kSurge * kSurgeW * std::cos(kSurgeW * t));
	accel.z() = -kHeave * kHeaveW * kHeaveW * std::sin(kHeaveW * t);

	if (_launch_accel > 0.0 && t > _launch_from) {
		// the push: constant acceleration along the heading, then its speed
		const double pushed = std::min(t - _launch_from, _launch_duration);
		const double coasting = t - _launch_from - pushed;
		const double speed = _launch_accel * pushed;
		_s.position += along * (0.5 * _launch_accel * pushed * pushed + speed * coasting);
		_s.velocity += along * speed;
		accel += along * (t - _launch_from < _launch_duration ? _launch_accel : 0.0);
	}

	_s.specific_force = _s.attitude.conjugate() * (accel - Eigen::Vector3d(0.0, 0.0, kGravity));
	const double density = air_density(_start.altitude - _s.position.z());
	_s.air_body = _s.attitude.conjugate() * (_s.velocity - _wind.velocity());
	_s.air_density = density;
}

double FlightModel::gear_stiffness() const
{
	return _v.mass * _ground.gear_frequency * _ground.gear_frequency;
}

double FlightModel::gear_touch() const
{
	return _floor - _v.mass * kGravity / gear_stiffness();
}

void FlightModel::step_gear(double force_z, double z0, double v0, double dt)
{
	// m u'' + c u' + k u = F for the compression u = z - touch, solved exactly over the step around
	// its equilibrium F / k; the damping ratio gives a bounce its restitution.
	const double w = _ground.gear_frequency;
	const double log_e = std::log(std::max(_ground.restitution, 1e-6));
	const double zeta = -log_e / std::sqrt(M_PI * M_PI + log_e * log_e);
	const double wd = w * std::sqrt(1.0 - zeta * zeta);
	const double touch = gear_touch();
	const double equilibrium = force_z / gear_stiffness();
	const double x0 = z0 - touch - equilibrium;
	const double decay = std::exp(-zeta * w * dt);
	const double c = std::cos(wd * dt);
	const double s = std::sin(wd * dt);
	const double x1 = decay * (x0 * c + (v0 + zeta * w * x0) / wd * s);
	const double v1 = decay * (v0 * c - (zeta * w * v0 + w * w * x0) / wd * s);
	_s.position.z() = touch + equilibrium + x1;
	_s.velocity.z() = v1;

	const double rebound_reach = std::fabs(x1) - equilibrium;   // > 0: the rebound may lift the feet

	if (v0 > 0.0 && v1 <= 0.0 && (_touchdown_speed <= _ground.rest_speed || rebound_reach <= 0.0)) {
		// a slow touch-down, or one whose rebound would not lift the feet, ends at the deepest point:
		// the vehicle rests
		_s.position.z() = _floor;
		_s.velocity.z() = 0.0;
		_gear = Gear::Free;

	} else if (_s.position.z() < touch && v1 < 0.0) {
		_gear = Gear::Free;   // bounced off
	}
}

double FlightModel::energy() const
{
	const Eigen::Vector3d &w = _s.rates;
	const double compression = _gear == Gear::Compressed ? _s.position.z() - gear_touch() : 0.0;
	return 0.5 * _v.mass * _s.velocity.squaredNorm() + 0.5 * w.dot(_v.inertia.cwiseProduct(w))
	       + _v.mass * kGravity * -_s.position.z() + 0.5 * gear_stiffness() * compression * compression;
}

} // namespace kav::world
