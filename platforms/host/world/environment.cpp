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

	// discrete Gauss-Markov process with the stationary deviation gust_sigma
	const double phi = std::exp(-dt / _model.gust_time_constant);
	const double drive = _model.gust_sigma * std::sqrt(1.0 - phi * phi);

	for (int i = 0; i < 3; i++) {
		_gust(i) = phi * _gust(i) + drive * gaussian(_model.seed, step_number * 4 + uint64_t(i));
	}
}

} // namespace kav::world
