/*
 * Turns target paths into host files in two steps. canonical_path works on the text alone and
 * resolves dots without looking at any folder. HostRef::walk then opens the folders below the
 * mount one at a time and keeps the last one together with the file's name. That pair suits the
 * *at system calls, with the nofollow flags covering the last component, which walk itself does
 * not check.
 */
#include "vfs_path.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace kav::host
{

static_assert(AT_FDCWD == -100, "HostRef starts at the working directory");

bool canonical_path(const char *path, std::string &out)
{
	if (path == nullptr || path[0] != '/') {
		return false;
	}

	std::vector<std::string> parts;
	const char *p = path;

	while (*p) {
		while (*p == '/') {
			++p;
		}

		const char *start = p;

		while (*p && *p != '/') {
			++p;
		}

		const std::string part(start, size_t(p - start));

		// Repeated slashes are skipped above, so an empty part comes only from slashes at the end.
		if (part.empty() || part == ".") {
			continue;
		}

		if (part == "..") {
			if (!parts.empty()) {
				parts.pop_back();
			}

			continue;
		}

		parts.push_back(part);
	}

	out.clear();

	for (const std::string &part : parts) {
		out += "/" + part;
	}

	if (out.empty()) {
		out = "/";
	}

	return true;
}

HostRef::~HostRef()
{
	// The initial AT_FDCWD is negative, so a reference to the mount's own path closes nothing.
	if (_dir >= 0) {
		::close(_dir);
	}
}

int HostRef::nofollow_open() const
{
	return _root ? 0 : O_NOFOLLOW;
}

int HostRef::nofollow_at() const
{
	return _root ? 0 : AT_SYMLINK_NOFOLLOW;
}

int HostRef::walk(const std::string &root, const std::string &rest)
{
	if (rest.empty()) {
		_name = root;
		_root = true;
		return 0;
	}

	int dir = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);

	if (dir < 0) {
		return -errno;
	}

	size_t pos = 0;

	for (;;) {
		const size_t slash = rest.find('/', pos);

		if (slash == std::string::npos) {
			break;
		}

		const std::string part = rest.substr(pos, slash - pos);
		// a link among the folders fails here (it is opened as itself, which is no folder)
		const int next = ::openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		// Saved before the close, which may overwrite errno.
		const int err = errno;
		::close(dir);

		if (next < 0) {
			return -err;
		}

		dir = next;
		pos = slash + 1;
	}

	_dir = dir;
	_name = rest.substr(pos);
	_root = false;
	return 0;
}

} // namespace kav::host
