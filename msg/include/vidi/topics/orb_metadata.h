#pragma once

#include <cstdint>

typedef uint16_t orb_id_size_t;

// Description of one vIDI topic, generated from the message definitions.
struct orb_metadata {
	const char *o_name;          // topic name
	const uint16_t o_size;       // record size including the trailing padding
	const uint16_t o_size_no_padding;
	const uint32_t message_hash; // equal for topics that share a structure
	const orb_id_size_t o_id;    // the topic's ORB_ID
	const uint8_t o_queue;       // records kept by each node of the topic
};

// Pointer to the metadata of a topic: ORB_ID(vehicle_status).
#define ORB_ID(name) (&orb_meta_##name)

// Declares the metadata of a topic (used by the generated headers).
#define ORB_DECLARE(name) extern const struct orb_metadata orb_meta_##name
