#pragma once

// A BSON stream over an open file descriptor of the virtual file system.

#include <lib/parameters/bson/tinybson.h>

struct param_file_stream_s {
	bson_stream_s stream;
	int fd;
};

void param_file_stream_init(param_file_stream_s *s, int fd);

// Sends the BSON codec's log lines to the console as errors of the module "tinybson".
void param_bson_log_to_console();
