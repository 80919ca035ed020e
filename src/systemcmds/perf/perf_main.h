#pragma once
// The perf shell command (priority 100, stack 2048).

#ifdef __cplusplus
extern "C" {
#endif

int perf_main(int argc, char *argv[]);

#ifdef __cplusplus
}
#endif
