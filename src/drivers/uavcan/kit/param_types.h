#pragma once
// Remote-parameter services: uavcan.protocol.param.GetSet, param.ExecuteOpcode and RestartNode.

#include <stddef.h>
#include <stdint.h>

namespace uavcan
{

// uavcan.protocol.param.Value / NumericValue (a NumericValue is never Boolean or String).
struct ParamValue {
	enum Kind : uint8_t { Empty = 0, Integer = 1, Real = 2, Boolean = 3, String = 4 };
	uint8_t kind{Empty};
	int64_t integer_value{0};
	float real_value{0.f};
	uint8_t boolean_value{0};
	uint8_t string_len{0};
	char string_value[129] {};   // NUL-terminated
};

struct GetSetRequest {
	uint16_t index{0};   // uint13, used when name is empty
	ParamValue value;    // Empty reads
	char name[93] {};
};

struct GetSetResponse {
	ParamValue value;
	ParamValue default_value;
	ParamValue max_value;
	ParamValue min_value;
	char name[93] {};   // empty: no such parameter
};

struct ExecuteOpcodeRequest {
	static constexpr uint8_t OpcodeSave = 0;
	static constexpr uint8_t OpcodeErase = 1;
	uint8_t opcode{OpcodeSave};
	int64_t argument{0};   // int48
};

struct ExecuteOpcodeResponse {
	int64_t argument{0};
	bool ok{false};
};

struct RestartNodeRequest {
	static constexpr uint64_t Magic = 0xacce551b1eull;   // uint40
	uint64_t magic_number{Magic};
};

struct RestartNodeResponse {
	bool ok{false};
};

// Encoders return the byte count or -EMSGSIZE, decoders 0 or -EBADMSG.
int encode(const GetSetRequest &m, uint8_t *buf, size_t capacity);
int decode(const uint8_t *buf, size_t len, GetSetRequest &out);
int encode(const GetSetResponse &m, uint8_t *buf, size_t capacity);
int decode(const uint8_t *buf, size_t len, GetSetResponse &out);
int encode(const ExecuteOpcodeRequest &m, uint8_t *buf, size_t capacity);
int decode(const uint8_t *buf, size_t len, ExecuteOpcodeRequest &out);
int encode(const ExecuteOpcodeResponse &m, uint8_t *buf, size_t capacity);
int decode(const uint8_t *buf, size_t len, ExecuteOpcodeResponse &out);
int encode(const RestartNodeRequest &m, uint8_t *buf, size_t capacity);
int decode(const uint8_t *buf, size_t len, RestartNodeResponse &out);

} // namespace uavcan
