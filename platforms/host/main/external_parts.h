#pragma once
// Parts on the external I2C buses 1 and 2, placed by the host option --external: the default board
// has none.

#include <string>

// Adds a part by name to those attached with the board; 0, or -EINVAL for an unknown name.
int place_external_part(const std::string &name);
// The names place_external_part knows, separated by '|'.
const char *external_part_names();
// Attaches the placed parts; 0 or a negative errno.
int attach_external_parts();
