#include <world/board_thermal.h>

#include <cmath>
#include <limits>

namespace kav::world
{

BoardThermal::BoardThermal(const BoardThermalModel &model, double ambient_c, uint64_t time_us)
	: _model(model), _ambient(ambient_c), _tau_s(model.capacity_j_per_k / model.loss_w_per_k)
{
	_segments[0] = {time_us, ambient_c, ambient_c + model.own_power_w / model.loss_w_per_k};
}

double BoardThermal::value(const Segment &s, double tau_s, uint64_t time_us)
{
	const double dt = (double(time_us) - double(s.start_us)) * 1e-6;
	return s.final_c + (s.start_c - s.final_c) * std::exp(-dt / tau_s);
}

const BoardThermal::Segment &BoardThermal::segment_at(uint64_t time_us) const
{
	// the newest one begun by then (before all of them: the oldest)
	for (int k = 0; k < _count - 1; k++) {
		const Segment &s = _segments[(_newest - k + kHistory) % kHistory];

		if (s.start_us <= time_us) {
			return s;
		}
	}

	return _segments[(_newest - (_count - 1) + kHistory) % kHistory];
}

void BoardThermal::set_heater(bool on, double supply_v, uint64_t time_us)
{
	if (on == _on) {
		return;
	}

	const double now_c = value(_segments[_newest], _tau_s, time_us);
	const double power = _model.own_power_w + (on ? heater_power(supply_v) : 0.0);
	_newest = (_newest + 1) % kHistory;
	_count = _count < kHistory ? _count + 1 : kHistory;
	_segments[_newest] = {time_us, now_c, _ambient + power / _model.loss_w_per_k};
	_on = on;
}

double BoardThermal::temperature(uint64_t time_us, double &rate_bound) const
{
	const Segment &s = segment_at(time_us);
	const double t = value(s, _tau_s, time_us);
	// |dT/dt| = |final - T| / tau, a little more for the rounding; a past segment ends at a switching
	// already made: no bound beyond it
	rate_bound = &s == &_segments[_newest] ? std::fabs(s.final_c - t) / _tau_s * 1e-6 * (1.0 + 1e-9) + 1e-15
		     : std::numeric_limits<double>::infinity();
	return t;
}

} // namespace kav::world
