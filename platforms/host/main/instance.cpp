#include "instance.h"

#include <lib/parameters/bson/tinybson.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// PARAM_DEFAULTS_VER of the start script.
constexpr int32_t kParamDefaultsVersion = 1;

bool exists(const std::string &path)
{
	struct stat st {};
	return stat(path.c_str(), &st) == 0;
}

} // namespace

int instance_lock(const std::string &root)
{
	if (mkdir(root.c_str(), 0777) != 0 && errno != EEXIST) {
		fprintf(stderr, "cannot create the instance folder %s: %s\n", root.c_str(), strerror(errno));
		return -1;
	}

	const std::string path = root + "/instance.lock";
	const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0666);

	if (fd < 0) {
		fprintf(stderr, "cannot lock the instance folder %s: %s\n", root.c_str(), strerror(errno));
		return -1;
	}

	if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
		char owner[32] = {};
		const ssize_t n = pread(fd, owner, sizeof(owner) - 1, 0);
		owner[n > 0 ? n : 0] = '\0';
		owner[strcspn(owner, "\n")] = '\0';
		fprintf(stderr, "the instance folder %s is in use by another image (process %s); choose another with --root\n",
			root.c_str(), owner[0] != '\0' ? owner : "unknown");
		close(fd);
		return -1;
	}

	// The descriptor stays open: the lock lasts as long as this process and the images it starts.
	char pid[32];
	const int len = snprintf(pid, sizeof(pid), "%d\n", int(getpid()));

	if (ftruncate(fd, 0) != 0 || pwrite(fd, pid, size_t(len), 0) != len) {
		fprintf(stderr, "cannot write %s: %s\n", path.c_str(), strerror(errno));
	}

	return 0;
}

bool instance_is_new(const std::string &root)
{
	return !exists(root + "/fs/mtd_params") && !exists(root + "/sdcard/parameters_backup.bson");
}

bool instance_seed(const std::string &root, int airframe, const SeedParams &setup)
{
	const std::string fram_path = root + "/fs/mtd_params";

	if (!instance_is_new(root)) {
		return true;   // an existing instance keeps what it has
	}

	SeedParams params = setup;
	params["SYS_PARAM_VER"] = kParamDefaultsVersion;

	if (airframe > 0) {
		params["SYS_AUTOSTART"] = airframe;
	}

	uint8_t doc[8192];   // the calibration and up to 14 outputs fit; the FRAM holds 32 KiB
	uint8_t staging[64];
	bson_memory_stream_s memory;
	bson_stream_s stream;
	bson_memory_stream_init(&stream, &memory, doc, 0, sizeof(doc));
	bson_encoder_s encoder{};

	if (bson_encoder_init_buf_file(&encoder, &stream, staging, sizeof(staging)) != 0) {
		return false;
	}

	// Elements in name order (the map's).
	for (const auto &p : params) {
		const int ret = p.second.is_float ? bson_encoder_append_double(&encoder, p.first.c_str(), p.second.f)
				: bson_encoder_append_int32(&encoder, p.first.c_str(), p.second.i);

		if (ret != 0) {
			return false;
		}
	}

	if (bson_encoder_fini(&encoder) != 0) {
		return false;
	}

	FILE *f = fopen(fram_path.c_str(), "wb");

	if (f == nullptr) {
		return false;
	}

	const bool ok = fwrite(doc, 1, memory.size, f) == memory.size;
	return fclose(f) == 0 && ok;
}
