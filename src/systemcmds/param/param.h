#pragma once

// The `param` shell command.
extern "C" int param_main(int argc, char *argv[]);
