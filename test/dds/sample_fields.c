/*
 * Converts a DDS sample to and from a line of decimal text by interpreting the type's serializer
 * opcodes, so no type needs code of its own. Both entry points set up a walk_state and run the
 * same walk, which recurses into nested structures and hands primitives to visit. The state
 * carries the text position from field to field. The first failure unwinds as -1 and leaves the
 * earlier fields already written.
 */
#include "sample_fields.h"

#include <dds/ddsc/dds_opcodes.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// One field visit: print appends the value at p, fill parses the next token into p.
typedef struct {
	int filling;
	char *out;
	size_t size;
	// Excludes the terminator; nonzero means a separator is due.
	size_t len;
	const char *text;
} walk_state;

static int visit(walk_state *w, enum dds_stream_typecode code, uint32_t flags, char *p)
{
	const int fp = (flags & DDS_OP_FLAG_FP) != 0;
	const int sgn = (flags & DDS_OP_FLAG_SGN) != 0;

	if (w->filling) {
		char *end = NULL;

		while (*w->text == ' ') {
			w->text++;
		}

		if (*w->text == '\0') {
			return -1;
		}

		if (fp) {
			const double v = strtod(w->text, &end);

			if (code == DDS_OP_VAL_4BY) {
				*(float *)p = (float)v;

			} else {
				*(double *)p = v;
			}

		} else {
			const long long v = strtoll(w->text, &end, 10);

			switch (code) {
			case DDS_OP_VAL_1BY:
			case DDS_OP_VAL_BLN: *(uint8_t *)p = (uint8_t)v; break;

			case DDS_OP_VAL_2BY: *(uint16_t *)p = (uint16_t)v; break;

			case DDS_OP_VAL_4BY:
			case DDS_OP_VAL_ENU: *(uint32_t *)p = (uint32_t)v; break;

			// Parsed again because strtoll stops at INT64_MAX, which would clamp large unsigned
			// values.
			default: *(uint64_t *)p = (uint64_t)(unsigned long long)strtoull(w->text, &end, 10); break;
			}

			if (code == DDS_OP_VAL_8BY && sgn) {
				*(int64_t *)p = v;
			}
		}

		// No digits were consumed, as with "x7".
		if (end == w->text) {
			return -1;
		}

		w->text = end;
		return 0;
	}

	char v[48];

	switch (code) {
	case DDS_OP_VAL_BLN: snprintf(v, sizeof(v), "%u", (unsigned)*(uint8_t *)p); break;

	case DDS_OP_VAL_1BY:
		snprintf(v, sizeof(v), sgn ? "%d" : "%u", sgn ? (int)*(int8_t *)p : (int)*(uint8_t *)p);
		break;

	case DDS_OP_VAL_2BY:
		snprintf(v, sizeof(v), sgn ? "%d" : "%u", sgn ? (int)*(int16_t *)p : (int)*(uint16_t *)p);
		break;

	case DDS_OP_VAL_4BY:
	case DDS_OP_VAL_ENU:
		if (fp) {
			snprintf(v, sizeof(v), "%.9g", (double)*(float *)p);

		} else if (sgn) {
			snprintf(v, sizeof(v), "%" PRId32, *(int32_t *)p);

		} else {
			snprintf(v, sizeof(v), "%" PRIu32, *(uint32_t *)p);
		}

		break;

	case DDS_OP_VAL_8BY:
		if (fp) {
			snprintf(v, sizeof(v), "%.17g", *(double *)p);

		} else if (sgn) {
			snprintf(v, sizeof(v), "%" PRId64, *(int64_t *)p);

		} else {
			snprintf(v, sizeof(v), "%" PRIu64, *(uint64_t *)p);
		}

		break;

	default:
		return -1;
	}

	const size_t n = strlen(v);

	// Room for a separator and the terminator: at len 3, "1234" needs 3 + 4 + 2 = 9 bytes. The
	// first value is held to the same sum though it gets no separator.
	if (w->len + n + 2 > w->size) {
		return -1;
	}

	if (w->len > 0) {
		w->out[w->len++] = ' ';
	}

	// Copies the terminator too, so out is a valid string after each field; the next separator
	// overwrites it.
	memcpy(w->out + w->len, v, n + 1);
	w->len += n;
	return 0;
}

// 0 marks an element type that walk must refuse.
static size_t size_of(enum dds_stream_typecode code)
{
	switch (code) {
	case DDS_OP_VAL_1BY:
	case DDS_OP_VAL_BLN: return 1;

	case DDS_OP_VAL_2BY: return 2;

	case DDS_OP_VAL_4BY:
	case DDS_OP_VAL_ENU: return 4;

	case DDS_OP_VAL_8BY: return 8;

	default: return 0;
	}
}

static int walk(walk_state *w, const uint32_t *ops, char *base)
{
	while (ops[0] != DDS_OP_RTS) {
		const uint32_t op = ops[0];

		if (DDS_OP(op) != DDS_OP_ADR) {
			return -1;
		}

		const enum dds_stream_typecode type = DDS_OP_TYPE(op);
		char *p = base + ops[1];

		// ops[2] packs two offsets from this instruction: JSR to the nested type's opcodes, which
		// end in their own RTS, and JMP to the next field.
		if (type == DDS_OP_VAL_EXT) {
			if (walk(w, ops + DDS_OP_ADR_JSR(ops[2]), p) < 0) {
				return -1;
			}

			ops += DDS_OP_ADR_JMP(ops[2]);
			continue;
		}

		if (type != DDS_OP_VAL_ARR) {
			if (visit(w, type, op, p) < 0) {
				return -1;
			}

			ops += 2;
			continue;
		}

		const enum dds_stream_typecode sub = DDS_OP_SUBTYPE(op);
		const uint32_t count = ops[2];

		if (sub == DDS_OP_VAL_STU) {
			const uint32_t elem = ops[4];

			// The same opcodes run once per element; with elem 24 the bases are p, p + 24, p + 48.
			for (uint32_t i = 0; i < count; i++) {
				if (walk(w, ops + DDS_OP_ADR_JSR(ops[3]), p + i * elem) < 0) {
					return -1;
				}
			}

			ops += DDS_OP_ADR_JMP(ops[3]);
			continue;
		}

		const size_t elem = size_of(sub);

		if (elem == 0) {
			return -1;
		}

		for (uint32_t i = 0; i < count; i++) {
			if (visit(w, sub, op, p + i * elem) < 0) {
				return -1;
			}
		}

		ops += 3;
	}

	return 0;
}

int sample_print(const dds_topic_descriptor_t *desc, const void *sample, char *out, size_t size)
{
	walk_state w = {0, out, size, 0, NULL};

	if (size == 0) {
		return -1;
	}

	out[0] = '\0';
	// Casting away const holds because visit only reads p when filling is 0.
	return walk(&w, desc->m_ops, (char *)sample);
}

// sample must have room for desc->m_size bytes.
int sample_fill(const dds_topic_descriptor_t *desc, void *sample, const char *text)
{
	walk_state w = {1, NULL, 0, 0, text};

	if (walk(&w, desc->m_ops, (char *)sample) < 0) {
		return -1;
	}

	while (*w.text == ' ') {
		w.text++;
	}

	return *w.text == '\0' ? 0 : -1; // no values beyond the fields
}
