#pragma once
// A simulated CAN bus: frames take their time on the wire at the bus's bit rate (stuff bits
// included), the lowest identifier wins arbitration, a node sampling at another rate destroys the
// frame with error frames, and every frame that went through can be written as a candump log line.

#include <kav_chip/can_wire.h>
#include <kav_host/lockstep.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kav::devices
{

class CanBus : public kav::chip::CanWire
{
public:
	CanBus(const char *name, uint32_t bitrate);
	~CanBus() override;

	void attach(kav::chip::CanBusNode *node);
	void detach(kav::chip::CanBusNode *node);
	// candump -l format; returns 0 or -errno.
	int open_log(const std::string &path);

	void kick_locked() override;

	uint32_t bitrate() const { return _bitrate; }
	uint64_t frames() const { return _frames; }
	uint64_t errors() const { return _errors; }

	// Bits a data or remote frame occupies on the wire, stuff bits and interframe space included.
	static unsigned frame_bits(const kav::chip::CanWireFrame &f);
	// Arbitration order: the smaller key wins.
	static uint64_t arbitration_key(const kav::chip::CanWireFrame &f);

private:
	static void on_end(void *arg);
	void start_locked();
	void end_locked();
	void log_locked(const kav::chip::CanWireFrame &f);

	std::string _name;
	uint32_t _bitrate;
	std::vector<kav::chip::CanBusNode *> _nodes;
	kav::host::ClockEvent _end;
	bool _busy{false};
	kav::chip::CanBusNode *_sender{nullptr};
	kav::chip::CanWireFrame _frame{};
	FILE *_log{nullptr};
	uint64_t _frames{0};
	uint64_t _errors{0};
};

} // namespace kav::devices
