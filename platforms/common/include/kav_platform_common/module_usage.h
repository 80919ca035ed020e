#pragma once
// Usage printers of shell commands, written through the raw console log.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void PRINT_MODULE_USAGE_NAME(const char *executable_name, const char *category);
void PRINT_MODULE_USAGE_NAME_SIMPLE(const char *executable_name, const char *category);
void PRINT_MODULE_USAGE_SUBCATEGORY(const char *subcategory);
void PRINT_MODULE_USAGE_COMMAND_DESCR(const char *name, const char *description);
#define PRINT_MODULE_USAGE_COMMAND(name) PRINT_MODULE_USAGE_COMMAND_DESCR(name, NULL)
// The usual pair of default commands: "stop" and "status".
#define PRINT_MODULE_USAGE_DEFAULT_COMMANDS() \
	do { \
		PRINT_MODULE_USAGE_COMMAND("stop"); \
		PRINT_MODULE_USAGE_COMMAND_DESCR("status", "print status info"); \
	} while (0)
void PRINT_MODULE_USAGE_PARAM_COMMENT(const char *comment);
void PRINT_MODULE_USAGE_PARAM_FLAG(char option_char, const char *description, bool is_optional);
void PRINT_MODULE_USAGE_PARAM_INT(char option_char, int default_val, int min_val, int max_val,
				  const char *description, bool is_optional);
void PRINT_MODULE_USAGE_PARAM_FLOAT(char option_char, float default_val, float min_val, float max_val,
				    const char *description, bool is_optional);
void PRINT_MODULE_USAGE_PARAM_STRING(char option_char, const char *default_val, const char *values,
				     const char *description, bool is_optional);
void PRINT_MODULE_USAGE_ARG(const char *values, const char *description, bool is_optional);
void PRINT_MODULE_USAGE_PARAMS_I2C_SPI_DRIVER(bool i2c_support, bool spi_support);
void PRINT_MODULE_USAGE_PARAMS_I2C_KEEP_RUNNING_FLAG(void);
void PRINT_MODULE_USAGE_PARAMS_I2C_ADDRESS(uint8_t default_address);

#ifdef __cplusplus
}
#endif
