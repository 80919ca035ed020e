// The bmm350 shell command.

#include "BMM350.hpp"

#include "../register_table/RegisterTableMag.hpp"

void BMM350::print_usage()
{
	register_table_mag::print_usage("bmm350", Bosch_BMM350::I2C_ADDRESS_DEFAULT);
}

// C linkage gives the command an unmangled name; the class, name, address and device type select
// this driver.
extern "C" int bmm350_main(int argc, char *argv[])
{
	return register_table_mag::main<BMM350>(argc, argv, "bmm350", Bosch_BMM350::I2C_ADDRESS_DEFAULT, Bosch_BMM350::DEVICE_TYPE);
}
