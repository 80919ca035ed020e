#pragma once
// The POSIX string functions that the flight code uses beyond ISO C. The RTOS's C library has them;
// newlib (the compiler's library for the board) has them too but hides their declarations in a
// strict-ISO build, so they are declared here for it.

#include <string.h>

#if defined(__NEWLIB__) && !(__POSIX_VISIBLE >= 200809)
#ifdef __cplusplus
extern "C" {
#endif
size_t strnlen(const char *s, size_t maxlen);
char *strdup(const char *s);
char *strtok_r(char *s, const char *delim, char **saveptr);
#ifdef __cplusplus
}
#endif
#endif
