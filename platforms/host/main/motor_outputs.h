#pragma once
// The wiring of the vehicle's motors to the board's outputs: motor i on output i + 1.

// What output (0-based) carries now, as the timer model's probe on its pin sees it; false when no
// pulses arrive (none for three periods, at least 10 ms). Big lock held (the world's step).
bool motor_output_pulse(int output, double &high_us);
