#pragma once
// Links to the outside world (of serial ports, of the RC keyboard source): a UDP endpoint on
// 127.0.0.1 or a pseudo-terminal.
// A thread per link waits on the host descriptor and hands what arrives to the port. What the
// receiver does not take waits in the thread, and the rest in the descriptor, until wake() is called.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <atomic>
#include <thread>

namespace kav::chip
{

class SerialLink
{
public:
	// Returns the number of bytes taken.
	using Receiver = std::function<size_t(const uint8_t *data, size_t len)>;

	~SerialLink();

	// Binds 127.0.0.1:local_port; null on failure (errno-style code in *error).
	static SerialLink *udp(uint16_t local_port, uint16_t remote_port, Receiver rx, int *error);
	static SerialLink *pty(std::string *slave_name, Receiver rx, int *error);

	// Sends without blocking; what does not fit is dropped (as a line would lose it).
	void send(const uint8_t *data, size_t len);
	// There is room again for what the receiver left: the thread offers it again.
	void wake();

private:
	SerialLink() = default;
	bool start(Receiver rx);
	void loop();

	bool _udp{false};
	int _fd{-1};
	int _slave_fd{-1};        // keeps the pseudo-terminal open
	int _stop[2] {-1, -1};
	int _room[2] {-1, -1};
	uint16_t _remote_port{0};
	std::atomic<uint16_t> _peer_port{0};
	Receiver _rx;
	std::thread _thread;
};

} // namespace kav::chip
