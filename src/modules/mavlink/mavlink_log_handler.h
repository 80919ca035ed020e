#pragma once
// Log download for a ground station: lists the logger's files under the card's log folder
// (LOG_ENTRY), sends them in pieces (LOG_DATA) and erases them. One handler per link.

#include "mavlink_file_reader.h"
#include "mavlink_link_port.h"

#include <mavlink_channel.h>

#include <lib/perf/perf_counter.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/logger_status.h>
#include <vidi/topics/vehicle_status.h>

#include <cstdint>

class MavlinkLogHandler
{
public:
	enum class LogHandlerState : uint8_t {
		Idle = 0,
		Listing = 1,
		SendingData = 2,
	};

	explicit MavlinkLogHandler(const MavlinkLinkPort &port);
	~MavlinkLogHandler();
	MavlinkLogHandler(const MavlinkLogHandler &) = delete;
	MavlinkLogHandler &operator=(const MavlinkLogHandler &) = delete;

	// gcs_sysid/gcs_compid: the link's ground station, the only one that may erase.
	void handle_message(const mav::message_s &msg, uint8_t gcs_sysid, uint8_t gcs_compid);
	void send();
	// The link's number, which names its list files (links sharing them would corrupt each other's).
	void set_instance(int instance);

	LogHandlerState state() const { return _state; }
	int num_logs() const { return _num_logs; }

	static constexpr const char *kLogRoot = "/fs/microsd/log";

private:
	struct LogListRequest {
		uint16_t first_id;
		uint16_t last_id;
		uint16_t current_id;
		int file_index;
	};

	struct LogEntry {
		uint16_t id;
		uint32_t time_utc;
		uint32_t size_bytes;
		int fd;
		char filepath[256];
		uint32_t offset;
	};

	struct LogEntryRequest {
		uint16_t id;
		uint32_t start_offset;
		uint32_t byte_count;
	};

	void handle_log_request_list(const mav::message_s &msg);
	void handle_log_request_data(const mav::message_s &msg);
	void handle_log_erase(const mav::message_s &msg, uint8_t gcs_sysid, uint8_t gcs_compid);

	void state_idle();
	void state_listing();
	void state_sending_data();

	void create_log_list_file();
	// Line id of the list file: 0 and time, size and path, or a negative errno.
	int log_entry_from_id(uint16_t id, uint32_t &time_utc, uint32_t &size, char *path, size_t path_size);
	void close_current_entry();
	void reset_current_entry();
	bool for_this_system(uint8_t target_system) const;

	const MavlinkLinkPort _port;
	char _list_file[48] {};
	char _tmp_file[48] {};
	LogHandlerState _state{LogHandlerState::Idle};
	LogListRequest _list_request{};
	int _num_logs{0};
	bool _logs_listed{false};
	LogEntry _current_entry{};
	LogEntryRequest _entry_request{};
	bool _file_send_finished{false};
	MavlinkFileReader _reader;   // the current entry's pieces
	perf_counter_t _create_file_perf;
	perf_counter_t _listing_perf;
	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};
	vIDI::Subscription _logger_status_sub{ORB_ID(logger_status)};
};
