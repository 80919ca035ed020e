// The ist8308 shell command.

#include "IST8308.hpp"

void IST8308::print_usage()
{
	register_table_mag::print_usage("ist8308", iSentek_IST8308::I2C_ADDRESS_DEFAULT);
}

extern "C" int ist8308_main(int argc, char *argv[])
{
	return register_table_mag::main<IST8308>(argc, argv, "ist8308", iSentek_IST8308::I2C_ADDRESS_DEFAULT,
			iSentek_IST8308::DEVICE_TYPE);
}
