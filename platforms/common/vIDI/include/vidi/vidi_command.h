#pragma once
// The `vidi` shell command and the start of the bus.

// Creates the manager and the registry (once); 0 or a negative errno.
int vidi_start();
// Prints the statistics of the advertised topics; 0.
int vidi_status();
// Monitors publication rates; arguments are the command's after "top"; 0.
int vidi_top(char **topic_filter, int num_filters);

extern "C" int vidi_main(int argc, char *argv[]);
