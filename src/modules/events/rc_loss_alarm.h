#pragma once
// The RC-loss alarm: the error tune while the vehicle, armed once with RC, sits disarmed without RC.

#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/failsafe_flags.h>
#include <vidi/topics/tune_control.h>
#include <vidi/topics/vehicle_status.h>

namespace events::rc_loss
{

class RC_Loss_Alarm
{
public:
	void process();

private:
	void play_tune();
	void stop_tune();

	vIDI::Publication<tune_control_s> _tune_control_pub{ORB_ID(tune_control)};
	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};
	vIDI::Subscription _failsafe_flags_sub{ORB_ID(failsafe_flags)};

	bool _was_armed{false};
	bool _had_manual_control{false};
	bool _alarm_playing{false};
};

} // namespace events::rc_loss
