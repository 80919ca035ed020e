#pragma once
// ESCs on the CAN bus: RawCommand out (at most 400 Hz, highest priority, on the interfaces of
// UAVCAN_ESC_IFACE), Status in as esc_status (connection type CAN), StatusExtended's motor temperature
// and power into the same reports.

#include "../kit/data_types.h"
#include "../kit/node.h"
#include "../node_info.hpp"

#include <drivers/drv_hrt.h>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/device_information.h>
#include <vidi/topics/dronecan_node_status.h>
#include <vidi/topics/esc_status.h>

class UavcanEscController
{
public:
	static constexpr int MAX_ACTUATORS = esc_status_s::CONNECTED_ESC_MAX;
	static constexpr unsigned MAX_RATE_HZ = 400;
	static constexpr uint64_t MinCommandIntervalUsec = 1000000 / MAX_RATE_HZ;
	static constexpr hrt_abstime OnlineTimeoutUsec = 1200000;
	static constexpr uint8_t CommandPriority = 0;
	static constexpr unsigned NumNodeStatusSubs = 10;

	explicit UavcanEscController(uavcan::Node &node);

	// 0, or the subscription's negative errno.
	int init();
	bool initialized() const { return _initialized; }

	// Rounds, clamps to [-8192, 8191] and broadcasts the values.
	void update_outputs(const float *outputs, unsigned num_outputs);
	void set_rotor_count(uint8_t count) { _rotor_count = count; }
	void set_node_info_publisher(NodeInfoPublisher *publisher) { _node_info_publisher = publisher; }
	void set_actuator_function(unsigned index, uint8_t function);
	// Channels whose last command was not zero.
	void set_armed_flags(uint16_t flags) { _armed_flags = flags; }

	const esc_status_s &status() const { return _esc_status; }
	uint8_t iface_mask() const { return _iface_mask; }
	// The failure bits of an ESC from its node's status (see esc_failures.cpp).
	uint16_t check_escs_status(uint8_t node_id, uint8_t esc_index);

private:
	static void on_status(const uavcan::ReceivedTransfer &t, void *ctx);
	static void on_status_extended(const uavcan::ReceivedTransfer &t, void *ctx);
	void handle_status(uint8_t node_id, const uavcan::EscStatus &msg);

	uavcan::Node &_node;
	bool _initialized{false};
	esc_status_s _esc_status{};
	vIDI::PublicationMulti<esc_status_s> _esc_status_pub{ORB_ID(esc_status)};
	vIDI::Subscription _dronecan_node_status_subs[NumNodeStatusSubs];
	vIDI::Subscription _device_information_sub{ORB_ID(device_information)};
	uint8_t _rotor_count{0};
	uint16_t _armed_flags{0};
	uint64_t _prev_cmd_pub{0};
	uint8_t _iface_mask{0xff};
	NodeInfoPublisher *_node_info_publisher{nullptr};
};
