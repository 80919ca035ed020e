#pragma once
// Broadcasts to the bus's indicators: ArmingStatus, ardupilot SafetyState, BeepCommand, LightsCommand.

#include <stddef.h>
#include <stdint.h>

namespace uavcan
{

// uavcan.equipment.safety.ArmingStatus / ardupilot.indication.SafetyState: one status byte.
struct ArmingStatus {
	static constexpr uint8_t Disarmed = 0;
	static constexpr uint8_t FullyArmed = 255;
	uint8_t status{Disarmed};
};

struct SafetyState {
	static constexpr uint8_t SafetyOn = 0;
	static constexpr uint8_t SafetyOff = 255;
	uint8_t status{SafetyOn};
};

// uavcan.equipment.indication.BeepCommand: Hz and seconds, as float16.
struct BeepCommand {
	float frequency{0.f};
	float duration{0.f};
};

// uavcan.equipment.indication.LightsCommand: up to 20 (light id, RGB565) commands.
struct LightsCommand {
	static constexpr unsigned MaxCommands = 20;
	struct Command {
		uint8_t light_id;
		uint8_t red;     // 5 bits
		uint8_t green;   // 6 bits
		uint8_t blue;    // 5 bits
	} commands[MaxCommands] {};
	uint8_t count{0};
};

int encode(const ArmingStatus &m, uint8_t *buf, size_t capacity);
int encode(const SafetyState &m, uint8_t *buf, size_t capacity);
int encode(const BeepCommand &m, uint8_t *buf, size_t capacity);
int encode(const LightsCommand &m, uint8_t *buf, size_t capacity);

} // namespace uavcan
