#pragma once
// Device controls of the I/O co-processor device /dev/kavio.

#define KAVIO_DEVICE_PATH "/dev/kavio"

// The heater output: argument IO_HEATER_MODE.
#define KAVIO_HEATER_CONTROL 0x2E00

enum IO_HEATER_MODE {
	HEATER_MODE_OFF = 0,
	HEATER_MODE_ON = 1,
	HEATER_MODE_DISABLED = -1,
};
