#pragma once
// DroneCAN (UAVCAN v0) transport: the 29-bit CAN id of messages and services, the tail byte, the
// splitting of a transfer into frames (multi-frame transfers lead with a CRC-16-CCITT seeded with the
// data type signature) and their reassembly with the errors counted.

#include "can_io.h"

#include <stddef.h>
#include <stdint.h>

namespace uavcan
{

enum class TransferKind : uint8_t { Message, Anonymous, Request, Response };

struct TransferHeader {
	TransferKind kind{TransferKind::Message};
	uint8_t priority{16};        // 0 highest .. 31 lowest
	uint16_t data_type_id{0};    // 16 bits for messages, 8 for services, 2 for anonymous messages
	uint8_t source{0};           // 0 for anonymous
	uint8_t destination{0};      // services only
	uint8_t transfer_id{0};      // 5 bits
};

static constexpr uint8_t TailStart = 0x80;
static constexpr uint8_t TailEnd = 0x40;
static constexpr uint8_t TailToggle = 0x20;
static constexpr uint8_t TailTransferIdMask = 0x1f;

uint32_t makeCanId(const TransferHeader &h, uint16_t anonymous_discriminator = 0);
// Fills the header fields the id carries (not transfer_id); false for a frame no transfer can use.
bool parseCanId(const CanFrame &frame, TransferHeader &out);

uint16_t crc16Add(uint16_t crc, const uint8_t *data, size_t len);
uint16_t transferCrc(uint64_t data_type_signature, const uint8_t *payload, size_t len);

// Frames of one transfer into out (capacity max_frames); the count, or -EMSGSIZE when they do not fit
// (or an anonymous transfer would need more than one frame).
int encodeTransfer(const TransferHeader &h, uint64_t data_type_signature, const uint8_t *payload, size_t len,
		   CanFrame *out, int max_frames);

struct ReassembledTransfer {
	TransferHeader header;
	const uint8_t *payload{nullptr};
	size_t len{0};
	uint64_t ts_usec{0};   // time of the first frame
};

struct ReassemblyErrors {
	uint32_t bad_crc{0};
	uint32_t bad_toggle{0};
	uint32_t bad_tail{0};       // a frame without start that continues nothing, a stray end
	uint32_t oversized{0};
	uint32_t unknown{0};        // data type not wanted
	uint32_t no_slot{0};        // more concurrent transfers than slots (a flooding node)
	uint32_t timeouts{0};
};

class TransferReassembler
{
public:
	static constexpr size_t MaxPayload = 400;
	static constexpr unsigned NumSlots = 8;
	static constexpr uint64_t TransferTimeoutUsec = 2000000;

	// The signature of a wanted data type; false for one the node does not take.
	typedef bool (*SignatureLookup)(TransferKind kind, uint16_t data_type_id, uint64_t &signature, void *ctx);

	TransferReassembler(SignatureLookup lookup, void *ctx) : _lookup(lookup), _ctx(ctx) {}

	// 1 when the frame completes a transfer (out valid until the next call), 0 when more frames are
	// due or the frame was dropped (counted in errors()).
	int feed(const CanFrame &frame, uint64_t ts_usec, ReassembledTransfer &out);

	const ReassemblyErrors &errors() const { return _errors; }

private:
	struct Slot {
		bool active{false};
		TransferHeader header;
		uint64_t signature{0};
		uint64_t started{0};
		uint8_t toggle{0};
		uint16_t crc{0};
		size_t len{0};
		uint8_t buf[MaxPayload + 2];
	};

	Slot *find(const TransferHeader &h, uint64_t now, bool create);

	SignatureLookup _lookup;
	void *_ctx;
	Slot _slots[NumSlots];
	uint8_t _single[8];
	ReassemblyErrors _errors;
};

} // namespace uavcan
