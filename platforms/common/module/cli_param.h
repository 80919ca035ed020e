#pragma once
// The "p:NAME" branch of the argument readers: the value of a parameter of the store.

int kav_cli_read_int_parameter(const char *name, int &value);
int kav_cli_read_float_parameter(const char *name, float &value);
