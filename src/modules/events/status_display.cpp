// The status display's LED request and state record.

#include "status_display.h"

#include <drivers/drv_hrt.h>

namespace events::status
{

StatusDisplay::StatusDisplay()
{
	_led_control.led_mask = 0xFF;
	_led_control.color = led_control_s::COLOR_CYAN;
	_led_control.mode = led_control_s::MODE_ON;
	_led_control.num_blinks = 0;
	_led_control.priority = 0;
	_led_control.timestamp = hrt_absolute_time();
	_led_control_pub.publish(_led_control);
	// later requests of this display outrank the default
	_led_control.priority = 1;
}

void StatusDisplay::process()
{
	// every subscription takes its new sample: no short-circuit
	bool any = _battery_status_sub.update();
	any = _cpu_load_sub.update() || any;
	any = _vehicle_status_sub.update() || any;
	any = _failsafe_flags_sub.update() || any;

	if (!any) {
		return;
	}

	_old_gps_lock_valid = !_failsafe_flags_sub.get().global_position_invalid;
	_old_home_position_valid = !_failsafe_flags_sub.get().home_position_invalid;
	_old_nav_state = _vehicle_status_sub.get().nav_state;
	_old_battery_status_warning = _battery_status_sub.get().warning;
}

} // namespace events::status
