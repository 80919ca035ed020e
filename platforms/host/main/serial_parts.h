#pragma once
// Simulated parts that --serial-part /dev/ttySn=PART places on a serial port in place of its
// simulated peer: the serial rangefinders and the Sagetech MXS transponder ("mxs").

#include <string>

bool serial_part_known(const std::string &name);
// The names, comma-separated, for the usage text.
const char *serial_part_names();
// Forgets the parts of an earlier life of the image.
void detach_serial_parts();
// Places a part and starts it; 0 or a negative errno (said why).
int attach_serial_part(const std::string &path, const std::string &name);
