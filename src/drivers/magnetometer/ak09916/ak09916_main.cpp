// The ak09916 shell command.

#include "AK09916.hpp"

void AK09916::print_usage()
{
	register_table_mag::print_usage("ak09916", AKM_AK09916::I2C_ADDRESS_DEFAULT);
}

extern "C" int ak09916_main(int argc, char *argv[])
{
	return register_table_mag::main<AK09916>(argc, argv, "ak09916", AKM_AK09916::I2C_ADDRESS_DEFAULT, AKM_AK09916::DEVICE_TYPE);
}
