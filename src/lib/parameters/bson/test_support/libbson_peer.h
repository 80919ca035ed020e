#pragma once

// Test helper: reads and writes documents with libbson, kept in its own translation unit
// because its type names overlap the codec's.

#include <cstdint>
#include <string>
#include <vector>

struct PeerElement {
	std::string name;
	bool is_double;
	int32_t i32;
	double d;
};

// Encodes the elements with libbson.
std::vector<uint8_t> peer_encode(const std::vector<PeerElement> &elements);

// Decodes a document with libbson; false when libbson refuses it or meets another type.
bool peer_decode(const std::vector<uint8_t> &document, std::vector<PeerElement> *elements);
