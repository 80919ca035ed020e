#include "serial_parts.h"

#include <kav_devices/sim_frsky_rx.h>
#include <kav_devices/sim_hott.h>

#include <cerrno>
#include <new>
#include <vector>

namespace
{

using kav::devices::WiredPeer;

struct Part {
	const char *name;
	WiredPeer *(*make)(const char *path);
};

template<kav::devices::SimFrskyRx::Variant V>
WiredPeer *make_frsky(const char *path)
{
	return new (std::nothrow) kav::devices::SimFrskyRx(path, V);
}

template<class T>
WiredPeer *make(const char *path)
{
	return new (std::nothrow) T(path);
}

using Variant = kav::devices::SimFrskyRx::Variant;

// FrSky receivers for "frsky_telemetry start -d <port>" (TEL_FRSKY_CONFIG): S.Port on two wires, on
// the single transmit pin, on the single pin inverted, and a D-type receiver.
const Part kParts[] = {
	{"frsky_sport", make_frsky<Variant::Sport>},
	{"frsky_sport_single", make_frsky<Variant::SportSingleWire>},
	{"frsky_sport_single_invert", make_frsky<Variant::SportSingleWireInverted>},
	{"frsky_dtype", make_frsky<Variant::Dtype>},
	// a HoTT receiver for "hott_telemetry start -d <port>" (TEL_HOTT_CONFIG), a HoTT GAM sensor for
	// "hott_sensors start -d <port>"
	{"hott_rx", make<kav::devices::SimHottRx>},
	{"hott_gam", make<kav::devices::SimHottGam>},
};

struct Placed {
	std::string path;
	const Part *part;
};

std::vector<Placed> g_placed;

} // namespace

int place_serial_part(const std::string &port_and_part)
{
	const size_t eq = port_and_part.find('=');

	if (eq == std::string::npos || port_and_part.rfind("/dev/ttyS", 0) != 0) {
		return -EINVAL;
	}

	const std::string name = port_and_part.substr(eq + 1);

	for (const Part &p : kParts) {
		if (name == p.name) {
			g_placed.push_back({port_and_part.substr(0, eq), &p});
			return 0;
		}
	}

	return -EINVAL;
}

const char *serial_part_names()
{
	return "frsky_sport|frsky_sport_single|frsky_sport_single_invert|frsky_dtype|hott_rx|hott_gam";
}

int attach_serial_parts()
{
	for (const Placed &placed : g_placed) {
		WiredPeer *peer = placed.part->make(placed.path.c_str());

		if (peer == nullptr) {
			return -ENOMEM;
		}

		const int ret = peer->start();

		if (ret != 0) {
			delete peer;
			return ret;
		}
	}

	return 0;
}
