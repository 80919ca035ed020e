/*
 * Records topics, parameters, events and log messages to files, to a MAVLink stream, or to both.
 * run() sets up directories, subscriptions and the writer, then loops: start_stop_logic() opens
 * and closes the file logs, and log_cycle() turns new samples into records. start_log_file() and
 * start_log_mavlink() put the definitions in front of the data. The methods share one record
 * buffer, _msg_buffer, and one sample buffer, _sample, so a built record must be written before
 * the next one is built. A requested stop of the full log waits for its load report.
 */
#include "Logger.h"

#include "events_metadata_sha256.h"
#include "format_writer.h"
#include "record_builder.h"

#include <kav_os/fs.h>
#include <kav_platform_common/board_identity.h>
#include <kav_platform_common/console_buffer.h>
#include <perf/perf_counter.h>
#include <version/version.h>
#include <kav_os/time.h>
#include <kav_platform_common/getopt.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/mavlink_log.h>
#include <kav_platform_common/shutdown.h>
#include <kav_platform_common/tasks.h>
#include <parameters/param.h>
#include <vidi/topics/log_message.h>
#include <vidi/topics/vehicle_status.h>

#include <errno.h>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace kav::logger
{

ModuleBase::Descriptor Logger::desc{Logger::task_spawn, Logger::custom_command, Logger::print_usage};

namespace
{

constexpr uint8_t ARMING_STATE_ARMED = 2;
constexpr LogType LOG_TYPES[] = {LogType::Full, LogType::Mission};
constexpr uint32_t VEHICLE_CMD_LOGGING_START = 2510;
constexpr uint32_t VEHICLE_CMD_LOGGING_STOP = 2511;
constexpr hrt_abstime SYNC_INTERVAL_US = 500000;
constexpr hrt_abstime WRITE_ERROR_RETRY_US = 10000000;
constexpr hrt_abstime LOAD_REPORT_DELAY_US = 1000000;
constexpr uint32_t POLL_TIMEOUT_US = 20000;
constexpr hrt_abstime WATCHDOG_REPORT_DELAY_US = 300000;
// At the default interval of 3500 us, 100 cycles are 350 ms. run() uses the limit twice: to tell
// the watchdog that the loop is saturated, and to bound how much it catches up.
constexpr hrt_abstime MAX_QUEUED_CYCLES = 100;
constexpr hrt_abstime SUBSCRIBE_REST_US = 20000;
constexpr size_t PERF_LINE_MAX = 219;
constexpr size_t TOP_LINE_MAX = 139;
constexpr size_t CONSOLE_PIECE_MAX = 219;
constexpr const char *EVENTS_METADATA = "/etc/extras/all_events.json.xz";

int logger_run_trampoline(int argc, char *argv[])
{
	return ModuleBase::run_trampoline_impl(Logger::desc, Logger::instantiate, argc, argv);
}

// A reboot or shutdown waits until the logger has closed its files and ended.
bool logger_shutdown_hook()
{
	Logger *logger = ModuleBase::get_instance<Logger>(Logger::desc);

	if (logger) { logger->request_stop(); }

	return !ModuleBase::is_running(Logger::desc);
}

} // namespace

Logger::Logger(uint8_t backend, LogMode mode, size_t buffer_size, uint32_t log_interval_us, float rate_factor,
	       bool name_timestamp, const orb_metadata *polling_topic) :
	_log_mode(mode), _log_interval(log_interval_us), _rate_factor(rate_factor), _log_name_timestamp(name_timestamp),
	_writer(backend, buffer_size), _polling_topic_meta(polling_topic)
{
}

Logger::~Logger()
{
	// _num_subscriptions grows only after an entry has its subscription, so the loop also fits a
	// setup that stopped half way, and it does nothing when the array was not allocated.
	for (int i = 0; i < _num_subscriptions; i++) { delete _subscriptions[i].sub; }

	delete _event_subscription.sub;
	delete _polling_sub;

	delete[] _subscriptions;
	delete[] _param_values;
	delete[] _param_logged;
	delete[] _msg_buffer;
	delete[] _sample;
}

int Logger::task_spawn(int argc, char *argv[])
{
	(void)argc;
	const int id = kav_task_spawn_cmd("logger", SCHED_FIFO, 230, 3700, logger_run_trampoline, argv + 1);

	if (id < 0) { return id; }

	desc.task_id.store(id);
	return 0;
}

// Turns the start options into a Logger, or returns null for a bad option or a failed allocation.
// A bad option sets a flag and parsing goes on, so the object is created only after the whole line
// was accepted.
ModuleBase *Logger::instantiate(int argc, char *argv[])
{
	LogMode mode = LogMode::while_armed;
	size_t buffer_kib = 12;
	uint32_t interval = 3500;
	float rate_factor = 1.f;
	bool timestamp = false;
	uint8_t backend = LogWriter::BackendAll;
	const orb_metadata *polling_topic = nullptr;
	bool error = false;
	int myoptind = 1;
	const char *myoptarg = nullptr;
	int ch;

	// The words after "start" begin at argv[0]; the parser keeps its argv[0] as the command name, which
	// is the task's name one word before (the trampoline hands over its argv + 1).
	argc++;
	argv--;

	while ((ch = kav_getopt(argc, argv, "r:b:aetfm:p:xc:", &myoptind, &myoptarg)) != EOF) {
		switch (ch) {
		case 'r': {
				const unsigned long hz = strtoul(myoptarg, nullptr, 10);
				// A rate of 280 gives 1000000 / 280 = 3571 us. A rate of 0 becomes 1 us instead of
				// a division by zero, and run() leaves such a loop out of its saturation check.
				interval = hz == 0 ? 1 : uint32_t(1000000ul / hz);
				break;
			}

		// Text that is no number reads as 0, and 0 becomes 1 KiB, so the buffer does not end up
		// without any room.
		case 'b': buffer_kib = strtoul(myoptarg, nullptr, 10); buffer_kib = buffer_kib ? buffer_kib : 1; break;

		// An earlier -f stays in force, so -e -f and -f -e both end in boot_until_shutdown.
		case 'e': if (mode != LogMode::boot_until_shutdown) { mode = LogMode::boot_until_disarm; } break;

		case 'f': mode = LogMode::boot_until_shutdown; break;

		case 'x': mode = LogMode::rc_aux1; break;

		case 'a': mode = LogMode::arm_until_shutdown; break;

		case 't': timestamp = true; break;

		case 'c': rate_factor = strtof(myoptarg, nullptr); break;

		case 'p':
			polling_topic = find_topic(myoptarg);

			if (!polling_topic) { KAV_ERR("Failed to find topic %s", myoptarg); }   // the timer is used

			break;

		case 'm':
			if (strcmp(myoptarg, "file") == 0) {
				backend = LogWriter::BackendFile;

			} else if (strcmp(myoptarg, "mavlink") == 0) {
				backend = LogWriter::BackendMavlink;

			} else if (strcmp(myoptarg, "all") == 0) {
				backend = LogWriter::BackendAll;

			} else {
				KAV_ERR("unknown mode: %s", myoptarg);
				error = true;
			}

			break;

		default: error = true; break;
		}
	}

	if (error) { return nullptr; }

	Logger *logger = new (std::nothrow) Logger(backend, mode, buffer_kib * 1024, interval, rate_factor, timestamp,
			polling_topic);

	if (!logger) { KAV_ERR("alloc failed"); }

	return logger;
}

int Logger::custom_command(int argc, char *argv[])
{
	if (argc < 1) { return print_usage("unknown command"); }

	Logger *logger = get_instance<Logger>(desc);

	if (!is_running(desc) || !logger) { return print_usage("logger not running"); }

	if (strcmp(argv[0], "on") == 0) { logger->set_manual_override(true); return 0; }

	if (strcmp(argv[0], "off") == 0) { logger->set_manual_override(false); return 0; }

	// Sets an atomic flag and returns; run() takes it with an exchange in a later cycle, provided
	// its watchdog is active.
	if (strcmp(argv[0], "trigger_watchdog") == 0) { logger->_manual_watchdog_trigger = true; return 0; }

	return print_usage("unknown command");
}

int Logger::print_usage(const char *reason)
{
	if (reason) { KAV_WARN("%s", reason); }

	PRINT_MODULE_USAGE_NAME("logger", "system");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAM_STRING('m', "all", "file|mavlink|all", "Backend mode", true);
	PRINT_MODULE_USAGE_PARAM_FLAG('x', "Enable/disable logging via Aux1 RC channel", true);
	PRINT_MODULE_USAGE_PARAM_FLAG('e', "Enable logging right after start until disarm", true);
	PRINT_MODULE_USAGE_PARAM_FLAG('f', "Log until shutdown (implies -e)", true);
	PRINT_MODULE_USAGE_PARAM_FLAG('t', "Use date/time for naming log directories and files", true);
	PRINT_MODULE_USAGE_PARAM_INT('r', 280, 0, 8000, "Log rate in Hz, 0 means unlimited rate", true);
	PRINT_MODULE_USAGE_PARAM_INT('b', 12, 4, 10000, "Log buffer size in KiB", true);
	PRINT_MODULE_USAGE_PARAM_STRING('p', nullptr, "<topic_name>", "Poll on a topic instead of running with fixed rate", true);
	PRINT_MODULE_USAGE_PARAM_FLOAT('c', 1.0f, 0.2f, 2.0f, "Log rate factor", true);
	PRINT_MODULE_USAGE_COMMAND_DESCR("on", "start logging now, override arming (logger must be running)");
	PRINT_MODULE_USAGE_COMMAND_DESCR("off", "stop logging now, override arming (logger must be running)");
	PRINT_MODULE_USAGE_COMMAND_DESCR("trigger_watchdog", "manually trigger the watchdog now");
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 1;
}

// Returns the fallback when the name is unknown or the read fails. It is meant for INT32
// parameters: the 32 bits of a float would come back uninterpreted.
int32_t Logger::param_int(const char *name, int32_t fallback)
{
	int32_t v = fallback;
	const param_t h = param_find(name);

	if (h == PARAM_INVALID || param_get(h, &v) != 0) { return fallback; }

	return v;
}

void Logger::print_statistics(LogType type)
{
	Statistics &st = _statistics[int(type)];
	const char *path = type == LogType::Full ? _full_path : _mission_path;
	const char *slash = strrchr(path, '/');
	const char *dir_end = slash;
	const char *dir = slash;

	// Walks back from the last slash to the start of the directory name: with the path "d1/f1",
	// dir ends up at "d1", two characters long, and the file name is "f1".
	while (dir > path && *(dir - 1) != '/') { dir--; }

	KAV_INFO("Log file: %s/%.*s/%s", _naming.root(type), int(dir_end ? dir_end - dir : 0), dir, slash ? slash + 1 : path);
	_writer.lock();
	const double bytes = double(_writer.file()->buffer(type).total_written());
	const size_t size = _writer.file()->buffer(type).buffer_size();
	_writer.unlock();
	const double secs = double(hrt_elapsed_time(&st.start_time_file)) * 1e-6;
	const double kib = bytes / 1024.;

	if (bytes >= 0.1 * 1024. * 1024.) {
		KAV_INFO("Wrote %4.2f MiB (avg %5.2f KiB/s)", kib / 1024., secs > 0 ? kib / secs : 0.);

	} else {
		KAV_INFO("Wrote %4.2f KiB (avg %5.2f KiB/s)", kib, secs > 0 ? kib / secs : 0.);
	}

	KAV_INFO("Since last status: dropouts: %zu (max len: %.3f s), max used buffer: %zu / %zu B",
		 st.write_dropouts, double(st.max_dropout_duration), st.high_water, size);
	// The counts restart with each status printout. publish_logger_status() reads the same
	// write_dropouts, so its number restarts as well.
	st.write_dropouts = 0;
	st.max_dropout_duration = 0.f;
	st.high_water = 0;
}

int Logger::print_status()
{
	const uint8_t backend = _writer.backend();
	KAV_INFO("Running in mode: %s", backend == LogWriter::BackendFile ? "file" : backend == LogWriter::BackendMavlink ?
		 "mavlink" : backend == LogWriter::BackendAll ? "all" : "several");
	KAV_INFO("Number of subscriptions: %i (%i bytes)", _num_subscriptions, _num_subscriptions * 32);
	bool any = false;

	if (_writer.is_started(LogType::Full, LogWriter::BackendFile)) {
		any = true;
		KAV_INFO("Full File Logging Running:");
		print_statistics(LogType::Full);
	}

	if (mission_log_running()) {
		any = true;
		KAV_INFO("Mission File Logging Running:");
		print_statistics(LogType::Mission);
	}

	if (_writer.is_started(LogType::Full, LogWriter::BackendMavlink)) {
		any = true;
		KAV_INFO("Mavlink Logging Running (Full log)");
	}

	if (!any) { KAV_INFO("Not logging"); }

	return 0;
}

// The order matters: the mission topics are added first and so take the indexes 0 to
// _num_mission_subs - 1, which log_cycle() and write_definitions() rely on to tell them from the
// rest. On false, run() ends without logging.
bool Logger::setup_subscriptions()
{
	LoggedTopics topics(_rate_factor);
	_mission_log_type = param_int("SDLOG_MISSION", 0);
	topics.initialize_mission_topics(MissionLogType(_mission_log_type));
	const RequestedSubscriptionArray &req = topics.subscriptions();
	_num_mission_subs = topics.num_mission_subs();

	// The mission set's intervals stay the mission log's spacing whatever later sets make of them.
	for (int i = 0; i < _num_mission_subs && i < int(sizeof(_mission_subscriptions) / sizeof(_mission_subscriptions[0])); i++) {
		_mission_subscriptions[i].min_delta_ms = req.sub[i].interval_ms;
	}

	if (!topics.initialize_logged_topics(param_int("SDLOG_PROFILE", 1))) { return false; }

	_subscriptions = new (std::nothrow) LoggerSubscription[size_t(req.count)];

	if (!_subscriptions) { return false; }

	size_t largest = sizeof(log_message_s) > sizeof(event_s) ? sizeof(log_message_s) : sizeof(event_s);

	if (_polling_topic_meta && _polling_topic_meta->o_size > largest) { largest = _polling_topic_meta->o_size; }
	_num_excluded_optional_topic_ids = req.num_excluded_optional_topic_ids;
	// topics ends with this method, so the excluded ids are copied for write_definitions() to use
	// later.
	memcpy(_excluded_optional_topic_ids, req.excluded_optional_topic_ids, sizeof(_excluded_optional_topic_ids));
	_event_subscription.meta = ORB_ID(event);
	_event_subscription.sub = new (std::nothrow) IntervalSubscription(ORB_ID(event), 0, 0);

	if (!_event_subscription.sub) { return false; }

	for (int i = 0; i < req.count; i++) {
		const orb_metadata *meta = vidi_topics_list[req.sub[i].id];
		LoggerSubscription &s = _subscriptions[_num_subscriptions];
		s.sub = new (std::nothrow) IntervalSubscription(meta, uint32_t(req.sub[i].interval_ms) * 1000u,
				req.sub[i].instance);

		if (!s.sub) { return false; }

		s.meta = meta;
		s.instance = req.sub[i].instance;
		_num_subscriptions++;

		if (meta->o_size > largest) { largest = meta->o_size; }
	}

	// Also room for the largest INFO_MULTIPLE record (the event metadata pieces).
	_msg_buffer_len = largest + 5 > 140 ? largest + 5 : 140;
	const size_t info_multiple_len = RECORD_HEADER_SIZE + 2 + INFO_MULTIPLE_MAX;
	_msg_buffer_len = _msg_buffer_len > info_multiple_len ? _msg_buffer_len : info_multiple_len;
	_msg_buffer = new (std::nothrow) uint8_t[_msg_buffer_len];
	_sample = new (std::nothrow) uint8_t[largest];

	if (!_msg_buffer || !_sample) {
		KAV_ERR("failed to alloc message buffer");
		return false;
	}

	return true;
}

// Writes one record and keeps track of dropouts. A result of -1 opens a dropout, counted once
// however many records are lost, and the next other result closes it and updates the longest
// length: 1234567 us become 1234 ms and then 1.234 s.
void Logger::write_record_to(LogType type, const uint8_t *data, size_t size)
{
	Statistics &st = _statistics[int(type)];
	const int r = _writer.write_message(type, data, size, st.dropout_start);

	if (r != -1) {   // -2: the MAVLink stream failed; it has stopped itself
		if (st.dropout_start) {
			const float d = float(hrt_elapsed_time(&st.dropout_start) / 1000) / 1000.f;

			if (d > st.max_dropout_duration) { st.max_dropout_duration = d; }

			st.dropout_start = 0;
		}

	} else if (!st.dropout_start) {
		st.dropout_start = hrt_absolute_time();
		st.write_dropouts++;
		// The high-water mark starts again with the dropout, and log_cycle() does not raise it
		// until the dropout is over.
		st.high_water = 0;
	}
}

// Writes the record that ties a topic to its numeric id. The id is given out once and kept, so the
// full log, the mission log and later logs use the same number for a topic.
void Logger::announce(LoggerSubscription &s, LogType type)
{
	if (s.msg_id == MSG_ID_INVALID) {
		// The counter has reached the value reserved for "no id"; the topic stays without one, and
		// log_cycle() writes no data for it.
		if (_next_topic_id == MSG_ID_INVALID) {
			KAV_ERR("limit for _next_topic_id reached");
			return;
		}

		s.msg_id = _next_topic_id++;
	}

	const int n = build_add_logged(_msg_buffer, _msg_buffer_len, s.instance, s.msg_id, s.meta->o_name);

	if (n > 0) {
		// write_definitions() calls this with reliable transfer on and log_cycle() with it off, so
		// the earlier setting is put back instead of simply cleared.
		const bool reliable = _writer.need_reliable_transfer();
		_writer.set_need_reliable_transfer(true);
		write_record_to(type, _msg_buffer, size_t(n));
		_writer.set_need_reliable_transfer(reliable);
	}
}

void Logger::write_version_info()
{
	const auto string = [this](const char *name, const char *value) {
		const int len = build_info_string(_msg_buffer, _msg_buffer_len, name, value);

		if (len > 0) { write_record(_msg_buffer, size_t(len)); }
	};
	const auto uint32 = [this](const char *name, uint32_t value) {
		const int len = build_info_uint32(_msg_buffer, _msg_buffer_len, name, value);

		if (len > 0) { write_record(_msg_buffer, size_t(len)); }
	};

	string("ver_sw", kav_firmware_version_string());
	uint32("ver_sw_release", kav_firmware_version());

	if (kav_firmware_vendor_version() != 0) { uint32("ver_vendor_sw_release", kav_firmware_vendor_version()); }

	string("ver_hw", kav_board_name());
	string("sys_name", "KAV");
	string("sys_os_name", kav_os_name());

	const char *branch = kav_firmware_git_branch();

	if (branch && branch[0]) { string("ver_sw_branch", branch); }

	if (kav_os_version_string()) { string("sys_os_ver", kav_os_version_string()); }

	const char *oem = kav_firmware_oem_version_string();

	if (oem && oem[0]) { string("ver_oem", oem); }

	uint32("sys_os_ver_release", kav_os_version());
	string("sys_toolchain", kav_toolchain_name());
	string("sys_toolchain_ver", kav_toolchain_version());

	char rev = 'U';
	const char *chip = nullptr;
	const char *errata = nullptr;
	board_mcu_version(&rev, &chip, &errata);

	if (chip) {
		char mcu[64];
		snprintf(mcu, sizeof(mcu), "%s, rev. %c", chip, rev ? rev : 'U');
		string("sys_mcu", mcu);
	}

	uint32("ver_data_format", 2);

	if (param_int("SDLOG_UUID", 1) != 0) {
		char uuid[KAV_GUID_FORMAT_SIZE] {};

		if (board_get_kav_guid_formated(uuid, sizeof(uuid)) > 0) {
			uuid[36] = '\0';
			string("sys_uuid", uuid);
		}
	}

	// The parameter holds minutes: 120 gives 7200 seconds.
	const int32_t utc_offset_sec = param_int("SDLOG_UTC_OFFSET", 0) * 60;
	int len = build_info_int32(_msg_buffer, _msg_buffer_len, "time_ref_utc", utc_offset_sec);

	if (len > 0) { write_record(_msg_buffer, size_t(len)); }

	uint64_t boot_time = 0;

	if (util::get_log_time(&boot_time, utc_offset_sec, true)) {
		len = build_info_uint64(_msg_buffer, _msg_buffer_len, "boot_time_utc_us", boot_time);

		if (len > 0) { write_record(_msg_buffer, size_t(len)); }
	}

	if (_write_type == LogType::Mission) { string("log_type", "mission"); }
}

void Logger::write_info_multiple(const char *name, const char *text, size_t len, bool is_continued)
{
	const int n = build_info_multiple_string(_msg_buffer, _msg_buffer_len, is_continued, name, text, len);

	if (n > 0) { write_record(_msg_buffer, size_t(n)); }
}

void Logger::write_perf_data(const char *name)
{
	// The callback is a plain function with a user pointer and cannot capture, so this struct
	// carries its state. The continued flag is false for the first counter and true after it,
	// which ties the lines into one series.
	struct Context {
		Logger *self;
		const char *name;
		bool continued;
	} ctx{this, name, false};

	perf_iterate_all([](perf_counter_t handle, void *user) {
		Context *c = static_cast<Context *>(user);
		// One line per counter: the pieces of the series join into the text of `perf`.
		char line[PERF_LINE_MAX + 1];
		// One byte is held back so that the newline can take the place of the terminator; from
		// there the text is passed on by length.
		perf_print_counter_buffer(line, int(sizeof(line) - 1), handle);
		const size_t len = strlen(line);
		line[len] = '\n';
		c->self->write_info_multiple(c->name, line, len + 1, c->continued);
		c->continued = true;
	}, &ctx);
}

void Logger::write_console_output()
{
	// Until the amount the ring held at the start has been read.
	int left = kav_console_buffer_size();
	int offset = -1;
	bool continued = false;
	char piece[CONSOLE_PIECE_MAX];

	while (left > 0) {
		// offset starts at -1 and carries the read position from call to call. Limiting the read
		// to what is left keeps text that arrives meanwhile, such as the logger's own messages,
		// from prolonging the loop.
		const int n = kav_console_buffer_read(piece, left < int(sizeof(piece)) ? left : int(sizeof(piece)), &offset);

		if (n <= 0) { break; }

		write_info_multiple("boot_console_output", piece, size_t(n), continued);
		continued = true;
		left -= n;
	}
}

void Logger::write_events_metadata()
{
	const int fd = kav_open(EVENTS_METADATA, KAV_O_RDONLY);

	if (fd < 0) {
		// A missing metadata file is an accepted case and passes without a message; other errors
		// are reported.
		if (fd != -ENOENT) { KAV_ERR("open failed (%i)", fd); }

		return;
	}

	static constexpr const char *name = "metadata_events";
	uint8_t chunk[1184];
	// Name and data together fill at most 1184 bytes: the name has 15 characters, so one read
	// takes up to 1169 bytes.
	const size_t piece = sizeof(chunk) - strlen(name);
	bool continued = false;
	kav_ssize_t n;

	while ((n = kav_read(fd, chunk, piece)) > 0) {
		const int len = build_info_multiple_bytes(_msg_buffer, _msg_buffer_len, continued, name, chunk, size_t(n));

		if (len > 0) { write_record(_msg_buffer, size_t(len)); }

		continued = true;
	}

	kav_close(fd);

	// The hash comes from the included header, not from the bytes just read, and is left out when
	// the file could not be opened.
	const int len = build_info_string(_msg_buffer, _msg_buffer_len, "metadata_events_sha256", EVENTS_METADATA_SHA256);

	if (len > 0) { write_record(_msg_buffer, size_t(len)); }
}

// Makes two passes over the used parameters: first the current values, which are also cached, then
// the defaults. write_changed_parameters() compares against that cache, so a value that has not
// changed since is not logged again.
void Logger::write_parameters()
{
	const unsigned count = param_count_used();

	for (unsigned i = 0; i < count; i++) {
		const param_t p = param_for_used_index(i);
		const param_type_t type = param_type(p);

		if (type != PARAM_TYPE_INT32 && type != PARAM_TYPE_FLOAT) { continue; }

		// Integers and floats alike are fetched as raw 32 bits; the type flag passed to
		// build_parameter() says how to read them.
		uint32_t v = 0;

		if (param_get(p, &v) != 0) { continue; }

		const int len = build_parameter(_msg_buffer, _msg_buffer_len, param_name(p), type == PARAM_TYPE_FLOAT, v);

		if (len > 0) { write_record(_msg_buffer, size_t(len)); }

		const int index = param_get_index(p);

		if (index >= 0 && unsigned(index) < _param_values_count) {
			_param_values[index] = v;
			_param_logged[index] = true;
		}
	}

	for (unsigned i = 0; i < count; i++) {
		const param_t p = param_for_used_index(i);
		const param_type_t type = param_type(p);
		uint32_t v = 0, d = 0, s = 0;

		if ((type != PARAM_TYPE_INT32 && type != PARAM_TYPE_FLOAT) || param_is_volatile(p) || param_get(p, &v) != 0
		    || param_get_default_value(p, &d) != 0 || param_get_system_default_value(p, &s) != 0) {
			continue;
		}

		ParameterDefault out[2];
		const unsigned k = parameter_defaults(v, d, s, out);

		for (unsigned j = 0; j < k; j++) {
			const int len = build_parameter_default(_msg_buffer, _msg_buffer_len, out[j].types, param_name(p),
								type == PARAM_TYPE_FLOAT, out[j].value_bits);

			if (len > 0) { write_record(_msg_buffer, size_t(len)); }
		}
	}
}

void Logger::write_changed_parameters()
{
	if (!_parameter_update_sub.updated()) { return; }

	// The copied content is not used; taking it marks the update as seen, so the scan below runs
	// once per update.
	_parameter_update_sub.copy(_sample);
	_writer.lock();
	const unsigned count = param_count_used();

	for (unsigned i = 0; i < count; i++) {
		const param_t p = param_for_used_index(i);
		const param_type_t type = param_type(p);
		const int index = param_get_index(p);
		uint32_t v = 0;

		if ((type != PARAM_TYPE_INT32 && type != PARAM_TYPE_FLOAT) || index < 0 || unsigned(index) >= _param_values_count
		    || param_get(p, &v) != 0) {
			continue;
		}

		// By the value last logged: a change saved before this look is not missed.
		if (_param_logged[index] && _param_values[index] == v) { continue; }

		const int len = build_parameter(_msg_buffer, _msg_buffer_len, param_name(p), type == PARAM_TYPE_FLOAT, v);

		if (len > 0) { write_record(_msg_buffer, size_t(len)); }

		_param_values[index] = v;
		_param_logged[index] = true;
	}

	_writer.unlock();
	_writer.notify();
}

// Arranges for write_load_report() to run after the delay. One report can be pending at a time: if
// a stop comes while the preflight report is still due, that report keeps its reason and its time,
// and run() closes the log after it.
void Logger::schedule_load_report(PrintLoadReason reason, hrt_abstime delay_us)
{
	if (_next_load_print != 0) { return; }

	init_print_load(&_load);
	_print_load_reason = reason;
	_next_load_print = hrt_absolute_time() + delay_us;
}

void Logger::write_load_report()
{
	// Picked by the numeric value of the reason, so the order must match PrintLoadReason.
	static constexpr const char *names[] = {"perf_top_preflight", "perf_top_postflight", "perf_top_watchdog"};
	struct Context {
		Logger *self;
		const char *name;
		bool continued;
		char line[TOP_LINE_MAX + 1];
	} ctx{this, names[int(_print_load_reason)], false, {}};

	if (_print_load_reason == PrintLoadReason::Watchdog) {
		KAV_INFO("Writing watchdog data...");
		KAV_INFO("Watchdog triggers - cycle trigger: %d, ready trigger: %d", int(_watchdog.triggered_by_cycle_delay),
			 int(_watchdog.triggered_by_ready_delay));
		_writer.lock();
		_writer.set_need_reliable_transfer(true);
		write_perf_data("perf_counter_watchdog");
		_writer.set_need_reliable_transfer(false);
		_writer.unlock();
	}

	_writer.lock();
	_writer.set_need_reliable_transfer(true);
	print_load_buffer(ctx.line, sizeof(ctx.line), [](void *user) {
		Context *c = static_cast<Context *>(user);
		c->self->write_info_multiple(c->name, c->line, strlen(c->line), c->continued);
		c->continued = true;
	}, &ctx, &_load);
	_writer.set_need_reliable_transfer(false);
	_writer.unlock();
	_writer.notify();
	cpuload_monitor_stop();
	_next_load_print = 0;
}

// Spreads topics with an interval of 500 ms or more over different cycles by setting their last
// update back in steps of one log interval. At 3500 us the offsets are 0, 3500, 7000 and so on,
// and the 144th such topic gets 500500 % 500000 = 500.
void Logger::stagger_slow_topics()
{
	const hrt_abstime now = hrt_absolute_time();
	unsigned k = 0;

	for (int i = 0; i < _num_subscriptions; i++) {
		if (_subscriptions[i].sub->get_interval_us() < 500000) { continue; }

		const hrt_abstime offset = (hrt_abstime(k++) * _log_interval) % 500000;

		// Shortly after boot the offset can be larger than the clock, and the unsigned subtraction
		// would wrap.
		if (offset <= now) { _subscriptions[i].sub->set_last_update(now - offset); }
	}
}

// Writes what a reader needs ahead of the data: header, flags, version info and formats, then for
// the full log parameters, counters, console text and event metadata, and last the topic ids. The
// writer stays locked all the while, so that no data record gets in between.
void Logger::write_definitions(LogType type, uint8_t backend)
{
	_writer.lock();
	// Choosing the backend keeps these definitions out of a log that already runs on the other
	// one. Reliable transfer is on because data records cannot be decoded without them.
	_writer.select_write_backend(backend);
	_writer.set_need_reliable_transfer(true);
	_write_type = type;
	const bool full = type == LogType::Full;
	const int count = full ? _num_subscriptions : _num_mission_subs;

	int len = build_file_header(_msg_buffer, _msg_buffer_len, hrt_absolute_time());

	if (len > 0) { write_record(_msg_buffer, size_t(len)); }

	len = build_flag_bits(_msg_buffer, _msg_buffer_len);

	if (len > 0) { write_record(_msg_buffer, size_t(len)); }

	write_version_info();

	TopicIdSet wanted;

	// For the mission log, count stops after the mission topics, which come first in the array.
	// The event format is added separately below, since events have a subscription of their own.
	for (int i = 0; i < count; i++) { wanted.add(_subscriptions[i].meta->o_id); }

	wanted.add(ORB_ID(event)->o_id);

	write_formats(wanted, [](void *user, const uint8_t *record, size_t length) {
		static_cast<Logger *>(user)->write_record(record, length);
		return 0;
	}, this);

	if (full) {
		write_parameters();
		write_perf_data("perf_counter_preflight");
		write_console_output();
		write_events_metadata();

		for (int i = 0; i < _num_excluded_optional_topic_ids; i++) {
			const orb_metadata *meta = vidi_topics_list[_excluded_optional_topic_ids[i]];
			len = build_info_multiple_string(_msg_buffer, _msg_buffer_len, false, "excluded_optional_topics",
							 meta->o_name, strlen(meta->o_name));

			if (len > 0) { write_record(_msg_buffer, size_t(len)); }
		}
	}

	bool any = false;

	// the subscribed ones; the others are announced as they subscribe
	for (int i = 0; i < count; i++) {
		if (_subscriptions[i].sub->valid() && _subscriptions[i].sub->advertised()) {
			announce(_subscriptions[i], type);
			any = true;
		}
	}

	if (!any && full) { KAV_ERR("No subscriptions added"); }

	announce(_event_subscription, type);

	// Back to the state that log_cycle() works with: both backends, no reliable transfer, full
	// log.
	_writer.set_need_reliable_transfer(false);
	_writer.select_write_backend(LogWriter::BackendAll);
	_write_type = LogType::Full;
	_writer.unlock();
	_writer.notify();
}

void Logger::answer_command(const vehicle_command_s &cmd, uint8_t result)
{
	vehicle_command_ack_s ack{};
	ack.timestamp = hrt_absolute_time();
	ack.command = cmd.command;
	ack.result = result;
	ack.target_system = cmd.source_system;
	ack.target_component = cmd.source_component;
	_command_ack_pub.publish(ack);
}

void Logger::handle_vehicle_command()
{
	vehicle_command_s cmd;

	if (!_vehicle_command_sub.update(&cmd)) { return; }

	if (cmd.command == VEHICLE_CMD_LOGGING_START) {
		// Rounds to the nearest whole number: 0.4 gives 0 and goes on, 0.5 gives 1 and is refused.
		if (int(cmd.param1 + 0.5f) != 0) {   // only RUzi
			answer_command(cmd, vehicle_command_ack_s::VEHICLE_CMD_RESULT_UNSUPPORTED);

		} else if ((_writer.backend() & LogWriter::BackendMavlink)
			   && !_writer.is_started(LogType::Full, LogWriter::BackendMavlink)) {
			// Answered before the start, since start_log_mavlink() writes all definitions before
			// it returns.
			answer_command(cmd, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
			start_log_mavlink();

		} else {
			answer_command(cmd, vehicle_command_ack_s::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED);
		}

	} else if (cmd.command == VEHICLE_CMD_LOGGING_STOP) {
		if (_writer.is_started(LogType::Full, LogWriter::BackendMavlink)) {
			answer_command(cmd, vehicle_command_ack_s::VEHICLE_CMD_RESULT_IN_PROGRESS);
			stop_log_mavlink();
		}

		answer_command(cmd, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
	}
}

// Has to be called before the log on the given backend is stopped, and puts the writer back to
// both backends afterwards.
void Logger::write_postflight_counters(uint8_t backend)
{
	_writer.lock();
	_writer.select_write_backend(backend);
	_writer.set_need_reliable_transfer(true);
	write_perf_data("perf_counter_postflight");
	_writer.set_need_reliable_transfer(false);
	_writer.select_write_backend(LogWriter::BackendAll);
	_writer.unlock();
	_writer.notify();
}

void Logger::start_log_mavlink()
{
	if (!_writer.is_started(LogType::Full, LogWriter::BackendFile)) {
		schedule_load_report(PrintLoadReason::Preflight, LOAD_REPORT_DELAY_US);
	}

	KAV_INFO("Start mavlink log");
	_writer.start_log_mavlink();
	write_definitions(LogType::Full, LogWriter::BackendMavlink);
	_stagger_pending = true;
}

void Logger::stop_log_mavlink()
{
	KAV_INFO("Stop mavlink log");

	if (!_writer.is_started(LogType::Full, LogWriter::BackendMavlink)) { return; }

	// The stream's own post-flight counters: into the stream, not into a running file log.
	write_postflight_counters(LogWriter::BackendMavlink);
	_writer.stop_log_mavlink();
}

// Opens a log file of the given type, or returns quietly when files are not enabled or that log is
// already open. For the full log the order is: close a log that still awaits its stop, clean up
// old logs, pick a name, open the file, write the definitions.
void Logger::start_log_file(LogType type)
{
	if (!(_writer.backend() & LogWriter::BackendFile) || _writer.is_started(type, LogWriter::BackendFile)) {
		return;
	}

	const bool full = type == LogType::Full;

	if (full) {
		if (_should_stop_file_log) {   // re-armed before the post-flight report: the old log closes now
			_should_stop_file_log = false;
			stop_log_file(LogType::Full);
		}

		// Set before the steps that can fail, so the retry in run() counts its 10 s from this
		// attempt.
		_last_start_attempt = hrt_absolute_time();
		const int32_t max_size_mib = param_int("SDLOG_MAX_SIZE", 1024);
		// 1024 MiB become 1073741824 bytes; 0 or a negative value ends as 0, which run() takes as
		// no limit.
		_max_log_file_size = max_size_mib > 0 ? size_t(max_size_mib) * 1024 * 1024 : 0;
		KAV_INFO("Max log file size: %ld MiB", long(max_size_mib > 0 ? max_size_mib : 0));

		// This run's logs (from the first one in the current directory on) are never cleaned up.
		const int cleanup = util::cleanup_old_logs(_naming.root(LogType::Full), &_mavlink_log_pub,
				    param_int("SDLOG_ROTATE", 90), max_size_mib, param_int("SDLOG_DIRS_MAX", 0), util::card_space,
				    _first_log_of_run[0] ? _first_log_of_run : nullptr);
		const hrt_abstime cleanup_ms = hrt_elapsed_time(&_last_start_attempt) / 1000;

		if (cleanup_ms >= 101) { KAV_INFO("Log cleanup took %llu ms", (unsigned long long)cleanup_ms); }

		if (cleanup == 1) { return; }   // storage full: reported by the clean-up

		schedule_load_report(PrintLoadReason::Preflight, LOAD_REPORT_DELAY_US);
	}

	KAV_INFO("Start file log (type: %s)", full ? "full" : "mission");
	_statistics[int(type)].start_time_file = 0;
	char *path = full ? _full_path : _mission_path;

	if (_naming.get_log_file_name(type, _log_name_timestamp, param_int("SDLOG_UTC_OFFSET", 0) * 60,
				      path, sizeof(_full_path), full ? &_mavlink_log_pub : nullptr) < 0) {
		KAV_ERR("failed to get log file name");
		return;
	}

	if (!_writer.start_log_file(type, path)) { return; }

	if (full) {
		const char *slash = strrchr(_full_path, '/');
		const size_t dir_len = slash ? size_t(slash - _full_path) : 0;

		// Comparing dir_len + 1 characters takes in the slash, so "d1/" does not match "d10/". A
		// new directory makes its first log the mark from which the clean-up spares files.
		if (!_first_log_of_run[0] || strncmp(_first_log_of_run, _full_path, dir_len + 1) != 0) {
			strcpy(_first_log_of_run, _full_path);
		}
	}

	// Cleared before the definitions are written, so a dropout among them counts for the new log.
	_statistics[int(type)] = Statistics{};
	write_definitions(type, LogWriter::BackendFile);

	if (full) {
		// Comes after write_definitions() has logged the preflight counters, so that the
		// postflight ones cover the time of the log.
		perf_reset_all();
		_stagger_pending = true;
		_message_gaps = 0;

	} else {
		for (MissionSubscription &m : _mission_subscriptions) { m.next_write_time = 0; }
	}

	_statistics[int(type)].start_time_file = hrt_absolute_time();
}

void Logger::stop_log_file(LogType type)
{
	if (!_writer.is_started(type, LogWriter::BackendFile)) { return; }

	if (type == LogType::Full) { write_postflight_counters(LogWriter::BackendFile); }

	_writer.stop_log_file(type);
}

void Logger::start_logs()
{
	// Set even if opening fails, so start_stop_logic() does not try again in every cycle; a retry
	// after a write error is left to run().
	_prev_file_log_start_state = true;
	start_log_file(LogType::Full);

	if (_mission_log_type != 0) { start_log_file(LogType::Mission); }
}

// Decides only on the start at boot. With the check turned off, or with no battery data to be had,
// the log starts; otherwise the battery must be connected.
bool Logger::boot_battery_ok()
{
	if (param_int("SDLOG_BOOT_BAT", 0) == 0) { return true; }

	vIDI::Subscription battery_sub{ORB_ID(battery_status)};
	battery_status_s battery;

	if (!battery_sub.advertised() || !battery_sub.copy(&battery)) {
		KAV_INFO("battery_status not published. Logging anyway");
		return true;
	}

	return battery.connected;
}

// Compares the wanted state with the last one and acts on a change alone, so a log is started or
// stopped once per transition.
void Logger::start_stop_logic()
{
	bool want = _prev_file_log_start_state;
	vehicle_status_s status;
	manual_control_setpoint_s manual;

	if (_log_mode == LogMode::boot_until_shutdown) {
		return;
	}

	if (_log_mode == LogMode::rc_aux1) {
		if (_manual_control_setpoint_sub.update(&manual)) {
			want = manual.aux1 > 0.3f || _manually_logging_override;   // NaN (no aux1): not wanted
		}

	} else if (_vehicle_status_sub.update(&status)) {
		if (status.arming_state == ARMING_STATE_ARMED) {
			want = true;

		} else if (_prev_file_log_start_state) {
			want = _log_mode == LogMode::arm_until_shutdown || _manually_logging_override;

		} else {
			want = _manually_logging_override;
		}

	} else if (_manually_logging_override && !_prev_file_log_start_state) {
		// An override can start a log here with no new vehicle_status at hand, while stopping one
		// needs a fresh message.
		want = true;
	}

	if (want && !_prev_file_log_start_state) {
		start_logs();

	} else if (!want && _prev_file_log_start_state) {
		// The full log closes after the post-flight load report, about 1 s from now; the mission log now.
		_prev_file_log_start_state = false;
		schedule_load_report(PrintLoadReason::Postflight, LOAD_REPORT_DELAY_US);
		_should_stop_file_log = true;
		stop_log_file(LogType::Mission);
	}
}

// Makes one pass over the topics, then takes events, log messages, the sync record and the fill
// levels, all under the writer lock; the writer is notified after the lock is released.
void Logger::log_cycle()
{
	_writer.lock();

	const bool mission = mission_log_running();
	const unsigned now_100ms = unsigned(hrt_absolute_time() / 100000);

	for (int i = 0; i < _num_subscriptions; i++) {
		LoggerSubscription &s = _subscriptions[i];
		const bool mission_topic = mission && i < _num_mission_subs;

		if (s.msg_id == MSG_ID_INVALID || !s.sub->valid()) {
			// One topic per cycle, the one at _subscribe_index, is tried for a late subscription,
			// which spreads the cost of looking for unadvertised topics over many cycles.
			if (i != _subscribe_index || !s.sub->advertised()) { continue; }

			announce(s, LogType::Full);

			if (s.msg_id == MSG_ID_INVALID) { continue; }

			if (mission_topic) { announce(s, LogType::Mission); }

			// A fresh subscription takes the topic's present sample with copy(), so the log has a
			// value at once and not just after the next publication.
			if (!s.sub->copy(_sample)) { continue; }

		} else {
			// Read before update() moves it on. A step from 10 to 11 is normal; from 10 to 13 two
			// samples were missed, and _message_gaps rises by one.
			const uint32_t generation = s.sub->get_last_generation();

			if (!s.sub->update(_sample)) { continue; }

			// A sample of a topic logged at every sample went by unlogged.
			if (s.sub->get_interval_us() == 0 && s.sub->get_last_generation() - generation > 1) { _message_gaps++; }
		}

		const int len = build_data(_msg_buffer, _msg_buffer_len, s.msg_id, _sample, s.meta->o_size_no_padding);

		if (len <= 0) { continue; }

		write_record(_msg_buffer, size_t(len));

		// Times are in steps of 100 ms. With a spacing of 1000 ms, a write at step 500 sets the
		// next time to 510, and as the comparison is strict, the next write comes at step 511 or
		// later. A spacing of 0 leaves next_write_time at 0, so samples are not thinned out.
		if (mission_topic && _mission_subscriptions[i].next_write_time < now_100ms) {
			write_record_to(LogType::Mission, _msg_buffer, size_t(len));

			if (_mission_subscriptions[i].min_delta_ms > 0) {
				_mission_subscriptions[i].next_write_time = now_100ms + _mission_subscriptions[i].min_delta_ms / 100;
			}
		}
	}

	log_events();

	log_message_s msg;

	while (_log_message_sub.update(&msg)) {
		// Ends the text whatever the publisher left in the last byte, before it is used as a
		// string.
		msg.text[sizeof(msg.text) - 1] = '\0';

		if (msg.text[0]) {
			const int len = build_logging(_msg_buffer, _msg_buffer_len, msg.severity, msg.timestamp, msg.text);

			if (len > 0) { write_record(_msg_buffer, size_t(len)); }
		}
	}

	if (hrt_elapsed_time(&_last_sync_time) > SYNC_INTERVAL_US) {
		const int len = build_sync(_msg_buffer, _msg_buffer_len);

		if (len > 0) { write_record(_msg_buffer, size_t(len)); }

		_last_sync_time = hrt_absolute_time();
	}

	for (LogType type : LOG_TYPES) {
		Statistics &st = _statistics[int(type)];

		if (!st.dropout_start && _writer.is_started(type, LogWriter::BackendFile)) {
			const size_t used = _writer.file()->buffer(type).count();

			if (used > st.high_water) { st.high_water = used; }
		}
	}

	if (hrt_elapsed_time(&_logger_status_last) >= 1000000) { publish_logger_status(); }

	_writer.unlock();
	_writer.notify();
}

// Moves on to the next topic to try for a subscription; -1 means resting. With 200 topics at 3500
// us a pass takes about 700 ms, followed by a rest of 20 ms.
void Logger::advance_subscribe_index()
{
	if (_subscribe_index < 0) {
		if (hrt_absolute_time() >= _subscribe_rest_end) { _subscribe_index = 0; }

	} else if (++_subscribe_index >= _num_subscriptions) {
		_subscribe_index = -1;
		_subscribe_rest_end = hrt_absolute_time() + SUBSCRIBE_REST_US;
	}
}

void Logger::publish_logger_status()
{
	for (LogType type : LOG_TYPES) {
		const Statistics &st = _statistics[int(type)];
		logger_status_s status{};
		status.timestamp = hrt_absolute_time();
		status.type = uint8_t(type);
		status.backend = _writer.backend();
		status.num_messages = uint8_t(_num_subscriptions > 255 ? 255 : _num_subscriptions);
		status.is_logging = _writer.is_started(type);

		// Without a file log the size, rate and dropout fields keep the zeros of the
		// initialisation.
		if (_writer.is_started(type, LogWriter::BackendFile)) {
			const LogFileBuffer &b = _writer.file()->buffer(type);
			status.total_written_kb = float(b.total_written()) / 1024.f;
			const float secs = float(hrt_elapsed_time(&st.start_time_file)) * 1e-6f;
			status.write_rate_kb_s = secs > 0.f ? status.total_written_kb / secs : 0.f;
			status.dropouts = uint32_t(st.write_dropouts);
			status.message_gaps = _message_gaps;
			status.buffer_used_bytes = uint32_t(b.count());
			status.buffer_size_bytes = uint32_t(b.buffer_size());
		}

		(type == LogType::Full ? _logger_status_full_pub : _logger_status_mission_pub).publish(status);
		_logger_status_last = status.timestamp;
	}
}

void Logger::log_events()
{
	if (_event_subscription.msg_id == MSG_ID_INVALID) { return; }

	event_s e;

	while (_event_subscription.sub->update(&e)) {
		// Internal level 9 (disabled) is dropped; the logged sequence stays contiguous.
		if ((e.log_levels >> 4) == 9) {
			_event_sequence_offset++;
			continue;
		}

		// Closes the holes left by dropped events: of 10, 11 and 12 with 11 dropped, the log gets
		// 10 and 11. The cast keeps the 16-bit wrap-around.
		e.event_sequence = uint16_t(e.event_sequence - _event_sequence_offset);
		int len = build_data(_msg_buffer, _msg_buffer_len, _event_subscription.msg_id, &e,
				     ORB_ID(event)->o_size_no_padding);

		if (len > 0) { write_record(_msg_buffer, size_t(len)); }

		// The mission log takes events down to warnings, with a sequence of its own.
		if (e.log_levels > 0x4F) {
			_event_sequence_offset_mission++;

		} else if (mission_log_running()) {
			// Changed in place, so it must come after the full log's record was written. The
			// mission offset counts on top of the first one: with 21 left out of 20, 21 and 22,
			// the mission log gets 20 and 21.
			e.event_sequence = uint16_t(e.event_sequence - _event_sequence_offset_mission);
			len = build_data(_msg_buffer, _msg_buffer_len, _event_subscription.msg_id, &e, ORB_ID(event)->o_size_no_padding);

			if (len > 0) { write_record_to(LogType::Mission, _msg_buffer, size_t(len)); }
		}
	}
}

// The body of the logger's task. The early returns all lie before the shutdown hook is registered,
// so a failed setup has no hook to remove.
void Logger::run()
{
	const uint8_t backend = _writer.backend();
	KAV_INFO("logger started (mode=%s)", backend == LogWriter::BackendFile ? "file" :
		 backend == LogWriter::BackendMavlink ? "mavlink" : "all");

	if (backend & LogWriter::BackendFile) {
		const int r = kav_mkdir(LogFileNaming::FULL_ROOT, 0777);

		if (r == 0) {
			KAV_INFO("log root dir created: %s", LogFileNaming::FULL_ROOT);

		} else if (r != -EEXIST) {
			KAV_ERR("failed creating log root dir: %s (%i)", LogFileNaming::FULL_ROOT, r);

			// With files as the sole backend there is nothing left to do; with MAVLink enabled
			// too, the stream can still be used.
			if (backend == LogWriter::BackendFile) { return; }
		}
	}

	if ((backend & LogWriter::BackendFile) && param_int("SDLOG_MISSION", 0) != 0) {
		const int r = kav_mkdir(LogFileNaming::MISSION_ROOT, 0777);

		if (r != 0 && r != -EEXIST) { KAV_ERR("failed creating log root dir: %s (%i)", LogFileNaming::MISSION_ROOT, r); }
	}

	_naming.init_session_index();

	if (!setup_subscriptions()) { return; }

	// Raw FIFO data: a faster loop at a higher priority.
	if (param_int("SDLOG_PROFILE", 1) & (int32_t(SDLogProfileMask::RAW_IMU_GYRO_FIFO) | int32_t(SDLogProfileMask::RAW_IMU_ACCEL_FIFO))) {
		KAV_INFO("Logging FIFO data: increasing task prio and logging rate");
		_log_interval = 800;
		const int r = kav_task_set_priority(kav_getpid(), 236);

		if (r != 0) { KAV_ERR("pthread_setschedparam failed (%i)", r); }
	}

	// Sized for all parameters, as both caches go by param_get_index() and a parameter may come
	// into use while logging. The flags start as false, so a value not yet logged counts as
	// changed.
	_param_values_count = param_count();
	_param_values = new (std::nothrow) uint32_t[_param_values_count];
	_param_logged = new (std::nothrow) bool[_param_values_count] {};

	if (!_param_values || !_param_logged) {
		KAV_ERR("failed to alloc message buffer");
		return;
	}

	// The writer must be set up before a log starts and before its thread id goes to the watchdog.
	if (!_writer.init()) {
		KAV_ERR("writer init failed");
		return;
	}

	kav_register_shutdown_hook(logger_shutdown_hook);

	if (_polling_topic_meta) {
		_polling_sub = new (std::nothrow) vIDI::SubscriptionBlocking<uint8_t>(_polling_topic_meta);

		if (!_polling_sub) { KAV_ERR("Failed to subscribe (%i)", -ENOMEM); }
	}

	if ((_log_mode == LogMode::boot_until_disarm || _log_mode == LogMode::boot_until_shutdown) && boot_battery_ok()) {
		start_logs();
	}

	// The watchdog watches the file writer in timer mode.
	const bool watchdog = (_writer.backend() & LogWriter::BackendFile) && !_polling_sub
			      && watchdog_initialize(kav_getpid(), _writer.file()->thread_id(), _watchdog);
	hrt_abstime next_cycle = hrt_absolute_time();

	while (!should_exit()) {
		start_stop_logic();
		handle_vehicle_command();

		if (watchdog) {
			// At 3500 us the loop counts as saturated when it is 350 ms behind. The clamp at the
			// end of the loop leaves next_cycle exactly that far back, which the >= still catches.
			const hrt_abstime now = hrt_absolute_time();
			// Behind by the 100 cycles that the target's cycle semaphore holds at most.
			const bool saturated = _log_interval > 1 && now > next_cycle
					       && now - next_cycle >= MAX_QUEUED_CYCLES * _log_interval;
			// Read before the exchange: a locked exchange in every cycle only to find it clear.
			_watchdog.manual_watchdog_trigger = _manual_watchdog_trigger.load(std::memory_order_relaxed)
							    && _manual_watchdog_trigger.exchange(false);

			if (watchdog_update(_watchdog, saturated, now)) { schedule_load_report(PrintLoadReason::Watchdog, WATCHDOG_REPORT_DELAY_US); }
		}

		if (_writer.is_started(LogType::Full)) {
			if (_stagger_pending) {
				stagger_slow_topics();
				_stagger_pending = false;
			}

			if (_next_load_print != 0 && hrt_absolute_time() >= _next_load_print) {
				write_load_report();

				// The full log was kept open for this report since the stop was requested. It
				// closes now, and the next cycle looks anew at whether anything is left to log.
				if (_should_stop_file_log) {
					_should_stop_file_log = false;
					stop_log_file(LogType::Full);
					continue;
				}
			}

			// Parameter changes are left out between the stop request and the closing of the log,
			// while log_cycle() goes on.
			if (!_should_stop_file_log) { write_changed_parameters(); }

			log_cycle();

			if (_max_log_file_size && _writer.is_started(LogType::Full, LogWriter::BackendFile)
			    && _writer.file()->buffer(LogType::Full).total_written() > _max_log_file_size) {
				KAV_INFO("Log file size limit reached, rotating");
				// start_log_file() writes the definitions again, so the new file can be read
				// without the one before it.
				stop_log_file(LogType::Full);
				start_log_file(LogType::Full);
			}

		} else if (_subscribe_index >= 0 && _subscribe_index < _num_subscriptions) {
			_subscriptions[_subscribe_index].sub->subscribe();   // announced when a log starts
		}

		advance_subscribe_index();

		// Opens a new file after a write error, more than 10 s after the last attempt and only
		// while logging is still wanted.
		if (_writer.had_file_write_error() && !_writer.is_started(LogType::Full, LogWriter::BackendFile)
		    && _prev_file_log_start_state && hrt_elapsed_time(&_last_start_attempt) > WRITE_ERROR_RETRY_US) {
			start_log_file(LogType::Full);
		}

		if (!_writer.is_started(LogType::Full) && hrt_elapsed_time(&_logger_status_last) >= 1000000) {
			publish_logger_status();
		}

		if (_polling_sub) {
			// The wait is limited to 20 ms, so should_exit() and commands are still looked at when
			// the topic is silent. The copy marks the sample as seen for the next wait.
			if (_polling_sub->updatedBlocking(POLL_TIMEOUT_US)) { _polling_sub->copy(_sample); }

		} else {
			// On a fixed grid of cycles; a loop that falls behind catches up by at most 100 cycles.
			next_cycle += _log_interval;
			// At 3500 us, a loop that is 400 ms late has next_cycle moved to 350 ms before now,
			// and then runs cycles without sleeping until it has caught up.
			const hrt_abstime now = hrt_absolute_time();

			if (now < next_cycle) {
				kav_usleep(next_cycle - now);

			} else if (now - next_cycle > MAX_QUEUED_CYCLES * _log_interval) {
				next_cycle = now - MAX_QUEUED_CYCLES * _log_interval;
			}
		}
	}

	// The logs are closed while the writer thread still runs, and the hook is removed last, so a
	// shutdown that begins meanwhile still waits for the files.
	stop_log_file(LogType::Full);
	stop_log_file(LogType::Mission);

	if (_writer.is_started(LogType::Full, LogWriter::BackendMavlink)) { stop_log_mavlink(); }

	_writer.thread_stop();
	kav_unregister_shutdown_hook(logger_shutdown_hook);
}

} // namespace kav::logger

extern "C" int logger_main(int argc, char *argv[])
{
	return ModuleBase::main(kav::logger::Logger::desc, argc, argv);
}
