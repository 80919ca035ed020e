#pragma once
// The IMU board's temperature: one heat capacity, warmed by the electronics' own dissipation and by a
// resistive heater on the supply, losing heat to the ambient air in proportion to the difference.
// The power is constant between switchings of the heater, so from each switching on the temperature
// is an exponential towards that power's equilibrium, worked out exactly for any time.

#include <cstdint>
#include <limits>

namespace kav::world
{

struct BoardThermalModel {
	double capacity_j_per_k{6.0};     // the board with its chips and shield
	double loss_w_per_k{0.05};        // to the ambient air
	double own_power_w{0.4};          // the electronics' dissipation: 8 degC of warming
	double heater_ohm{70.0};          // about 4 W on a full 4S battery
	double ambient_c{std::numeric_limits<double>::quiet_NaN()};   // NaN: the air's at the vehicle
};

class BoardThermal
{
public:
	// At the ambient temperature at time_us.
	BoardThermal(const BoardThermalModel &model, double ambient_c, uint64_t time_us);

	// The heater switched on or off at a time (none before the last switching) on a supply voltage.
	void set_heater(bool on, double supply_v, uint64_t time_us);
	bool heater_on() const { return _on; }

	// The temperature at a time, and a bound of how fast it changes from then until the next
	// switching (degC per us: towards an equilibrium the change only slows down).
	double temperature(uint64_t time_us, double &rate_bound) const;

	double heater_power(double supply_v) const { return supply_v * supply_v / _model.heater_ohm; }
	double ambient() const { return _ambient; }
	const BoardThermalModel &model() const { return _model; }

private:
	// from start_us on: final + (start - final) exp(-(t - start_us) / tau)
	struct Segment {
		uint64_t start_us;
		double start_c;
		double final_c;
	};

	static constexpr int kHistory = 8;   // chips read batches of samples from the recent past

	const Segment &segment_at(uint64_t time_us) const;
	static double value(const Segment &s, double tau_s, uint64_t time_us);

	BoardThermalModel _model;
	double _ambient;
	double _tau_s;
	bool _on{false};
	Segment _segments[kHistory] {};
	int _newest{0};
	int _count{1};
};

} // namespace kav::world
