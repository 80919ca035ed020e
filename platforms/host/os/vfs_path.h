#pragma once
// Path handling of the virtual file system: target paths reduced to their canonical form, and host
// files reached below a mount's folder without leaving it.

#include <string>

namespace kav::host
{

// Reduces an absolute target path to its canonical form: no empty, "." or ".." components
// ("/a/./b/../c//" -> "/a/c"; ".." at the root stays at the root). False for a relative path.
bool canonical_path(const char *path, std::string &out);

// A host file below a mount's folder: the folder that holds it, opened component by component
// without following symbolic links, and its last component. For the mount's own host path (nothing
// below it) the folder is the working directory and the name is that path, taken as configured.
class HostRef
{
public:
	HostRef() = default;
	~HostRef();
	HostRef(const HostRef &) = delete;
	HostRef &operator=(const HostRef &) = delete;

	// Walks rest ("a/b/c", canonical components, may be empty) below root; 0 or a negative errno.
	int walk(const std::string &root, const std::string &rest);

	int dir() const { return _dir; }
	const char *name() const { return _name.c_str(); }
	// True for the mount's own host path.
	bool is_root() const { return _root; }
	// Flags that keep the last component from being followed when it is a symbolic link.
	int nofollow_open() const;
	int nofollow_at() const;

private:
	int _dir{-100};   // AT_FDCWD
	std::string _name;
	bool _root{true};
};

} // namespace kav::host
