#pragma once
// The slow wander of a GNSS receiver's position error along one axis: a second-order Gauss-Markov
// process (two first-order stages of one time constant in a row). Its standard deviation is the given
// one, and it changes smoothly, by about sigma * t / tau over a time t much shorter than tau, as the errors
// of satellite geometry, atmosphere and multipath do; a first-order process of the same figures would
// change by sigma * sqrt(2 t / tau) in random steps.

#include <random>

namespace kav::devices
{

class GnssWander
{
public:
	GnssWander(double sigma_m, double tau_s) : _sigma(sigma_m), _tau(tau_s) {}

	// The error after dt seconds more; the first call draws it from the process' stationary state.
	double update(double dt_s, std::mt19937_64 &random);
	double value() const { return _value; }

private:
	static constexpr double kMaxStepS = 1.0;   // longest step of the propagation

	void start(std::mt19937_64 &random);

	double _sigma;
	double _tau;
	double _value{0.0};   // the error: the second stage
	double _stage{0.0};   // the first stage, driven by white noise
	bool _started{false};
};

} // namespace kav::devices
