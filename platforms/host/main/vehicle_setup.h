#pragma once
// The simulated vehicle as its builder hands it over: which world model flies, and the parameters a
// new instance of it starts with (the motors on their outputs).

#include "instance.h"

namespace kav::world
{
struct Scenario;
struct VehicleModel;
}

// The vehicle the world flies: the scenario's, else the airframe's model, else the quad X.
const kav::world::VehicleModel &world_vehicle(const kav::world::Scenario &scenario, int airframe);

// Adds the set-up of a ready vehicle to a new instance's parameters (its sensors are calibrated by
// setup_calibrations.h): output function Motor n
// on the output each of the model's rotors is wired to (output_wiring.h: a VTOL of more than the
// board's six outputs has them on the co-processor's PWM_MAIN outputs) with the
// motor range that pwm_out gives a newly assigned motor, and the world's flight battery on the
// board's power module (cells, capacity, internal resistance per cell; the dividers are the board's).
// A fixed-wing vehicle has its motor on 1000..2000 us and Servo 1.. on the outputs after it
// (1000/1500/2000 us, centred while disarmed), and its airspeed sensor enabled.
void vehicle_setup_params(const kav::world::VehicleModel &vehicle, SeedParams &params);
