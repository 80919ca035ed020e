/*
 * Drops the records of all topic nodes through the registry and returns the paths of those still
 * advertised, or an empty list when there is no manager or registry.
 */
#include "bus_reset_test.h"

#include <vidi/DeviceMaster.hpp>
#include <vidi/Manager.hpp>

namespace vidi_test
{

std::vector<std::string> reset_bus()
{
	std::vector<std::string> advertised;
	vIDI::Manager *manager = vIDI::Manager::get_instance();
	vIDI::DeviceMaster *master = manager != nullptr ? manager->get_device_master() : nullptr;

	if (master != nullptr) {
		master->dropRecords([](const vIDI::DeviceNode & node, void *arg) {
			static_cast<std::vector<std::string> *>(arg)->emplace_back(node.path());
		}, &advertised);
	}

	return advertised;
}

} // namespace vidi_test
