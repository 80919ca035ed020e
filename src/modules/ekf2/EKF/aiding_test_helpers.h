// Shared step of the aiding tests' simulations.
#pragma once

#include "ekf.h"

// After the samples of one IMU step: the system flags every 20 steps (at rest exactly when on the ground),
// then the filter update when one is due.
inline void sendFlagsAndUpdate(Ekf &ekf, uint64_t time_us, int step, bool in_air, bool fixed_wing = false)
{
	if (step % 20 == 0) {
		estimator::systemFlagUpdate flags{};
		flags.time_us = time_us;
		flags.in_air = in_air;
		flags.at_rest = !in_air;
		flags.is_fixed_wing = fixed_wing;
		ekf.setSystemFlagData(flags);
	}

	if (ekf.imu_updated()) {
		ekf.update();
	}
}
