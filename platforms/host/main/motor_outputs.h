#pragma once
// The wiring of the world vehicle's outputs to the board (output_wiring.h): output i from a DShot
// ESC, else its wired pin; on the flight controller's own pins, that pin while it pulses,
// or else the co-processor's PWM_MAIN pin i + 1.

namespace kav::devices
{
class SimKavio;
}

// The co-processor whose PWM_MAIN pins come first (null: none).
void set_main_outputs(kav::devices::SimKavio *io);

// What outputs 0..count-1 carry now, as the timer model's probes on their pins see them: the high
// time, and seen false where no pulses arrive (none for three periods, at least 10 ms) or the output
// does not exist. Big lock held (the world's step).
void motor_output_pulses(int count, double *high_us, bool *seen);
