#pragma once
// A simulated serial peer with its own events on the virtual clock: bound to its port by start, it
// runs on_time_locked at the times it asks for and keeps what it hears from the port.

#include <kav_chip/serial_model.h>
#include <kav_host/lockstep.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kav::devices
{

class ScheduledPeer : public kav::chip::SerialPeer
{
public:
	// The first event runs first_us after the start.
	ScheduledPeer(const char *path, uint64_t first_us);
	~ScheduledPeer() override;

	// Binds to the port and starts the events; 0 or a negative errno.
	int start();
	void stop();

	// Everything the port sent; a peer that hears less records what it hears.
	void on_tx(const uint8_t *data, size_t len) override;
	std::vector<uint8_t> received() const;

protected:
	virtual void on_time_locked() = 0;
	void schedule_locked(uint64_t delay_us);
	void record_locked(const uint8_t *data, size_t len);
	const char *path() const { return _path.c_str(); }

private:
	static void on_event(void *arg);

	std::string _path;
	uint64_t _first_us;
	kav::host::ClockEvent _event;
	bool _running{false};
	std::vector<uint8_t> _received;
};

} // namespace kav::devices
