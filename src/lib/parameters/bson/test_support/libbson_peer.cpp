/*
 * Converts between element lists and BSON bytes through libbson, handling doubles and 32-bit
 * integers.
 */
#include "libbson_peer.h"

#include <bson/bson.h>

std::vector<uint8_t> peer_encode(const std::vector<PeerElement> &elements)
{
	bson_t *doc = bson_new();

	for (const PeerElement &e : elements) {
		if (e.is_double) {
			bson_append_double(doc, e.name.c_str(), -1, e.d);

		} else {
			bson_append_int32(doc, e.name.c_str(), -1, e.i32);
		}
	}

	const uint8_t *data = bson_get_data(doc);
	// Copied before bson_destroy, which frees the buffer that data points into.
	std::vector<uint8_t> out(data, data + doc->len);
	bson_destroy(doc);
	return out;
}

bool peer_decode(const std::vector<uint8_t> &document, std::vector<PeerElement> *elements)
{
	bson_t doc;

	// The static document borrows the vector's bytes, so it needs no bson_destroy.
	if (!bson_init_static(&doc, document.data(), document.size()) || !bson_validate(&doc, BSON_VALIDATE_NONE, nullptr)) {
		return false;
	}

	bson_iter_t it;

	if (!bson_iter_init(&it, &doc)) {
		return false;
	}

	while (bson_iter_next(&it)) {
		PeerElement e{bson_iter_key(&it), false, 0, 0.0};

		if (BSON_ITER_HOLDS_DOUBLE(&it)) {
			e.is_double = true;
			e.d = bson_iter_double(&it);

		} else if (BSON_ITER_HOLDS_INT32(&it)) {
			e.i32 = bson_iter_int32(&it);

		} else {
			// Elements decoded before the unsupported one remain in the output list.
			return false;
		}

		elements->push_back(e);
	}

	return true;
}
