#pragma once
// The wiring of the vehicle's motors to the board's outputs: motor i on output i + 1, from a DShot
// ESC, the flight controller's own pin while it pulses, or else the co-processor's PWM_MAIN pin i + 1.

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
