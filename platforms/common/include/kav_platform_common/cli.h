#pragma once
// Command-line argument readers.

// Reads a number (decimal, 0x hexadecimal or leading-0 octal), or with "p:NAME" the value of an
// integer parameter. 0, -EINVAL for trailing text or a wrong type, -ENXIO for an unknown parameter.
int kav_get_parameter_value(const char *option, int &value);

// The same for decimal floats and float parameters.
int kav_get_parameter_value(const char *option, float &value);
