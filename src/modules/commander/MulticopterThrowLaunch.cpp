// Throw detection from the local velocity.

#include "MulticopterThrowLaunch.hpp"

#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>

// Advances a state machine from the enable parameter, the arming flag and the newest velocity
// sample. One call makes at most one transition, so arming, the throw and the fall are seen in
// separate calls. Disabling or disarming overrides the state reached so far, and FLYING lasts
// until one of them happens.
void MulticopterThrowLaunch::update(bool armed)
{
	if (!_param_com_throw_en.get()) {
		_throw_launch_state = ThrowLaunchState::DISABLED;
		return;
	}

	vehicle_local_position_s local_position;

	if (_vehicle_local_position_sub.update(&local_position)) {
		_last_velocity = matrix::Vector3f(local_position.vx, local_position.vy, local_position.vz);
	}

	constexpr events::LogLevels kCritical{events::LogLevel::Critical, events::LogLevelInternal::Critical};

	if (!armed) {
		// Sends the event once on entering IDLE, not on every disarmed call.
		if (_throw_launch_state != ThrowLaunchState::IDLE) {
			events::send(events::ID("mc_throw_launch_not_ready"), kCritical, "Disarmed, don't throw");
			_throw_launch_state = ThrowLaunchState::IDLE;
		}

		return;
	}

	switch (_throw_launch_state) {
	case ThrowLaunchState::DISABLED:
		// enabled while armed: only a disarm (IDLE) leads to a throw launch, never a vehicle in the air
		break;

	case ThrowLaunchState::IDLE:
		events::send(events::ID("mc_throw_launch_ready"), kCritical, "Ready for throw launch");
		_throw_launch_state = ThrowLaunchState::ARMED;
		break;

	case ThrowLaunchState::ARMED: {
			const float limit = _param_com_throw_speed.get();

			// Compares squares, which avoids a root: with a limit of 5, (6, 0, -2) gives 40 > 25.
			if (_last_velocity.norm_squared() > limit * limit) {
				kav_log_modulename(_KAV_LOG_LEVEL_INFO, "MulticopterThrowLaunch", "Throw detected, motors will start once falling");
				_throw_launch_state = ThrowLaunchState::UNSAFE;
			}

			break;
		}

	case ThrowLaunchState::UNSAFE:
		// The z axis points down, so a positive value means the vehicle is descending.
		if (_last_velocity(2) > 0.f) {
			kav_log_modulename(_KAV_LOG_LEVEL_INFO, "MulticopterThrowLaunch", "Throw and fall detected, starting motors");
			_throw_launch_state = ThrowLaunchState::FLYING;
		}

		break;

	case ThrowLaunchState::FLYING:
		break;
	}
}
