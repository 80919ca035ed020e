#pragma once

// The `bsondump` shell command.
int bsondump_main(int argc, char *argv[]);
