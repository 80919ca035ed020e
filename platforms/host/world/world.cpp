/*
 * Answers what a vehicle's sensors would feel at a given time, either from a flight simulated step
 * by step on the host's event clock or, with no flight, from a scripted rotation computed directly
 * from the time. A flight's step takes in scenario events, queued hand commands and output pulses,
 * advances the model and schedules the next step; readers then see the state that step left.
 * Truths are cached and stamped with a generation, which changes to the setup raise so that old
 * results are dropped. Where both locks are needed the big lock comes first and _lock second. The
 * IMU model at the end turns body rates and specific force into sensor readings with bias, scale,
 * noise and temperature.
 */
#include <world/world.h>

#include <world/battery.h>
#include <world/flight_model.h>
#include <world/magnetic_field.h>
#include <world/vehicle.h>

#include <GeographicLib/LocalCartesian.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

using Eigen::Quaterniond;
using Eigen::Vector3d;

namespace kav::world
{

namespace
{

// The rotation about the vector's direction by its length (rad).
Quaterniond rotation_vector(const Vector3d &v)
{
	// A zero vector has no direction, and dividing by its length would give a NaN axis, so it maps
	// to the identity.
	const double angle = v.norm();
	return angle > 0.0 ? Quaterniond(Eigen::AngleAxisd(angle, v / angle)) : Quaterniond::Identity();
}

// Holds the rate constant over the interval, with 1e-6 taking microseconds to seconds: pi/2 rad/s
// for 1000000 us is a quarter turn.
Quaterniond rotation(const Vector3d &rate, uint64_t dt_us)
{
	return rotation_vector(rate * (double(dt_us) * 1e-6));
}

} // namespace

World &World::instance()
{
	// Made on first use and never deleted, so code that runs during static destruction can still
	// reach it.
	static World *w = new World();
	return *w;
}

// stop_flight takes both locks itself, so it has to come before the guard here.
void World::set_at_rest(const Quaterniond &attitude)
{
	stop_flight();
	std::lock_guard g(_lock);
	_generation++;
	_start_attitude = attitude;
	_segments.clear();
	_period_us = 0;
	_repeat = false;
	_start_us = 0;
}

// The segments run one after another from start_us, each a constant body rate for its duration.
// Before start_us the vehicle holds start_attitude; after the last segment it holds the attitude
// reached, unless the sequence repeats.
void World::set_motion(const Quaterniond &start_attitude, const std::vector<MotionSegment> &segments, bool repeat,
		       uint64_t start_us)
{
	stop_flight();
	std::lock_guard g(_lock);
	_start_attitude = start_attitude;
	_generation++;
	_segments = segments;
	_start_us = start_us;
	_period_us = 0;

	for (const MotionSegment &s : segments) {
		_period_us += s.duration_us;
	}

	// truth_locked divides by the period when repeating, so an empty list or one with only zero
	// durations must not count as a repeat.
	_repeat = repeat && _period_us > 0;
}

// If either the frequency or the amplitude is zero, both are stored as zero, because truth_locked
// looks at the frequency alone and divides by it.
void World::set_vibration(double frequency_hz, const Vector3d &amplitude)
{
	std::lock_guard g(_lock);
	_generation++;
	const bool on = frequency_hz > 0.0 && amplitude.norm() > 0.0;
	_vibration_hz = on ? frequency_hz : 0.0;
	_vibration_amplitude = on ? amplitude : Vector3d::Zero();
}

// In flight the key is the step count, not the time, so all reads between two steps share one
// truth. Without a flight each new time makes a new one. The reference points into the cache, so
// it is good only while the caller holds _lock and until the next call.
const Truth &World::cached_truth_locked(uint64_t time_us) const
{
	TruthCache &c = _truth_cache;
	const uint64_t key = _flight != nullptr ? _flight->steps() : time_us;

	if (!c.stamp.current(_generation, key)) {
		// A hand moves the vehicle with time even while the flight model's body rests, so a held
		// vehicle never takes this shortcut.
		if (_flight != nullptr && !_hand.held() && c.stamp.same_body(_generation, _flight->moves())) {
			// steps that did not move the body (it rests): the same truth but for the time and the
			// battery, and for the chips the same serial
			c.truth.time_us = time_us;
			battery_locked(c.truth);

		} else {
			truth_locked(time_us, c.truth);
			// Both caches draw from this one counter, so a serial is not given to two different
			// contents.
			c.serial = ++_truth_serials;
			c.stamp.moves = _flight != nullptr ? _flight->moves() : 0;
		}

		c.stamp.take(_generation, key);
	}

	return c.truth;
}

// Supplies just the rates and the specific force, so in free flight a read skips the place, the
// magnetic field and the battery. Without a flight, or in the hand, these values depend on the
// full truth, which is then made or taken from its cache together with its serial.
const World::InertialTruth &World::inertial_truth_locked(uint64_t time_us) const
{
	if (_flight == nullptr || _hand.held()) {
		const Truth &t = cached_truth_locked(time_us);
		_inertial_other = {_truth_cache.serial, t.rate_body, t.specific_force_body};
		return _inertial_other;
	}

	InertialCache &c = _inertial_cache;
	const uint64_t key = _flight->steps();

	// The stamp is renewed on each new step, but the serial changes only if the body moved or the
	// generation did. A reader can thus tell by the serial alone that nothing has changed.
	if (!c.stamp.current(_generation, key)) {
		// steps that did not move the body keep the content and its serial
		if (!c.stamp.same_body(_generation, _flight->moves())) {
			const BodyState &s = _flight->state();
			c.truth = {++_truth_serials, s.rates, s.specific_force};
			c.stamp.moves = _flight->moves();
		}

		c.stamp.take(_generation, key);
	}

	return c.truth;
}

Truth World::truth(uint64_t time_us) const
{
	std::lock_guard g(_lock);
	Truth t = cached_truth_locked(time_us);
	// The cached truth may carry the time of an earlier read within the same step, so the copy
	// gets the time asked for.
	t.time_us = time_us;
	return t;
}

// In flight the result is the state of the latest step, whatever time is asked for, with the
// hand's attitude and rates laid over it if the vehicle is held. Otherwise it is worked out from
// the time alone, so times may be asked for in any order.
void World::truth_locked(uint64_t time_us, Truth &t) const
{
	if (_flight != nullptr) {
		// the state of the latest step (every member of the truth)
		t.time_us = time_us;
		const BodyState &s = _flight->state();
		t.attitude = s.attitude;
		t.rate_body = s.rates;
		t.specific_force_body = s.specific_force;
		t.position_ned = s.position;
		t.velocity_ned = s.velocity;
		fill_place_locked(t, _flight->start());
		battery_locked(t);
		const AirData air = s.air();
		t.airspeed_m_s = air.airspeed;
		t.alpha_rad = air.alpha;
		t.beta_rad = air.beta;
		t.dynamic_pressure_pa = air.dynamic_pressure + _pitot_pa;
		t.ground_height_m = _flight->terrain().height(s.position.x());

		if (_hand.held()) {
			// in the hand where the vehicle stood: its attitude and rates, still otherwise
			_hand.motion(time_us, t.attitude, t.rate_body);
			// The reaction to gravity points up, which is -z in north-east-down, and the conjugate
			// attitude turns it into the body. Level this gives (0, 0, -g); nose down it gives
			// (-g, 0, 0).
			t.specific_force_body = t.attitude.conjugate() * Vector3d(0.0, 0.0, -kGravity);
			t.velocity_ned = Vector3d::Zero();
			fill_place_locked(t, _flight->start());   // the field in the hand's attitude
		}

		return;
	}

	// Starts from a default truth so that members not set below, such as the position, keep
	// nothing from an earlier use of the cache entry.
	t = Truth{};
	t.time_us = time_us;
	Quaterniond q = _start_attitude;

	// The times are unsigned, so the subtraction below would wrap for a time before the start.
	if (!_segments.empty() && time_us > _start_us) {
		uint64_t elapsed = time_us - _start_us;

		if (_repeat) {
			// Whole periods first: the rotation of one period, applied as often as it ran.
			Quaterniond period = Quaterniond::Identity();

			for (const MotionSegment &s : _segments) {
				period = period * rotation(s.rate_body, s.duration_us);
			}

			// q * period^n by squaring (the rotations of one period compose in order)
			Quaterniond power = Quaterniond::Identity();

			// Takes about log2(n) rounds instead of n. For n = 5, binary 101, power collects
			// period^1 and period^4. The order of these factors does not matter, since powers of
			// one rotation commute.
			for (uint64_t n = elapsed / _period_us; n > 0; n >>= 1) {
				if (n & 1) {
					power = power * period;
				}

				period = period * period;
			}

			q = q * power;

			// What is left is the time into the current period. With a period of 3000000 us and
			// 7500000 us elapsed, two whole periods are applied above and 1500000 us go to the
			// walk below.
			elapsed %= _period_us;
		}

		// Finished segments are applied whole and the running one in part. With segments of 1 s
		// and 2 s and 1.5 s elapsed, the first turns fully and the second for 0.5 s, and its rate
		// is reported. If every segment is over, the rate stays zero.
		for (const MotionSegment &s : _segments) {
			// The strict comparison gives a boundary instant to the next segment and passes over
			// segments of zero duration.
			if (elapsed < s.duration_us) {
				q = q * rotation(s.rate_body, elapsed);
				t.rate_body = s.rate_body;
				elapsed = 0;
				break;
			}

			q = q * rotation(s.rate_body, s.duration_us);
			elapsed -= s.duration_us;
		}
	}

	if (_vibration_hz > 0.0) {
		// rate a sin(w t) about a fixed body axis: the angle a / w (1 - cos(w t)) on top of the motion
		const double w = 2.0 * M_PI * _vibration_hz;
		const double phase = w * double(time_us) * 1e-6;
		t.rate_body += _vibration_amplitude * std::sin(phase);
		// This angle is the integral of the added rate, so attitude and gyro agree. It swings
		// between 0 and 2a/w: at 50 Hz and 1 rad/s that is at most about 0.0064 rad.
		q = q * rotation_vector(_vibration_amplitude * ((1.0 - std::cos(phase)) / w));
	}

	// A long product of quaternions drifts off unit length by rounding, and the conjugate used
	// below is the inverse only at unit length.
	q.normalize();
	t.attitude = q;
	// standing still: the accelerometer feels the reaction to gravity
	t.specific_force_body = q.conjugate() * Vector3d(0.0, 0.0, -kGravity);
	fill_place_locked(t, StartPlace{});
	// standing on the bench: a full battery feeding the avionics
	Battery b;
	b.step(0.0, 0.0);
	t.battery_voltage_v = b.voltage();
	t.battery_current_a = b.current();
	t.battery_remaining = b.remaining();
}

// Null removes the thermal model. A NaN ambient temperature stands for the temperature of the air
// around the vehicle at this moment, taken once and not followed afterwards.
void World::set_board_thermal(const BoardThermalModel *model)
{
	std::lock_guard g(_lock);
	const uint64_t now = kav::host::now();

	if (model == nullptr) {
		_thermal.reset();

	} else {
		const double ambient = std::isnan(model->ambient_c) ? cached_truth_locked(now).air_temperature_c : model->ambient_c;
		_thermal.emplace(*model, ambient, now);
	}

	// Raised after each change, removal included, so a reader comparing epochs can tell that
	// temperatures it kept are out of date.
	_thermal_epoch.fetch_add(1, std::memory_order_acq_rel);
}

// Without a thermal model this does nothing. The heater gets the battery voltage of the moment it
// is switched, which is zero in flight with the battery unplugged.
void World::set_heater(bool on, uint64_t time_us)
{
	std::lock_guard g(_lock);

	if (_thermal) {
		_thermal->set_heater(on, cached_truth_locked(time_us).battery_voltage_v, time_us);
		_thermal_epoch.fetch_add(1, std::memory_order_acq_rel);
	}
}

// On false neither output is written, and the caller has to use a temperature of its own, as
// ImuSensorModel does.
bool World::board_temperature(uint64_t time_us, double &temperature, double &rate_bound) const
{
	std::lock_guard g(_lock);

	if (!_thermal) {
		return false;
	}

	temperature = _thermal->temperature(time_us, rate_bound);
	return true;
}

// Needs a flight. The remaining charge is reported even when unplugged, since the battery keeps
// it.
void World::battery_locked(Truth &t) const
{
	const Battery &b = _flight->battery();
	// unplugged: nothing at the board's power module
	const bool on = battery_supplying();
	t.battery_voltage_v = on ? b.voltage() : 0.0;
	t.battery_current_a = on ? b.current() : 0.0;
	t.battery_remaining = b.remaining();
}

// Both the scenario's events and the live queue end here. It needs a flight, because a hand
// command starts from the vehicle's current attitude.
void World::apply_command_locked(const HandCommand &command, uint64_t now_us)
{
	if (command.kind == HandCommand::Kind::Battery) {
		_battery_on.store(command.battery_on, std::memory_order_release);

	} else if (command.kind == HandCommand::Kind::Pitot) {
		_pitot_pa = command.pitot_pa;

	} else {
		_hand.apply(command, now_us, _flight->state().attitude);
	}

	_generation++;   // the resting body's truth is made anew
}

// Reads the position and attitude from t, so both must be set before the call. The parts are
// cached separately by what they depend on: the place and air by position and start, the
// projection's origin by the start, the earth's field by distance moved, and the field in the body
// by attitude.
void World::fill_place_locked(Truth &t, const StartPlace &start) const
{
	constexpr double kFieldYear = 2026.0;
	PlaceCache &c = _place;
	const bool same = c.valid && c.position_ned[0] == t.position_ned(0) && c.position_ned[1] == t.position_ned(1)
			  && c.position_ned[2] == t.position_ned(2) && c.start[0] == start.latitude
			  && c.start[1] == start.longitude && c.start[2] == start.altitude;

	if (!same) {
		if (!(c.origin_valid && c.origin_start[0] == start.latitude && c.origin_start[1] == start.longitude
		      && c.origin_start[2] == start.altitude)) {
			c.origin.Reset(start.latitude, start.longitude, start.altitude);
			c.origin_start[0] = start.latitude;
			c.origin_start[1] = start.longitude;
			c.origin_start[2] = start.altitude;
			c.origin_valid = true;
		}

		// The projection works in east, north, up, hence the swapped first two coordinates and the
		// negated down.
		c.origin.Reverse(t.position_ned(1), t.position_ned(0), -t.position_ned(2), c.latitude_deg, c.longitude_deg,
			       c.altitude_m);
		const Atmosphere air = standard_atmosphere(c.altitude_m);
		c.pressure_pa = air.pressure;
		c.temperature_c = air.temperature - 273.15;

		for (int i = 0; i < 3; i++) {
			c.position_ned[i] = t.position_ned(i);
		}

		c.start[0] = start.latitude;
		c.start[1] = start.longitude;
		c.start[2] = start.altitude;
		c.valid = true;
	}

	t.latitude_deg = c.latitude_deg;
	t.longitude_deg = c.longitude_deg;
	t.altitude_m = c.altitude_m;
	t.air_pressure_pa = c.pressure_pa;
	t.air_temperature_c = c.temperature_c;

	// the field changes over kilometres: evaluated again when the vehicle moved by a few metres
	const double moved = std::fabs(t.latitude_deg - _field_place[0]) * 111e3
			     + std::fabs(t.longitude_deg - _field_place[1]) * 111e3 + std::fabs(t.altitude_m - _field_place[2]);

	// A degree is taken as 111 km in both directions. That overstates longitude away from the
	// equator, which only brings the next evaluation earlier. A change of 0.0001 degrees of
	// latitude counts as 11.1 m and so triggers one.
	if (moved > 5.0) {
		const MagneticModel *m = default_magnetic_model();
		_field_ned = m != nullptr ? Vector3d(m->field_ned(t.latitude_deg, t.longitude_deg, t.altitude_m, kFieldYear)
						     * 1e-5) : Vector3d::Zero();
		_field_place[0] = t.latitude_deg;
		_field_place[1] = t.longitude_deg;
		_field_place[2] = t.altitude_m;
		// The attitude may be the same as before although the field is new, so the comparison
		// below would otherwise keep the old body field.
		_field_body_valid = false;
	}

	// the field in the body for the last attitude (compared bit for bit), kept while the vehicle rests
	const double q[4] {t.attitude.w(), t.attitude.x(), t.attitude.y(), t.attitude.z()};

	if (!(_field_body_valid && std::memcmp(_field_attitude, q, sizeof(q)) == 0)) {
		_field_body = t.attitude.conjugate() * _field_ned;
		std::memcpy(_field_attitude, q, sizeof(q));
		_field_body_valid = true;
	}

	t.magnetic_field_body = _field_body;
}

// The vehicle is checked and the memory allocated before the running flight is touched, so a
// failed start leaves that flight going. The world keeps its own copy of the scenario; the
// caller's may go away.
int World::start_flight(const VehicleModel &vehicle, const Scenario &scenario, PulseReader reader)
{
	static_assert(sizeof(_commands) / sizeof(double) >= size_t(kMaxOutputs), "a command per output");

	if (vehicle_model_check(vehicle) != 0) {
		return -EINVAL;
	}

	auto *flight = new (std::nothrow) FlightModel(vehicle, scenario.start, scenario.wind, scenario.battery_charge);
	auto *copy = new (std::nothrow) Scenario(scenario);

	if (flight != nullptr) {
		flight->set_terrain(scenario.terrain);
	}

	if (flight == nullptr || copy == nullptr) {
		// Deleting a null pointer does nothing, so this covers either allocation failing.
		delete flight;
		delete copy;
		return -ENOMEM;
	}

	// Held from the stop to the scheduling of the first step, so that others who take the big lock
	// do not come in between. stop_flight_locked takes _lock itself, so the guard follows it.
	kav::host::BigLockGuard lk(kav::host::big_lock());
	stop_flight_locked();
	std::lock_guard g(_lock);
	_generation++;
	_flight = flight;
	_scenario = copy;
	_reader = reader;
	_next_event = 0;
	_sticks_set = false;
	_hand = Hand{};
	_battery_on.store(true, std::memory_order_release);
	_pitot_pa = 0.0;
	_faults = 0;
	_silent_escs = 0;
	_faulty_sensors.clear();
	_sensor_faults.store(0, std::memory_order_release);

	for (double &c : _commands) {
		c = 0.0;
	}

	if (scenario.carried) {
		flight->carry(scenario.carry_height, scenario.carry_speed);
	}

	_step_event.callback = on_step;
	_step_event.arg = this;
	const uint64_t step = FlightModel::kStepUs;
	// The first multiple of the step strictly after now. With 250 us steps, a clock at 1000 or at
	// 1001 gives 1250. Scenario times count from here.
	_flight_start_us = (kav::host::now() / step + 1) * step;
	kav::host::event_schedule_locked(&_step_event, _flight_start_us);
	return 0;
}

// Expects the big lock to be held and takes _lock itself. The step event is cancelled before the
// model it uses is deleted. Without a flight this is harmless.
void World::stop_flight_locked()
{
	kav::host::event_cancel_locked(&_step_event);
	std::lock_guard g(_lock);
	_generation++;
	delete _flight;
	delete _scenario;
	_flight = nullptr;
	_scenario = nullptr;

	if (_truth_file != nullptr) {
		std::fclose(_truth_file);
		_truth_file = nullptr;
	}
}

void World::stop_flight()
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	stop_flight_locked();
}

// Answers for rotors only; a servo output, a negative index or no flight gives false and leaves
// the outputs as they were.
bool World::rotor(int output, double &rpm, double &current_a) const
{
	std::lock_guard g(_lock);

	if (_flight == nullptr || output < 0 || output >= _flight->vehicle().rotor_count) {
		return false;
	}

	rpm = _flight->rotor_rpm(output);
	current_a = _flight->motor_current(output);
	return true;
}

bool World::flying() const
{
	std::lock_guard g(_lock);
	return _flight != nullptr;
}

// Needs a running flight, whose vehicle decides the columns, and replaces a log already open. The
// header's column order has to match what write_truth_locked prints.
int World::open_truth_log(const char *path)
{
	FILE *f = std::fopen(path, "w");

	if (f == nullptr) {
		return -errno;
	}

	kav::host::BigLockGuard lk(kav::host::big_lock());
	std::lock_guard g(_lock);

	if (_flight == nullptr) {
		std::fclose(f);
		return -EINVAL;
	}

	if (_truth_file != nullptr) {
		std::fclose(_truth_file);
	}

	_truth_file = f;
	// setvbuf has to come before the first write to the stream.
	setvbuf(f, nullptr, _IOLBF, 0);   // whole lines reach the file however the image ends
	std::fprintf(f, "# time_us north_m east_m down_m vn_m_s ve_m_s vd_m_s qw qx qy qz p_rad_s q_rad_s r_rad_s");

	const VehicleModel &v = _flight->vehicle();

	for (int i = 0; i < v.rotor_count; i++) {
		std::fprintf(f, " motor%d", i + 1);
	}

	// Outputs after the rotors are servos, counted from 1: with one rotor, output 1 is servo1.
	for (int i = v.rotor_count; i < vehicle_output_count(v); i++) {
		std::fprintf(f, " servo%d", i - v.rotor_count + 1);
	}

	std::fprintf(f, " airspeed_m_s alpha_rad beta_rad ground_m battery_remaining battery_v battery_a");

	for (int i = 0; i < v.rotor_count; i++) {
		std::fprintf(f, " rpm%d", i + 1);
	}

	std::fprintf(f, "\n");
	return 0;
}

// The values are copied either way; the result tells whether a stick event has set them in this
// flight.
bool World::sticks(double out[4]) const
{
	std::lock_guard g(_lock);

	for (int i = 0; i < 4; i++) {
		out[i] = _sticks[i];
	}

	return _sticks_set;
}

// Each aircraft flies a straight line from its appearance, computed from the time without stored
// state. If the flight started at 1000000 us and it appears 2000000 us later, a query at 4500000
// us puts it 1.5 s along its velocity.
std::vector<TrafficTruth> World::traffic(uint64_t time_us) const
{
	std::vector<TrafficTruth> out;
	std::lock_guard g(_lock);

	if (_flight == nullptr) {
		return out;
	}

	const StartPlace &start = _flight->start();
	const GeographicLib::LocalCartesian origin(start.latitude, start.longitude, start.altitude);

	for (const ScenarioTraffic &a : _scenario->traffic) {
		// Aircraft that have not appeared yet are left out, which also keeps the unsigned
		// subtraction below from wrapping.
		if (_flight_start_us + a.time_us > time_us) {
			continue;
		}

		const double t = double(time_us - _flight_start_us - a.time_us) * 1e-6;
		TrafficTruth truth;
		truth.icao = a.icao;
		truth.callsign = a.callsign;
		// The scenario gives north, east, up, while the projection wants east, north, up.
		origin.Reverse(a.position[1] + a.velocity[1] * t, a.position[0] + a.velocity[0] * t,
			       a.position[2] + a.velocity[2] * t, truth.latitude_deg, truth.longitude_deg, truth.altitude_m);
		truth.velocity_ned = Vector3d(a.velocity[0], a.velocity[1], -a.velocity[2]);
		out.push_back(truth);
	}

	return out;
}

// Sensor faults are looked up by name, so a null name gives false; the other kinds have a bit each
// in _faults.
bool World::fault_active(FaultKind kind, const char *sensor) const
{
	std::lock_guard g(_lock);

	if (kind != FaultKind::Sensor) {
		return (_faults & (1u << unsigned(kind))) != 0;
	}

	for (const std::string &s : _faulty_sensors) {
		if (sensor != nullptr && s == sensor) {
			return true;
		}
	}

	return false;
}

// Beacons lie on the terrain, so a ground height of 1.5 m gives a down coordinate of -1.5. The
// list is empty without a flight and while the beacon fault is on.
std::vector<WorldBeacon> World::beacons() const
{
	std::lock_guard g(_lock);
	std::vector<WorldBeacon> lit;

	if (_flight == nullptr || (_faults & (1u << unsigned(FaultKind::Beacon))) != 0) {
		return lit;
	}

	for (const ScenarioBeacon &b : _scenario->beacons) {
		lit.push_back(WorldBeacon{Eigen::Vector3d(b.north, b.east, -_flight->terrain().height(b.north)), b.signature});
	}

	return lit;
}

// Listener and context change together under the lock, so a step never sees one without the other.
// The listener is called during a step with _lock held and keeps readers of the world waiting
// while it runs.
void World::set_pwm_listener(PwmListener listener, void *ctx)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	std::lock_guard g(_lock);
	_pwm_listener = listener;
	_pwm_listener_ctx = ctx;
}

// The queue has its own lock, so the caller does not wait for a running step. Commands take
// effect, in order, at the next step of a flight.
void World::hand_command(const HandCommand &command)
{
	std::lock_guard pending(_hand_pending_lock);
	_hand_pending.push_back(command);
	// Set and cleared under the queue's lock, so a command pushed just after a step empties the
	// queue raises the flag again.
	_hand_waiting.store(true, std::memory_order_release);
}

bool World::hand_held() const
{
	std::lock_guard g(_lock);
	return _flight != nullptr && _hand.held();
}

// The mask has 32 bits, and a shift beyond them would be undefined, hence the range check.
bool World::esc_silent(int output) const
{
	std::lock_guard g(_lock);
	return output >= 0 && output < 32 && (_silent_escs & (1u << unsigned(output))) != 0;
}

void World::on_step(void *arg)
{
	static_cast<World *>(arg)->step_locked();
}

void World::apply_events_locked(uint64_t now_us)
{
	// Stops at the first event not yet due, so the events have to be in order of time. All those
	// due by now are applied within one step.
	while (_next_event < _scenario->events.size()
	       && _flight_start_us + _scenario->events[_next_event].time_us <= now_us) {
		// The index moves on before the branches, so each continue leaves the event behind.
		const ScenarioEvent &e = _scenario->events[_next_event++];

		if (e.type == ScenarioEvent::Type::Release) {
			_flight->release();
			continue;
		}

		if (e.type == ScenarioEvent::Type::Pwm) {
			if (_pwm_listener != nullptr) {
				_pwm_listener(_pwm_listener_ctx, e.pwm_width_us, e.pwm_period_us);
			}

			continue;
		}

		if (e.type == ScenarioEvent::Type::Launch) {
			_flight->launch(e.launch_accel, e.launch_time);
			continue;
		}

		if (e.type == ScenarioEvent::Type::Hand) {
			apply_command_locked(e.hand, now_us);
			continue;
		}

		if (e.type == ScenarioEvent::Type::Stick) {
			std::memcpy(_sticks, e.sticks, sizeof(_sticks));
			_sticks_set = true;
			continue;
		}

		// Any type not handled above concerns a fault: Fault turns it on, anything else turns it
		// off.
		const bool on = e.type == ScenarioEvent::Type::Fault;

		if (e.fault == FaultKind::Motor) {
			_flight->set_motor_failed(e.motor, on);

		} else if (e.fault == FaultKind::Esc) {
			const unsigned bit = 1u << unsigned(e.motor);
			_silent_escs = on ? (_silent_escs | bit) : (_silent_escs & ~bit);

		} else if (e.fault == FaultKind::Sensor) {
			if (on) {
				_faulty_sensors.push_back(e.sensor);

			} else {
				for (size_t i = 0; i < _faulty_sensors.size(); i++) {
					if (_faulty_sensors[i] == e.sensor) {
						_faulty_sensors.erase(_faulty_sensors.begin() + long(i));
						break;
					}
				}
			}

			_sensor_faults.store(_faulty_sensors.size(), std::memory_order_release);

		} else {
			const unsigned bit = 1u << unsigned(e.fault);
			_faults = on ? (_faults | bit) : (_faults & ~bit);
		}
	}
}

// The order matters: events and hand commands come first so that a fault or an unplugged battery
// already acts on this step's motor commands, then the pulses are read, the model moves, and the
// log shows the result.
void World::step_locked()
{
	const uint64_t now_us = kav::host::now();
	{
		std::lock_guard g(_lock);

		if (_flight == nullptr) {
			// Returning without scheduling ends the chain of steps.
			return;
		}

		apply_events_locked(now_us);

		if (_hand_waiting.load(std::memory_order_acquire)) {
			std::lock_guard pending(_hand_pending_lock);

			for (const HandCommand &c : _hand_pending) {
				apply_command_locked(c, now_us);
			}

			_hand_pending.clear();
			_hand_waiting.store(false, std::memory_order_release);
		}

		const VehicleModel &v = _flight->vehicle();

		const int outputs = vehicle_output_count(v);
		double high_us[kMaxOutputs] {};
		bool seen[kMaxOutputs] {};

		// Without a reader every output stays marked as not seen.
		if (_reader != nullptr) {
			_reader(outputs, high_us, seen);
		}

		for (int i = 0; i < v.rotor_count; i++) {
			// the motors' ESCs run on the flight battery
			_commands[i] = battery_supplying() ? motor_command_from_pulse(v, seen[i], high_us[i]) : 0.0;
			_flight->set_command(i, _commands[i]);
		}

		for (int i = v.rotor_count; i < outputs; i++) {
			_commands[i] = servo_command_from_pulse(seen[i], high_us[i]);
			_flight->set_surface(i - v.rotor_count, _commands[i]);
		}

		_flight->step();

		// 80 steps of 250 us make 20 ms, which is 50 lines a second.
		if (_truth_file != nullptr && _flight->steps() % 80 == 0) {
			write_truth_locked();
		}
	}
	// Scheduled from the time read on entry, so steps stay on the grid set by start_flight. _lock
	// is already released here.
	kav::host::event_schedule_locked(&_step_event, now_us + FlightModel::kStepUs);
}

void World::write_truth_locked()
{
	const BodyState &s = _flight->state();
	std::fprintf(_truth_file, "%llu %.4f %.4f %.4f %.4f %.4f %.4f %.6f %.6f %.6f %.6f %.5f %.5f %.5f",
		     (unsigned long long)kav::host::now(), s.position.x(), s.position.y(), s.position.z(), s.velocity.x(),
		     s.velocity.y(), s.velocity.z(), s.attitude.w(), s.attitude.x(), s.attitude.y(), s.attitude.z(),
		     s.rates.x(), s.rates.y(), s.rates.z());

	for (int i = 0; i < vehicle_output_count(_flight->vehicle()); i++) {
		std::fprintf(_truth_file, " %.4f", _commands[i]);
	}

	const Battery &b = _flight->battery();
	const AirData air = s.air();
	std::fprintf(_truth_file, " %.3f %.5f %.5f %.3f %.5f %.4f %.4f", air.airspeed, air.alpha, air.beta,
		     _flight->terrain().height(s.position.x()), b.remaining(), b.voltage(), b.current());

	for (int i = 0; i < _flight->vehicle().rotor_count; i++) {
		std::fprintf(_truth_file, " %.1f", _flight->rotor_rpm(i));
	}

	std::fprintf(_truth_file, "\n");
}

ImuSensorModel::ImuSensorModel(const ImuErrorModel &errors, const Eigen::Matrix3d &sensor_from_body)
	: _sensor_from_body(sensor_from_body), _world(&World::instance())
{
	set_errors(errors);
}

// The biased values are made again from the last truth, since new errors must show even if no new
// truth arrives. NaN equals no rate, so a comparison with the stored rates cannot match.
void ImuSensorModel::set_errors(const ImuErrorModel &errors)
{
	_errors = errors;
	_noisy = errors.gyro_noise_density != 0.0 || errors.accel_noise_density != 0.0;
	_biased = {_gyro_truth + _errors.gyro_bias, _accel_truth.cwiseProduct(_errors.accel_scale) + _errors.accel_bias};
	_temperature_valid = false;
	_gyro_rate_hz = std::numeric_limits<double>::quiet_NaN();   // the densities may have changed
	_accel_rate_hz = _gyro_rate_hz;
}

double ImuSensorModel::temperature(uint64_t time_us) const
{
	double rate_bound;
	return temperature(time_us, rate_bound);
}

// The board's thermal model wins if there is one. Otherwise the sensor warms exponentially from
// ambient: with 25 degrees ambient, 10 of self heating and a time constant of 60 s, it reads about
// 31.3 after 60 s. rate_bound is in degrees per microsecond and holds for later times too.
double ImuSensorModel::temperature(uint64_t time_us, double &rate_bound) const
{
	double board;

	if (_world->board_temperature(time_us, board, rate_bound)) {
		return board;
	}

	const double t = double(time_us) * 1e-6;
	// A time constant that is not positive would divide by zero or grow without limit, so 1 s is
	// used.
	const double tau = _errors.heating_time_constant_s > 0 ? _errors.heating_time_constant_s : 1.0;
	const double e = std::exp(-t / tau);
	// |d/dt| = |heating| / tau * exp(-t / tau), falling with t; a little more for the rounding
	rate_bound = std::fabs(_errors.self_heating) / tau * e * 1e-6 * (1.0 + 1e-9);
	return _errors.ambient_temperature + _errors.self_heating * (1.0 - e);
}

// The truth is first turned into the sensor's axes, then the accelerometer is scaled per axis, and
// the bias is added last, so the bias itself is not scaled.
void ImuSensorModel::take_truth(const Vector3d &rate_body, const Vector3d &specific_force_body) const
{
	_gyro_truth = _sensor_from_body * rate_body;
	_accel_truth = _sensor_from_body * specific_force_body;
	_biased = {_gyro_truth + _errors.gyro_bias, _accel_truth.cwiseProduct(_errors.accel_scale) + _errors.accel_bias};
}

// The noise of a sample is the density times the square root of the rate: 0.01 at 400 Hz gives
// 0.2. A rate that is not positive counts as 1 Hz.
void ImuSensorModel::set_noise_rates(double gyro_rate_hz, double accel_rate_hz) const
{
	auto bandwidth = [](double rate_hz) { return std::sqrt(rate_hz > 0 ? rate_hz : 1.0); };
	_gyro_noise = _errors.gyro_noise_density * bandwidth(gyro_rate_hz);
	_accel_noise = _errors.accel_noise_density * bandwidth(accel_rate_hz);
	_gyro_rate_hz = gyro_rate_hz;
	_accel_rate_hz = accel_rate_hz;
}

ImuSensorModel::Motion ImuSensorModel::motion(uint64_t time_us, double rate_hz) const
{
	Motion s;
	motions(&time_us, 1, rate_hz, rate_hz, [&s](size_t, const Motion &m) { s = m; });
	return s;
}

ImuSensorModel::Sample ImuSensorModel::sample(uint64_t time_us, double rate_hz) const
{
	Sample s;
	// Fills the motion part of the sample through its base class; the temperature is set below.
	static_cast<Motion &>(s) = motion(time_us, rate_hz);

	// Further samples at the same time reuse the temperature instead of asking the world again.
	if (!_temperature_valid || _temperature_time != time_us) {
		_temperature = temperature(time_us);
		_temperature_valid = true;
		_temperature_time = time_us;
	}

	s.temperature = _temperature;
	return s;
}

// Measures along the axis to level ground at the height given in the truth. At 10 m with the axis
// 60 degrees off the vertical the cosine is 0.5 and the distance 20 m. An axis that is level or
// points up never meets the ground and gives infinity; a vehicle below the ground gives 0.
double distance_to_ground(const Truth &t, const Eigen::Vector3d &axis_body)
{
	const double height = -t.position_ned.z() - t.ground_height_m;
	const double down = (t.attitude * axis_body).z();   // cosine of the axis to the vertical

	if (down <= 1e-6) {
		return std::numeric_limits<double>::infinity();
	}

	return std::max(height, 0.0) / down;
}

} // namespace kav::world
