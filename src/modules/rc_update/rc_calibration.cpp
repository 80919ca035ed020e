/*
 * Turns raw pulses into -1..1 and scaled values into switch positions, with stateless functions
 * whose result depends on the arguments alone. The switch decoders first map -1..1 to 0..1, the
 * unit of their thresholds.
 */
#include "rc_calibration.hpp"

#include <vidi/topics/manual_control_switches.h>

#include <math.h>

namespace rc_update
{

bool calibration_valid(const ChannelCalibration &cal)
{
	return cal.min < cal.max && cal.trim >= cal.min && cal.trim <= cal.max;
}

float scale_channel(uint16_t value, const ChannelCalibration &cal)
{
	if (!calibration_valid(cal)) {
		return 0.f;
	}

	float scaled;

	// Testing the ends first keeps both divisors above zero: with trim equal to min, a value at
	// trim stops here and never reaches the division by trim - min.
	if (value <= cal.min) {
		scaled = -1.f;

	} else if (value <= cal.trim) {
		scaled = float(int(value) - int(cal.trim)) / float(int(cal.trim) - int(cal.min));

	} else if (value < cal.max) {
		scaled = float(int(value) - int(cal.trim)) / float(int(cal.max) - int(cal.trim));

	} else {
		scaled = 1.f;
	}

	if (cal.rev) {
		scaled = -scaled;
	}

	return isfinite(scaled) ? scaled : 0.f;
}

uint8_t mode_slot_from_value(float value)
{
	// A slot spans 0.35 of the value; 1 works out at 7.1, hence the limit to 6.
	const int slot = int(((value + 1.05f) * 6.f + 1.f / 6.f) / 2.1f + 1.f / 6.f + 1.f);
	return uint8_t(slot < 0 ? 0 : (slot > 6 ? 6 : slot));
}

uint8_t two_position_switch(bool mapped, float value, float threshold)
{
	if (!mapped) {
		return manual_control_switches_s::SWITCH_POS_NONE;
	}

	float v = 0.5f * value + 0.5f;

	if (threshold < 0.f) {
		v = -v;
	}

	return v > threshold ? manual_control_switches_s::SWITCH_POS_ON : manual_control_switches_s::SWITCH_POS_OFF;
}

uint8_t three_position_switch(bool mapped, float value, float on_threshold, float mid_threshold)
{
	if (!mapped) {
		return manual_control_switches_s::SWITCH_POS_NONE;
	}

	const float v = 0.5f * value + 0.5f;

	// Negative thresholds swap roles: with -0.75 and -0.25, on lies below 0.25 and middle below
	// 0.75.
	if (on_threshold >= 0.f ? v > on_threshold : v < -mid_threshold) {
		return manual_control_switches_s::SWITCH_POS_ON;
	}

	if (mid_threshold >= 0.f ? v > mid_threshold : v < -on_threshold) {
		return manual_control_switches_s::SWITCH_POS_MIDDLE;
	}

	return manual_control_switches_s::SWITCH_POS_OFF;
}

} // namespace rc_update
