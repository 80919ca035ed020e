#include <kav_devices/temperature_counts.h>

#include <kav_devices/counts.h>

#include <cmath>

namespace kav::devices
{

int16_t TemperatureCounts::work_out(const kav::world::ImuSensorModel &imu, uint64_t time_us)
{
	double rate;
	_epoch = imu.temperature_epoch();
	const double x = (imu.temperature(time_us, rate) - _offset) * _scale;
	_count = saturated_counts(x);
	// a later value stays on the count while it cannot have moved past the nearest half
	_clearance = std::fabs(x) < 1e15 ? std::fabs(x - double(floor_to_int(x)) - 0.5) : 0.0;
	_drift = rate * std::fabs(_scale);
	_time = time_us;
	_valid = true;
	return _count;
}

} // namespace kav::devices
