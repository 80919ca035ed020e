#pragma once
// Re-entrant option parser.

#ifdef __cplusplus
extern "C" {
#endif

// The caller owns the index (start it at 1) and the argument pointer. The first call moves the option
// words (with their arguments) ahead of the other words. Returns the option character, '?' for an
// unknown option, or -1 at the end of the options (the other words then start at *myoptind).
int kav_getopt(int argc, char *argv[], const char *options, int *myoptind, const char **myoptarg);

#ifdef __cplusplus
}
#endif
