#pragma once
// How the world vehicle's outputs are wired to the board: output i on the flight controller's own pin
// AUX i + 1 (as far as its six reach); a VTOL of more outputs on the I/O co-processor's eight PWM_MAIN
// pins first (its motors, then its servos), the rest on AUX 1 on.

#include <world/vehicle.h>

constexpr int kBoardOutputs = 6;
constexpr int kMainOutputs = 8;

struct OutputPin {
	bool main;   // a PWM_MAIN pin, else the flight controller's own
	int index;   // from 0 on its side
};

inline bool main_outputs_first(const kav::world::VehicleModel &v)
{
	return v.vtol != nullptr && kav::world::vehicle_output_count(v) > kBoardOutputs;
}

// The pin of output (from 0) of the vehicle.
inline OutputPin output_pin(const kav::world::VehicleModel &v, int output)
{
	if (!main_outputs_first(v)) {
		return OutputPin{false, output};
	}

	return output < kMainOutputs ? OutputPin{true, output} : OutputPin{false, output - kMainOutputs};
}
