#pragma once
// The DroneCAN data types the node speaks: ids, signatures and payload bounds of their published
// definitions, and the layouts of the ESC command and status, the time-sync message and the
// actuator array command.

#include "node_status.h"
#include "transfer.h"

#include <stddef.h>
#include <stdint.h>

namespace uavcan
{

struct DataTypeInfo {
	const char *full_name;
	TransferKind kind;   // Message, or Request for a service
	uint16_t id;
	uint64_t signature;
	size_t max_bytes;    // largest payload (of either half of a service)
};

// The table, and its length.
const DataTypeInfo *dataTypes(unsigned &count);
// The entry of a message or service id; nullptr for a type the node does not know.
const DataTypeInfo *findDataType(TransferKind kind, uint16_t id);

namespace dt
{
static constexpr uint16_t GetNodeInfo = 1;   // service
static constexpr uint16_t GlobalTimeSync = 4;
static constexpr uint16_t NodeStatus = 341;
static constexpr uint16_t ArrayCommand = 1010;
static constexpr uint16_t EscRawCommand = 1030;
static constexpr uint16_t EscStatus = 1034;
static constexpr uint16_t HardpointCommand = 1070;
static constexpr uint16_t MagneticFieldStrength = 1001;
static constexpr uint16_t RawImu = 1003;
static constexpr uint16_t MagneticFieldStrength2 = 1002;
static constexpr uint16_t TrueAirspeed = 1020;
static constexpr uint16_t IndicatedAirspeed = 1021;
static constexpr uint16_t RawAirData = 1027;
static constexpr uint16_t StaticPressure = 1028;
static constexpr uint16_t StaticTemperature = 1029;
static constexpr uint16_t RangeMeasurement = 1050;
static constexpr uint16_t GnssAuxiliary = 1061;
static constexpr uint16_t GnssRtcmStream = 1062;
static constexpr uint16_t GnssFix2 = 1063;
static constexpr uint16_t BatteryInfo = 1092;
static constexpr uint16_t BatteryInfoAux = 20004;
static constexpr uint16_t LogMessage = 16383;
static constexpr uint16_t Allocation = 1;            // message (anonymous from nodes that ask)
static constexpr uint16_t BeginFirmwareUpdate = 40;  // service
static constexpr uint16_t FileGetInfo = 45;          // service
static constexpr uint16_t FileRead = 48;             // service
static constexpr uint16_t RestartNode = 5;     // service
static constexpr uint16_t ExecuteOpcode = 10;  // service
static constexpr uint16_t GetSet = 11;         // service
static constexpr uint16_t BeepCommand = 1080;
static constexpr uint16_t LightsCommand = 1081;
static constexpr uint16_t ArmingStatus = 1100;
static constexpr uint16_t SafetyState = 20000;
static constexpr uint16_t EscStatusExtended = 1036;
static constexpr uint16_t Hygrometer = 1032;
static constexpr uint16_t GnssFix = 1060;
static constexpr uint16_t FuelTankStatus = 1129;
static constexpr uint16_t Button = 20001;
static constexpr uint16_t MovingBaselineData = 20005;
static constexpr uint16_t RelPosHeading = 20006;
static constexpr uint16_t FlowMeasurement = 20200;
}

// uavcan.equipment.esc.RawCommand: up to 20 saturated int14 values.
struct EscRawCommand {
	static constexpr unsigned MaxCmds = 20;
	int16_t cmd[MaxCmds] {};
	uint8_t count{0};
};

// uavcan.equipment.esc.Status.
struct EscStatus {
	uint32_t error_count{0};
	float voltage{0.f};        // V
	float current{0.f};        // A
	float temperature{0.f};    // K
	int32_t rpm{0};            // int18
	uint8_t power_rating_pct{0};   // uint7
	uint8_t esc_index{0};      // uint5
};

// uavcan.protocol.GlobalTimeSync: the previous publication's transmit time (uint56 us, 0 = none).
struct GlobalTimeSync {
	uint64_t previous_transmission_timestamp_usec{0};
};

// uavcan.equipment.actuator.ArrayCommand: up to 15 commands (uint8 id, uint8 type, float16 value).
struct ActuatorArrayCommand {
	static constexpr unsigned MaxCommands = 15;
	struct Command {
		uint8_t actuator_id;
		uint8_t command_type;
		float command_value;
	} commands[MaxCommands] {};
	uint8_t count{0};
};

// uavcan.protocol.GetNodeInfo response (the request is empty).
struct GetNodeInfoResponse {
	NodeStatus status;
	uint8_t sw_major{0};
	uint8_t sw_minor{0};
	uint8_t optional_field_flags{0};   // bit 0: vcs_commit set, bit 1: image_crc set
	uint32_t vcs_commit{0};
	uint64_t image_crc{0};
	uint8_t hw_major{0};
	uint8_t hw_minor{0};
	uint8_t unique_id[16] {};
	uint8_t certificate_len{0};
	uint8_t certificate[255] {};
	char name[81] {};   // NUL-terminated
};

// uavcan.protocol.debug.LogMessage: level (uint3: DEBUG 0, INFO 1, WARNING 2, ERROR 3), source
// (up to 31 bytes, a 5-bit length first), text (up to 90 bytes, to the payload's end).
struct LogMessage {
	uint8_t level{0};
	char source[32] {};   // NUL-terminated
	char text[91] {};
};

// Each encoder returns the byte count or -EMSGSIZE; each decoder 0 or -EBADMSG. The last array of
// a message has no length prefix: its length follows from the payload's.
int encode(const EscRawCommand &m, uint8_t *buf, size_t capacity);
int decode(const uint8_t *buf, size_t len, EscRawCommand &out);
int encode(const EscStatus &m, uint8_t *buf, size_t capacity);
int decode(const uint8_t *buf, size_t len, EscStatus &out);
int encode(const GlobalTimeSync &m, uint8_t *buf, size_t capacity);
int decode(const uint8_t *buf, size_t len, GlobalTimeSync &out);
int encode(const ActuatorArrayCommand &m, uint8_t *buf, size_t capacity);
int encode(const GetNodeInfoResponse &m, uint8_t *buf, size_t capacity);
int decode(const uint8_t *buf, size_t len, GetNodeInfoResponse &out);
int encode(const LogMessage &m, uint8_t *buf, size_t capacity);
int decode(const uint8_t *buf, size_t len, LogMessage &out);

// IEEE half precision: saturating at +-65504 for finite values, infinities and NaN kept.
uint16_t floatToHalf(float value);
float halfToFloat(uint16_t half);

} // namespace uavcan
