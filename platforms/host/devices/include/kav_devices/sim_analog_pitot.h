#pragma once
// An analog differential-pressure sensor on the pitot (a 5 V part of +-2 kPa: 2.5 V at no pressure,
// 1 V per kPa, held within 0.25..4.75 V) read by the board's ADC through a divide-by-two.

namespace kav::devices
{

struct AnalogPitot {
	static constexpr double kNominalZero = 2.5;     // V at no pressure
	static constexpr double kVoltsPerPa = 0.001;
	static constexpr double kLowest = 0.25;         // V: the output's range
	static constexpr double kHighest = 4.75;

	double zero_v{kNominalZero};

	// The sensor's output (V) at a pressure on its dynamic port over its static one (Pa).
	double output(double pressure_pa) const;
	// The voltage at the ADC's input.
	double pin(double pressure_pa) const { return output(pressure_pa) / 2.0; }
};

} // namespace kav::devices
