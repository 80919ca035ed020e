// PING: a request is answered at once; a reply to this link's own pings feeds its round-trip statistics
// and the ping topic.

#include "mavlink_main.h"
#include "mavlink_receiver.h"

#include <cmath>

ping_statistics_s Mavlink::update_ping_statistics(uint32_t seq, float rtt_ms, hrt_abstime now)
{
	kav_mutex_lock(&_radio_status_mutex);
	ping_statistics_s &s = _ping_stats;
	const bool first = s.last_ping_time == 0;
	s.last_ping_time = now;

	if (s.last_ping_seq == 0 && seq != 0) {
		s.last_ping_seq = seq - 1;
	}

	if (s.last_ping_seq < seq) {
		s.dropped_packets += seq - s.last_ping_seq - 1;
	}

	s.last_ping_seq = seq;
	s.last_rtt = rtt_ms;
	// the first reply is the mean of one
	s.mean_rtt = first ? rtt_ms : (rtt_ms + s.mean_rtt) / 2.f;
	s.max_rtt = first ? rtt_ms : fmaxf(s.max_rtt, rtt_ms);
	s.min_rtt = first ? rtt_ms : fminf(s.min_rtt, rtt_ms);
	const ping_statistics_s copy = s;
	kav_mutex_unlock(&_radio_status_mutex);
	return copy;
}

ping_statistics_s Mavlink::ping_statistics()
{
	kav_mutex_lock(&_radio_status_mutex);
	const ping_statistics_s copy = _ping_stats;
	kav_mutex_unlock(&_radio_status_mutex);
	return copy;
}

void MavlinkReceiver::handle_message_ping(const mav::message_s &msg)
{
	mav::ping_s ping;
	mav::decode(msg, ping);

	if (ping.target_system == 0 && ping.target_component == 0) {
		// a request: the same sequence and time back to the sender
		ping.target_system = msg.sysid;
		ping.target_component = msg.compid;
		_mavlink->send(ping);
		return;
	}

	if (ping.target_system != mavlink_system.sysid || ping.target_component != mavlink_system.compid) {
		return;
	}

	const hrt_abstime now = hrt_absolute_time();
	// a time from the future (not one of ours) counts as no delay rather than wrapping
	const float rtt_ms = now > ping.time_usec ? float(now - ping.time_usec) * 0.001f : 0.f;
	const ping_statistics_s stats = _mavlink->update_ping_statistics(ping.seq, rtt_ms, now);

	::ping_s report{};
	report.timestamp = now;
	report.ping_time = ping.time_usec;
	report.ping_sequence = ping.seq;
	report.dropped_packets = stats.dropped_packets;
	report.rtt_ms = rtt_ms;
	report.system_id = msg.sysid;
	report.component_id = msg.compid;
	_ping_pub.publish(report);
}
