/*
 * Turns the true distance to the ground, or a fixed one, into what a range sensor would report,
 * and that reading into register counts.
 */
#include <kav_devices/range_measurement.h>

#include <kav_host/lockstep.h>
#include <world/gaussian.h>
#include <world/world.h>

#include <algorithm>

namespace kav::devices
{

double RangeMeasurement::truth() const
{
	if (!std::isnan(_fixed)) {
		return _fixed;
	}

	const kav::world::Truth t = kav::world::World::instance().truth(kav::host::now());
	return kav::world::distance_to_ground(t, Eigen::Vector3d(0.0, 0.0, 1.0));
}

double RangeMeasurement::measure()
{
	const double d = truth();

	// Infinity stands for no target; counts() turns it into the largest code.
	if (!std::isfinite(d) || d > _model.max_m) {
		return std::numeric_limits<double>::infinity();
	}

	// a target nearer than the part's minimum (the vehicle on its feet) reads the minimum
	const double noise = std::isnan(_fixed) ? _model.noise_m * kav::world::gaussian(_model.seed, ++_count) : 0.0;
	const double noisy = std::max(_model.min_m, d + noise);
	// At a resolution of 0.01, 1.234 becomes 1.23, which counts() reports as 123.
	return std::round(noisy / _model.resolution_m) * _model.resolution_m;
}

uint32_t RangeMeasurement::counts(double reading, uint32_t max_count) const
{
	if (!std::isfinite(reading)) {
		return max_count;
	}

	return uint32_t(std::min(double(max_count), std::round(reading / _model.resolution_m)));
}

} // namespace kav::devices
