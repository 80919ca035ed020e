#include "serial_parts.h"

#include <kav_devices/sim_sagetech_mxs.h>
#include <kav_devices/sim_serial_rangefinder.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace
{
constexpr const char *kTransponder = "mxs";

using kav::devices::SimSagetechMxs;
using kav::devices::SimSerialRangefinder;

struct Placed {
	std::unique_ptr<SimSerialRangefinder> rangefinder;
	std::unique_ptr<SimSagetechMxs> transponder;
};

std::vector<Placed> g_parts;
} // namespace

bool serial_part_known(const std::string &name)
{
	return name == kTransponder || SimSerialRangefinder::find(name.c_str()) != nullptr;
}

const char *serial_part_names()
{
	static const std::string names = std::string(SimSerialRangefinder::names()) + ", " + kTransponder;
	return names.c_str();
}

void detach_serial_parts()
{
	g_parts.clear();
}

int attach_serial_part(const std::string &path, const std::string &name)
{
	Placed p;
	int ret = -ENOMEM;

	if (name == kTransponder) {
		p.transponder.reset(new (std::nothrow) SimSagetechMxs(path.c_str()));
		ret = p.transponder ? p.transponder->start() : -ENOMEM;

	} else if (const SimSerialRangefinder::Part *part = SimSerialRangefinder::find(name.c_str())) {
		p.rangefinder.reset(new (std::nothrow) SimSerialRangefinder(path.c_str(), *part));
		ret = p.rangefinder ? p.rangefinder->start() : -ENOMEM;

	} else {
		ret = -EINVAL;
	}

	if (ret < 0) {
		fprintf(stderr, "cannot place %s on %s (%s)\n", name.c_str(), path.c_str(), strerror(-ret));
		return ret;
	}

	g_parts.push_back(std::move(p));
	return 0;
}
