#pragma once
// The bytes a simulated part sends on a serial port, carried at the line rate in chunks; sent at a
// baud rate other than the port's, they arrive garbled, as on a real line, and bytes the port has no
// room for are lost, as in a UART overrun.

#include <kav_host/lockstep.h>

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace kav::devices
{

class SerialLineOut
{
public:
	SerialLineOut(const char *port, std::mt19937_64 &random);
	~SerialLineOut();
	SerialLineOut(const SerialLineOut &) = delete;
	SerialLineOut &operator=(const SerialLineOut &) = delete;

	// Big lock held: queues the bytes, sent at baud.
	void send_locked(std::vector<uint8_t> bytes, uint32_t baud);
	// Big lock held: the port runs at this baud rate (what the part hears is not garbled).
	bool heard_locked(uint32_t baud) const;

private:
	static void on_drain(void *arg);

	std::string _port;
	std::mt19937_64 &_random;
	uint32_t _baud{9600};
	std::deque<uint8_t> _out;
	kav::host::ClockEvent _drain_event;
	bool _draining{false};
};

} // namespace kav::devices
