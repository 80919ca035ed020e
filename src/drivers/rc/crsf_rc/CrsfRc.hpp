/*
 * Declares a driver whose work is all done in Run(), together with the state Run() carries from
 * cycle to cycle. Static functions serve the shell and reach the instance through desc or a
 * published command. Parsed packets fill _input_rc piece by piece, the timestamps decide when its
 * link fields have expired, and the whole message is then published.
 */
#pragma once
// crsf_rc: CRSF receiver on a serial port, publishing its channels and link quality as input_rc,
// with battery, GPS, attitude and flight-mode telemetry back to the receiver when enabled.

#include "crsf.hpp"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <kav_platform_common/module.h>
#include <lib/drivers/serial/Serial.hpp>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/battery_status.h>
#include <vidi/topics/input_rc.h>
#include <vidi/topics/sensor_gps.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>
#include <vidi/topics/vehicle_status.h>

class CrsfRc : public ModuleBase, public ModuleParams, public kav::ScheduledWorkItem
{
public:
	static Descriptor desc;

	explicit CrsfRc(const char *device);
	~CrsfRc() override;

	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);

	int print_status() override;
	kav::WorkItem *module_work_item() override { return this; }
	void request_stop() override;

private:
	static constexpr uint32_t kCycleIntervalUs = 4000;
	// Shared by three separate ages: channel data, any handled packet, and the TX statistics that
	// override the derived RSSI.
	static constexpr hrt_abstime kLinkTimeoutUs = 500000;
	static constexpr hrt_abstime kTelemetryIntervalUs = 100000;
	// Must agree with the cases in run_telemetry_slot(), whose default branch serves the last
	// slot.
	static constexpr uint8_t kTelemetrySlots = 4;

	void Run() override;
	bool open_port();
	void handle_bind_command();
	void process_packet(const CrsfPacket_t &packet, hrt_abstime now);
	bool BindCRSF();
	void run_telemetry_slot();
	bool write_frame(const uint8_t *frame, size_t size);
	bool SendTelemetryBattery();
	bool SendTelemetryGps();
	bool SendTelemetryAttitude();
	bool SendTelemetryFlightMode();

	// Owned by this object; null until the first Run() and again after the port has been closed or
	// failed to open.
	device::Serial *_uart{nullptr};
	char _device[20] {};
	// One read is at most one maximum-size frame, though it may hold parts of several.
	uint8_t _rcs_buf[CRSF_MAX_PACKET_LEN] {};
	uint32_t _bytes_rx{0};

	// Persists between cycles, which is why channel values survive a lost link.
	input_rc_s _input_rc{};
	hrt_abstime _start_time{0};
	hrt_abstime _last_packet_seen{0};
	// 0 means no such packet has been seen yet.
	hrt_abstime _last_tx_packet{0};
	hrt_abstime _last_telemetry_slot{0};
	uint8_t _next_telemetry_slot{0};

	CrsfParserStatistics_t _packet_parser_statistics{};
	bool _armed{false};
	// Guards _nav_state, whose initial 0 cannot be told from a real mode.
	bool _have_status{false};
	uint8_t _nav_state{0};

	vIDI::Subscription _battery_status_sub{ORB_ID(battery_status)};
	vIDI::Subscription _vehicle_attitude_sub{ORB_ID(vehicle_attitude)};
	vIDI::Subscription _vehicle_gps_position_sub{ORB_ID(vehicle_gps_position)};
	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};
	vIDI::Subscription _vehicle_command_sub{ORB_ID(vehicle_command)};
	vIDI::PublicationMulti<input_rc_s> _input_rc_pub{ORB_ID(input_rc)};
	vIDI::Publication<vehicle_command_ack_s> _vehicle_command_ack_pub{ORB_ID(vehicle_command_ack)};

	// Allocated in the constructor and freed in the destructor.
	perf_counter_t _cycle_interval_perf;
	perf_counter_t _publish_interval_perf;

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::RC_CRSF_TEL_EN>) _param_rc_crsf_tel_en
	)
};
