// Standard atmosphere and wind.

#include <world/environment.h>
#include <world/world.h>

#include <cmath>

namespace kav::world
{

Atmosphere standard_atmosphere(double altitude_m)
{
	constexpr double kSeaLevelPressure = 101325.0;
	constexpr double kSeaLevelTemperature = 288.15;
	constexpr double kLapseRate = 0.0065;        // K/m
	constexpr double kGasConstant = 287.05287;   // J/(kg K), dry air
	const double h = std::fmin(altitude_m, 11000.0);
	Atmosphere a;
	a.temperature = kSeaLevelTemperature - kLapseRate * h;
	a.pressure = kSeaLevelPressure * std::pow(a.temperature / kSeaLevelTemperature,
			 kGravity / (kGasConstant * kLapseRate));
	a.density = a.pressure / (kGasConstant * a.temperature);
	return a;
}

void Wind::step(uint64_t step_number, double dt)
{
	if (_model.gust_sigma <= 0.0 || _model.gust_time_constant <= 0.0) {
		_gust.setZero();
		return;
	}

	// discrete Gauss-Markov process with the stationary deviation gust_sigma; its factors are worked out
	// again only for another step length or model (an exponential and a square root a step otherwise)
	if (!(dt == _factors_dt && _model.gust_sigma == _factors_sigma
	      && _model.gust_time_constant == _factors_time_constant)) {
		_phi = std::exp(-dt / _model.gust_time_constant);
		_drive = _model.gust_sigma * std::sqrt(1.0 - _phi * _phi);
		_factors_dt = dt;
		_factors_sigma = _model.gust_sigma;
		_factors_time_constant = _model.gust_time_constant;
	}

	for (int i = 0; i < 3; i++) {
		_gust(i) = _phi * _gust(i) + _drive * gaussian(_model.seed, step_number * 4 + uint64_t(i));
	}
}

} // namespace kav::world
