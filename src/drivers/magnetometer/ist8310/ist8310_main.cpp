// The ist8310 shell command.

#include "IST8310.hpp"

void IST8310::print_usage()
{
	register_table_mag::print_usage("ist8310", iSentek_IST8310::I2C_ADDRESS_DEFAULT);
}

extern "C" int ist8310_main(int argc, char *argv[])
{
	return register_table_mag::main<IST8310>(argc, argv, "ist8310", iSentek_IST8310::I2C_ADDRESS_DEFAULT,
			iSentek_IST8310::DEVICE_TYPE);
}
