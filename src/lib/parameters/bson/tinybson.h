#pragma once

// Reader and writer of flat BSON documents (the parameter file format).
// The codec works on a byte stream given by callbacks, so any storage can back it.

#include <stddef.h>
#include <stdint.h>

enum bson_type_t : uint8_t {
	BSON_EOO = 0,
	BSON_DOUBLE = 1,
	BSON_STRING = 2,
	BSON_OBJECT = 3,
	BSON_ARRAY = 4,
	BSON_BINDATA = 5,
	BSON_UNDEFINED = 6,
	BSON_BOOL = 8,
	BSON_DATE = 9,
	BSON_NULL = 10,
	BSON_INT32 = 16,
	BSON_TIMESTAMP = 17,
	BSON_INT64 = 18,
};

enum bson_binary_subtype_t : uint8_t {
	BSON_BIN_BINARY = 0,
	BSON_BIN_USER = 128,
};

// Byte stream behind a coder. read and write return the count transferred or a negative
// error; seek moves to an absolute offset and sync flushes, both returning 0 or a negative error.
struct bson_stream_s {
	int (*read)(void *context, void *buf, size_t count);
	int (*write)(void *context, const void *buf, size_t count);
	int (*seek)(void *context, int32_t offset);
	int (*sync)(void *context);
	void *context;
};

struct bson_node_s {
	char name[32];
	bson_type_t type;
	bson_binary_subtype_t subtype;
	union {
		double d;
		bool b;
		int32_t i32;
		int64_t i64;
	};
};
typedef bson_node_s *bson_node_t;

struct bson_decoder_s;
typedef bson_decoder_s *bson_decoder_t;

// Called for every node read; > 0 to go on, 0 at the end, < 0 on error.
typedef int (*bson_decoder_callback)(bson_decoder_t decoder, bson_node_t node);

struct bson_decoder_s {
	const bson_stream_s *stream;
	bool dead;
	bson_decoder_callback callback;
	void *priv;
	int nesting;
	bson_node_s node;
	int32_t pending;
	int32_t total_document_size;
	int32_t total_decoded_size;
	uint16_t count_node_double;
	uint16_t count_node_string;
	uint16_t count_node_bindata;
	uint16_t count_node_bool;
	uint16_t count_node_int32;
	uint16_t count_node_int64;
};

struct bson_encoder_s {
	const bson_stream_s *stream;
	uint8_t *buf;
	size_t bufsize;
	size_t bufpos;
	bool realloc_ok;
	bool dead;
	int32_t total_document_size;
};
typedef bson_encoder_s *bson_encoder_t;

// Starts decoding: reads the document length. The caller zeroes the record first.
int bson_decoder_init_file(bson_decoder_t decoder, const bson_stream_s *stream, bson_decoder_callback callback,
			   void *priv = nullptr);

// Reads one node and calls the callback: its result, 0 when the document is finished,
// -1 on a read or format error, -ENODATA for erased storage (type byte 0xFF).
int bson_decoder_next(bson_decoder_t decoder);

// Copies up to `len` pending bytes of the current string or binary node into `buf`; 0 or -1.
int bson_decoder_copy_data(bson_decoder_t decoder, void *buf, size_t len);

// Bytes of the current string or binary node not yet consumed.
int32_t bson_decoder_data_pending(bson_decoder_t decoder);

// Starts a document on `stream`, staged through the caller's buffer.
int bson_encoder_init_buf_file(bson_encoder_t encoder, const bson_stream_s *stream, void *buf, size_t bufsize);
int bson_encoder_append_int32(bson_encoder_t encoder, const char *name, int32_t value);
int bson_encoder_append_double(bson_encoder_t encoder, const char *name, double value);
// Writes the terminator, flushes and patches the document length.
int bson_encoder_fini(bson_encoder_t encoder);

// Receives every log line of the codec (module "tinybson"); none by default.
void tinybson_set_log_sink(void (*sink)(const char *line));

// A stream over a fixed memory buffer: reads stop at `size`, writes at `capacity`.
struct bson_memory_stream_s {
	uint8_t *data;
	size_t size;
	size_t capacity;
	size_t pos;
};

void bson_memory_stream_init(bson_stream_s *stream, bson_memory_stream_s *memory, void *data, size_t size,
			     size_t capacity);
