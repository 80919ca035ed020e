#include "serial_parts.h"

#include <kav_devices/sim_frsky_rx.h>
#include <kav_devices/sim_gnss_receiver.h>
#include <kav_devices/sim_hott.h>
#include <kav_devices/sim_sagetech_mxs.h>
#include <kav_devices/sim_septentrio.h>
#include <kav_devices/sim_serial_rangefinder.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace
{

using kav::chip::SerialPeer;

struct Part {
	const char *name;
	// makes the peer and binds it to the port: 0 or a negative errno
	int (*attach)(const char *path, const char *name, std::unique_ptr<SerialPeer> &peer);
};

template<class T>
int start(std::unique_ptr<T> sim, std::unique_ptr<SerialPeer> &peer)
{
	if (!sim) {
		return -ENOMEM;
	}

	const int ret = sim->start();

	if (ret == 0) {
		peer = std::move(sim);
	}

	return ret;
}

template<kav::devices::SimFrskyRx::Variant V>
int attach_frsky(const char *path, const char *, std::unique_ptr<SerialPeer> &peer)
{
	return start(std::unique_ptr<kav::devices::SimFrskyRx>(new (std::nothrow) kav::devices::SimFrskyRx(path, V)), peer);
}

template<class T>
int attach(const char *path, const char *, std::unique_ptr<SerialPeer> &peer)
{
	return start(std::unique_ptr<T>(new (std::nothrow) T(path)), peer);
}

int attach_gnss(const char *path, const char *name, std::unique_ptr<SerialPeer> &peer)
{
	using kav::devices::SimGnssReceiver;
	return start(std::unique_ptr<SimGnssReceiver>(new (std::nothrow) SimGnssReceiver(path, *SimGnssReceiver::find(name))),
		     peer);
}

int attach_rangefinder(const char *path, const char *name, std::unique_ptr<SerialPeer> &peer)
{
	using kav::devices::SimSerialRangefinder;
	return start(std::unique_ptr<SimSerialRangefinder>(new (std::nothrow) SimSerialRangefinder(path,
			*SimSerialRangefinder::find(name))), peer);
}

using Variant = kav::devices::SimFrskyRx::Variant;

// FrSky receivers for "frsky_telemetry start -d <port>" (TEL_FRSKY_CONFIG): S.Port on two wires, on
// the single transmit pin, on the single pin inverted, and a D-type receiver.
const Part kParts[] = {
	{"frsky_sport", attach_frsky<Variant::Sport>},
	{"frsky_sport_single", attach_frsky<Variant::SportSingleWire>},
	{"frsky_sport_single_invert", attach_frsky<Variant::SportSingleWireInverted>},
	{"frsky_dtype", attach_frsky<Variant::Dtype>},
	// a HoTT receiver for "hott_telemetry start -d <port>" (TEL_HOTT_CONFIG), a HoTT GAM sensor for
	// "hott_sensors start -d <port>"
	{"hott_rx", attach<kav::devices::SimHottRx>},
	{"hott_gam", attach<kav::devices::SimHottGam>},
	// serial rangefinders measuring the world's ground distance
	{"sf02", attach_rangefinder},
	{"sf11", attach_rangefinder},
	{"lw20", attach_rangefinder},
	{"sf30", attach_rangefinder},
	{"tfmini", attach_rangefinder},
	{"ulanding", attach_rangefinder},
	// GNSS receivers, on GPS 1 in place of the u-blox
	{"ashtech", attach_gnss},
	{"mtk", attach_gnss},
	{"mtk16", attach_gnss},
	{"emlid", attach_gnss},
	{"femto", attach_gnss},
	// a Septentrio receiver speaking SBF, for "septentrio start -d <port>" (SEP_PORT1_CFG)
	{"septentrio", attach<kav::devices::SimSeptentrio>},
	// a Sagetech MXS transponder for "sagetech_mxs start -d <port>"
	{"mxs", attach<kav::devices::SimSagetechMxs>},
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
	return "frsky_sport|frsky_sport_single|frsky_sport_single_invert|frsky_dtype|hott_rx|hott_gam|"
	       "sf02|sf11|lw20|sf30|tfmini|ulanding|ashtech|mtk|mtk16|emlid|femto|septentrio|mxs";
}

bool serial_part_on(const char *path)
{
	for (const Placed &placed : g_placed) {
		if (placed.path == path) {
			return true;
		}
	}

	return false;
}

int attach_serial_parts()
{
	// bound anew in each life of the image: the previous life's peers go first
	static std::vector<std::unique_ptr<SerialPeer>> peers;
	peers.clear();

	for (const Placed &placed : g_placed) {
		std::unique_ptr<SerialPeer> peer;
		const int ret = placed.part->attach(placed.path.c_str(), placed.part->name, peer);

		if (ret != 0) {
			fprintf(stderr, "cannot place %s on %s (%s)\n", placed.part->name, placed.path.c_str(), strerror(-ret));
			return ret;
		}

		peers.push_back(std::move(peer));
	}

	return 0;
}
