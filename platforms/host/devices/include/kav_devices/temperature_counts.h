#pragma once
// The count of a chip's temperature sensor, (temperature - offset) * counts per degC rounded and saturated,
// at times that do not go back: worked out again (an exponential) only when the temperature may have
// reached a rounding edge since the last time it was, which the warming's rate bounds, or when the
// temperature took another course (the board's heater switched).

#include <world/world.h>

#include <cstdint>

namespace kav::devices
{

class TemperatureCounts
{
public:
	TemperatureCounts(double offset_c, double counts_per_c) : _offset(offset_c), _scale(counts_per_c) {}

	int16_t at(const kav::world::ImuSensorModel &imu, uint64_t time_us)
	{
		if (_valid && time_us >= _time && imu.temperature_epoch() == _epoch
		    && _drift * double(time_us - _time) + 1e-6 < _clearance) {
			return _count;
		}

		return work_out(imu, time_us);
	}

	// The model's errors changed.
	void reset() { _valid = false; }

private:
	int16_t work_out(const kav::world::ImuSensorModel &imu, uint64_t time_us);

	double _offset;
	double _scale;
	bool _valid{false};
	uint64_t _time{0};
	uint32_t _epoch{0};      // of the model's temperature at _time
	int16_t _count{0};
	double _clearance{0.0};   // of the value from the nearest rounding edge, counts
	double _drift{0.0};       // bound of the value's rate, counts per us
};

} // namespace kav::devices
