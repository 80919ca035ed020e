#pragma once
// A simulated peer on a serial port that sends on an event of the virtual clock every interval:
// bound to the port by start(), silent and unbound after stop().

#include <kav_chip/serial_model.h>
#include <kav_host/lockstep.h>

#include <cstdint>
#include <string>

namespace kav::devices
{

class PeriodicSerialPeer : public kav::chip::SerialPeer
{
public:
	PeriodicSerialPeer(const char *path, uint64_t interval_us);
	~PeriodicSerialPeer() override;

	// Binds to the port and starts the periods; 0 or a negative errno.
	int start();
	void stop();

protected:
	// One period (big lock held), while started; the next one is already scheduled.
	virtual void period_locked() = 0;
	const std::string &path() const { return _path; }

private:
	static void on_period(void *arg);

	std::string _path;
	uint64_t _interval_us;
	kav::host::ClockEvent _event;
	bool _running{false};
};

} // namespace kav::devices
