#pragma once
// One MAVLink link on one serial or USB port: the send task with its streams and rate control, the
// one buffered transmit path, forwarding between links and the link's telemetry status.

#include "mavlink_events.h"
#include "mavlink_link_port.h"
#include "mavlink_tx_budget.h"
#include "mavlink_receiver.h"
#include "mavlink_sign_control.h"
#include "mavlink_stream.h"

#include <mavlink_channel.h>

#include <drivers/drv_hrt.h>
#include <kav_os/pthread.h>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/radio_status.h>
#include <vidi/topics/telemetry_status.h>
#include <vidi/topics/event.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>
#include <vidi/topics/vehicle_status.h>

#include <atomic>

enum MAVLINK_MODE {
	MAVLINK_MODE_NORMAL = 0,
	MAVLINK_MODE_CUSTOM,
	MAVLINK_MODE_ONBOARD,
	MAVLINK_MODE_OSD,
	MAVLINK_MODE_MAGIC,
	MAVLINK_MODE_CONFIG,
	MAVLINK_MODE_IRIDIUM,
	MAVLINK_MODE_MINIMAL,
	MAVLINK_MODE_EXTVISION,
	MAVLINK_MODE_EXTVISIONMIN,
	MAVLINK_MODE_GIMBAL,
	MAVLINK_MODE_ONBOARD_LOW_BANDWIDTH,
	MAVLINK_MODE_UAVIONIX,
	MAVLINK_MODE_LOW_BANDWIDTH,
	MAVLINK_MODE_DISTANCE_SENSOR,
	MAVLINK_MODE_COUNT
};

enum FLOW_CONTROL_MODE {
	FLOW_CONTROL_OFF = 0,
	FLOW_CONTROL_AUTO,
	FLOW_CONTROL_ON
};

// System and component id of every frame this vehicle sends.
struct mavlink_system_s {
	uint8_t sysid;
	uint8_t compid;
};
extern mavlink_system_s mavlink_system;

constexpr int MAVLINK_COMM_NUM_BUFFERS = 6;

// Round trips of the link's own PINGs, from the replies to them.
struct ping_statistics_s {
	hrt_abstime last_ping_time;   // 0: no reply yet
	uint32_t last_ping_seq;
	uint32_t dropped_packets;
	float last_rtt;               // ms
	float mean_rtt;
	float max_rtt;
	float min_rtt;
};

class MavlinkRUzi;
class MavlinkShell;

class Mavlink final : public ModuleParams
{
public:
	Mavlink();
	~Mavlink() override;

	// The shell command's verbs.
	static int start(int argc, char *argv[]);
	static int stop_command(int argc, char *argv[]);
	static int stop_all();
	static int stream_command(int argc, char *argv[]);
	static int get_status_all_instances(bool show_streams);
	static void usage();

	static Mavlink *get_instance_for_device(const char *device);
	static int instance_count() { return _instance_count.load(); }
	static bool boot_complete() { return _boot_complete; }
	static void set_boot_complete() { _boot_complete = true; }
	static hrt_abstime first_start_time() { return _first_start_time; }
	// Boot not complete and no link built yet, as in a new life of the image (for tests that run
	// several in one process).
	static void reset_boot_state() { _boot_complete = false; _first_start_time = 0; }
	static bool component_was_seen(int system_id, int component_id, Mavlink *self);
	static void forward_message(const mav::message_s &msg, Mavlink *source);
	// Sets the signing-key-dirty flag of every link but the caller.
	static void signing_key_changed(Mavlink *self);

	int task_main(int argc, char *argv[]);
	void request_stop() { _task_should_exit = true; _receiver.request_stop(); }
	bool running() const { return _task_running; }

	// Transmit path: one frame at a time under the send mutex.
	unsigned get_free_tx_buf();
	// Encodes and sends one message on this link's channel (as component compid when >= 0); true when
	// the whole frame went to the port.
	bool send_message(uint32_t msgid, const void *payload, size_t len, int compid = -1);
	template<typename T>
	bool send(const T &msg, int compid = -1) { return send_message(T::MSG_ID, &msg, sizeof(T), compid); }
	// This link as the protocol services see it (the receive thread's file transfer and log download,
	// paced by the bulk budget).
	MavlinkLinkPort link_port();
	// Sends a received frame unchanged.
	bool resend_message(const mav::message_s &msg);

	int configure_stream(const char *stream_name, float rate);
	void configure_stream_threadsafe(const char *stream_name, float rate = -1.f);
	int configure_streams_to_default(const char *configure_single_stream = nullptr);
	MavlinkStream *first_stream() { return _streams; }

	void update_radio_status(const radio_status_s &radio_status);
	// Takes the reply with this sequence and round trip into the statistics; returns them.
	ping_statistics_s update_ping_statistics(uint32_t seq, float rtt_ms, hrt_abstime now);
	ping_statistics_s ping_statistics();
	void pass_message(const mav::message_s &msg);
	void handle_message(const mav::message_s &msg);
	bool send_autopilot_capabilities();
	void send_protocol_version();
	void send_statustext_info(const char *text);
	void send_statustext_critical(const char *text);
	orb_advert_t &mavlink_log_pub() { return _mavlink_log_pub; }

	mav::Channel &channel() { return _channel; }
	int get_channel() const { return _instance_id; }
	int get_instance_id() const { return _instance_id; }
	MAVLINK_MODE get_mode() const { return _mode; }
	const char *get_device_name() const { return _device_name; }
	uint8_t get_protocol_version() const { return _protocol_version; }
	void set_protocol_version(uint8_t version);
	int get_data_rate() const { return _datarate; }
	float get_rate_mult() const { return _rate_mult; }
	unsigned get_main_loop_delay() const { return _main_loop_delay; }
	bool get_forwarding_on() const { return _forwarding_on; }
	bool ftp_enabled() const { return _ftp_on; }
	bool get_hil_enabled() const { return _hil_enabled; }
	bool transmitting_enabled() const { return _transmitting_enabled; }
	// Streams are sent: transmission is on and, with -w, a message was received.
	bool should_transmit() const { return _transmitting_enabled && (!_wait_to_transmit || _received_messages); }
	bool is_usb_uart() const { return _is_usb_uart; }
	bool radio_status_critical() const { return _radio_status_critical; }
	int get_uart_fd() const { return _uart_fd; }
	telemetry_status_s &telemetry_status() { return _tstatus; }
	void telemetry_status_updated() { _tstatus_updated = true; }
	void count_rxbytes(unsigned n) { _bytes_rx += n; }
	void set_has_received_messages(bool v) { _received_messages = v; }
	void set_sending_parameters(bool v) { _sending_parameters = v; }
	bool sending_parameters() const { return _sending_parameters; }
	bool should_exit() const { return _task_should_exit; }
	std::atomic<bool> &signing_key_dirty() { return _signing_key_dirty; }
	MavlinkSignControl &sign_control() { return _sign_control; }
	MavlinkReceiver &receiver() { return _receiver; }
	int32_t mav_type() const { return _param_mav_type.get(); }
	bool hash_check_enabled() const { return _param_mav_hash_chk_en.get() != 0; }
	bool failure_injection_enabled() const { return _param_sys_failure_en.get() != 0; }
	bool use_hil_gps() const { return _param_mav_usehilgps.get() != 0; }
	bool forward_external_setpoints() const { return _param_mav_fwdextsp.get() != 0; }

	static const char *mode_name(int mode);

	// The remote shell: created for the first station that opens it, which then owns the session
	// (null for another station or on failure). Under lock_shell().
	void lock_shell() { kav_mutex_lock(&_shell_mutex); }
	void unlock_shell() { kav_mutex_unlock(&_shell_mutex); }
	MavlinkShell *get_shell(uint8_t sysid, uint8_t compid);
	void close_shell();

	// The events protocol of this link (REQUEST_EVENT from the receiver).
	void handle_request_event(const mav::message_s &msg);
	static events::EventBuffer *event_buffer() { return _event_buffer; }

	// Live log streaming for the station that sent LOGGING_START (from the receiver): this link gets the
	// system's one streamer unless another link has it.
	void try_start_ruzi_streaming(uint8_t sysid, uint8_t compid);
	bool ruzi_streaming() const { return _mavlink_ruzi.load() != nullptr; }

private:
	static int start_helper(int argc, char *argv[]);
	int parse_options(int argc, char *argv[]);
	int open_uart(int baud, const char *device, FLOW_CONTROL_MODE flow_control);
	int setup_flow_control(FLOW_CONTROL_MODE mode);
	// send_message's work: the bytes of the frame written, 0 when it did not go out
	size_t write_frame(uint32_t msgid, const void *payload, size_t len, int compid);
	void update_rate_mult();
	void next_schedule_epoch() { _schedule_epoch = _schedule_epoch == UINT32_MAX ? 1 : _schedule_epoch + 1; }
	void check_requested_subscriptions();
	void handle_status();
	void handle_commands();
	void configure_sik_radio();
	void set_transmitting(bool on, bool by_command);
	void handle_and_get_current_command_ack();
	void publish_telemetry_status();
	void display_status();
	void display_status_streams();
	void update_parameters();
	bool register_instance();
	void handle_mavlink_shell_output();
	bool has_events_duty();
	void fill_event_buffer();
	void handle_ruzi_streaming();
	void stop_ruzi_streaming();
	void handle_ruzi_command_ack(const vehicle_command_ack_s &ack);
	float ruzi_rate_share() const;

	const char *_device_name{"/dev/ttyS1"};
	MavlinkReceiver _receiver;
	MavlinkSignControl _sign_control;
	int _instance_id{-1};
	int _task_id{-1};
	std::atomic<bool> _task_should_exit{false};
	std::atomic<bool> _task_running{false};
	std::atomic<bool> _signing_key_dirty{false};
	bool _transmitting_enabled{true};
	bool _transmitting_enabled_commanded{false};
	bool _first_heartbeat_sent{false};

	orb_advert_t _mavlink_log_pub{nullptr};   // this link's operator texts
	vIDI::Publication<vehicle_command_ack_s> _vehicle_command_ack_pub{ORB_ID(vehicle_command_ack)};
	vIDI::PublicationMulti<telemetry_status_s> _telemetry_status_pub{ORB_ID(telemetry_status)};
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	vIDI::Subscription _vehicle_command_ack_sub{ORB_ID(vehicle_command_ack)};
	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};
	vIDI::Subscription _vehicle_command_sub{ORB_ID(vehicle_command)};
	vIDI::Subscription _gimbal_v1_command_sub{ORB_ID(gimbal_v1_command)};

	mav::Channel _channel;
	bool _hil_enabled{false};
	bool _is_usb_uart{false};
	bool _wait_to_transmit{false};
	std::atomic<bool> _received_messages{false};
	std::atomic<bool> _sending_parameters{false};
	unsigned _main_loop_delay{1000};
	MavlinkStream *_streams{nullptr};
	MAVLINK_MODE _mode{MAVLINK_MODE_COUNT};
	bool _forwarding_on{false};
	bool _ftp_on{false};
	bool _use_software_mav_throttling{false};
	int _uart_fd{-1};
	int _baudrate{57600};
	int _datarate{0};
	bool _datarate_given{false};
	MavlinkTxBudget _bulk_budget;   // what the link port may send; unlimited but on USB
	float _rate_mult{1.f};
	uint32_t _schedule_epoch{1};   // changes with the rate multiplier and the loop delay, never 0
	// the streams' loads (bytes per second at their intervals) by kind, valid while no stream left the list
	float _const_rate_load{0.f};
	float _rate_load{0.f};
	bool _stream_loads_valid{false};
	// The streams whose size the rate multiplier asks in every pass (in list order), valid while the
	// list and the intervals and the registry's node and advertisement counts are unchanged.
	static constexpr unsigned SIZES_TO_ASK_MAX = 16;
	MavlinkStream *_sizes_to_ask[SIZES_TO_ASK_MAX] {};
	unsigned _sizes_to_ask_count{0};
	bool _size_plan_valid{false};
	uint32_t _size_plan_nodes{0};
	uint32_t _size_plan_adverts{0};
	float _high_latency_freq{0.015f};
	bool _radio_status_available{false};
	bool _radio_status_critical{false};
	float _radio_status_mult{1.f};
	// one pending stream reconfiguration: the rate is stored before the name is published
	std::atomic<const char *> _subscribe_to_stream{nullptr};
	std::atomic<float> _subscribe_to_stream_rate{0.f};
	FLOW_CONTROL_MODE _flow_control_mode{FLOW_CONTROL_AUTO};
	FLOW_CONTROL_MODE _flow_control_requested{FLOW_CONTROL_AUTO};
	hrt_abstime _last_write_success_time{0};
	hrt_abstime _last_write_try_time{0};
	hrt_abstime _mavlink_start_time{0};
	hrt_abstime _last_telemetry_publish{0};
	uint8_t _protocol_version{2};
	unsigned _bytes_tx{0};
	unsigned _bytes_txerr{0};
	std::atomic<unsigned> _bytes_rx{0};
	hrt_abstime _bytes_timestamp{0};
	uint8_t _buf[mav::MAX_FRAME_LEN];
	unsigned _buf_fill{0};
	bool _tx_buffer_low{false};
	radio_status_s _rstatus{};
	hrt_abstime _rstatus_time{0};
	ping_statistics_s _ping_stats{};   // under the radio-status mutex
	telemetry_status_s _tstatus{};
	bool _tstatus_updated{false};

	// messages handed over by other links for forwarding: length-prefixed frames
	static constexpr unsigned MESSAGE_BUFFER_SIZE = 583;
	uint8_t *_message_buffer{nullptr};
	unsigned _message_buffer_head{0};
	unsigned _message_buffer_fill{0};
	kav_mutex_t _message_buffer_mutex;
	kav_mutex_t _send_mutex;
	kav_mutex_t _radio_status_mutex;

	MavlinkShell *_mavlink_shell{nullptr};
	uint8_t _shell_owner_sysid{0};
	uint8_t _shell_owner_compid{0};
	kav_mutex_t _shell_mutex;
	events::SendProtocol *_events{nullptr};
	std::atomic<MavlinkRUzi *> _mavlink_ruzi{nullptr};   // set by the receiver, cleared by the send task

	perf_counter_t _loop_perf;
	perf_counter_t _loop_interval_perf;
	perf_counter_t _send_byte_error_perf;
	perf_counter_t _forwarding_error_perf;

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::MAV_SYS_ID>) _param_mav_sys_id,
		(ParamInt<kav::params::MAV_COMP_ID>) _param_mav_comp_id,
		(ParamInt<kav::params::MAV_PROTO_VER>) _param_mav_proto_ver,
		(ParamInt<kav::params::MAV_SIK_RADIO_ID>) _param_sik_radio_id,
		(ParamInt<kav::params::MAV_TYPE>) _param_mav_type,
		(ParamInt<kav::params::MAV_USEHILGPS>) _param_mav_usehilgps,
		(ParamInt<kav::params::MAV_FWDEXTSP>) _param_mav_fwdextsp,
		(ParamInt<kav::params::MAV_HASH_CHK_EN>) _param_mav_hash_chk_en,
		(ParamInt<kav::params::MAV_HB_FORW_EN>) _param_mav_hb_forw_en,
		(ParamInt<kav::params::MAV_RADIO_TOUT>) _param_mav_radio_timeout,
		(ParamInt<kav::params::SYS_HITL>) _param_sys_hitl,
		(ParamInt<kav::params::SYS_FAILURE_EN>) _param_sys_failure_en
	)

	static Mavlink *_instances[MAVLINK_COMM_NUM_BUFFERS];
	static kav_mutex_t _instances_mutex;
	static std::atomic<int> _instance_count;
	static bool _boot_complete;
	static hrt_abstime _first_start_time;
	// the events of the whole system, filled by the first running link
	static events::EventBuffer *_event_buffer;
	static vIDI::Subscription *_event_sub;
	static uint16_t _event_sequence_offset;
	static kav_mutex_t _event_buffer_mutex;
};
