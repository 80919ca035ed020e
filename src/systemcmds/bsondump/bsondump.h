#pragma once

// The `bsondump` shell command.
extern "C" int bsondump_main(int argc, char *argv[]);
