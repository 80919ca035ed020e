#pragma once
// BeepCommand: the notes of the tunes asked for on tune_control, one command per note, none for the
// pauses (stepped every 10 ms). Off when the buzzer circuit breaker is set.

#include "periodic.hpp"
#include "../kit/node.h"

#include <lib/tunes/tunes.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/tune_control.h>

class UavcanBeepController
{
public:
	static constexpr hrt_abstime Period = 10000;
	static constexpr uint8_t Priority = 24;

	explicit UavcanBeepController(uavcan::Node &node) : _node(node) {}
	int init();
	void update(hrt_abstime now);

private:
	uavcan::Node &_node;
	UavcanPeriodic _timer;
	vIDI::Subscription _tune_control_sub{ORB_ID(tune_control)};
	hrt_abstime _interval_timestamp{0};
	tune_control_s _tune{};
	Tunes _tunes{4, Tunes::NoteMode::NORMAL, 4, 120};
	unsigned _silence_length{0};
	unsigned _frequency{0};
	unsigned _duration{0};
};
