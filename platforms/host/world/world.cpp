#include <world/world.h>

#include <cmath>

using matrix::AxisAngled;
using matrix::Quaterniond;
using matrix::Vector3d;

namespace kav::world
{

namespace
{

Quaterniond rotation(const Vector3d &rate, uint64_t dt_us)
{
	return Quaterniond(AxisAngled(rate * (double(dt_us) * 1e-6)));
}

uint64_t splitmix64(uint64_t x)
{
	x += 0x9e3779b97f4a7c15ull;
	x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
	x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
	return x ^ (x >> 31);
}

double unit_open(uint64_t bits)
{
	return (double(bits >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

} // namespace

double gaussian(uint64_t seed, uint64_t key)
{
	const uint64_t a = splitmix64(seed ^ splitmix64(key));
	const uint64_t b = splitmix64(a);
	return std::sqrt(-2.0 * std::log(unit_open(a))) * std::cos(2.0 * M_PI * unit_open(b));
}

World &World::instance()
{
	static World *w = new World();
	return *w;
}

void World::set_at_rest(const Quaterniond &attitude)
{
	std::lock_guard<std::mutex> g(_lock);
	_start_attitude = attitude;
	_segments.clear();
	_period_us = 0;
	_repeat = false;
	_start_us = 0;
}

void World::set_motion(const Quaterniond &start_attitude, const std::vector<MotionSegment> &segments, bool repeat,
		       uint64_t start_us)
{
	std::lock_guard<std::mutex> g(_lock);
	_start_attitude = start_attitude;
	_segments = segments;
	_start_us = start_us;
	_period_us = 0;

	for (const MotionSegment &s : segments) {
		_period_us += s.duration_us;
	}

	_repeat = repeat && _period_us > 0;
}

void World::set_vibration(double frequency_hz, const Vector3d &amplitude)
{
	std::lock_guard<std::mutex> g(_lock);
	const bool on = frequency_hz > 0.0 && amplitude.norm() > 0.0;
	_vibration_hz = on ? frequency_hz : 0.0;
	_vibration_amplitude = on ? amplitude : Vector3d{};
}

Truth World::truth(uint64_t time_us) const
{
	std::lock_guard<std::mutex> g(_lock);
	Truth t;
	t.time_us = time_us;
	Quaterniond q = _start_attitude;

	if (!_segments.empty() && time_us > _start_us) {
		uint64_t elapsed = time_us - _start_us;

		if (_repeat) {
			// Whole periods first: the rotation of one period, applied as often as it ran.
			Quaterniond period{};

			for (const MotionSegment &s : _segments) {
				period = period * rotation(s.rate_body, s.duration_us);
			}

			// q * period^n by squaring (the rotations of one period compose in order)
			Quaterniond power{};

			for (uint64_t n = elapsed / _period_us; n > 0; n >>= 1) {
				if (n & 1) {
					power = power * period;
				}

				period = period * period;
			}

			q = q * power;

			elapsed %= _period_us;
		}

		for (const MotionSegment &s : _segments) {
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
		q = q * Quaterniond(AxisAngled(_vibration_amplitude * ((1.0 - std::cos(phase)) / w)));
	}

	q.normalize();
	t.attitude = q;
	// standing still: the accelerometer feels the reaction to gravity
	t.specific_force_body = q.rotateVectorInverse(Vector3d(0.0, 0.0, -kGravity));
	return t;
}

ImuSensorModel::ImuSensorModel(const ImuErrorModel &errors, const matrix::Dcmd &sensor_from_body)
	: _errors(errors), _sensor_from_body(sensor_from_body)
{
}

void ImuSensorModel::set_errors(const ImuErrorModel &errors)
{
	_errors = errors;
}

double ImuSensorModel::temperature(uint64_t time_us) const
{
	const double t = double(time_us) * 1e-6;
	const double tau = _errors.heating_time_constant_s > 0 ? _errors.heating_time_constant_s : 1.0;
	return _errors.ambient_temperature + _errors.self_heating * (1.0 - std::exp(-t / tau));
}

ImuSensorModel::Sample ImuSensorModel::sample(uint64_t time_us, double rate_hz) const
{
	const Truth truth = World::instance().truth(time_us);
	Sample s;
	s.gyro = Vector3d(_sensor_from_body * truth.rate_body) + _errors.gyro_bias;
	s.accel = Vector3d(_sensor_from_body * truth.specific_force_body) + _errors.accel_bias;
	const double bw = std::sqrt(rate_hz > 0 ? rate_hz : 1.0);

	for (int i = 0; i < 3; ++i) {
		s.gyro(i) += _errors.gyro_noise_density * bw * gaussian(_errors.seed, time_us * 8 + uint64_t(i));
		s.accel(i) += _errors.accel_noise_density * bw * gaussian(_errors.seed, time_us * 8 + 4 + uint64_t(i));
	}

	s.temperature = temperature(time_us);
	return s;
}

} // namespace kav::world
