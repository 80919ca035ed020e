#pragma once
// LED driver tests: a led_control request for all LEDs at the highest priority.

#include <drivers/drv_hrt.h>
#include <vidi/Publication.hpp>
#include <vidi/topics/led_control.h>

inline void rgbled_test_request(vIDI::Publication<led_control_s> &pub, uint8_t color,
				uint8_t mode = led_control_s::MODE_ON)
{
	led_control_s c{};
	c.led_mask = 0xFF;
	c.color = color;
	c.mode = mode;
	c.priority = led_control_s::MAX_PRIORITY;
	c.timestamp = hrt_absolute_time();
	pub.publish(c);
}
