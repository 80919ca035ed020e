/*
 * Converts pressure to the sensor's output voltage linearly, limited to kLowest and kHighest.
 */
#include <kav_devices/sim_analog_pitot.h>

namespace kav::devices
{

double AnalogPitot::output(double pressure_pa) const
{
	const double v = zero_v + pressure_pa * kVoltsPerPa;
	return v < kLowest ? kLowest : (v > kHighest ? kHighest : v);
}

} // namespace kav::devices
