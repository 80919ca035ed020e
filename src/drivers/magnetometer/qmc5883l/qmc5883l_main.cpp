// The qmc5883l shell command.

#include "QMC5883L.hpp"

void QMC5883L::print_usage()
{
	// The address shown in the help is the same constant that main passes as the default for -a.
	register_table_mag::print_usage("qmc5883l", QST_QMC5883L::I2C_ADDRESS_DEFAULT);
}

extern "C" int qmc5883l_main(int argc, char *argv[])
{
	return register_table_mag::main<QMC5883L>(argc, argv, "qmc5883l", QST_QMC5883L::I2C_ADDRESS_DEFAULT, QST_QMC5883L::DEVICE_TYPE);
}
