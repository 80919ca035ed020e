// Launch detection.

#include "LaunchDetector.hpp"

#include <kav_platform_common/events.h>

namespace launchdetection
{

namespace
{
// Integrates acceleration samples over time into a state that goes from waiting, through an
// optional motor hold, to flying. update() needs the elapsed time on every call, since the
// counters add up dt and no clock is read. Once a launch is detected, only reset() leads back to
// waiting.
constexpr events::LogLevels kInfo{events::LogLevel::Info, events::LogLevelInternal::Info};
}

void LaunchDetector::reset()
{
	_motor_delay_counter = 0.f;
	// Counting from zero makes the first running report after a reset wait a full interval,
	// whereas a newly built detector reports on its first update.
	_info_delay_counter_s = 0.f;
	_acceleration_detected_counter = 0.f;
	_state = STATE_WAITING_FOR_LAUNCH;
}

void LaunchDetector::update(float dt, float accel_norm)
{
	switch (_state) {
	case STATE_WAITING_FOR_LAUNCH:
		_info_delay_counter_s += dt;

		if (_info_delay_counter_s >= kInfoInterval) {
			events::send(events::ID("launch_detection_running"), kInfo, "Launch detection running");
			_info_delay_counter_s = 0.f;
		}

		if (accel_norm > _param_laun_acc_thld.get()) {
			_acceleration_detected_counter += dt;

		} else {
			// One sample at or below the threshold discards the time gathered so far.
			_acceleration_detected_counter = 0.f;
		}

		if (_acceleration_detected_counter > _param_laun_acc_t.get()) {
			// A zero or negative delay skips the disabled-motor state.
			if (_param_laun_mot_del.get() > 0.f) {
				_state = STATE_LAUNCH_DETECTED_DISABLED_MOTOR;
				events::send<float>(events::ID("launch_detection_wait_for_throttle"), kInfo,
						    "Launch detected: enablecontrol, waiting {1:.1}s until full throttle",
						    _param_laun_mot_del.get());

			} else {
				_state = STATE_FLYING;
				events::send(events::ID("launch_detection_no_motor_delay"), kInfo,
					     "Launch detected: enable motors (no motor delay)");
			}
		}

		break;

	case STATE_LAUNCH_DETECTED_DISABLED_MOTOR:
		_motor_delay_counter += dt;

		if (_motor_delay_counter > _param_laun_mot_del.get()) {
			events::send(events::ID("launch_detection_enable_motors"), kInfo, "Launch detected: enable motors");
			_state = STATE_FLYING;
		}

		break;

	default:
		break;
	}

	if (_state != STATE_WAITING_FOR_LAUNCH) {
		_info_delay_counter_s = kInfoInterval;   // a return to waiting reports at once
	}
}

} // namespace launchdetection
