#pragma once

#include <cstdint>

#include <vidi/topics/vidi_topics.h>

namespace uxrce_dds
{

// XRCE object kinds (the low 4 bits of an object id on the wire).
enum class ObjectKind : uint8_t {
	Participant = 0x01,
	Topic = 0x02,
	Publisher = 0x03,
	Subscriber = 0x04,
	DataWriter = 0x05,
	DataReader = 0x06,
	Requester = 0x07,
	Replier = 0x08,
};

enum class Durability : uint8_t { TransientLocal = 0, Transient = 1, Volatile = 2, Persistent = 3 };
enum class Reliability : uint8_t { Reliable = 0, BestEffort = 1 };
enum class History : uint8_t { KeepLast = 0, KeepAll = 1 };

struct Qos {
	Durability durability;
	Reliability reliability;
	History history;
	uint16_t depth;
};

// Writers keep the last sample for late joiners, send best effort and queue nothing.
static constexpr Qos WRITER_QOS{Durability::TransientLocal, Reliability::BestEffort, History::KeepLast, 0};

// Readers take what arrives, best effort, keeping the reader's table depth.
inline Qos reader_qos(uint16_t depth)
{
	return Qos{Durability::Volatile, Reliability::BestEffort, History::KeepLast, depth};
}

static constexpr uint16_t MAX_WRITER_OBJECT_ID = 2046;
static constexpr uint16_t READER_OBJECT_ID_BASE = 2048;
static constexpr uint16_t REPLIER_OBJECT_ID_BASE = 2048;
static constexpr uint16_t PARTICIPANT_OBJECT_ID = 1;

// How long the creation of an entity may wait for the agent's statuses.
static constexpr int CREATE_TIMEOUT_MS = 1000;

// A writer's object id: topic number + instance x topic count; 0 when the topic is invalid or
// the id would pass MAX_WRITER_OBJECT_ID.
inline uint16_t writer_object_id(const orb_metadata *meta, uint8_t instance)
{
	if (!meta) {
		return 0;
	}

	const unsigned id = unsigned(meta->o_id) + unsigned(instance) * ORB_TOPICS_COUNT;
	return id > MAX_WRITER_OBJECT_ID ? 0 : uint16_t(id);
}

inline uint16_t reader_object_id(unsigned index) { return uint16_t(READER_OBJECT_ID_BASE + index); }

// Session time offset (ns, agent minus client) in microseconds, as the codecs take it.
inline int64_t offset_us_of(int64_t session_offset_ns) { return session_offset_ns / 1000; }

} // namespace uxrce_dds
