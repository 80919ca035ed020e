// The RC-loss alarm's step on each new vehicle_status.

#include "rc_loss_alarm.h"

#include <drivers/drv_hrt.h>

namespace events::rc_loss
{

void RC_Loss_Alarm::process()
{
	vehicle_status_s status{};

	if (!_vehicle_status_sub.update(&status)) {
		return;
	}

	failsafe_flags_s flags{};
	_failsafe_flags_sub.copy(&flags);

	const bool armed = status.arming_state == vehicle_status_s::ARMING_STATE_ARMED;
	_was_armed = _was_armed || armed;
	_had_manual_control = _had_manual_control || !flags.manual_control_signal_lost;

	if (_was_armed && _had_manual_control && flags.manual_control_signal_lost && !armed) {
		play_tune();
		_alarm_playing = true;

	} else if (_alarm_playing) {
		stop_tune();
		_alarm_playing = false;
	}
}

void RC_Loss_Alarm::play_tune()
{
	tune_control_s tune{};
	tune.tune_id = tune_control_s::TUNE_ID_ERROR;
	tune.tune_override = true;
	tune.volume = tune_control_s::VOLUME_LEVEL_MAX;
	tune.timestamp = hrt_absolute_time();
	_tune_control_pub.publish(tune);
}

void RC_Loss_Alarm::stop_tune()
{
	tune_control_s tune{};
	tune.tune_id = tune_control_s::TUNE_ID_STOP;
	tune.tune_override = true;
	tune.volume = 0;
	tune.timestamp = hrt_absolute_time();
	_tune_control_pub.publish(tune);
}

} // namespace events::rc_loss
