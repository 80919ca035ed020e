#pragma once
// The logger task: starts and stops logs (arming, boot, `logger on`), subscribes the logged topics and
// turns their samples, operator texts and sync markers into log records for the file writer.

#include "log_files.h"
#include "log_writer.h"
#include "logged_topics.h"
#include "messages.h"
#include "watchdog.h"

#include <cpuload/print_load.h>
#include <kav_platform_common/module.h>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/event.h>
#include <vidi/topics/log_message.h>
#include <vidi/topics/battery_status.h>
#include <vidi/topics/logger_status.h>
#include <vidi/topics/manual_control_setpoint.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/Publication.hpp>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>
#include <vidi/topics/vehicle_status.h>

#include <atomic>

namespace kav::logger
{

enum class LogMode : uint8_t {
	while_armed = 0,
	boot_until_disarm = 1,
	boot_until_shutdown = 2,
	rc_aux1 = 3,
	arm_until_shutdown = 4,
};

enum class PrintLoadReason : uint8_t { Preflight = 0, Postflight = 1, Watchdog = 2 };

// A logged topic instance's subscription; the logger staggers the update times of slow topics.
class IntervalSubscription : public vIDI::SubscriptionInterval
{
public:
	using vIDI::SubscriptionInterval::SubscriptionInterval;
	void set_last_update(hrt_abstime t) { _last_update = t; }
};

struct LoggerSubscription {
	IntervalSubscription *sub{nullptr};
	const orb_metadata *meta{nullptr};
	uint8_t instance{0};
	uint8_t msg_id{MSG_ID_INVALID};
};

struct MissionSubscription {
	unsigned min_delta_ms{0};
	unsigned next_write_time{0};   // 100 ms units
};

struct Statistics {
	hrt_abstime start_time_file{0};
	hrt_abstime dropout_start{0};
	float max_dropout_duration{0.f};
	size_t write_dropouts{0};
	size_t high_water{0};
};

class Logger : public ModuleBase
{
public:
	static Descriptor desc;

	Logger(uint8_t backend, LogMode mode, size_t buffer_size, uint32_t log_interval_us, float rate_factor,
	       bool name_timestamp, const orb_metadata *polling_topic);
	~Logger() override;

	static int task_spawn(int argc, char *argv[]);
	static ModuleBase *instantiate(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);

	void run() override;
	int print_status() override;

	void set_manual_override(bool on) { _manually_logging_override = on; }

private:
	bool setup_subscriptions();
	void start_stop_logic();
	// The full log, and the mission log when one is configured.
	void start_logs();
	// SDLOG_BOOT_BAT: boot logging only with a connected battery (or none reported).
	bool boot_battery_ok();
	void start_log_file(LogType type);
	void stop_log_file(LogType type);
	// The definitions section of a log type into the given back ends (all are selected again afterwards).
	void write_definitions(LogType type, uint8_t backend);
	void handle_vehicle_command();
	void answer_command(const vehicle_command_s &cmd, uint8_t result);
	void start_log_mavlink();
	// perf_counter_postflight, reliably, into one back end.
	void write_postflight_counters(uint8_t backend);
	void stop_log_mavlink();
	void write_version_info();
	void write_parameters();
	// One INFO_MULTIPLE piece of a text value (the first of a series with is_continued false).
	void write_info_multiple(const char *name, const char *text, size_t len, bool is_continued);
	// Every performance counter's line as one piece of the series name.
	void write_perf_data(const char *name);
	void write_console_output();
	void write_events_metadata();
	// PARAMETER records of the used parameters whose value changed since it was last logged.
	void write_changed_parameters();
	void schedule_load_report(PrintLoadReason reason, hrt_abstime delay_us);
	void write_load_report();
	void stagger_slow_topics();
	// Writes one record into the log of _write_type, counting a dropout when it is refused.
	void write_record(const uint8_t *data, size_t size) { write_record_to(_write_type, data, size); }
	void write_record_to(LogType type, const uint8_t *data, size_t size);
	// ADD_LOGGED_MSG (in reliable mode) into one log; a first announcement takes the next message id.
	void announce(LoggerSubscription &s, LogType type);
	bool mission_log_running() { return _writer.is_started(LogType::Mission, LogWriter::BackendFile); }
	void log_cycle();
	// One subscription per cycle tries to subscribe; a rest after each pass over all of them.
	void advance_subscribe_index();
	void log_events();
	void publish_logger_status();
	void print_statistics(LogType type);
	int32_t param_int(const char *name, int32_t fallback);

	LogMode _log_mode;
	uint32_t _log_interval;
	float _rate_factor;
	bool _log_name_timestamp;
	LogWriter _writer;
	LogFileNaming _naming;
	char _full_path[96] {};
	char _first_log_of_run[96] {};   // the first log of this run in the current directory
	size_t _max_log_file_size{0};
	bool _should_stop_file_log{false};   // the full log closes once the post-flight report is written
	bool _stagger_pending{false};
	print_load_s _load{};
	hrt_abstime _next_load_print{0};     // 0: no report pending
	PrintLoadReason _print_load_reason{PrintLoadReason::Preflight};
	uint32_t *_param_values{nullptr};    // last logged value of every parameter, by index
	bool *_param_logged{nullptr};
	unsigned _param_values_count{0};
	vIDI::Subscription _parameter_update_sub{ORB_ID(parameter_update)};
	Statistics _statistics[2] {};
	LogType _write_type{LogType::Full};
	MissionSubscription _mission_subscriptions[5] {};
	int _num_mission_subs{0};
	int32_t _mission_log_type{0};
	uint16_t _event_sequence_offset_mission{0};
	char _mission_path[96] {};
	LoggerSubscription *_subscriptions{nullptr};
	int _num_subscriptions{0};
	uint8_t _next_topic_id{0};
	int _subscribe_index{-1};   // the subscription that may subscribe this cycle; -1 while resting
	hrt_abstime _subscribe_rest_end{0};
	uint8_t *_msg_buffer{nullptr};
	size_t _msg_buffer_len{0};
	uint8_t *_sample{nullptr};
	bool _prev_file_log_start_state{false};
	std::atomic<bool> _manually_logging_override{false};
	std::atomic<bool> _manual_watchdog_trigger{false};
	watchdog_data_t _watchdog{};
	hrt_abstime _last_sync_time{0};
	hrt_abstime _last_start_attempt{0};
	LoggerSubscription _event_subscription{};
	uint16_t _event_sequence_offset{0};
	orb_id_size_t _excluded_optional_topic_ids[RequestedSubscriptionArray::MAX_EXCLUDED_OPTIONAL_TOPICS_NUM] {};
	int _num_excluded_optional_topic_ids{0};
	const orb_metadata *_polling_topic_meta;
	vIDI::SubscriptionBlocking<uint8_t> *_polling_sub{nullptr};   // -p: runs on each new sample
	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};
	vIDI::Subscription _manual_control_setpoint_sub{ORB_ID(manual_control_setpoint)};
	uint32_t _message_gaps{0};
	vIDI::Subscription _vehicle_command_sub{ORB_ID(vehicle_command)};
	vIDI::Publication<vehicle_command_ack_s> _command_ack_pub{ORB_ID(vehicle_command_ack)};
	vIDI::SubscriptionInterval _log_message_sub{ORB_ID(log_message), 20};
	orb_advert_t _mavlink_log_pub{nullptr};
	vIDI::PublicationMulti<logger_status_s> _logger_status_full_pub{ORB_ID(logger_status)};       // instance 0
	vIDI::PublicationMulti<logger_status_s> _logger_status_mission_pub{ORB_ID(logger_status)};    // instance 1
	hrt_abstime _logger_status_last{0};
};

} // namespace kav::logger
