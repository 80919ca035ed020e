#pragma once

// The `param` shell command.
int param_main(int argc, char *argv[]);
