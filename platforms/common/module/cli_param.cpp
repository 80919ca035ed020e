#include "cli_param.h"

#include <kav_platform_common/log.h>
#include <lib/parameters/param.h>

#include <errno.h>

namespace
{

int read_parameter(const char *name, param_type_t type, const char *type_name, void *value)
{
	const param_t handle = param_find(name);

	if (handle == PARAM_INVALID) {
		kav_log_modulename(_KAV_LOG_LEVEL_ERROR, "cli", "param name '%s' not found", name);
		return -ENXIO;
	}

	if (param_type(handle) != type) {
		kav_log_modulename(_KAV_LOG_LEVEL_ERROR, "cli", "Type of param '%s' is different from %s", name, type_name);
		return -EINVAL;
	}

	return param_get(handle, value);
}

} // namespace

int kav_cli_read_int_parameter(const char *name, int &value)
{
	return read_parameter(name, PARAM_TYPE_INT32, "INT32", &value);
}

int kav_cli_read_float_parameter(const char *name, float &value)
{
	return read_parameter(name, PARAM_TYPE_FLOAT, "FLOAT", &value);
}
