#pragma once
// Peers on the serial ports, placed by the host option --serial-part /dev/ttySn=PART in place of the
// board's peer of that port.

#include <string>

// Adds a part on a port ("/dev/ttyS5=frsky_sport"); 0, or -EINVAL for an unknown port or part.
int place_serial_part(const std::string &port_and_part);
// The names place_serial_part knows, separated by '|'.
const char *serial_part_names();
// Whether a part is placed on the port.
bool serial_part_on(const char *path);
// Attaches the placed parts; 0 or a negative errno.
int attach_serial_parts();
