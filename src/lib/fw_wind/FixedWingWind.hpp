#pragma once
// The wind estimate as the fixed-wing position modules use it: valid while finite and less than 10 s
// old; an invalid wind counts as calm.

#include <drivers/drv_hrt.h>
#include <matrix/math.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/wind.h>

#include <math.h>

class FixedWingWind
{
public:
	void update(hrt_abstime now)
	{
		wind_s wind{};

		if (_wind_sub.update(&wind)) {
			_valid = isfinite(wind.windspeed_north) && isfinite(wind.windspeed_east);
			_time_last_received = now;
			_velocity = _valid ? matrix::Vector2f(wind.windspeed_north, wind.windspeed_east) : matrix::Vector2f(0.f, 0.f);

		} else if (_valid && now - _time_last_received > kTimeoutUs) {
			_valid = false;
			_velocity = matrix::Vector2f(0.f, 0.f);
		}
	}

	bool valid() const { return _valid; }
	const matrix::Vector2f &velocity() const { return _velocity; }   // north, east (m/s)

private:
	static constexpr hrt_abstime kTimeoutUs = 10000000;

	vIDI::Subscription _wind_sub{ORB_ID(wind)};
	matrix::Vector2f _velocity{0.f, 0.f};
	bool _valid{false};
	hrt_abstime _time_last_received{0};
};
