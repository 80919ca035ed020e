#pragma once
// Command-line argument readers.

// Reads a number (decimal, 0x hexadecimal or leading-0 octal), or with "p:NAME" the value of an
// integer parameter. 0, -EINVAL for trailing text or a wrong type, -ENXIO for an unknown parameter.
int kav_get_parameter_value(const char *option, int &value);

// The same for decimal floats and float parameters.
int kav_get_parameter_value(const char *option, float &value);

// A whole number (decimal, 0x hexadecimal or leading-0 octal) from min to max: 0, -EINVAL when the
// text is no such number, -ERANGE when it lies outside; value is set only on success.
int kav_cli_read_number(const char *text, long long min, long long max, long long &value);

// A finite decimal number from min to max; the same results.
int kav_cli_read_number(const char *text, float min, float max, float &value);
