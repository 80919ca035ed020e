#pragma once
// Console input: the bytes of a host descriptor (the terminal), read by a host thread outside the image
// and handed to it under the clock's lock. The shell's line reader and the console device both take
// from here, so a key that a command waits for and the next command line come through one path.

#include <kav_host/lockstep.h>
#include <kav_os/fs.h>
#include <kav_os/sem.h>

#include <deque>
#include <termios.h>
#include <string>
#include <thread>
#include <vector>

namespace kav::host
{

class HostInput
{
public:
	explicit HostInput(int host_fd);
	~HostInput();
	HostInput(const HostInput &) = delete;
	HostInput &operator=(const HostInput &) = delete;

	// The host's standard input; lives as long as the process.
	static HostInput &terminal();

	// The next line without its end, with the erase keys applied and other control characters
	// dropped; false at the end of the input.
	// Waits in the stand-in, so the clock runs on while nobody types.
	bool read_line(std::string &line);
	// Up to len bytes of what waits; 0 at the end of the input; -EAGAIN with nonblock when nothing
	// waits yet.
	kav_ssize_t read(char *buffer, size_t len, bool nonblock);
	// Driver poll: KAV_POLLIN while bytes wait, KAV_POLLHUP once the input has ended.
	int poll(kav_pollfd *fds, bool setup);

private:
	static constexpr char kErase = 0x7f;
	static constexpr char kKill = 0x15;          // ctrl-U
	static constexpr char kEndOfInput = 0x04;    // ctrl-D

	void start_locked();
	bool enter_key_mode();
	size_t echo_keys(const char *buf, size_t n);
	void reader_main();
	void deliver(const char *data, size_t len);   // len 0: end of input
	int wait_locked(BigLockGuard &lk);
	void notify_locked(pollevent_t events);

	int _fd;
	int _wake[2] {-1, -1};
	std::thread _thread;
	struct termios *_saved{nullptr};   // the terminal's settings before key mode
	int _column{0};                    // keys echoed on the current line (reader thread only)

	// Guarded by the clock's lock.
	bool _started{false};
	bool _detached{false};
	std::deque<char> _bytes;
	bool _eof{false};
	kav_sem_t _arrived;
	std::vector<kav_pollfd *> _pollers;
};

// Registers /dev/null and /dev/console; the console reads the input and writes to the host's
// standard output.
int register_console(HostInput &input);
void unregister_console();

} // namespace kav::host
