#pragma once
// The error model of one of the board's inertial chips from its datasheet: white noise of the given
// densities, no bias, 25 degC at power-up and the board's warming by 8 degC over a few minutes. The
// seed gives each chip its own noise, the same in every run.

#include <world/world.h>

#include <cstdint>

namespace kav::devices
{

kav::world::ImuErrorModel imu_datasheet_errors(double gyro_dps_per_rt_hz, double accel_ug_per_rt_hz, uint64_t seed);

} // namespace kav::devices
