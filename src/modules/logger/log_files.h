#pragma once
// Where logs go: directory and file names from the real-time clock or by session counting, the scan
// of a log root and the clean-up of old logs.

#include <drivers/drv_hrt.h>
#include <vidi/vIDI.h>

#include <stddef.h>
#include <stdint.h>
#include <time.h>

namespace kav::logger
{

namespace util
{

struct LogDirInfo {
	int sess_idx_max;
	int sess_idx_min;
	int num_sess;
	int oldest_year;
	int oldest_month;
	int oldest_day;
	int num_dates;
};

// Real time in microseconds since the epoch plus the offset; false while the clock is not set
// (before 2009-02-13 23:31:30 UTC). With boot_time the time since boot is subtracted.
bool get_log_time(uint64_t *utc_time_usec, int utc_offset_sec, bool boot_time);
bool get_log_time(struct tm *tt, int utc_offset_sec, bool boot_time);

// Feeds one directory entry name into info (a session "sessN" or a date "Y-M-D" directory).
void scan_entry(const char *name, LogDirInfo &info);
bool scan_log_directories(const char *root, LogDirInfo &info);

// Deletes a directory and everything below it; 0 or -1 at the first failure.
int remove_directory(const char *dir);

// Free space and size of the file system of a path, in bytes; 0 or a negative code.
using FsQuery = int (*)(const char *path, uint64_t *free_bytes, uint64_t *total_bytes);

// The FsQuery of the card (kav_statfs).
int card_space(const char *path, uint64_t *free_bytes, uint64_t *total_bytes);

// -1 when the file system cannot be queried, 1 when the storage is full, 0 otherwise. keep_from (a log
// path or null): that log and the later ones of its directory (this run's logs) are never deleted.
int cleanup_old_logs(const char *root, orb_advert_t *mavlink_log_pub, int rotate_pct, int max_file_size_mib,
		     int max_dirs_to_keep, FsQuery query, const char *keep_from = nullptr);

} // namespace util

enum class LogType : uint8_t { Full = 0, Mission = 1 };

struct LogFileName {
	char log_dir[12];
	int sess_dir_index{1};
	char log_file_name[31];
	bool has_log_dir{false};
};

// Names the logs of both types for the life of the logger task.
class LogFileNaming
{
public:
	static constexpr const char *FULL_ROOT = "/fs/microsd/log";
	static constexpr const char *MISSION_ROOT = "/fs/microsd/mission_log";

	LogFileNaming(const char *full_root = FULL_ROOT, const char *mission_root = MISSION_ROOT);

	// Sets the full log's session counter from the sessions already on the card.
	void init_session_index();

	// The directory for a new log into buffer (tt null: session naming); its length or -1.
	int create_log_dir(LogType type, const struct tm *tt, char *buffer, size_t size);

	// The full path of the next log file; -1 on failure. The file itself is not created here. With
	// notify_pub the name is announced (operator text, console, event).
	int get_log_file_name(LogType type, bool time_naming, int utc_offset_sec, char *buffer, size_t size,
			      orb_advert_t *notify_pub = nullptr);

	const LogFileName &name(LogType type) const { return _names[int(type)]; }
	const char *root(LogType type) const { return _roots[int(type)]; }

private:
	const char *_roots[2];
	LogFileName _names[2];
};

} // namespace kav::logger
