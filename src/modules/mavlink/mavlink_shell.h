#pragma once
// The system shell for a ground station (SERIAL_CONTROL device 10): a shell task whose input and output
// are pipes; the link writes the station's bytes into one and sends what the shell prints from the other.

#include <atomic>
#include <cstddef>
#include <cstdint>

class MavlinkShell
{
public:
	MavlinkShell() = default;
	~MavlinkShell();
	MavlinkShell(const MavlinkShell &) = delete;
	MavlinkShell &operator=(const MavlinkShell &) = delete;

	// 0, or a negative errno when the pipes or the task cannot be made.
	int start();
	int write(const uint8_t *buffer, size_t len);
	int read(uint8_t *buffer, size_t len);
	// Bytes the shell has printed and not yet read; 0 on error.
	size_t available();

	void set_target(uint8_t sysid, uint8_t compid) { _target_sysid = sysid; _target_compid = compid; }
	uint8_t target_sysid() const { return _target_sysid; }
	uint8_t target_compid() const { return _target_compid; }

private:
	static int shell_main(int argc, char *argv[]);

	std::atomic<uint8_t> _target_sysid{0};
	std::atomic<uint8_t> _target_compid{0};
	int _to_shell_fd{-1};
	int _from_shell_fd{-1};
	int _shell_fds[2] {-1, -1};   // the shell task's input read end and output write end
	int _task{-1};
};
