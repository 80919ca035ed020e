#include <kav_devices/gnss_wander.h>

#include <cmath>

namespace kav::devices
{

void GnssWander::start(std::mt19937_64 &random)
{
	// In the stationary state the first stage has twice the variance of the second, and the two
	// correlate by 1 / sqrt(2).
	std::normal_distribution<double> unit(0.0, 1.0);
	_value = _sigma * unit(random);
	_stage = _value + _sigma * unit(random);
	_started = true;
}

double GnssWander::update(double dt_s, std::mt19937_64 &random)
{
	if (!_started || !(dt_s < 10.0 * _tau)) {
		// first call, or so long since the last one that the process has forgotten it
		start(random);
		return _value;
	}

	std::normal_distribution<double> unit(0.0, 1.0);

	while (dt_s > 0.0) {
		const double h = dt_s < kMaxStepS ? dt_s : kMaxStepS;
		dt_s -= h;
		// exact transition of the two stages, the noise into the first
		const double phi = std::exp(-h / _tau);
		_value = phi * (_value + h / _tau * _stage);
		_stage = phi * _stage + std::sqrt(2.0 * (1.0 - phi * phi)) * _sigma * unit(random);
	}

	return _value;
}

} // namespace kav::devices
