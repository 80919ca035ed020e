/*
 * Stands in for the heater's device node, so code that opens it and sends ioctls drives the
 * simulated world. Constructing a double clears the shared g_state and registers the driver. Each
 * accepted ioctl is then logged with its time and passed on to the world, and the accessors read
 * the log back.
 */
#include <kav_devices/kavio_heater_double.h>

#include <kav_host/lockstep.h>
#include <kav_os/fs.h>
#include <world/world.h>

#include <algorithm>
#include <cerrno>

namespace kav::devices
{

namespace
{

constexpr const char *kPath = "/dev/kavio";

// the double's state (one double at a time; the image's tasks are fibers on one thread)
struct State {
	std::vector<KavioHeaterDouble::Call> calls;
	int open_files{0};
	bool on{false};
};

State g_state;

int kavio_open(struct file *)
{
	g_state.open_files++;
	return 0;
}

int kavio_close(struct file *)
{
	g_state.open_files--;
	return 0;
}

int kavio_ioctl(struct file *, int cmd, unsigned long arg)
{
	if (cmd != KavioHeaterDouble::kHeaterControl) {
		return -ENOTTY;
	}

	// Mode 1 alone means on; other values are logged as given and switch the heater off.
	const int mode = int(long(arg));
	g_state.calls.push_back({kav::host::now(), mode});
	g_state.on = mode == 1;
	kav::world::World::instance().set_heater(g_state.on, kav::host::now());
	return 0;
}

const kav_file_operations kOps = {kavio_open, kavio_close, nullptr, nullptr, nullptr, kavio_ioctl, nullptr};

} // namespace

KavioHeaterDouble::KavioHeaterDouble()
{
	g_state = State{};
	_registered = kav_register_driver(kPath, &kOps, 0666, nullptr) == 0;
}

KavioHeaterDouble::~KavioHeaterDouble()
{
	if (_registered) {
		kav_unregister_driver(kPath);
	}

	// The world outlives the double, so the heat is taken away here.
	kav::world::World::instance().set_heater(false, kav::host::now());
}

std::vector<KavioHeaterDouble::Call> KavioHeaterDouble::calls() const
{
	return g_state.calls;
}

int KavioHeaterDouble::open_files() const
{
	return g_state.open_files;
}

bool KavioHeaterDouble::heater_on() const
{
	return g_state.on;
}

// Needs from_us <= to_us and calls in time order. Calls before the window clamp to its start,
// adding nothing but setting the state. With on at 100, off at 300 and the window 200..400, the
// result is 100.
uint64_t KavioHeaterDouble::on_time(uint64_t from_us, uint64_t to_us) const
{
	uint64_t total = 0;
	bool on = false;
	uint64_t since = from_us;

	for (const Call &c : g_state.calls) {
		const uint64_t t = std::clamp(c.time_us, from_us, to_us);

		if (on) {
			total += t - since;
		}

		on = c.mode == 1;
		since = t;
	}

	if (on) {
		total += to_us - since;
	}

	return total;
}

} // namespace kav::devices
