#pragma once
// The receive thread of one link: reads the port, parses frames, dispatches them to the handlers and
// the link's protocol services, and keeps the reception statistics and heartbeat flags.

#include "mavlink_companion_inputs.h"
#include "mavlink_ftp.h"
#include "mavlink_inputs.h"
#include "mavlink_log_handler.h"
#include "mavlink_mission.h"
#include "mavlink_parameters.h"
#include "mavlink_statustext_handler.h"
#include "mavlink_timesync.h"
#include "tune_publisher.h"

#include <mavlink_channel.h>
#include <mavlink_messages.h>

#include <drivers/drv_hrt.h>
#include <kav_os/pthread.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/autotune_attitude_control_status.h>
#include <vidi/topics/camera_status.h>
#include <vidi/topics/log_message.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/ping.h>
#include <vidi/topics/radio_status.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>
#include <vidi/topics/vehicle_status.h>

#include <atomic>

class Mavlink;

class MavlinkReceiver
{
public:
	explicit MavlinkReceiver(Mavlink *parent);
	~MavlinkReceiver();
	MavlinkReceiver(const MavlinkReceiver &) = delete;
	MavlinkReceiver &operator=(const MavlinkReceiver &) = delete;

	int start();
	void stop();
	void request_stop() { _should_exit = true; }

	// Runs on the receive thread for every good frame.
	void handle_message(const mav::message_s &msg);
	// Feeds bytes read from the port through the parser and the dispatch.
	void receive_bytes(const uint8_t *buf, size_t n);

	bool component_was_seen(int system_id, int component_id) const;

	// Camera components 100..105 whose heartbeat came in on this link in the last 5 s, with their
	// system id (read by the link's send task).
	static constexpr uint8_t CAMERA_FIRST = 100;
	static constexpr uint8_t CAMERA_LAST = 105;
	bool camera_seen(uint8_t component_id, uint8_t &system_id) const;

	// A message id given as a float command parameter (value + 0.5 truncated); -1 for anything that
	// is not a valid id, NaN and huge values included.
	static int message_id_of(float param)
	{
		return (param > -0.5f && param < 16777215.f) ? int(param + 0.5f) : -1;
	}
	void enable_message_statistics() { _message_statistics_enabled = true; }
	void print_detailed_rx_stats() const;

	void acknowledge(uint8_t sysid, uint8_t compid, uint16_t command, uint8_t result, uint8_t progress = 0);
	bool set_message_interval(int msg_id, float interval_us, float param3 = 0.f, float param4 = 0.f,
				  float param7 = 0.f);
	void get_message_interval(int msg_id);
	uint8_t handle_request_message_command(uint16_t message_id, float param2 = 0.f, float param3 = 0.f,
					       float param4 = 0.f, float param5 = 0.f, float param6 = 0.f,
					       float param7 = 0.f);
	MavlinkParametersManager &parameters_manager() { return _parameters_manager; }

	// One pass of the periodic services (also called by tests without the thread).
	void run_services(hrt_abstime now);
	void check_heartbeats(hrt_abstime t, bool force = false);
	// The ground station this link has a heartbeat from (sysid 0: none yet).
	uint8_t gcs_sysid() const { return _gcs_sysid; }
	uint8_t gcs_compid() const { return _gcs_compid; }

private:
	static void *start_trampoline(void *context);
	void run();

	void handle_message_heartbeat(const mav::message_s &msg);
	void handle_message_command_long(const mav::message_s &msg);
	void handle_message_command_int(const mav::message_s &msg);
	void handle_message_command_both(const mav::message_s &msg, vehicle_command_s &cmd);
	void handle_message_command_ack(const mav::message_s &msg);
	void handle_message_logging_ack(const mav::message_s &msg);
	void handle_message_radio_status(const mav::message_s &msg);
	void handle_message_ping(const mav::message_s &msg);
	void handle_message_statustext(const mav::message_s &msg);
	void handle_message_play_tune(const mav::message_s &msg);
	void handle_message_play_tune_v2(const mav::message_s &msg);
	void schedule_tune(const char *tune);
	void handle_message_serial_control(const mav::message_s &msg);
	bool evaluate_target_ok(int command, int target_system, int target_component) const;
	void update_rx_stats(const mav::message_s &msg);
	void update_message_statistics(const mav::message_s &msg);

	std::atomic<bool> _should_exit{false};
	kav_pthread_t _thread{-1};
	bool _thread_started{false};
	Mavlink *const _mavlink;
	MavlinkParametersManager _parameters_manager;
	MavlinkMissionManager _mission_manager;
	MavlinkTimesync _mavlink_timesync;
	MavlinkInputs _inputs;
	MavlinkCompanionInputs _companion_inputs;
	MavlinkStatustextHandler _statustext_handler;
	MavlinkFTP _ftp;
	MavlinkLogHandler _log_handler;
	TunePublisher *_tune_publisher{nullptr};   // on the first tune
	vIDI::Publication<log_message_s> _log_message_pub{ORB_ID(log_message)};
	uint8_t _gcs_sysid{0};
	uint8_t _gcs_compid{0};
	mav::channel_status_s _status{};

	struct ComponentState {
		uint32_t received_messages;
		uint32_t missed_messages;
		uint8_t system_id;
		uint8_t component_id;
		uint8_t last_sequence;
	};
	static constexpr unsigned MAX_REMOTE_COMPONENTS = 16;
	ComponentState _component_states[MAX_REMOTE_COMPONENTS] {};
	uint32_t _component_states_count{0};
	bool _warned_component_states_full_once{false};

	struct ReceivedMessageStats {
		float avg_rate_hz;
		uint32_t last_time_received_ms;
		uint16_t msg_id;
		uint8_t system_id;
		uint8_t component_id;
	};
	static constexpr unsigned MAX_MSG_STAT_SLOTS = 16;
	bool _message_statistics_enabled{false};
	ReceivedMessageStats *_received_msg_stats{nullptr};

	uint64_t _total_received_counter{0};
	uint64_t _total_lost_counter{0};
	uint8_t _last_buffer_overrun{0};
	uint8_t _last_parse_error{0};
	uint16_t _last_packet_rx_drop_count{0};
	bool _boot_reported{false};

	vIDI::Publication<vehicle_command_s> _cmd_pub{ORB_ID(vehicle_command)};
	vIDI::Publication<vehicle_command_ack_s> _command_ack_pub{ORB_ID(vehicle_command_ack)};
	vIDI::Publication<camera_status_s> _camera_status_pub{ORB_ID(camera_status)};
	vIDI::PublicationMulti<ping_s> _ping_pub{ORB_ID(ping)};
	vIDI::PublicationMulti<radio_status_s> _radio_status_pub{ORB_ID(radio_status)};
	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};
	vIDI::Subscription _autotune_status_sub{ORB_ID(autotune_attitude_control_status)};
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};

	hrt_abstime _last_service_time{0};
	hrt_abstime _last_heartbeat_check{0};
	enum HeartbeatSlot {
		HB_ANTENNA_TRACKER, HB_GCS, HB_ONBOARD_CONTROLLER, HB_GIMBAL, HB_ADSB, HB_FLARM, HB_CAMERA,
		HB_PARACHUTE, HB_ODID, HB_RADIO, HB_LOG, HB_OSD, HB_VIO, HB_PAIRING, HB_UDP_BRIDGE, HB_UART_BRIDGE,
		HB_COUNT
	};
	hrt_abstime _heartbeat_time[HB_COUNT] {};
	// per camera component: the heartbeat's time in ms (0 none) and system id
	std::atomic<uint32_t> _camera_seen_ms[CAMERA_LAST - CAMERA_FIRST + 1] {};
	std::atomic<uint8_t> _camera_sysid[CAMERA_LAST - CAMERA_FIRST + 1] {};
};
