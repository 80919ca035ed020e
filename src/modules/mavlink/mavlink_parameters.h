#pragma once
// The parameter micro-protocol of one link: list with the hash entry, read, set, RC mapping, and the
// resending of changed values.

#include <mavlink_channel.h>

#include <drivers/drv_hrt.h>
#include <lib/parameters/param.h>
#include <vidi/Publication.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/rc_parameter_map.h>

class Mavlink;

class MavlinkParametersManager
{
public:
	explicit MavlinkParametersManager(Mavlink *mavlink) : _mavlink(mavlink) {}

	void handle_message(const mav::message_s &msg);
	void send();
	hrt_abstime last_param_sent() const { return _last_param_sent; }

	// 0 sent, 1 invalid handle or no room, 2 value not readable.
	int send_param(param_t param, int component_id = -1);
	void send_error(uint8_t error, const char *param_id, int param_index, uint8_t target_sysid,
			uint8_t target_compid, int component_id = -1);

private:
	void send_hash();
	bool send_one();
	bool send_untransmitted();
	bool room(unsigned bytes);

	Mavlink *const _mavlink;
	int _send_all_index{-1};
	param_t _pending_read{PARAM_INVALID};   // a read that found the transmit buffer full
	bool _first_send{true};
	hrt_abstime _last_param_sent{0};
	hrt_abstime _last_param_sent_timestamp{0};
	hrt_abstime _param_update_time{0};
	int _param_update_index{0};
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	rc_parameter_map_s _rc_param_map{};
	vIDI::Publication<rc_parameter_map_s> _rc_param_map_pub{ORB_ID(rc_parameter_map)};
};
