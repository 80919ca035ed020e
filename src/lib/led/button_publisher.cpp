// Button events on the topic bus.

#include "button_publisher.h"

#include <drivers/drv_hrt.h>

// Turns a button press into messages: each trigger method fills zero-initialised messages, stamps
// them just before publishing and keeps nothing between calls. The constructor advertises the
// safety topic, so a subscriber finds it before the first press.
ButtonPublisher::ButtonPublisher()
{
	_safety_button_pub.advertise();
}

void ButtonPublisher::safetyButtonTriggerEvent()
{
	button_event_s event{};
	event.triggered = true;
	event.timestamp = hrt_absolute_time();
	_safety_button_pub.publish(event);
}

void ButtonPublisher::pairingButtonTriggerEvent()
{
	vehicle_command_s command{};
	command.command = kStartRxPairCommand;
	command.param1 = 10.f;
	command.timestamp = hrt_absolute_time();
	_vehicle_command_pub.publish(command);

	led_control_s led{};
	led.led_mask = 0xff;
	led.color = led_control_s::COLOR_WHITE;
	led.mode = led_control_s::MODE_BLINK_FAST;
	// 20 fast blinks of 2 x 100 ms last 4 s, after which the LED controller shows lower priorities
	// again.
	led.num_blinks = 20;
	led.priority = 2;
	led.timestamp = hrt_absolute_time();
	_led_control_pub.publish(led);

	tune_control_s tune{};
	tune.tune_id = tune_control_s::TUNE_ID_NOTIFY_POSITIVE;
	tune.volume = tune_control_s::VOLUME_LEVEL_DEFAULT;
	tune.timestamp = hrt_absolute_time();
	_tune_control_pub.publish(tune);
}
