#include "cli_param.h"

#include <kav_platform_common/log.h>

#include <errno.h>

// Used while the image has no parameter store: no name is known.

int kav_cli_read_int_parameter(const char *name, int &value)
{
	(void)value;
	kav_log_modulename(_KAV_LOG_LEVEL_ERROR, "cli", "param name '%s' not found", name);
	return -ENXIO;
}

int kav_cli_read_float_parameter(const char *name, float &value)
{
	(void)value;
	kav_log_modulename(_KAV_LOG_LEVEL_ERROR, "cli", "param name '%s' not found", name);
	return -ENXIO;
}
