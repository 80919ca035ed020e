#include <kav_platform_common/cli.h>

#include "cli_param.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace
{

bool is_parameter_reference(const char *option)
{
	return strncmp(option, "p:", 2) == 0;
}

// 0 when the parse consumed the whole text (and the text held something to parse).
int parse_result(const char *option, const char *end)
{
	return (end != option && *end == '\0') ? 0 : -EINVAL;
}

} // namespace

int kav_get_parameter_value(const char *option, int &value)
{
	value = 0;

	if (option == nullptr) {
		return -EINVAL;
	}

	if (is_parameter_reference(option)) {
		return kav_cli_read_int_parameter(option + 2, value);
	}

	char *end = nullptr;
	value = int(strtol(option, &end, 0));
	return parse_result(option, end);
}

int kav_get_parameter_value(const char *option, float &value)
{
	value = 0.f;

	if (option == nullptr) {
		return -EINVAL;
	}

	if (is_parameter_reference(option)) {
		return kav_cli_read_float_parameter(option + 2, value);
	}

	char *end = nullptr;
	value = strtof(option, &end);
	return parse_result(option, end);
}

int kav_cli_read_number(const char *text, long long min, long long max, long long &value)
{
	if (text == nullptr) {
		return -EINVAL;
	}

	char *end = nullptr;
	errno = 0;
	const long long v = strtoll(text, &end, 0);

	if (parse_result(text, end) != 0) {
		return -EINVAL;
	}

	if (errno == ERANGE || v < min || v > max) {
		return -ERANGE;
	}

	value = v;
	return 0;
}

int kav_cli_read_number(const char *text, float min, float max, float &value)
{
	if (text == nullptr) {
		return -EINVAL;
	}

	char *end = nullptr;
	const float v = strtof(text, &end);

	if (parse_result(text, end) != 0 || !isfinite(v)) {
		return -EINVAL;
	}

	if (v < min || v > max) {
		return -ERANGE;
	}

	value = v;
	return 0;
}
