/*
 * Converts datasheet noise figures to the world model's SI units: 0.18 degrees per second per root
 * hertz becomes about 0.00314 rad/s, 100 ug becomes 1e-4 times kGravity.
 */
#include <kav_devices/imu_datasheet.h>

#include <cmath>

namespace kav::devices
{

kav::world::ImuErrorModel imu_datasheet_errors(double gyro_dps_per_rt_hz, double accel_ug_per_rt_hz, uint64_t seed)
{
	kav::world::ImuErrorModel e;
	e.gyro_noise_density = gyro_dps_per_rt_hz * M_PI / 180.0;
	e.accel_noise_density = accel_ug_per_rt_hz * 1e-6 * kav::world::kGravity;
	e.ambient_temperature = 25.0;
	e.self_heating = 8.0;
	e.heating_time_constant_s = 120.0;
	e.seed = seed;
	return e;
}

} // namespace kav::devices
