#pragma once
// The device option of an RC receiver driver's start command: "start -d <dev>".

// The device path (1 to 19 characters), or null after saying what is wrong: "unrecognized flag" for
// another option, no_device_text for a missing or unusable path.
const char *rc_start_device(int argc, char *argv[], const char *no_device_text);
