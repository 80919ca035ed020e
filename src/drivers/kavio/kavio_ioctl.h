#pragma once
// Device controls of the I/O co-processor device /dev/kavio.

#define KAVIO_DEVICE_PATH "/dev/kavio"

// DSM bind: argument the pulse count (3 DSM2, 7 DSMX, 9 DSMX8).
#define DSM_BIND_START 10762

// S.BUS output: 1 S.BUS1, 2 S.BUS2, anything else off.
#define KAVIO_SBUS_CONTROL 0x2C00

// The heater output: argument IO_HEATER_MODE.
#define KAVIO_HEATER_CONTROL 0x2E00

// The co-processor's debug level.
#define KAVIO_SET_DEBUG 0xFF00

// Reboot into the boot loader: argument the boot-loader guard word.
#define KAVIO_REBOOT_BOOTLOADER 0xFF01

// Compare the firmware CRC: argument the expected CRC, -EINVAL when it differs.
#define KAVIO_CHECK_CRC 0xFF02

enum IO_HEATER_MODE {
	HEATER_MODE_OFF = 0,
	HEATER_MODE_ON = 1,
	HEATER_MODE_DISABLED = -1,
};
