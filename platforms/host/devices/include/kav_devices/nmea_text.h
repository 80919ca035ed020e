#pragma once
// NMEA text as the simulated receivers write it.

#include <string>

namespace kav::devices
{

// "$TTSSS,...": the sentence with its checksum and line end.
std::string nmea_sentence(const std::string &body);
// The body of a "$...*hh" line (without its line end) when its checksum is right.
bool nmea_body(const std::string &line, std::string &body);
// Degrees as ddmm.mmmmm (latitude) or dddmm.mmmmm (longitude) with the hemisphere letter.
std::string nmea_angle(double deg, bool latitude);

} // namespace kav::devices
