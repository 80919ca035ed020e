#pragma once
// The parameter micro-protocol of one link: list with the hash entry, read, set, RC mapping, and the
// resending of changed values.

#include <mavlink_channel.h>

#include <drivers/drv_hrt.h>
#include <lib/parameters/param.h>
#include <vidi/Publication.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/camera_status.h>
#include <vidi/topics/dronecan_node_status.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/rc_parameter_map.h>
#include <vidi/topics/uavcan_parameter_request.h>
#include <vidi/topics/uavcan_parameter_value.h>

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

	static constexpr unsigned MAX_UAVCAN_QUEUE = 10;
	unsigned uavcan_queued() const { return _uavcan_queued_request_items; }

private:
	bool is_local(uint8_t target_component) const;
	void answer_read(param_t param, const char *name, int index, const mav::message_s &msg);
	void handle_set(const mav::param_set_s &set, const char *name, const mav::message_s &msg);

	// requests for components that are DroneCAN nodes
	bool is_bridged(uint8_t target_component) const;
	bool is_observed_mavlink_camera(uint8_t component) const;
	uavcan_parameter_request_s bridge_request(uint8_t message_type, uint8_t node_id, const char *name, int index) const;
	void queue_uavcan_read(const uavcan_parameter_request_s &request);
	void request_next_uavcan_parameter();
	bool send_uavcan();
	void update_observed_camera_components();

	void send_hash();
	bool send_one();
	bool send_untransmitted();
	// Entries that became used after the list went out follow it, so that the client that holds the
	// list sees every entry of the grown count without asking.
	bool send_newly_used();
	bool room(unsigned bytes);

	Mavlink *const _mavlink;
	int _send_all_index{-1};
	unsigned _listed_count{0};   // used entries a client has had; 0 before any list
	param_t _pending_read{PARAM_INVALID};   // a read that found the transmit buffer full
	bool _first_send{true};
	hrt_abstime _last_param_sent{0};
	hrt_abstime _last_param_sent_timestamp{0};
	hrt_abstime _param_update_time{0};
	int _param_update_index{0};
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};

	uavcan_parameter_request_s _uavcan_open_request_list[MAX_UAVCAN_QUEUE] {};   // ring, head first
	unsigned _uavcan_queue_head{0};
	uint16_t _uavcan_queued_request_items{0};
	bool _uavcan_waiting_for_request_response{false};
	vIDI::Publication<uavcan_parameter_request_s> _uavcan_request_pub{ORB_ID(uavcan_parameter_request)};
	vIDI::Subscription _uavcan_value_sub{ORB_ID(uavcan_parameter_value)};
	vIDI::Subscription _camera_status_sub{ORB_ID(camera_status)};
	vIDI::Subscription _dronecan_node_status_subs[10] {
		{ORB_ID(dronecan_node_status), 0}, {ORB_ID(dronecan_node_status), 1}, {ORB_ID(dronecan_node_status), 2},
		{ORB_ID(dronecan_node_status), 3}, {ORB_ID(dronecan_node_status), 4}, {ORB_ID(dronecan_node_status), 5},
		{ORB_ID(dronecan_node_status), 6}, {ORB_ID(dronecan_node_status), 7}, {ORB_ID(dronecan_node_status), 8},
		{ORB_ID(dronecan_node_status), 9},
	};
	hrt_abstime _camera_comp_last_seen[6] {};   // components 100-105
	uint8_t _camera_cannode_collision_warned_mask{0};
	rc_parameter_map_s _rc_param_map{};
	vIDI::Publication<rc_parameter_map_s> _rc_param_map_pub{ORB_ID(rc_parameter_map)};
};
