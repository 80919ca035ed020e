// Firmware directory and its database (see fw_database.hpp).

#include "fw_database.hpp"

#include "firmware_version_checker.hpp"

#include <kav_os/fs.h>
#include <kav_platform_common/log.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace uavcan_fw
{

namespace
{

// Keeps the firmware directory's images and the text file FW.db in step. Migration picks candidate
// files, has FirmwareVersionChecker confirm each one, copies it under its board's name, records
// where it came from and only then deletes the source. Both functions that change the database
// write a complete new one to FW.db.tmp and rename it over FW.db. There is no locking, and the
// temporary name and the copy buffer are shared, so calls must not overlap.
constexpr size_t MaxLine = 256;
constexpr unsigned MaxFiles = 10;
constexpr size_t MaxSrcPath = 168;
constexpr size_t MaxName = 40;

// A line of the file (the line feed kept), 0 at the end; lines over MaxLine are cut.
int readLine(int fd, char *line, size_t size)
{
	size_t n = 0;
	char c;

	while (kav_read(fd, &c, 1) == 1) {
		if (n + 1 < size) {
			line[n++] = c;
		}

		if (c == '\n') {
			break;
		}
	}

	line[n] = '\0';
	return int(n);
}

// Repeats kav_write until all n bytes are out, since one call may take only part of them. A result
// of 0 becomes -EIO, because the loop would otherwise never end.
int writeAll(int fd, const char *p, size_t n)
{
	while (n > 0) {
		const kav_ssize_t w = kav_write(fd, p, n);

		if (w <= 0) {
			return w < 0 ? int(w) : -EIO;
		}

		p += w;
		n -= size_t(w);
	}

	return 0;
}

void paths(const char *sd_path, char *db, char *tmp, size_t size)
{
	snprintf(db, size, "%s/FW.db", sd_path);
	snprintf(tmp, size, "%s/FW.db.tmp", sd_path);
}

} // namespace

// Copies the lines to keep into the temporary file and notes whether one was left out; a missing
// FW.db is simply nothing to do.
void validateFwDatabase(const char *sd_path)
{
	char db[128], tmp[128];
	paths(sd_path, db, tmp, sizeof(db));
	const int in = kav_open(db, KAV_O_RDONLY);

	if (in < 0) {
		return;
	}

	const int out = kav_open(tmp, KAV_O_WRONLY | KAV_O_CREAT | KAV_O_TRUNC, 0644);

	if (out < 0) {
		KAV_WARN("validateFwDatabase: couldn't open tmp file");
		kav_close(in);
		return;
	}

	bool dropped = false;
	char line[MaxLine + 2];

	while (readLine(in, line, sizeof(line)) > 0) {
		const char *eq = strchr(line, '=');

		// A line without '=' names no image, so it is left out as well and forces the rewrite.
		if (eq == nullptr) {
			dropped = true;
			continue;
		}

		char file[MaxLine + 130];
		snprintf(file, sizeof(file), "%s/%.*s", sd_path, int(eq - line), line);
		kav_statbuf st{};

		if (kav_stat(file, &st) < 0 || !(st.st_mode & KAV_S_IFREG)) {
			KAV_INFO("validateFwDatabase: removing stale entry for '%.*s'", int(eq - line), line);
			dropped = true;
			continue;
		}

		writeAll(out, line, strlen(line));
	}

	kav_fsync(out);
	kav_close(out);
	kav_close(in);

	// The rename replaces the database in one step; with nothing dropped the copy is removed and
	// FW.db stays the same file.
	if (dropped) {
		kav_rename(tmp, db);

	} else {
		kav_unlink(tmp);
	}
}

int copyFw(const char *dst, const char *src)
{
	const int out = kav_open(dst, KAV_O_WRONLY | KAV_O_CREAT | KAV_O_TRUNC, 0644);

	if (out < 0) {
		KAV_ERR("copyFw: couldn't open dst");
		return out;
	}

	const int in = kav_open(src, KAV_O_RDONLY);

	if (in < 0) {
		KAV_ERR("copyFw: couldn't open src");
		kav_close(out);
		return in;
	}

	// Static, so the 512 bytes are not on the caller's stack; two copies at the same time would
	// overwrite each other's data.
	static char buf[512];
	int ret = 0;
	kav_ssize_t n;

	// Ends at a read of 0 (end of file) or at the first error, which becomes the result.
	while (ret == 0 && (n = kav_read(in, buf, sizeof(buf))) != 0) {
		if (n < 0) {
			KAV_ERR("copyFw: couldn't read");
			ret = int(n);

		} else if ((ret = writeAll(out, buf, size_t(n))) < 0) {
			KAV_ERR("copyFw: couldn't write");
		}
	}

	kav_fsync(out);
	kav_close(in);
	kav_close(out);
	return ret;
}

void updateFwDatabase(const char *sd_path, const char *image_path, const char *src_name)
{
	const char *slash = strrchr(image_path, '/');
	const char *key = slash != nullptr ? slash + 1 : image_path;
	const size_t key_len = strlen(key);
	char entry[MaxLine + 2];
	snprintf(entry, sizeof(entry), "%s=%s\n", key, src_name);
	char db[128], tmp[128];
	paths(sd_path, db, tmp, sizeof(db));
	const int out = kav_open(tmp, KAV_O_WRONLY | KAV_O_CREAT | KAV_O_TRUNC, 0644);

	if (out < 0) {
		KAV_WARN("updateFwDatabase: couldn't open tmp file");
		return;
	}

	bool replaced = false;
	const int in = kav_open(db, KAV_O_RDONLY);
	char line[MaxLine + 2];

	while (in >= 0 && readLine(in, line, sizeof(line)) > 0) {
		// The '=' right after the key makes the match exact: key "1025.bin" does not match a line
		// that starts with "1025.bin2=".
		if (strncmp(line, key, key_len) == 0 && line[key_len] == '=') {
			writeAll(out, entry, strlen(entry));
			replaced = true;

		} else {
			writeAll(out, line, strlen(line));
		}
	}

	// Also covers a database that does not exist yet: the new file then holds this one line.
	if (!replaced) {
		writeAll(out, entry, strlen(entry));
	}

	if (in >= 0) {
		kav_close(in);
	}

	kav_fsync(out);
	kav_close(out);
	kav_rename(tmp, db);
}

void migrateFWFromRoot(const char *sd_path, const char *sd_root_path)
{
	kav_statbuf st{};

	// An existing path must be a directory; a missing one must be creatable.
	if (kav_stat(sd_path, &st) < 0 ? kav_mkdir(sd_path, 0755) < 0 : !(st.st_mode & KAV_S_IFDIR)) {
		KAV_ERR("dev: couldn't create '%s'", sd_path);
		return;
	}

	char names[MaxFiles][MaxName + 1];
	unsigned count = 0;
	kav_dir_t *dir = kav_opendir(sd_root_path);

	if (dir == nullptr) {
		return;
	}

	// Names are gathered first and the directory closed, so that no file is deleted while it is
	// being listed. Files beyond the first 10 wait for another call.
	for (kav_dirent *e = kav_readdir(dir); e != nullptr && count < MaxFiles; e = kav_readdir(dir)) {
		if (e->d_type != KAV_DT_REG || strstr(e->d_name, ".bin") == nullptr) {
			continue;
		}

		if (strlen(sd_root_path) + strlen(e->d_name) > MaxSrcPath || strlen(e->d_name) > MaxName) {
			KAV_WARN("file: srcpath '%s%s' too long", sd_root_path, e->d_name);
			continue;
		}

		snprintf(names[count++], MaxName + 1, "%s", e->d_name);
	}

	kav_closedir(dir);

	for (unsigned i = 0; i < count; i++) {
		char src[KAV_PATH_MAX];

		// The two parts are joined without a separator, so sd_root_path must end in a slash.
		if (snprintf(src, sizeof(src), "%s%s", sd_root_path, names[i]) >= int(sizeof(src))) {
			continue;
		}

		AppDescriptor d{};
		uint64_t at = 0;

		// only a whole, intact image (size and CRC as its descriptor says) is taken over
		if (FirmwareVersionChecker::getFileInfo(src, d, 1024, &at) < 0 || d.image_crc == 0
		    || FirmwareVersionChecker::checkImage(src, d, at) < 0) {
			continue;
		}

		char dst[KAV_PATH_MAX];

		// The source is deleted last, so a failed copy leaves it in place for the next migration.
		if (snprintf(dst, sizeof(dst), "%s/%d.bin", sd_path, int(d.board_id)) < int(sizeof(dst)) && copyFw(dst, src) == 0) {
			updateFwDatabase(sd_path, dst, names[i]);
			kav_unlink(src);
		}
	}
}

} // namespace uavcan_fw
