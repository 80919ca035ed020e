/*
 * Checks the flat BSON codec in both directions, with documents held in memory buffers. The helper
 * encode turns a list of PeerElement into bytes through a staging buffer, and decode runs a
 * decoder over bytes until it ends or fails, while collect gathers the nodes through the priv
 * pointer. The fixture clears the shared g_log and installs capture before each test, so logged
 * can tell which error path was taken. Expected documents are written out by hand or come from the
 * codec itself or the libbson peer helpers.
 */
#include <gtest/gtest.h>

#include "test_support/libbson_peer.h"
#include "tinybson.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

std::vector<std::string> g_log;

void capture(const char *line)
{
	g_log.emplace_back(line);
}

bool logged(const std::string &line)
{
	for (const std::string &l : g_log) {
		if (l == line) {
			return true;
		}
	}

	return false;
}

// The two vectors run in parallel. PeerElement only tells doubles from int32, so types keeps the
// real type of strings, bools and other nodes.
struct Decoded {
	std::vector<PeerElement> elements;
	std::vector<bson_type_t> types;
};

int collect(bson_decoder_t decoder, bson_node_t node)
{
	auto *out = static_cast<Decoded *>(decoder->priv);

	if (node->type == BSON_EOO) {
		return 0;
	}

	out->types.push_back(node->type);
	// Only the union member that matches the type is read; the other value stays zero, so
	// expect_same can compare both fields.
	out->elements.push_back({node->name, node->type == BSON_DOUBLE, node->type == BSON_INT32 ? node->i32 : 0,
				 node->type == BSON_DOUBLE ? node->d : 0.0});
	return 1;
}

// Decodes a whole buffer; returns the last result of bson_decoder_next (or of init).
int decode(std::vector<uint8_t> bytes, Decoded *out, bson_decoder_s *decoder_out = nullptr)
{
	bson_memory_stream_s memory;
	bson_stream_s stream;
	bson_memory_stream_init(&stream, &memory, bytes.data(), bytes.size(), bytes.size());
	bson_decoder_s decoder{};
	int result = bson_decoder_init_file(&decoder, &stream, collect, out);

	if (result == 0) {
		do {
			result = bson_decoder_next(&decoder);
		} while (result > 0);
	}

	// Tests that decode through this helper also check that the stream position stayed inside the
	// input.
	EXPECT_LE(memory.pos, bytes.size());

	if (decoder_out != nullptr) {
		*decoder_out = decoder;
	}

	return result;
}

std::vector<uint8_t> encode(const std::vector<PeerElement> &elements, size_t bufsize = 256)
{
	std::vector<uint8_t> storage(4096);
	bson_memory_stream_s memory;
	bson_stream_s stream;
	// The stream starts with size 0 and room for 4096 bytes; size grows as the encoder writes and
	// gives the final document length.
	bson_memory_stream_init(&stream, &memory, storage.data(), 0, storage.size());
	std::vector<uint8_t> staging(bufsize);
	bson_encoder_s encoder{};
	EXPECT_EQ(bson_encoder_init_buf_file(&encoder, &stream, staging.data(), staging.size()), 0);

	for (const PeerElement &e : elements) {
		const int r = e.is_double ? bson_encoder_append_double(&encoder, e.name.c_str(), e.d)
			      : bson_encoder_append_int32(&encoder, e.name.c_str(), e.i32);
		EXPECT_EQ(r, 0) << e.name;
	}

	EXPECT_EQ(bson_encoder_fini(&encoder), 0);
	storage.resize(memory.size);
	EXPECT_EQ(encoder.total_document_size, static_cast<int32_t>(memory.size));
	return storage;
}

// Encodes to 105 bytes: 4 for the length, 100 for the elements and 1 for the terminator. INT32_MIN
// is written as a subtraction because 2147483648 does not fit a 32-bit int. NaN is kept out
// because expect_same compares with ==, which NaN fails.
const std::vector<PeerElement> kSample = {
	{"CAL_ACC0_ID", false, 1310988, 0.0},
	{"CAL_ACC0_XOFF", true, 0, 0.0123},
	{"MPC_XY_CRUISE", true, 0, -7.5},
	{"SYS_AUTOSTART", false, 4001, 0.0},
	{"X", false, -2147483647 - 1, 0.0},
	{"Y", true, 0, 1e300},
};

void expect_same(const std::vector<PeerElement> &a, const std::vector<PeerElement> &b)
{
	// A size mismatch returns from this helper only, not from the calling test; it keeps the loop
	// from indexing past the shorter list.
	ASSERT_EQ(a.size(), b.size());

	for (size_t i = 0; i < a.size(); i++) {
		EXPECT_EQ(a[i].name, b[i].name);
		EXPECT_EQ(a[i].is_double, b[i].is_double) << a[i].name;
		EXPECT_EQ(a[i].i32, b[i].i32) << a[i].name;
		EXPECT_EQ(a[i].d, b[i].d) << a[i].name;
	}
}

class TinyBson : public ::testing::Test
{
protected:
	void SetUp() override
	{
		g_log.clear();
		tinybson_set_log_sink(capture);
	}
	void TearDown() override { tinybson_set_log_sink(nullptr); }
};

TEST_F(TinyBson, EmptyDocumentIsFiveBytes)
{
	const std::vector<uint8_t> doc = encode({});
	EXPECT_EQ(doc, (std::vector<uint8_t> {5, 0, 0, 0, 0}));
	Decoded out;
	EXPECT_EQ(decode(doc, &out), 0);
	EXPECT_TRUE(out.elements.empty());
}

TEST_F(TinyBson, SingleInt32Layout)
{
	const std::vector<uint8_t> doc = encode({{"SYS_AUTOSTART", false, 4001, 0.0}});
	// The length 24 is 4 length bytes, 1 type byte, 13 name characters with their NUL, 4 value
	// bytes and 1 terminator; 4001 is 0x0FA1, stored low byte first.
	std::vector<uint8_t> expected = {24, 0, 0, 0, 0x10};
	const char *name = "SYS_AUTOSTART";
	expected.insert(expected.end(), name, name + strlen(name) + 1);
	expected.insert(expected.end(), {0xA1, 0x0F, 0, 0, 0});
	EXPECT_EQ(doc, expected);
}

TEST_F(TinyBson, RoundTripThroughSmallAndLargeStagingBuffers)
{
	// The largest sample element takes 23 bytes (type, 14 for the name with its NUL, 8 for the
	// double), so 24 is just enough for one element and the 105-byte document forces flushes on
	// the way, while 256 holds it whole.
	for (size_t bufsize : {size_t(24), size_t(256)}) {
		Decoded out;
		bson_decoder_s decoder{};
		EXPECT_EQ(decode(encode(kSample, bufsize), &out, &decoder), 0) << bufsize;
		expect_same(out.elements, kSample);
		EXPECT_EQ(decoder.total_document_size, decoder.total_decoded_size);
		EXPECT_EQ(decoder.count_node_int32, 3);
		EXPECT_EQ(decoder.count_node_double, 3);
	}
}

TEST_F(TinyBson, LibbsonReadsOurDocument)
{
	// A round trip through our own code would not show a mistake shared by encoder and decoder; an
	// independent reader can.
	std::vector<PeerElement> read;
	ASSERT_TRUE(peer_decode(encode(kSample), &read));
	expect_same(read, kSample);
}

TEST_F(TinyBson, WeReadLibbsonDocument)
{
	Decoded out;
	EXPECT_EQ(decode(peer_encode(kSample), &out), 0);
	expect_same(out.elements, kSample);
}

TEST_F(TinyBson, NaNIsWrittenAndRead)
{
	Decoded out;
	EXPECT_EQ(decode(encode({{"A", true, 0, NAN}}), &out), 0);
	ASSERT_EQ(out.elements.size(), 1u);
	EXPECT_TRUE(std::isnan(out.elements[0].d));
}

TEST_F(TinyBson, OtherFlatTypesAreReadAndStringsSkipped)
{
	// {"s": "abc", "b": true, "l": int64 -2, "x": bindata[2], "i": 7}
	const std::vector<uint8_t> doc = {
		0, 0, 0, 0, // length, set below
		0x02, 's', 0, 4, 0, 0, 0, 'a', 'b', 'c', 0,
		0x08, 'b', 0, 5,
		0x12, 'l', 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
		0x05, 'x', 0, 2, 0, 0, 0, 0x80, 0xAA, 0xBB,
		0x10, 'i', 0, 7, 0, 0, 0,
		0};
	Decoded out;
	bson_decoder_s decoder{};
	std::vector<uint8_t> fixed = doc;
	fixed[0] = static_cast<uint8_t>(doc.size());
	EXPECT_EQ(decode(fixed, &out, &decoder), 0);
	ASSERT_EQ(out.types.size(), 5u);
	// collect never consumes string or binary data, so reaching this last element shows that the
	// decoder skipped both payloads itself.
	EXPECT_EQ(out.elements.back().name, "i");
	EXPECT_EQ(out.elements.back().i32, 7);
	EXPECT_EQ(decoder.count_node_string, 1);
	EXPECT_EQ(decoder.count_node_bool, 1);
	EXPECT_EQ(decoder.count_node_int64, 1);
	EXPECT_EQ(decoder.count_node_bindata, 1);
	EXPECT_EQ(decoder.total_decoded_size, decoder.total_document_size);
}

TEST_F(TinyBson, CallbackConsumesStringData)
{
	const std::vector<uint8_t> doc = {0, 0, 0, 0, 0x02, 's', 0, 4, 0, 0, 0, 'a', 'b', 'c', 0, 0};
	std::vector<uint8_t> bytes = doc;
	bytes[0] = static_cast<uint8_t>(bytes.size());
	bson_memory_stream_s memory;
	bson_stream_s stream;
	bson_memory_stream_init(&stream, &memory, bytes.data(), bytes.size(), bytes.size());
	bson_decoder_s decoder{};
	// Static, so that the lambda can use it without a capture; a capturing lambda would not
	// convert to the callback pointer.
	static char text[8];
	ASSERT_EQ(bson_decoder_init_file(&decoder, &stream, [](bson_decoder_t d, bson_node_t n) {
		if (n->type == BSON_STRING) {
			// The 4 pending bytes are abc and its NUL. The refused copy of 5 must leave the
			// decoder alive and the data in place; after the copy of 2, the decoder itself skips
			// the remaining 2.
			EXPECT_EQ(bson_decoder_data_pending(d), 4);
			EXPECT_EQ(bson_decoder_copy_data(d, text, 5), -1); // more than pending
			EXPECT_EQ(bson_decoder_copy_data(d, text, 2), 0);
		}

		return n->type == BSON_EOO ? 0 : 1;
	}), 0);
	int r;

	do {
		r = bson_decoder_next(&decoder);
	} while (r > 0);

	EXPECT_EQ(r, 0);
	EXPECT_EQ(std::string(text, 2), "ab");
	EXPECT_EQ(decoder.total_decoded_size, decoder.total_document_size);
}

struct Refusal {
	const char *what;
	std::vector<uint8_t> bytes;
	int result;
	const char *log;
};

TEST_F(TinyBson, MalformedDocumentsAreRefused)
{
	std::vector<uint8_t> long_name = {60, 0, 0, 0, 0x10};
	long_name.insert(long_name.end(), 32, 'A');
	long_name.insert(long_name.end(), {0, 1, 0, 0, 0, 0});
	// 31 characters and the NUL exactly fill the 32-byte name field of a node; one more character
	// is refused.
	std::vector<uint8_t> name31 = {0, 0, 0, 0, 0x10};
	name31.insert(name31.end(), 31, 'A');
	name31.insert(name31.end(), {0, 1, 0, 0, 0, 0});
	name31[0] = static_cast<uint8_t>(name31.size());

	// In the truncated cases the length field claims more than the buffer holds, so the stream
	// runs out inside the named field. The erased case spends four 0xFF bytes on the length and
	// meets the fifth as the type byte.
	const Refusal cases[] = {
		{"empty", {}, -1, "killed: failed reading length"},
		{"short length", {5, 0}, -1, "killed: failed reading length"},
		{"no terminator", {5, 0, 0, 0}, -1, "killed: read error on type byte"},
		{"erased", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -ENODATA, nullptr},
		{"truncated name", {12, 0, 0, 0, 0x10, 'A', 'B'}, -1, "killed: read error on node name"},
		{"truncated int32", {12, 0, 0, 0, 0x10, 'A', 0, 1, 2}, -1, "killed: read error on BSON_INT"},
		{"truncated double", {16, 0, 0, 0, 0x01, 'A', 0, 1, 2, 3}, -1, "killed: read error on BSON_DOUBLE"},
		{"truncated string length", {16, 0, 0, 0, 0x02, 'A', 0, 1}, -1, "killed: read error on BSON_STRING length"},
		{"string past the end", {16, 0, 0, 0, 0x02, 'A', 0, 100, 0, 0, 0, 'x', 0, 0}, -1,
		 "killed: read error discarding pending bytes"},
		{"truncated bindata", {16, 0, 0, 0, 0x05, 'A', 0, 1, 0, 0, 0}, -1, "killed: read error on BSON_BINDATA subtype"},
		{"truncated bool", {16, 0, 0, 0, 0x08, 'A', 0}, -1, "killed: read error on BSON_BOOL"},
		{"nested object", {16, 0, 0, 0, 0x03, 'A', 0, 5, 0, 0, 0, 0, 0}, -1, "killed: unsupported node type"},
		{"array", {16, 0, 0, 0, 0x04, 'A', 0, 5, 0, 0, 0, 0, 0}, -1, "killed: unsupported node type"},
		{"name of 32 characters", long_name, -1, "killed: node name overflow"},
	};

	for (const Refusal &c : cases) {
		g_log.clear();
		Decoded out;
		bson_decoder_s decoder{};
		EXPECT_EQ(decode(c.bytes, &out, &decoder), c.result) << c.what;
		EXPECT_TRUE(decoder.dead) << c.what;

		if (c.log != nullptr) {
			EXPECT_TRUE(logged(c.log)) << c.what;
		}
	}

	Decoded out;
	EXPECT_EQ(decode(name31, &out), 0);
	ASSERT_EQ(out.elements.size(), 1u);
	EXPECT_EQ(out.elements[0].name.size(), 31u);
}

TEST_F(TinyBson, LengthMismatchIsVisibleToTheCaller)
{
	std::vector<uint8_t> doc = encode(kSample);
	// 105 becomes 115, so the byte does not wrap. The decoder stops at the terminator and still
	// returns 0; a caller that cares must compare the two totals.
	doc[0] += 10; // oversized length field, document still terminated
	Decoded out;
	bson_decoder_s decoder{};
	EXPECT_EQ(decode(doc, &out, &decoder), 0);
	EXPECT_NE(decoder.total_document_size, decoder.total_decoded_size);
	expect_same(out.elements, kSample);
}

TEST_F(TinyBson, DeadDecoderRefusesLaterCalls)
{
	std::vector<uint8_t> bytes = {16, 0, 0, 0, 0x03, 'A', 0, 0};
	bson_memory_stream_s memory;
	bson_stream_s stream;
	bson_memory_stream_init(&stream, &memory, bytes.data(), bytes.size(), bytes.size());
	bson_decoder_s decoder{};
	Decoded out;
	ASSERT_EQ(bson_decoder_init_file(&decoder, &stream, collect, &out), 0);
	EXPECT_EQ(bson_decoder_next(&decoder), -1);
	g_log.clear();
	EXPECT_EQ(bson_decoder_next(&decoder), -1);
	EXPECT_TRUE(logged("coder dead"));
}

TEST_F(TinyBson, RandomBytesNeverReadPastTheBuffer)
{
	// A fixed seed keeps the 3000 inputs the same on every run, so a failure can be repeated.
	std::mt19937 rng(1234);

	for (int n = 0; n < 3000; n++) {
		std::vector<uint8_t> bytes(rng() % 64);

		for (uint8_t &b : bytes) {
			// bias towards valid type codes and short names so that deeper paths are reached
			const unsigned r = rng() % 8;
			b = r == 0 ? 0x10 : r == 1 ? 0x01 : r == 2 ? 0 : static_cast<uint8_t>(rng());
		}

		Decoded out;
		const int result = decode(bytes, &out); // decode checks the stream position
		EXPECT_LE(result, 0);
	}
}

TEST_F(TinyBson, EncoderRefusals)
{
	std::vector<uint8_t> storage(16);
	bson_memory_stream_s memory;
	bson_stream_s stream;
	bson_memory_stream_init(&stream, &memory, storage.data(), 0, storage.size());
	uint8_t staging[64];
	bson_encoder_s encoder{};
	ASSERT_EQ(bson_encoder_init_buf_file(&encoder, &stream, staging, sizeof(staging)), 0);
	const std::string name33(33, 'N');
	EXPECT_EQ(bson_encoder_append_int32(&encoder, name33.c_str(), 1), -1);
	EXPECT_TRUE(logged("killed: node name too long"));
	g_log.clear();
	// The name is short enough now; the call fails because the earlier refusal left the encoder
	// dead.
	EXPECT_EQ(bson_encoder_append_int32(&encoder, "A", 1), -1);
	EXPECT_EQ(bson_encoder_fini(&encoder), -1);
	EXPECT_TRUE(logged("coder dead"));

	// the file is full: the flush of the staging buffer fails
	bson_memory_stream_init(&stream, &memory, storage.data(), 0, storage.size());
	uint8_t small[8];
	encoder = {};
	ASSERT_EQ(bson_encoder_init_buf_file(&encoder, &stream, small, sizeof(small)), 0);
	g_log.clear();
	int r = 0;

	// An element takes 7 bytes, so the 8-byte buffer holds one at a time; eight of them need 56
	// bytes against 16 of storage, so an append must fail before the loop ends.
	for (int i = 0; i < 8 && r == 0; i++) {
		r = bson_encoder_append_int32(&encoder, "A", i);
	}

	EXPECT_EQ(r, -1);
	EXPECT_TRUE(logged("killed: file write error"));
	EXPECT_TRUE(logged("killed: write error on BSON_INT32"));

	// an element larger than the whole staging buffer
	bson_memory_stream_init(&stream, &memory, storage.data(), 0, storage.size());
	encoder = {};
	ASSERT_EQ(bson_encoder_init_buf_file(&encoder, &stream, small, sizeof(small)), 0);
	g_log.clear();
	// 19 bytes are needed (type, 10 for the name with its NUL, 8 for the value), so flushing the
	// 8-byte buffer cannot make room.
	EXPECT_EQ(bson_encoder_append_double(&encoder, "LONG_NAME", 1.0), -1);
	EXPECT_TRUE(logged("killed: fixed-size buffer overflow"));
}

} // namespace
