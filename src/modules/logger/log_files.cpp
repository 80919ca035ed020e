/*
 * Builds the path of each new log and deletes old logs when a card runs low or holds too many
 * directories. Naming first asks get_log_time whether the clock is set: if so, a log can go to a
 * date directory under its time of day, otherwise it goes to a numbered session directory. The
 * clean-up reads the directory names back through scan_entry, so both sides must agree on the
 * patterns. It works in rounds: scan, delete one file or empty directory, check again.
 */
#include "log_files.h"

#include <kav_os/fs.h>
#include <kav_os/time.h>
#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/mavlink_log.h>

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

namespace kav::logger
{

namespace
{
constexpr events::LogLevels kInfoLevels{events::LogLevel::Info, events::LogLevelInternal::Info};
} // namespace

namespace util
{

namespace
{

constexpr uint64_t CLOCK_VALID_FROM_S = 1234567890;

// "sess%d" with nothing after the number; the number or -1.
int session_number(const char *name)
{
	// %n stores how many characters were read, so the whole name must match: "sess007" gives 7,
	// while "sess9x" stops before the x and gives -1.
	int idx = -1;
	int end = 0;

	if (sscanf(name, "sess%d%n", &idx, &end) == 1 && name[end] == '\0' && idx >= 0) {
		return idx;
	}

	return -1;
}

// Checks the shape of the three numbers, not their ranges. After false, y, m and d may be unset or
// partly set and must not be read.
bool date_of(const char *name, int &y, int &m, int &d)
{
	int end = 0;
	return sscanf(name, "%d-%d-%d%n", &y, &m, &d, &end) == 3 && name[end] == '\0';
}

bool is_log_file(const char *name)
{
	const size_t len = strlen(name);
	return len > 4 && strcmp(name + len - 4, ".ulg") == 0;
}

} // namespace

bool get_log_time(uint64_t *utc_time_usec, int utc_offset_sec, bool boot_time)
{
	struct timespec ts {};

	if (kav_clock_gettime(KAV_CLOCK_REALTIME, &ts) != 0 || uint64_t(ts.tv_sec) < CLOCK_VALID_FROM_S) {
		return false;
	}

	// Everything is in microseconds here. A negative offset works although t is unsigned, because
	// the sum wraps back to the right value: -3600 takes 3600000000 off t.
	uint64_t t = uint64_t(ts.tv_sec) * 1000000ull + uint64_t(ts.tv_nsec) / 1000u;

	if (boot_time) { t -= hrt_absolute_time(); }

	*utc_time_usec = t + int64_t(utc_offset_sec) * 1000000;
	return true;
}

bool get_log_time(struct tm *tt, int utc_offset_sec, bool boot_time)
{
	uint64_t t = 0;

	if (!get_log_time(&t, utc_offset_sec, boot_time)) { return false; }

	const time_t secs = time_t(t / 1000000u);
	return gmtime_r(&secs, tt) != nullptr;
}

// Adds to what info already holds, so the maxima must start at -1, the minima at INT_MAX and the
// counts at 0, as scan_log_directories sets them.
void scan_entry(const char *name, LogDirInfo &info)
{
	const int idx = session_number(name);
	int y, m, d;

	if (idx >= 0) {
		if (idx > info.sess_idx_max) { info.sess_idx_max = idx; }

		if (idx < info.sess_idx_min) { info.sess_idx_min = idx; }

		info.num_sess++;

	} else if (date_of(name, y, m, d)) {
		if (y < info.oldest_year || (y == info.oldest_year && (m < info.oldest_month
					     || (m == info.oldest_month && d < info.oldest_day)))) {
			info.oldest_year = y;
			info.oldest_month = m;
			info.oldest_day = d;
		}

		info.num_dates++;
	}
}

bool scan_log_directories(const char *root, LogDirInfo &info)
{
	kav_dir_t *dir = kav_opendir(root);

	if (!dir) { return false; }

	info = LogDirInfo{-1, INT_MAX, 0, INT_MAX, INT_MAX, INT_MAX, 0};

	while (kav_dirent *e = kav_readdir(dir)) {
		if (e->d_type == KAV_DT_DIR) { scan_entry(e->d_name, info); }
	}

	kav_closedir(dir);
	return true;
}

// Works depth first, since a directory can be removed only once it is empty. Each level keeps its
// own path buffer on the stack.
int remove_directory(const char *dir)
{
	kav_dir_t *d = kav_opendir(dir);

	if (!d) { return -1; }

	int ret = 0;
	char path[KAV_PATH_MAX];

	while (kav_dirent *e = kav_readdir(d)) {
		if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) { continue; }

		if (snprintf(path, sizeof(path), "%s/%s", dir, e->d_name) >= int(sizeof(path))) { ret = -1; break; }

		if (e->d_type == KAV_DT_DIR) {
			ret = remove_directory(path);

		} else {
			ret = kav_unlink(path) == 0 ? 0 : -1;
		}

		if (ret != 0) { break; }
	}

	kav_closedir(d);

	if (ret == 0 && kav_rmdir(dir) != 0) { ret = -1; }

	return ret;
}

namespace
{

// The oldest log file of a directory by name into out; true when there is one. Names from keep_name
// on (when given) are skipped.
bool oldest_log_file(const char *dir, char *out, size_t size, bool &opened, const char *keep_name)
{
	kav_dir_t *d = kav_opendir(dir);
	// Lets the caller tell a directory without a deletable log from one that cannot be read; both
	// return false.
	opened = d != nullptr;

	if (!d) { return false; }

	bool found = false;

	while (kav_dirent *e = kav_readdir(d)) {
		// Names too long for out are passed over, so the strcpy below fits. Name order stands for
		// age, as log100.ulg sorts before log101.ulg.
		if (e->d_type != KAV_DT_REG || !is_log_file(e->d_name) || strlen(e->d_name) >= size
		    || (keep_name && strcmp(e->d_name, keep_name) >= 0)) { continue; }

		if (!found || strcmp(e->d_name, out) < 0) {
			strcpy(out, e->d_name);
			found = true;
		}
	}

	kav_closedir(d);
	return found;
}

} // namespace

int card_space(const char *path, uint64_t *free_bytes, uint64_t *total_bytes)
{
	kav_statfs_s st{};
	const int r = kav_statfs(path, &st);

	if (r < 0) { return r; }

	*free_bytes = st.f_bavail * st.f_bsize;
	*total_bytes = st.f_blocks * st.f_bsize;
	return 0;
}

// Two independent rules start a clean-up: too little free space (rotate_pct from 1 to 100) and too
// many log directories (max_dirs_to_keep above 0). Deletion goes on until neither asks for more or
// nothing further can be removed.
int cleanup_old_logs(const char *root, orb_advert_t *mavlink_log_pub, int rotate_pct, int max_file_size_mib,
		     int max_dirs_to_keep, FsQuery query, const char *keep_from)
{
	uint64_t free_bytes = 0, total_bytes = 0;

	if (!query || query(root, &free_bytes, &total_bytes) != 0) { return -1; }

	uint64_t threshold = 0;
	const bool space_rule = rotate_pct >= 1 && rotate_pct <= 100;

	if (space_rule) {
		// With rotate_pct 90, 1000 MiB in total and a file limit of 50 MiB the threshold is 100 +
		// 50 = 150 MiB, so a log of full size still fits above the reserved share.
		threshold = uint64_t(100 - rotate_pct) * total_bytes / 100 + uint64_t(max_file_size_mib) * 1024 * 1024;
	}

	bool space_flag = space_rule && free_bytes < threshold;

	if (max_dirs_to_keep <= 0 && !space_flag) { return 0; }

	LogDirInfo info{};

	if (!scan_log_directories(root, info)) { return 0; }

	bool count_flag = max_dirs_to_keep > 0 && info.num_sess + info.num_dates > max_dirs_to_keep;

	if (space_flag || count_flag) {
		KAV_INFO("Log cleanup: %u MiB free, threshold %u MiB, %d dirs (max %ld)", unsigned(free_bytes >> 20),
			 unsigned(threshold >> 20), info.num_sess + info.num_dates, long(max_dirs_to_keep > 0 ? max_dirs_to_keep : -1));

		uint64_t now = 0;
		// Only the result matters here, not the time. With a set clock sessions go first, without
		// one dates do; if just one kind exists, it is used either way.
		bool prefer_sessions = get_log_time(&now, 0, false);
		int failures = 0;
		char dir[KAV_PATH_MAX];
		char file[64];
		char path[KAV_PATH_MAX + 64];

		while (space_flag || count_flag) {
			if (!scan_log_directories(root, info) || (info.num_sess == 0 && info.num_dates == 0)) {
				KAV_WARN("No log directories found to clean up");
				break;
			}

			const bool use_session = info.num_sess > 0 && (prefer_sessions || info.num_dates == 0);

			if (use_session) {
				snprintf(dir, sizeof(dir), "%s/sess%03u", root, unsigned(info.sess_idx_min));

			} else {
				snprintf(dir, sizeof(dir), "%s/%04u-%02u-%02u", root, unsigned(info.oldest_year),
					 unsigned(info.oldest_month), unsigned(info.oldest_day));
			}

			bool opened = false;
			const char *keep_name = nullptr;
			const char *slash = keep_from ? strrchr(keep_from, '/') : nullptr;

			// Length and text must both match, so that only the directory of keep_from itself gets
			// a keep_name. With a keep_from ending in sess001/log100.ulg, that name and those
			// sorting after it are spared in sess001 alone.
			if (slash && strlen(dir) == size_t(slash - keep_from) && strncmp(dir, keep_from, size_t(slash - keep_from)) == 0) {
				keep_name = slash + 1;
			}

			if (oldest_log_file(dir, file, sizeof(file), opened, keep_name)) {
				snprintf(path, sizeof(path), "%s/%s", dir, file);
				KAV_INFO("removing old log %s/%s", dir, file);

				if (kav_unlink(path) != 0) {
					KAV_ERR("Failed to delete %s (errno %d)", path, errno);
					break;
				}

				if (query(root, &free_bytes, &total_bytes) != 0) { break; }

				// Space is measured afresh, while the directory count is still that of this
				// round's scan, as deleting a file removes no directory. Under the count rule a
				// directory is thus emptied file by file and removed in a later round.
				space_flag = space_rule && free_bytes < threshold;
				count_flag = max_dirs_to_keep > 0 && info.num_sess + info.num_dates > max_dirs_to_keep;
				continue;
			}

			if (!opened) {
				KAV_WARN("Cannot open directory %s", dir);
				break;
			}

			// Only an empty directory is removed: files that are not logs are never deleted.
			if (kav_rmdir(dir) == 0) {
				KAV_INFO("removed directory %s (no .ulg files)", dir);
				failures = 0;
				// Counted without the removed directory, so no further log is deleted needlessly.
				count_flag = max_dirs_to_keep > 0 && info.num_sess + info.num_dates - 1 > max_dirs_to_keep;

			} else if (++failures >= 3) {
				KAV_WARN("Cannot remove empty directories, giving up");
				break;

			} else {
				// The directory still holds something, such as a foreign file or a spared log. The
				// next round tries the other kind if there is one, otherwise the same directory
				// again.
				prefer_sessions = !prefer_sessions;
			}
		}
	}

	if (free_bytes < 1024 * 1024) {
		mavlink_log_critical(mavlink_log_pub, "[logger] Storage full: %u MiB free\t", 0u);
		KAV_WARN("Storage full: %u MiB free", unsigned(free_bytes >> 20));
		events::send<uint32_t>(events::ID("logger_storage_full"), {events::LogLevel::Error, events::LogLevelInternal::Error},
				       "Storage full: {1} MiB free", 0);
		return 1;
	}

	return 0;
}

} // namespace util

LogFileNaming::LogFileNaming(const char *full_root, const char *mission_root) : _roots{full_root, mission_root}
{
}

void LogFileNaming::init_session_index()
{
	util::LogDirInfo info{};
	// A missing root or one without sessions starts at 0; with sess003 and sess007 present the
	// next is 8. The mission counter is not touched.
	_names[0].sess_dir_index = util::scan_log_directories(_roots[0], info) && info.sess_idx_max >= 0 ?
				   info.sess_idx_max + 1 : 0;
}

int LogFileNaming::create_log_dir(LogType type, const struct tm *tt, char *buffer, size_t size)
{
	LogFileName &n = _names[int(type)];
	int len = snprintf(buffer, size, "%s/", _roots[int(type)]);

	if (len < 0 || size_t(len) >= size) {
		KAV_ERR("log path too long");
		return -1;
	}

	if (tt) {
		const size_t dlen = strftime(n.log_dir, sizeof(n.log_dir), "%Y-%m-%d", tt);

		if (dlen == 0 || size_t(len) + dlen >= size) {
			KAV_ERR("log path too long");
			return -1;
		}

		strcpy(buffer + len, n.log_dir);

		const int r = kav_mkdir(buffer, 0777);

		// An existing directory is accepted, as the logs of one day share it.
		if (r != 0 && r != -EEXIST) {
			KAV_ERR("failed creating new dir: %s", buffer);
			return -1;
		}

		return len + int(dlen);
	}

	if (!n.has_log_dir) {
		// Here an existing directory is not accepted: the counter moves on until kav_mkdir makes a
		// new one, so a new session never mixes with an older one. The limit keeps the number at
		// three digits.
		for (;; n.sess_dir_index++) {
			if (n.sess_dir_index > 999) {
				KAV_ERR("failed creating new dir: %s (%i)", buffer, -ENOSPC);
				return -1;
			}

			snprintf(n.log_dir, sizeof(n.log_dir), "sess%03u", unsigned(n.sess_dir_index));

			if (size_t(len) + strlen(n.log_dir) >= size) {
				KAV_ERR("log path too long");
				return -1;
			}

			strcpy(buffer + len, n.log_dir);

			const int r = kav_mkdir(buffer, 0777);

			if (r == 0) { break; }

			if (r != -EEXIST) {
				KAV_ERR("failed creating new dir: %s (%i)", buffer, r);
				return -1;
			}
		}

		n.has_log_dir = true;
	}

	if (size_t(len) + strlen(n.log_dir) >= size) {
		KAV_ERR("log path too long");
		return -1;
	}

	strcpy(buffer + len, n.log_dir);
	return len + int(strlen(n.log_dir));
}

int LogFileNaming::get_log_file_name(LogType type, bool time_naming, int utc_offset_sec, char *buffer, size_t size,
				     orb_advert_t *notify_pub)
{
	LogFileName &n = _names[int(type)];
	struct tm tt {};
	// Without a set clock the session form is used even when time_naming is true.
	const bool timed = time_naming && util::get_log_time(&tt, utc_offset_sec, false);
	const int dir_len = create_log_dir(type, timed ? &tt : nullptr, buffer, size);

	if (dir_len < 0) { return -1; }

	if (timed) {
		char stem[16];

		if (strftime(stem, sizeof(stem), "%H_%M_%S", &tt) == 0) { return -1; }

		// Two logs in one second: the later one takes the next free name, an older log is kept.
		for (unsigned i = 0; i < 100; i++) {
			if (i == 0) {
				snprintf(n.log_file_name, sizeof(n.log_file_name), "%s.ulg", stem);

			} else {
				snprintf(n.log_file_name, sizeof(n.log_file_name), "%s_%u.ulg", stem, i);
			}

			char path[KAV_PATH_MAX];
			kav_statbuf st{};

			if (snprintf(path, sizeof(path), "%s/%s", buffer, n.log_file_name) >= int(sizeof(path))
			    || kav_stat(path, &st) != 0) {
				break;
			}
		}

	} else {
		// Numbers start at 100 and continue after the highest one found. Gaps below it are not
		// filled, so name order stays the order of creation.
		unsigned next = 100;
		kav_dir_t *d = kav_opendir(buffer);

		while (d) {
			kav_dirent *e = kav_readdir(d);

			if (!e) { break; }

			unsigned short num = 0;
			int end = 0;

			if (sscanf(e->d_name, "log%hu%n", &num, &end) == 1 && strcmp(e->d_name + end, ".ulg") == 0
			    && unsigned(num) + 1 > next) {
				next = unsigned(num) + 1;
			}
		}

		if (d) { kav_closedir(d); }

		if (next >= 1000) {
			KAV_ERR("log path too long");
			return -1;
		}

		snprintf(n.log_file_name, sizeof(n.log_file_name), "log%03u.ulg", next);
	}

	// total counts the slash too: "/fs/microsd/log/sess000" has 23 characters and "/log100.ulg"
	// has 11, so 34 is returned.
	const int total = snprintf(buffer + dir_len, size - size_t(dir_len), "/%s", n.log_file_name);

	if (total < 0 || size_t(dir_len + total) >= size) {
		KAV_ERR("log path too long");
		return -1;
	}

	if (notify_pub) {
		mavlink_log_info(notify_pub, "[logger] %s\t", buffer);

		if (timed) {
			events::send<uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t>(events::ID("logger_open_file_time"),
					kInfoLevels, "logging: opening log file {1}-{2}-{3}/{4}_{5}_{6}.ulg", uint16_t(tt.tm_year + 1900),
					uint8_t(tt.tm_mon + 1), uint8_t(tt.tm_mday), uint8_t(tt.tm_hour), uint8_t(tt.tm_min), uint8_t(tt.tm_sec));

		} else {
			unsigned file_number = 0;
			sscanf(n.log_file_name, "log%u", &file_number);
			events::send<uint16_t, uint16_t>(events::ID("logger_open_file_sess"), kInfoLevels,
							 "logging: opening log file sess{1}/log{2}.ulg", uint16_t(n.sess_dir_index), uint16_t(file_number));
		}
	}

	return dir_len + total;
}

} // namespace kav::logger
