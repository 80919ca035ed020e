// The ak8963 shell command.

#include "AK8963.hpp"

void AK8963::print_usage()
{
	register_table_mag::print_usage("ak8963", AKM_AK8963::I2C_ADDRESS_DEFAULT);
}

extern "C" int ak8963_main(int argc, char *argv[])
{
	return register_table_mag::main<AK8963>(argc, argv, "ak8963", AKM_AK8963::I2C_ADDRESS_DEFAULT, AKM_AK8963::DEVICE_TYPE);
}
