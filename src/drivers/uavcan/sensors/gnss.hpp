#pragma once
// GNSS receivers on the bus: Fix2 (with Auxiliary's dilutions) as sensor_gps, one instance per
// receiver node; correction data from gps_inject_data sent to them as RTCMStream.

#include "sensor_bridge.hpp"

#include "../kit/sensor_types.h"

#include <lib/perf/perf_counter.h>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionMultiArray.hpp>
#include <vidi/topics/actuator_armed.h>
#include <vidi/topics/gps_inject_data.h>
#include <vidi/topics/sensor_gps.h>

class UavcanGnssBridge : public UavcanSensorBridgeBase
{
public:
	static constexpr const char *Name = "gnss";
	static constexpr hrt_abstime AuxiliaryTimeoutUsec = 2000000;
	static constexpr hrt_abstime InjectTimeoutUsec = 5000000;
	static constexpr hrt_abstime RateIntervalUsec = 5000000;
	static constexpr unsigned MaxInjectPerCycle = 8;
	static constexpr uint8_t CorrectionPriority = 31;

	UavcanGnssBridge(uavcan::Node &node, NodeInfoPublisher *node_info_publisher);
	~UavcanGnssBridge() override;

	const char *get_name() const override { return Name; }
	int init() override;
	void print_status() const override;
	void update() override;

	// The record of a Fix2 received at now (the bridge's Auxiliary and injection state applied).
	sensor_gps_s convert(const uavcan::GnssFix2 &msg, uint32_t device_id, hrt_abstime now) const;
	// Transfers that would not decode.
	uint32_t bad_transfers() const { return _bad_transfers; }

private:
	static void on_fix2(const uavcan::ReceivedTransfer &t, void *ctx);
	static void on_auxiliary(const uavcan::ReceivedTransfer &t, void *ctx);
	void handle_fix2(const uavcan::ReceivedTransfer &t, const uavcan::GnssFix2 &msg);
	void set_clock(const sensor_gps_s &report);
	void inject(const gps_inject_data_s &msg);

	uavcan::Node &_node;

	hrt_abstime _last_gnss_auxiliary_timestamp{0};
	float _last_gnss_auxiliary_hdop{0.f};
	float _last_gnss_auxiliary_vdop{0.f};

	vIDI::SubscriptionMultiArray<gps_inject_data_s, 2> _orb_inject_data_sub{ORB_ID::gps_inject_data};
	vIDI::Subscription _armed_sub{ORB_ID(actuator_armed)};
	hrt_abstime _last_rtcm_injection_time{0};
	uint8_t _selected_rtcm_instance{0};

	bool _system_clock_set{false};
	bool _publish_rtcm_stream{false};

	perf_counter_t _rtcm_stream_pub_perf{nullptr};

	hrt_abstime _last_rate_measurement{0};
	float _rtcm_injection_rate{0.f};
	unsigned _rtcm_injection_rate_message_count{0};
	uint32_t _bad_transfers{0};
};
