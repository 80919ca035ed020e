#include "scenario_fault_chip.h"

#include <world/scenario.h>
#include <world/world.h>

bool scenario_sensor_faulty(const std::string &name)
{
	const kav::world::World &world = kav::world::World::instance();
	return world.any_sensor_fault() && world.fault_active(kav::world::FaultKind::Sensor, name.c_str());
}
