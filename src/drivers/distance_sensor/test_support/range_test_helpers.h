#pragma once
// Rangefinder driver tests: the latest distance_sensor record, and a chip model's hook called with
// the big lock held.

#include <drivers/drv_hrt.h>
#include <kav_host/lockstep.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/distance_sensor.h>

namespace range_test
{

inline distance_sensor_s latest(int instance = 0)
{
	distance_sensor_s d{};
	vIDI::Subscription sub{ORB_ID(distance_sensor), uint8_t(instance)};
	sub.copy(&d);
	return d;
}

template <typename F>
void locked(F &&f)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	f();
}

} // namespace range_test
