// File and storage commands: rm, mv, cp, mount, umount, mkfatfs, and the block devices behind mount.

#include "commands.h"
#include "shell.h"

#include <kav_host/nsh_hooks.h>
#include <nshlib/nshlib.h>

#include <kav_os/fs.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

namespace kav::nsh
{

namespace
{

// Process-wide tables behind mount, umount and mkfatfs; both maps are read and changed only with
// lock held. An entry gets into mounted only through cmd_mount, so a direct kav_mount call does
// not make a device count as busy.
struct BlockDevices {
	std::mutex lock;
	std::map<std::string, std::string> dirs;      // device path -> host folder
	std::map<std::string, std::string> mounted;   // mount point -> device path
};

BlockDevices &block_devices()
{
	// Allocated once and never deleted, so a task still running while static objects are destroyed
	// can go on using the tables.
	static BlockDevices *devices = new BlockDevices();
	return *devices;
}

void record_mount(const std::string &target, const std::string *device)
{
	BlockDevices &b = block_devices();
	std::lock_guard<std::mutex> g(b.lock);

	if (device != nullptr) {
		b.mounted[target] = *device;

	} else {
		b.mounted.erase(target);
	}
}

bool device_mounted(const std::string &device)
{
	BlockDevices &b = block_devices();
	std::lock_guard<std::mutex> g(b.lock);

	// The map is keyed by mount point, so a device is found by looking through the values; it may
	// stand under several mount points.
	for (const auto &m : b.mounted) {
		if (m.second == device) {
			return true;
		}
	}

	return false;
}

// Takes a positive errno, so callers negate a file system result first. Returns 1 so that a
// command can return the call directly.
int report(const char *command, const char *what, int error)
{
	print("nsh: %s: %s failed: %d\n", command, what, error);
	return 1;
}

int remove_path(const std::string &path, bool recursive)
{
	kav_statbuf st{};
	const int r = kav_stat(path.c_str(), &st);

	if (r < 0) {
		return r;
	}

	if ((st.st_mode & KAV_S_IFDIR) == 0) {
		return kav_unlink(path.c_str());
	}

	if (!recursive) {
		return -EISDIR;
	}

	std::vector<std::string> children;
	kav_dir_t *dir = kav_opendir(path.c_str());

	if (dir == nullptr) {
		return -errno;
	}

	// The names are collected and the directory closed before the recursion, so nothing is removed
	// under an open listing and nested folders do not each hold one open.
	while (kav_dirent *e = kav_readdir(dir)) {
		children.push_back(path + "/" + e->d_name);
	}

	kav_closedir(dir);

	for (const std::string &child : children) {
		const int c = remove_path(child, true);

		// The first failure ends the removal: later children and this directory stay, and the
		// error reaches the caller through each level.
		if (c < 0) {
			return c;
		}
	}

	return kav_rmdir(path.c_str());
}

int copy_file(const std::string &from, std::string to)
{
	kav_statbuf st{};

	if (kav_stat(to.c_str(), &st) == 0 && (st.st_mode & KAV_S_IFDIR)) {
		// Copying into a directory keeps the file's name: /t/data.txt to /t/dir becomes
		// /t/dir/data.txt. Without a slash, find_last_of gives npos, npos + 1 wraps to 0 and the
		// whole name is used.
		to += "/" + from.substr(from.find_last_of('/') + 1);
	}

	const int in = kav_open(from.c_str(), KAV_O_RDONLY);

	if (in < 0) {
		return in;
	}

	const int out = kav_open(to.c_str(), KAV_O_WRONLY | KAV_O_CREAT | KAV_O_TRUNC, 0644);

	if (out < 0) {
		kav_close(in);
		return out;
	}

	char buf[512];
	kav_ssize_t n;
	int result = 0;

	while ((n = kav_read(in, buf, sizeof(buf))) > 0) {
		// A short write fails the copy just as a negative result does. After the break n is still
		// positive, so the read check below leaves -EIO in place.
		if (kav_write(out, buf, size_t(n)) != n) {
			result = -EIO;
			break;
		}
	}

	if (n < 0) {
		result = int(n);
	}

	kav_close(out);
	kav_close(in);
	return result;
}

// The words that are not options; options named in with_value take the next word.
std::vector<std::string> operands(const std::vector<std::string> &argv, const std::string &with_value)
{
	std::vector<std::string> out;

	for (size_t i = 1; i < argv.size(); ++i) {
		const std::string &w = argv[i];

		// For "mount -t vfat /dev/mmcsd0 /fs/microsd" with "to", -t skips vfat, leaving the device
		// and the path. Only two-character words count as options; a longer word starting with a
		// dash is an operand.
		if (w.size() == 2 && w[0] == '-') {
			if (with_value.find(w[1]) != std::string::npos) {
				++i;
			}

			continue;
		}

		out.push_back(w);
	}

	return out;
}

} // namespace

bool block_device_dir(const std::string &device, std::string &host_dir)
{
	BlockDevices &b = block_devices();
	std::lock_guard<std::mutex> g(b.lock);
	auto it = b.dirs.find(device);

	if (it == b.dirs.end()) {
		return false;
	}

	host_dir = it->second;
	return true;
}

int cmd_rm(Shell &, const std::vector<std::string> &argv)
{
	const bool recursive = argv.size() > 1 && argv[1] == "-r";
	const std::vector<std::string> paths = operands(argv, "");

	if (paths.empty()) {
		print("nsh: rm: missing argument\n");
		return 1;
	}

	int status = 0;

	for (const std::string &p : paths) {
		const int r = remove_path(p, recursive);

		if (r < 0) {
			// A failed path does not stop the others, and the status stays 1 even if later ones
			// succeed.
			status = report("rm", "unlink", -r);
		}
	}

	return status;
}

int cmd_mv(Shell &, const std::vector<std::string> &argv)
{
	if (argv.size() != 3) {
		print("nsh: mv: usage: mv <from> <to>\n");
		return 1;
	}

	const int r = kav_rename(argv[1].c_str(), argv[2].c_str());
	return r < 0 ? report("mv", "rename", -r) : 0;
}

int cmd_cp(Shell &, const std::vector<std::string> &argv)
{
	if (argv.size() != 3) {
		print("nsh: cp: usage: cp <from> <to>\n");
		return 1;
	}

	const int r = copy_file(argv[1], argv[2]);
	return r < 0 ? report("cp", "copy", -r) : 0;
}

int cmd_mount(Shell &, const std::vector<std::string> &argv)
{
	const std::vector<std::string> ops = operands(argv, "to");
	std::string host_dir;

	if (ops.size() != 2) {
		print("nsh: mount: usage: mount -t <type> <device> <path>\n");
		return 1;
	}

	if (!block_device_dir(ops[0], host_dir)) {
		return report("mount", "mount", ENODEV);
	}

	const int r = kav_mount(host_dir.c_str(), ops[1].c_str(), 0);

	if (r < 0) {
		return report("mount", "mount", -r);
	}

	// Recorded only after the mount succeeded, since mkfatfs refuses a device that has an entry
	// here.
	record_mount(ops[1], &ops[0]);
	return 0;
}

int cmd_umount(Shell &, const std::vector<std::string> &argv)
{
	if (argv.size() != 2) {
		print("nsh: umount: usage: umount <path>\n");
		return 1;
	}

	const int r = kav_umount(argv[1].c_str());

	if (r < 0) {
		return report("umount", "umount", -r);
	}

	record_mount(argv[1], nullptr);
	return 0;
}

// Formatting empties the device's folder.
int cmd_mkfatfs(Shell &, const std::vector<std::string> &argv)
{
	const std::vector<std::string> ops = operands(argv, "Fr");
	std::string host_dir;

	if (ops.size() != 1) {
		print("nsh: mkfatfs: usage: mkfatfs [-F <fat>] [-r <entries>] <device>\n");
		return 1;
	}

	if (!block_device_dir(ops[0], host_dir)) {
		return report("mkfatfs", "format", ENODEV);
	}

	// A mounted file system is in use: formatting under it would delete open files.
	if (device_mounted(ops[0])) {
		return report("mkfatfs", "format", EBUSY);
	}

	std::error_code ec;

	// If the folder cannot be opened, the loop has no rounds and ec keeps the error for the return
	// below. The break matters too: another remove_all that succeeds would clear ec and hide the
	// failure.
	for (const auto &entry : std::filesystem::directory_iterator(host_dir, ec)) {
		std::filesystem::remove_all(entry.path(), ec);

		if (ec) {
			break;
		}
	}

	return ec ? report("mkfatfs", "format", ec.value()) : 0;
}

} // namespace kav::nsh

extern "C" int nsh_register_block_device(const char *device, const char *host_dir)
{
	if (device == nullptr || host_dir == nullptr) {
		return -EINVAL;
	}

	kav::nsh::BlockDevices &b = kav::nsh::block_devices();
	std::lock_guard<std::mutex> g(b.lock);
	// Registering a device again replaces its folder. Both strings are copied, so the caller may
	// free its own.
	b.dirs[device] = host_dir;
	return 0;
}

extern "C" int nsh_unregister_block_device(const char *device)
{
	kav::nsh::BlockDevices &b = kav::nsh::block_devices();
	std::lock_guard<std::mutex> g(b.lock);
	return (device != nullptr && b.dirs.erase(device) == 1) ? 0 : -ENOENT;
}
