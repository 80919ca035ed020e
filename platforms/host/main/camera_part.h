#pragma once
// A camera on the board's pins, placed by the host option --camera MS: it exposes on the trigger's
// active-high edge on AUX 5 and every MS ms on its own (0: only on the trigger), with its strobe high on
// AUX 6 while exposing; each exposure goes to camera_exposures.txt in the instance folder as it ends.

#include <string>

// 0, or a negative errno when the exposure file cannot be written.
int place_camera(const std::string &instance_root, int interval_ms);
