#pragma once
// The status display: takes the board LEDs (cyan) at start and keeps the state an LED scheme reads.

#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/battery_status.h>
#include <vidi/topics/cpuload.h>
#include <vidi/topics/failsafe_flags.h>
#include <vidi/topics/led_control.h>
#include <vidi/topics/vehicle_status.h>

namespace events::status
{

class StatusDisplay
{
public:
	StatusDisplay();

	void process();

	bool old_gps_lock_valid() const { return _old_gps_lock_valid; }
	bool old_home_position_valid() const { return _old_home_position_valid; }
	int old_nav_state() const { return _old_nav_state; }
	int old_battery_status_warning() const { return _old_battery_status_warning; }
	bool low_battery() const { return _low_battery; }
	bool critical_battery() const { return _critical_battery; }

private:
	vIDI::SubscriptionData<battery_status_s> _battery_status_sub{ORB_ID(battery_status)};
	vIDI::SubscriptionData<cpuload_s> _cpu_load_sub{ORB_ID(cpuload)};
	vIDI::SubscriptionData<vehicle_status_s> _vehicle_status_sub{ORB_ID(vehicle_status)};
	vIDI::SubscriptionData<failsafe_flags_s> _failsafe_flags_sub{ORB_ID(failsafe_flags)};

	led_control_s _led_control{};
	vIDI::Publication<led_control_s> _led_control_pub{ORB_ID(led_control)};

	bool _old_gps_lock_valid{false};
	bool _old_home_position_valid{false};
	bool _low_battery{false};
	bool _critical_battery{false};
	int _old_nav_state{-1};
	int _old_battery_status_warning{-1};
};

} // namespace events::status
