// Battery model.

#include <world/battery.h>

#include <cmath>

namespace kav::world
{

namespace
{
// Open-circuit voltage of a lithium-polymer cell over its remaining charge.
constexpr double kCurve[][2] = {{0.0, 3.3}, {0.1, 3.6}, {0.2, 3.7}, {0.5, 3.8}, {0.8, 3.95}, {1.0, 4.2}};
} // namespace

double Battery::remaining() const
{
	// Charge used beyond the capacity gives a negative share, which is reported as empty.
	const double r = 1.0 - _used_ah / _m.capacity_ah;
	return r < 0.0 ? 0.0 : r;
}

double Battery::cell_voltage(double remaining)
{
	const int n = int(sizeof(kCurve) / sizeof(kCurve[0]));

	// Written as a negation so that NaN also takes the empty cell's voltage.
	if (!(remaining > kCurve[0][0])) {
		return kCurve[0][1];
	}

	for (int i = 1; i < n; i++) {
		if (remaining <= kCurve[i][0]) {
			// For 0.35, between 0.2 and 0.5, f is 0.5 and the result 3.75 V.
			const double f = (remaining - kCurve[i - 1][0]) / (kCurve[i][0] - kCurve[i - 1][0]);
			return kCurve[i - 1][1] + f * (kCurve[i][1] - kCurve[i - 1][1]);
		}
	}

	return kCurve[n - 1][1];
}

double Battery::voltage() const
{
	// The resistance drop applies once to the whole pack, not per cell.
	const double v = _m.cells * cell_voltage(remaining()) - _current * _m.resistance_ohm;
	return v > 0.0 ? v : 0.0;
}

} // namespace kav::world
