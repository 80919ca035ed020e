#pragma once
// One ESC telemetry sample, from the serial telemetry line or a bidirectional DShot answer.

#include <drivers/drv_hrt.h>

#include <stdint.h>

enum class TelemetrySource : uint8_t {
	Serial = 0,
	BDShot = 1,
};

struct EscData {
	int motor_index;
	hrt_abstime timestamp;
	TelemetrySource source;
	float temperature;   // deg C
	float voltage;       // V
	float current;       // A
	int32_t erpm;        // electrical revolutions per minute
};

enum class ESCType : int32_t {
	Unknown = 0,
	AM32 = 1,
};

// CRC-8 of the ESC telemetry and settings frames: polynomial 0x07, initial value 0, MSB first.
uint8_t dshot_crc8(const uint8_t *buf, int len);
