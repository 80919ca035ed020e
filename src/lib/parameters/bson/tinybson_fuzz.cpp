// libFuzzer target of the BSON reader: any input must be refused or read without reading past it.
#include "tinybson.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static int accept_all(bson_decoder_t decoder, bson_node_t node)
{
	if (node->type == BSON_STRING && bson_decoder_data_pending(decoder) > 0) {
		char text[8];
		const int32_t n = bson_decoder_data_pending(decoder);
		bson_decoder_copy_data(decoder, text, n < 8 ? n : 8);
	}

	return node->type == BSON_EOO ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// a private copy, so that the sanitizers see every access beyond the input
	uint8_t *copy = static_cast<uint8_t *>(malloc(size ? size : 1));

	if (copy == nullptr) {
		return 0;
	}

	memcpy(copy, data, size);
	bson_memory_stream_s memory;
	bson_stream_s stream;
	bson_memory_stream_init(&stream, &memory, copy, size, size);
	bson_decoder_s decoder{};

	if (bson_decoder_init_file(&decoder, &stream, accept_all) == 0) {
		while (bson_decoder_next(&decoder) > 0) {}
	}

	if (memory.pos > size) {
		abort();
	}

	free(copy);
	return 0;
}
