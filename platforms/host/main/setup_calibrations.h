#pragma once
// The calibrations a vehicle's builder runs once on a new instance, as an operator runs them: each
// started as the shell's `commander calibrate` starts it, the hand (hand_input.h) holding the vehicle
// through its texts, the next one started when it is done.

// The builder's calibrations in two lives of the image, so that the estimator starts anew on the
// calibrated accelerometers before the level horizon is taken from its attitude.
constexpr int kSetupLives = 2;

// Starts the task that runs the calibrations of setup life `life` (0 .. kSetupLives - 1) once the
// estimator runs, then saves the parameters and reboots; a start with SYS_HITL set calibrates nothing.
// A calibration that fails or never ends, or no estimator within a minute, stops the image with
// kSetupFailedExit after saying which. 0 or a negative errno.
int start_setup_calibrations(int life);

constexpr int kSetupFailedExit = 3;
