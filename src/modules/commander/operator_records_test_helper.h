#pragma once
// For tests: the operator texts and events published since the last take, in order.

#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/event.h>
#include <vidi/topics/mavlink_log.h>

#include <string>
#include <vector>

class OperatorRecords
{
public:
	OperatorRecords()
	{
		// a subscription that starts before the first record would see only the newest of a burst
		if (!_events.advertised()) {
			vIDI::Publication<event_s> {ORB_ID(event)}.publish(event_s{});
		}

		if (!_texts.advertised()) {
			vIDI::Publication<mavlink_log_s> {ORB_ID(mavlink_log)}.publish(mavlink_log_s{});
		}

		collect();
		events.clear();
		texts.clear();
	}

	void collect()
	{
		event_s e;

		while (_events.update(&e)) {
			events.push_back(e);
		}

		mavlink_log_s log;

		while (_texts.update(&log)) {
			texts.emplace_back(log.text);
		}
	}

	std::vector<event_s> events;
	std::vector<std::string> texts;

private:
	vIDI::Subscription _events{ORB_ID(event)};
	vIDI::Subscription _texts{ORB_ID(mavlink_log)};
};
