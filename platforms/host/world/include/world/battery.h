#pragma once
// The flight battery: lithium-polymer cells in series whose open-circuit voltage falls with the
// charge used, an internal resistance that makes the voltage sag with current, and a capacity.

namespace kav::world
{

struct BatteryModel {
	int cells{4};
	double capacity_ah{5.0};
	double resistance_ohm{0.04};     // whole pack
	double avionics_current_a{0.5};  // drawn whenever powered
};

class Battery
{
public:
	// charge: the part of the capacity the pack holds at the start (0..1)
	explicit Battery(const BatteryModel &model = BatteryModel(), double charge = 1.0)
		: _m(model), _used_ah((1.0 - charge) * model.capacity_ah) {}

	// Draws current (A) for dt seconds (inline: every flight step).
	void step(double current_a, double dt)
	{
		_current = _m.avionics_current_a + (current_a > 0.0 ? current_a : 0.0);
		_used_ah += _current * dt / 3600.0;
	}

	double voltage() const;                 // V at the terminals under the last current
	double current() const { return _current; }
	double remaining() const;               // 0..1 of the capacity
	double discharged_ah() const { return _used_ah; }

	// Open-circuit voltage of one cell at a remaining charge (0..1).
	static double cell_voltage(double remaining);

private:
	BatteryModel _m;
	double _used_ah{0.0};
	double _current{0.0};
};

} // namespace kav::world
