#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <math.h>

extern "C" {

void PRINT_MODULE_USAGE_NAME(const char *executable_name, const char *)
{
	KAV_INFO_RAW("Usage: %s <command> [arguments...]\n", executable_name);
	KAV_INFO_RAW(" Commands:\n");
}

void PRINT_MODULE_USAGE_NAME_SIMPLE(const char *executable_name, const char *)
{
	KAV_INFO_RAW("Usage: %s [arguments...]\n", executable_name);
}

void PRINT_MODULE_USAGE_SUBCATEGORY(const char *) {}

void PRINT_MODULE_USAGE_COMMAND_DESCR(const char *name, const char *description)
{
	if (description) {
		KAV_INFO_RAW("\n   %-13s %s\n", name, description);

	} else {
		KAV_INFO_RAW("\n   %s\n", name);
	}
}

void PRINT_MODULE_USAGE_PARAM_COMMENT(const char *comment)
{
	KAV_INFO_RAW("\n %s\n", comment);
}

void PRINT_MODULE_USAGE_PARAM_FLAG(char option_char, const char *description, bool is_optional)
{
	if (is_optional) {
		KAV_INFO_RAW("     [-%c]        %s\n", option_char, description);

	} else {
		KAV_INFO_RAW("     -%c          %s\n", option_char, description);
	}
}

static void option_line(char option_char, const char *description, bool is_optional)
{
	if (is_optional) {
		KAV_INFO_RAW("     [-%c <val>]  %s\n", option_char, description);

	} else {
		KAV_INFO_RAW("     -%c <val>    %s\n", option_char, description);
	}
}

void PRINT_MODULE_USAGE_PARAM_INT(char option_char, int default_val, int, int, const char *description,
				  bool is_optional)
{
	option_line(option_char, description, is_optional);

	if (is_optional && default_val != -1) {
		KAV_INFO_RAW("                 default: %i\n", default_val);
	}
}

void PRINT_MODULE_USAGE_PARAM_FLOAT(char option_char, float default_val, float, float, const char *description,
				    bool is_optional)
{
	option_line(option_char, description, is_optional);

	if (is_optional && isfinite(default_val)) {
		KAV_INFO_RAW("                 default: %.1f\n", double(default_val));
	}
}

void PRINT_MODULE_USAGE_PARAM_STRING(char option_char, const char *default_val, const char *values,
				     const char *description, bool is_optional)
{
	option_line(option_char, description, is_optional);

	if (values) {
		if (default_val) {
			KAV_INFO_RAW("                 values: %s, default: %s\n", values, default_val);

		} else {
			KAV_INFO_RAW("                 values: %s\n", values);
		}

	} else if (default_val) {
		KAV_INFO_RAW("                 default: %s\n", default_val);
	}
}

void PRINT_MODULE_USAGE_ARG(const char *values, const char *description, bool is_optional)
{
	if (is_optional) {
		KAV_INFO_RAW("     [%-9s] %s\n", values, description);

	} else {
		KAV_INFO_RAW("     %-11s %s\n", values, description);
	}
}

void PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(bool i2c_support, bool spi_support)
{
	if (i2c_support) {
		PRINT_MODULE_USAGE_PARAM_FLAG('I', "Internal I2C bus(es)", true);
		PRINT_MODULE_USAGE_PARAM_FLAG('X', "External I2C bus(es)", true);
	}

	if (spi_support) {
		PRINT_MODULE_USAGE_PARAM_FLAG('s', "Internal SPI bus(es)", true);
		PRINT_MODULE_USAGE_PARAM_FLAG('S', "External SPI bus", true);
	}

	KAV_INFO_RAW("     [-%c <val>]  %s\n", 'b', "board-specific bus (default=all) (external SPI: n-th bus (default=1))");

	if (spi_support) {
		KAV_INFO_RAW("     [-%c <val>]  %s\n", 'c', "chip-select pin (for internal SPI) or index (for external SPI)");
		KAV_INFO_RAW("     [-%c <val>]  %s\n", 'm', "SPI mode");
	}

	KAV_INFO_RAW("     [-%c <val>]  %s\n", 'f', "bus frequency in kHz");
	PRINT_MODULE_USAGE_PARAM_FLAG('q', "quiet startup (no message if no device found)", true);
}

void PRINT_MODULE_USAGE_PARAMS_I2C_KEEP_RUNNING_FLAG(void)
{
	PRINT_MODULE_USAGE_PARAM_FLAG('k', "if initialization (probing) fails, keep retrying periodically", true);
}

void PRINT_MODULE_USAGE_PARAMS_I2C_ADDRESS(uint8_t default_address)
{
	PRINT_MODULE_USAGE_PARAM_INT('a', default_address, 0, 0xff, "I2C address", true);
}

} // extern "C"
