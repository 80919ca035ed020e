/*
 * Streams BSON documents element by element through caller-supplied read, write and seek
 * functions. The decoder pulls one element per bson_decoder_next call and hands it to the
 * callback, leaving string and binary payloads in the stream for bson_decoder_copy_data. The
 * encoder gathers elements in a caller's buffer, flushes it when full, and bson_encoder_fini
 * writes the rest and patches the length at the front. A coder marked dead refuses further
 * elements. A memory-backed stream is included.
 */
#include "tinybson.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace
{

void (*log_sink)(const char *line) = nullptr;

// Without a sink the message is dropped before formatting; longer lines are cut to 159 characters.
void bson_log(const char *fmt, ...)
{
	if (log_sink == nullptr) {
		return;
	}

	char line[160];
	va_list args;
	va_start(args, fmt);
	vsnprintf(line, sizeof(line), fmt, args);
	va_end(args);
	log_sink(line);
}

// Returns -1 so that callers can log, mark the coder dead and fail in one return statement.
template<typename T>
int kill(T *coder, const char *reason)
{
	bson_log("killed: %s", reason);
	coder->dead = true;
	return -1;
}

// Reads exactly `len` bytes; a short read fails without killing the decoder.
int read_x(bson_decoder_t decoder, void *p, size_t len)
{
	const int result = decoder->stream->read(decoder->stream->context, p, len);

	if (result < 0 || static_cast<size_t>(result) != len) {
		return -1;
	}

	decoder->total_decoded_size += static_cast<int32_t>(len);
	return 0;
}

int read_int8(bson_decoder_t decoder, uint8_t *v)
{
	return read_x(decoder, v, 1);
}

// BSON is little-endian; assembling the value from single bytes makes the result independent of
// the host's byte order.
int read_int32(bson_decoder_t decoder, int32_t *v)
{
	uint8_t b[4];

	if (read_x(decoder, b, sizeof(b)) != 0) {
		return -1;
	}

	*v = static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
	return 0;
}

int read_int64(bson_decoder_t decoder, int64_t *v)
{
	uint8_t b[8];

	if (read_x(decoder, b, sizeof(b)) != 0) {
		return -1;
	}

	uint64_t u = 0;

	// Starts at the most significant byte, which is stored last.
	for (int i = 7; i >= 0; i--) {
		u = u << 8 | b[i];
	}

	*v = static_cast<int64_t>(u);
	return 0;
}

int read_double(bson_decoder_t decoder, double *d)
{
	int64_t bits;

	if (read_int64(decoder, &bits) != 0) {
		return -1;
	}

	memcpy(d, &bits, sizeof(*d));
	return 0;
}

// Flushes the buffer first when the new bytes do not fit. With 16 bytes of buffer, 14 used and 4
// to add, the 14 go to the stream and the 4 land at the start. A single item larger than the whole
// buffer kills the encoder.
int write_x(bson_encoder_t encoder, const void *p, size_t len)
{
	if (encoder->bufpos + len > encoder->bufsize) {
		const int result = encoder->stream->write(encoder->stream->context, encoder->buf, encoder->bufpos);

		if (result < 0 || static_cast<size_t>(result) != encoder->bufpos) {
			const int err = result < 0 ? -result : 0;
			bson_log("file write error %d, errno:%d (%s)", result, err, strerror(err));
			return kill(encoder, "file write error");
		}

		// Counts flushed bytes only; what is still buffered is added by bson_encoder_fini.
		encoder->total_document_size += static_cast<int32_t>(encoder->bufpos);
		encoder->bufpos = 0;

		if (len > encoder->bufsize) {
			return kill(encoder, "fixed-size buffer overflow");
		}
	}

	memcpy(encoder->buf + encoder->bufpos, p, len);
	encoder->bufpos += len;
	return 0;
}

void put_le(uint8_t *out, uint64_t value, int bytes)
{
	for (int i = 0; i < bytes; i++) {
		out[i] = static_cast<uint8_t>(value >> (8 * i));
	}
}

int write_element(bson_encoder_t encoder, bson_type_t type, const char *name, const uint8_t *value, size_t len,
		  const char *reason)
{
	if (encoder->dead) {
		bson_log("coder dead");
		return -1;
	}

	const size_t name_len = strlen(name);

	// Checked before any byte is written; the limit leaves out the terminator.
	if (name_len > 32) {
		return kill(encoder, "node name too long");
	}

	const uint8_t t = type;

	// BSON order is type, name with its terminating zero, then value. A failure midway can leave
	// part of an element behind, so the encoder must not go on.
	if (write_x(encoder, &t, 1) != 0 || write_x(encoder, name, name_len + 1) != 0
	    || write_x(encoder, value, len) != 0) {
		encoder->dead = true;
		bson_log("killed: %s", reason);
		return -1;
	}

	return 0;
}

} // namespace

void tinybson_set_log_sink(void (*sink)(const char *line))
{
	log_sink = sink;
}

int bson_decoder_init_file(bson_decoder_t decoder, const bson_stream_s *stream, bson_decoder_callback callback,
			   void *priv)
{
	decoder->stream = stream;
	decoder->callback = callback;
	decoder->priv = priv;
	decoder->nesting = 1;
	// Keeps the first bson_decoder_next call from seeing a leftover end marker in the node.
	decoder->node.type = BSON_UNDEFINED;

	if (read_int32(decoder, &decoder->total_document_size) != 0) {
		return kill(decoder, "failed reading length");
	}

	return 0;
}

// Returns the callback's result for an element, 0 once the document has ended and a negative value
// on failure. The end marker is itself passed to the callback; the 0 comes from the call after it.
int bson_decoder_next(bson_decoder_t decoder)
{
	if (decoder->dead) {
		bson_log("coder dead");
		return -1;
	}

	// The node still holds the previous call's element here. After the end, further calls return 0
	// again without touching the stream.
	if (decoder->node.type == BSON_EOO) {
		if (decoder->nesting > 0) {
			decoder->nesting--;
		}

		if (decoder->nesting == 0) {
			decoder->stream = nullptr;
			return 0;
		}
	}

	// Skips payload the callback left unread, so that the next byte read is a type byte. If 4 of 6
	// bytes were copied, 2 are discarded.
	while (decoder->pending > 0) {
		uint8_t discard;

		if (read_int8(decoder, &discard) != 0) {
			return kill(decoder, "read error discarding pending bytes");
		}

		decoder->pending--;
	}

	uint8_t type;

	if (read_int8(decoder, &type) != 0) {
		return kill(decoder, "read error on type byte");
	}

	decoder->node.type = static_cast<bson_type_t>(type);
	decoder->pending = 0;

	if (type == BSON_EOO) {
		decoder->node.name[0] = '\0';
		return decoder->callback(decoder, &decoder->node);
	}

	// Marks the decoder dead without a log line, and the separate code lets the caller tell this
	// case from -1.
	if (type == 0xFF) {
		decoder->dead = true;
		return -ENODATA;
	}

	unsigned len = 0;

	for (;;) {
		// The terminator must fit too. The name has no terminator at this point, hence the bounded
		// print.
		if (len == sizeof(decoder->node.name)) {
			bson_log("node name overflow, type:0x%02x, name:%.32s", type, decoder->node.name);
			return kill(decoder, "node name overflow");
		}

		uint8_t c;

		if (read_int8(decoder, &c) != 0) {
			return kill(decoder, "read error on node name");
		}

		decoder->node.name[len++] = static_cast<char>(c);

		if (c == '\0') {
			break;
		}
	}

	switch (type) {
	case BSON_DOUBLE:
		if (read_double(decoder, &decoder->node.d) != 0) {
			return kill(decoder, "read error on BSON_DOUBLE");
		}

		decoder->count_node_double++;
		break;

	case BSON_STRING:
		// Only the length is read here; the characters wait in the stream as pending bytes.
		if (read_int32(decoder, &decoder->pending) != 0) {
			return kill(decoder, "read error on BSON_STRING length");
		}

		decoder->count_node_string++;
		break;

	case BSON_BINDATA: {
			if (read_int32(decoder, &decoder->pending) != 0) {
				return kill(decoder, "read error on BSON_BINDATA size");
			}

			uint8_t subtype;

			// The subtype byte follows the size and is not counted in it.
			if (read_int8(decoder, &subtype) != 0) {
				return kill(decoder, "read error on BSON_BINDATA subtype");
			}

			decoder->node.subtype = static_cast<bson_binary_subtype_t>(subtype);
			decoder->count_node_bindata++;
			break;
		}

	case BSON_BOOL: {
			uint8_t b;

			if (read_int8(decoder, &b) != 0) {
				return kill(decoder, "read error on BSON_BOOL");
			}

			decoder->node.b = (b != 0);
			decoder->count_node_bool++;
			break;
		}

	case BSON_INT32:
		if (read_int32(decoder, &decoder->node.i32) != 0) {
			return kill(decoder, "read error on BSON_INT");
		}

		decoder->count_node_int32++;
		break;

	case BSON_INT64:
		if (read_int64(decoder, &decoder->node.i64) != 0) {
			return kill(decoder, "read error on BSON_INT");
		}

		decoder->count_node_int64++;
		break;

	default:
		// The size of an unknown value cannot be determined, so there is no way to skip to the
		// next element.
		return kill(decoder, "unsupported node type");
	}

	return decoder->callback(decoder, &decoder->node);
}

// Meant for use while a string or binary element is current, for example from the callback. The
// payload may be taken in several smaller pieces, because pending tracks what remains.
int bson_decoder_copy_data(bson_decoder_t decoder, void *buf, size_t len)
{
	if (decoder->dead) {
		bson_log("coder dead");
		return -1;
	}

	// Asking for more than remains fails before anything is read.
	if (decoder->pending <= 0 || len > static_cast<size_t>(decoder->pending)) {
		return -1;
	}

	if (read_x(decoder, buf, len) != 0) {
		return -1;
	}

	decoder->pending -= static_cast<int32_t>(len);
	return 0;
}

int32_t bson_decoder_data_pending(bson_decoder_t decoder)
{
	return decoder->pending;
}

int bson_encoder_init_buf_file(bson_encoder_t encoder, const bson_stream_s *stream, void *buf, size_t bufsize)
{
	encoder->stream = stream;
	encoder->buf = static_cast<uint8_t *>(buf);
	encoder->bufsize = bufsize;
	encoder->bufpos = 0;
	encoder->realloc_ok = false;
	encoder->dead = false;
	encoder->total_document_size = 0;

	// The length is unknown until the end, so four zero bytes hold its place.
	const uint8_t placeholder[4] {};

	if (write_x(encoder, placeholder, sizeof(placeholder)) != 0) {
		return kill(encoder, "write error on document length");
	}

	return 0;
}

int bson_encoder_append_int32(bson_encoder_t encoder, const char *name, int32_t value)
{
	uint8_t v[4];
	put_le(v, static_cast<uint32_t>(value), 4);
	return write_element(encoder, BSON_INT32, name, v, sizeof(v), "write error on BSON_INT32");
}

int bson_encoder_append_double(bson_encoder_t encoder, const char *name, double value)
{
	uint64_t bits;
	memcpy(&bits, &value, sizeof(bits));
	uint8_t v[8];
	put_le(v, bits, 8);
	return write_element(encoder, BSON_DOUBLE, name, v, sizeof(v), "write error on BSON_DOUBLE");
}

int bson_encoder_fini(bson_encoder_t encoder)
{
	if (encoder->dead) {
		bson_log("coder dead");
		return -1;
	}

	const uint8_t terminator = BSON_EOO;

	if (write_x(encoder, &terminator, 1) != 0) {
		return kill(encoder, "write error on document terminator");
	}

	const bson_stream_s *stream = encoder->stream;
	const int result = stream->write(stream->context, encoder->buf, encoder->bufpos);

	if (result < 0 || static_cast<size_t>(result) != encoder->bufpos) {
		return kill(encoder, "write error");
	}

	// The total includes the length field and the terminator: one int32 named "a" gives 4 + 1 + 2
	// + 4 + 1 = 12.
	encoder->total_document_size += static_cast<int32_t>(encoder->bufpos);
	encoder->bufpos = 0;

	uint8_t length[4];
	put_le(length, static_cast<uint32_t>(encoder->total_document_size), 4);

	// The document must start at stream offset 0, where the placeholder is overwritten.
	if (stream->seek(stream->context, 0) != 0
	    || stream->write(stream->context, length, sizeof(length)) != static_cast<int>(sizeof(length))) {
		return kill(encoder, "write error on document length");
	}

	if (stream->sync != nullptr) {
		stream->sync(stream->context);
	}

	return 0;
}

namespace
{

int memory_read(void *context, void *buf, size_t count)
{
	auto *m = static_cast<bson_memory_stream_s *>(context);
	// Clipped to what is left; at the end this gives 0, which read_x treats as a failed read.
	const size_t n = (m->pos < m->size) ? (m->size - m->pos < count ? m->size - m->pos : count) : 0;
	if (n > 0) {
		memcpy(buf, m->data + m->pos, n);
		m->pos += n;
	}

	return static_cast<int>(n);
}

int memory_write(void *context, const void *buf, size_t count)
{
	auto *m = static_cast<bson_memory_stream_s *>(context);

	// Comparing count with the capacity first keeps the subtraction from wrapping. A write that
	// does not fit copies nothing.
	if (count > m->capacity || m->pos > m->capacity - count) {
		return -ENOSPC;
	}

	if (count > 0) {
		memcpy(m->data + m->pos, buf, count);
		m->pos += count;
	}


	// The size only grows, so patching the length at the start does not shorten the document.
	if (m->pos > m->size) {
		m->size = m->pos;
	}

	return static_cast<int>(count);
}

int memory_seek(void *context, int32_t offset)
{
	auto *m = static_cast<bson_memory_stream_s *>(context);

	if (offset < 0 || static_cast<size_t>(offset) > m->size) {
		return -EINVAL;
	}

	m->pos = static_cast<size_t>(offset);
	return 0;
}

} // namespace

// The size is the number of valid bytes already in data, and the capacity limits writing. Only
// pointers are stored, so memory and data must outlive the stream.
void bson_memory_stream_init(bson_stream_s *stream, bson_memory_stream_s *memory, void *data, size_t size,
			     size_t capacity)
{
	memory->data = static_cast<uint8_t *>(data);
	memory->size = size;
	memory->capacity = capacity;
	memory->pos = 0;
	stream->read = memory_read;
	stream->write = memory_write;
	stream->seek = memory_seek;
	stream->sync = nullptr;
	stream->context = memory;
}
