#pragma once
// Per-channel calibration of raw receiver values and the decoding of switch positions.

#include <stdint.h>

namespace rc_update
{

struct ChannelCalibration {
	uint16_t min;
	uint16_t trim;
	uint16_t max;
	bool rev;
};

// A calibration whose range is empty or whose trim lies outside it cannot be scaled.
bool calibration_valid(const ChannelCalibration &cal);

// Raw microseconds to -1..1 through the trim; 0 for a refused calibration.
float scale_channel(uint16_t value, const ChannelCalibration &cal);

// Mode slot 1..6 of a scaled three- to six-position switch.
uint8_t mode_slot_from_value(float value);

// Position (manual_control_switches SWITCH_POS_*) of a two-position switch; NONE when unmapped.
uint8_t two_position_switch(bool mapped, float value, float threshold);

// Position of a three-position switch with an on and a middle threshold.
uint8_t three_position_switch(bool mapped, float value, float on_threshold, float mid_threshold);

} // namespace rc_update
