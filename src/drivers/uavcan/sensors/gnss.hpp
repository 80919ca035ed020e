#pragma once
// GNSS receivers on the bus: Fix2, or Fix until a node sends Fix2, (with Auxiliary's dilutions and a
// pending relative heading) as sensor_gps, one instance per receiver node; their moving-baseline data
// to gps_dump; correction data from gps_inject_data sent to them as RTCMStream and MovingBaselineData.

#include "sensor_bridge.hpp"

#include "../kit/equipment_types.h"
#include "../kit/sensor_types.h"

#include <lib/perf/perf_counter.h>
#include <vidi/Subscription.hpp>
#include <vidi/Publication.hpp>
#include <vidi/SubscriptionMultiArray.hpp>
#include <vidi/topics/actuator_armed.h>
#include <vidi/topics/gps_dump.h>
#include <vidi/topics/gps_inject_data.h>
#include <vidi/topics/sensor_gps.h>

#include <math.h>

class UavcanGnssBridge : public UavcanSensorBridgeBase
{
public:
	static constexpr const char *Name = "gnss";
	static constexpr hrt_abstime AuxiliaryTimeoutUsec = 2000000;
	static constexpr hrt_abstime InjectTimeoutUsec = 5000000;
	static constexpr hrt_abstime RateIntervalUsec = 5000000;
	static constexpr unsigned MaxInjectPerCycle = 8;
	static constexpr uint8_t CorrectionPriority = 31;
	static constexpr size_t DumpPiece = 79;   // gps_dump's data

	// What Fix and Fix2 share, as the conversion takes it.
	struct FixData {
		int64_t latitude_deg_1e8, longitude_deg_1e8;
		int32_t height_msl_mm, height_ellipsoid_mm;
		float ned_velocity[3];
		uint64_t gnss_timestamp_usec;
		uint8_t gnss_time_standard, num_leap_seconds, sats_used, fix_type;
		float pdop;
		bool pos_valid, vel_valid;
		float pos_var[3], vel_var[3], vel_cov_ne;   // NED
		float heading, heading_offset, heading_accuracy;
		int32_t noise_per_ms, jamming_indicator;
		uint8_t jamming_state, spoofing_state;
	};

	UavcanGnssBridge(uavcan::Node &node, NodeInfoPublisher *node_info_publisher);
	~UavcanGnssBridge() override;

	const char *get_name() const override { return Name; }
	int init() override;
	void print_status() const override;
	void update() override;

	// The record of a Fix2 or Fix received at now (the bridge's Auxiliary, relative heading and
	// injection state applied).
	sensor_gps_s convert(const uavcan::GnssFix2 &msg, uint32_t device_id, hrt_abstime now) const;
	sensor_gps_s convert(const uavcan::GnssFix &msg, uint32_t device_id, hrt_abstime now) const;
	// Transfers that would not decode.
	uint32_t bad_transfers() const { return _bad_transfers; }

private:
	static void on_fix(const uavcan::ReceivedTransfer &t, void *ctx);
	static void on_fix2(const uavcan::ReceivedTransfer &t, void *ctx);
	static void on_auxiliary(const uavcan::ReceivedTransfer &t, void *ctx);
	static void on_relative_heading(const uavcan::ReceivedTransfer &t, void *ctx);
	static void on_moving_baseline_data(const uavcan::ReceivedTransfer &t, void *ctx);
	FixData fix2_data(const uavcan::GnssFix2 &msg) const;
	sensor_gps_s convert(const FixData &fix, uint32_t device_id, hrt_abstime now) const;
	void handle_fix(const uavcan::ReceivedTransfer &t, const FixData &fix);
	void set_clock(const sensor_gps_s &report);
	void inject(const gps_inject_data_s &msg);
	// Sends data in pieces of at most `piece` bytes, counting each; false when one failed.
	bool send_pieces(uint16_t data_type, const uint8_t *data, size_t len, size_t piece, bool prefixed, perf_counter_t perf);

	uavcan::Node &_node;

	hrt_abstime _last_gnss_auxiliary_timestamp{0};
	float _last_gnss_auxiliary_hdop{0.f};
	float _last_gnss_auxiliary_vdop{0.f};

	vIDI::SubscriptionMultiArray<gps_inject_data_s, 2> _orb_inject_data_sub{ORB_ID::gps_inject_data};
	vIDI::Subscription _armed_sub{ORB_ID(actuator_armed)};
	hrt_abstime _last_rtcm_injection_time{0};
	uint8_t _selected_rtcm_instance{0};

	vIDI::Publication<gps_dump_s> _gps_dump_pub{ORB_ID(gps_dump)};

	bool _system_clock_set{false};
	bool _channel_using_fix2[MaxChannels] {};
	bool _publish_rtcm_stream{false};
	bool _publish_moving_baseline_data{false};

	float _rel_heading{NAN};
	float _rel_heading_accuracy{NAN};
	bool _rel_heading_valid{false};

	perf_counter_t _rtcm_stream_pub_perf{nullptr};
	perf_counter_t _moving_baseline_data_pub_perf{nullptr};
	perf_counter_t _moving_baseline_data_sub_perf{nullptr};

	hrt_abstime _last_rate_measurement{0};
	float _rtcm_injection_rate{0.f};
	unsigned _rtcm_injection_rate_message_count{0};
	uint32_t _bad_transfers{0};
};
