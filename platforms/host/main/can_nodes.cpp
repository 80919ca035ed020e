#include "can_nodes.h"

#include <kav_chip/fdcan_model.h>
#include <kav_devices/can_bus.h>
#include <kav_devices/sim_can_esc.h>
#include <kav_devices/sim_param_node.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace
{
constexpr uint32_t kBitrate = 1000000;
bool g_escs = false;
bool g_params = false;
std::string g_root{"."};
std::string g_log;
kav::devices::CanBus *g_bus = nullptr;   // lives as long as the image
} // namespace

int choose_can_node(const std::string &kind)
{
	if (kind == "esc") {
		g_escs = true;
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
	return "esc|params";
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
	if (!g_escs && !g_params) {
		return 0;
	}

	if (g_bus == nullptr) {
		g_bus = new (std::nothrow) kav::devices::CanBus("can1", kBitrate);

		if (g_bus == nullptr) {
			return -ENOMEM;
		}

		g_bus->attach(&kav::chip::fdcan_node(0));
		kav::chip::fdcan_attach(0, g_bus);
	}

	if (!g_log.empty()) {
		const int ret = g_bus->open_log(g_log);

		if (ret < 0) {
			fprintf(stderr, "cannot write the CAN log to %s (%s)\n", g_log.c_str(), strerror(-ret));
			return ret;
		}
	}

	if (g_params && kav::devices::SimParamNode::attach(*g_bus, kBitrate, g_root) == nullptr) {
		return -ENOMEM;
	}

	return g_escs ? kav::devices::SimCanEscs::instance().attach(*g_bus, kBitrate) : 0;
}
