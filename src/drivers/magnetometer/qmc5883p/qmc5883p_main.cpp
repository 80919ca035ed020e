// The qmc5883p shell command.

#include "QMC5883P.hpp"

void QMC5883P::print_usage()
{
	register_table_mag::print_usage("qmc5883p", QST_QMC5883P::I2C_ADDRESS_DEFAULT);
}

extern "C" int qmc5883p_main(int argc, char *argv[])
{
	// A missing verb or a bad rotation prints the usage above and returns -1 before any bus
	// search.
	return register_table_mag::main<QMC5883P>(argc, argv, "qmc5883p", QST_QMC5883P::I2C_ADDRESS_DEFAULT, QST_QMC5883P::DEVICE_TYPE);
}
