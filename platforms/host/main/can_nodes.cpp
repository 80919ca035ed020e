/*
 * Collects the host's choice of CAN nodes and then builds the bus for them. The choose functions
 * only set flags and paths, so they have to run before attach_can_nodes, which reads them, creates
 * the bus once and adds the nodes in a fixed order.
 */
#include "can_nodes.h"

#include <kav_chip/fdcan_model.h>
#include <kav_devices/can_bus.h>
#include <kav_devices/sim_can_esc.h>
#include <kav_devices/sim_updatable_node.h>
#include <kav_devices/sim_can_sensors.h>
#include <kav_devices/sim_param_node.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace
{
constexpr uint32_t kBitrate = 1000000;
bool g_escs = false;
bool g_updatable = false;
kav::devices::SimUpdatableNode *g_updatable_node = nullptr;
bool g_gnss = false;
bool g_battery = false;
bool g_air_data = false;
bool g_params = false;
std::string g_root{"."};
std::string g_log;
kav::devices::CanBus *g_bus = nullptr;   // lives as long as the image
} // namespace

// Choices add up: one call per kind puts several nodes on the same bus.
int choose_can_node(const std::string &kind)
{
	if (kind == "esc") {
		g_escs = true;
		return 0;
	}

	if (kind == "updatable") {
		g_updatable = true;
		return 0;
	}

	if (kind == "gnss") {
		g_gnss = true;
		return 0;
	}

	if (kind == "battery") {
		g_battery = true;
		return 0;
	}

	if (kind == "airdata") {
		g_air_data = true;
		return 0;
	}

	if (kind == "params") {
		g_params = true;
		return 0;
	}

	return -EINVAL;
}

const char *can_node_names()
{
	return "esc, updatable, gnss, battery, airdata, params";
}

bool can_node_takes_gps()
{
	return g_gnss;
}

void choose_can_root(const std::string &root)
{
	g_root = root;
}

void choose_can_log(const std::string &path)
{
	g_log = path;
}

int attach_can_nodes()
{
	// A log path alone does not create a bus.
	if (!g_escs && !g_updatable && !g_gnss && !g_battery && !g_air_data && !g_params) {
		return 0;
	}

	// The bus is kept after the first call, so a later call adds to it instead of replacing it.
	if (g_bus == nullptr) {
		g_bus = new (std::nothrow) kav::devices::CanBus("can1", kBitrate);

		if (g_bus == nullptr) {
			return -ENOMEM;
		}

		// Links both ways: the bus learns of the controller's node, and the controller of the bus.
		g_bus->attach(&kav::chip::fdcan_node(0));
		kav::chip::fdcan_attach(0, g_bus);
	}

	// Opened before the chosen nodes join, so the log is ready when they start.
	if (!g_log.empty()) {
		const int ret = g_bus->open_log(g_log);

		if (ret < 0) {
			fprintf(stderr, "cannot write the CAN log to %s (%s)\n", g_log.c_str(), strerror(-ret));
			return ret;
		}
	}

	if (g_updatable && g_updatable_node == nullptr) {
		const std::vector<uint8_t> uid = {0x55, 0x70, 0x64, 0x61, 0x74, 0x61, 0x62, 0x6c, 0x65, 0x00, 0x10, 0x25, 0x04, 0x01, 0x00, 0x01};
		g_updatable_node = new (std::nothrow) kav::devices::SimUpdatableNode(uid, kBitrate);

		if (g_updatable_node == nullptr) {
			return -ENOMEM;
		}

		// The node gets its wire and its place on the bus before it is started.
		g_updatable_node->set_wire(g_bus);
		g_bus->attach(g_updatable_node);
		g_updatable_node->start_node();
	}

	if (g_params && kav::devices::SimParamNode::attach(*g_bus, kBitrate, g_root) == nullptr) {
		return -ENOMEM;
	}

	// From here the first failure skips the remaining kinds and is returned; nodes already
	// attached stay on the bus.
	int ret = g_escs ? kav::devices::SimCanEscs::instance().attach(*g_bus, kBitrate) : 0;

	if (ret == 0 && g_gnss) {
		ret = kav::devices::attach_can_gnss(*g_bus, kBitrate);
	}

	if (ret == 0 && g_battery) {
		ret = kav::devices::attach_can_battery(*g_bus, kBitrate);
	}

	if (ret == 0 && g_air_data) {
		ret = kav::devices::attach_can_air_data(*g_bus, kBitrate);
	}

	return ret;
}
