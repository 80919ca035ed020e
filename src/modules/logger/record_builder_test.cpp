// Byte layouts of the log records and the FORMAT records taken from the message-format table.

#include "format_writer.h"
#include "record_builder.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <string>
#include <vector>

using namespace kav::logger;

namespace
{

using Bytes = std::vector<uint8_t>;

// Takes a plain function pointer, so builders without further arguments can be passed by name. An
// error gives an empty vector, which the caller's comparison then reports.
Bytes built(int (*fn)(uint8_t *, size_t))
{
	uint8_t buf[64];
	const int n = fn(buf, sizeof(buf));
	return n < 0 ? Bytes{} : Bytes(buf, buf + n);
}

Bytes bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts)
{
	Bytes out;

	for (const Bytes &p : parts) { out.insert(out.end(), p.begin(), p.end()); }

	return out;
}

// For builders that need more arguments, wrapped in a lambda. EXPECT is used because the ASSERT
// macros return without a value and do not compile in a function that returns one.
template<typename F>
Bytes build(F f)
{
	uint8_t buf[2048];
	const int n = f(buf, sizeof(buf));
	EXPECT_GT(n, 0);
	return n < 0 ? Bytes{} : Bytes(buf, buf + n);
}

} // namespace

TEST(RecordBuilder, FixedRecords)
{
	// Each timestamp byte is different, so a wrong byte order or a shifted field would show up in
	// the comparison.
	EXPECT_EQ(build([](uint8_t *b, size_t c) { return build_file_header(b, c, 0x0102030405060708ull); }),
		  (Bytes{0x55, 0x4C, 0x6F, 0x67, 0x01, 0x12, 0x35, 0x01, 8, 7, 6, 5, 4, 3, 2, 1}));

	Bytes flags = built(build_flag_bits);
	// The size must be settled before the indexing below; ASSERT stops the test if the record came
	// back empty.
	ASSERT_EQ(flags.size(), 43u);
	// 40 is the payload without the 3 header bytes: 8 + 8 flag bytes and three 8-byte offsets.
	EXPECT_EQ(flags[0], 40);
	EXPECT_EQ(flags[1], 0);
	EXPECT_EQ(flags[2], 'B');
	EXPECT_EQ(flags[3], 0x01);

	for (size_t i = 4; i < 43; i++) { EXPECT_EQ(flags[i], 0) << i; }

	EXPECT_EQ(built(build_sync), (Bytes{8, 0, 'S', 0x2F, 0x73, 0x13, 0x20, 0x25, 0x0C, 0xBB, 0x12}));
}

TEST(RecordBuilder, VariableRecords)
{
	// got is built while the table is initialised, so every builder has run before the first
	// comparison. The size bytes in want are written out as literals rather than computed, for
	// example 25 for the int32 record: 1 length byte, 20 key characters and 4 value bytes.
	struct Case {
		const char *what;
		Bytes got;
		Bytes want;
	} cases[] = {
		{"info string", build([](uint8_t *b, size_t c) { return build_info_string(b, c, "sys_name", "KAV"); }),
		 cat({{20, 0, 'I', 16}, bytes("char[3] sys_nameKAV")})},
		{"info uint32", build([](uint8_t *b, size_t c) { return build_info_uint32(b, c, "ver_data_format", 2); }),
		 cat({{29, 0, 'I', 24}, bytes("uint32_t ver_data_format"), {2, 0, 0, 0}})},
		{"info int32", build([](uint8_t *b, size_t c) { return build_info_int32(b, c, "time_ref_utc", -3600); }),
		 cat({{25, 0, 'I', 20}, bytes("int32_t time_ref_utc"), {0xf0, 0xf1, 0xff, 0xff}})},
		{"info uint64", build([](uint8_t *b, size_t c) { return build_info_uint64(b, c, "t", 0x1122334455667788ull); }),
		 cat({{19, 0, 'I', 10}, bytes("uint64_t t"), {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}})},
		{"info multiple", build([](uint8_t *b, size_t c) { return build_info_multiple_string(b, c, true, "k", "ab", 2); }),
		 cat({{13, 0, 'M', 1, 9}, bytes("char[2] kab")})},
		{"info multiple bytes", build([](uint8_t *b, size_t c) { static const uint8_t d[] = {9, 8}; return build_info_multiple_bytes(b, c, false, "f", d, 2); }),
		 cat({{16, 0, 'M', 0, 12}, bytes("uint8_t[2] f"), {9, 8}})},
		{"parameter int", build([](uint8_t *b, size_t c) { return build_parameter(b, c, "SDLOG_MODE", false, 0xfffffffe); }),
		 cat({{23, 0, 'P', 18}, bytes("int32_t SDLOG_MODE"), {0xfe, 0xff, 0xff, 0xff}})},
		{"parameter default", build([](uint8_t *b, size_t c) { return build_parameter_default(b, c, 3, "X", true, 0x3f800000); }),
		 cat({{13, 0, 'Q', 3, 7}, bytes("float X"), {0, 0, 0x80, 0x3f}})},
		{"add logged", build([](uint8_t *b, size_t c) { return build_add_logged(b, c, 2, 0x0103, "sensor_gyro"); }),
		 cat({{14, 0, 'A', 2, 3, 1}, bytes("sensor_gyro")})},
		{"data", build([](uint8_t *b, size_t c) { static const uint8_t r[] = {1, 2, 3}; return build_data(b, c, 7, r, 3); }),
		 Bytes{5, 0, 'D', 7, 0, 1, 2, 3}},
		{"logging", build([](uint8_t *b, size_t c) { return build_logging(b, c, 6, 0x100, "hi"); }),
		 cat({{11, 0, 'L', '6', 0, 1, 0, 0, 0, 0, 0, 0}, bytes("hi")})},
		{"dropout", build([](uint8_t *b, size_t c) { return build_dropout(b, c, 0x1234); }), Bytes{2, 0, 'O', 0x34, 0x12}},
	};

	for (const Case &c : cases) {
		EXPECT_EQ(c.got, c.want) << c.what;
		// Guards the header access on the next line, since a failed build yields an empty vector.
		ASSERT_GE(c.got.size(), 3u);
		// Holds for every record type in the table: the little-endian size field plus the 3-byte
		// header equals the total length.
		EXPECT_EQ(size_t(c.got[0] | (c.got[1] << 8)) + 3, c.got.size()) << c.what;
	}
}

TEST(RecordBuilder, Limits)
{
	// Larger than any record built here, so the record limits decide the results; the space checks
	// at the end pass a smaller cap instead.
	uint8_t buf[4096];
	// INFO: key and value together at most 254 bytes ("char[243] k" is 11 characters).
	const std::string fits(243, 'a');
	// One character more keeps the key at 11 characters and brings the sum to 255, just over the
	// limit.
	const std::string too_long(244, 'a');
	EXPECT_EQ(build_info_string(buf, sizeof(buf), "k", fits.c_str()), 3 + 1 + 254);
	EXPECT_EQ(build_info_string(buf, sizeof(buf), "k", too_long.c_str()), -E2BIG);

	// INFO_MULTIPLE: 1199 bytes ("char[1187] k" is 12 characters).
	const std::string piece(1187, 'b');
	EXPECT_EQ(build_info_multiple_string(buf, sizeof(buf), false, "k", piece.c_str(), piece.size()), 3 + 2 + 1199);
	// Only the stated length grows, to 1188. With the 12-character key that makes 1200, and the
	// call is refused before the value is copied.
	EXPECT_EQ(build_info_multiple_string(buf, sizeof(buf), false, "k", piece.c_str(), piece.size() + 1), -E2BIG);

	// Console texts are cut to 127 characters.
	const std::string text(200, 'c');
	EXPECT_EQ(build_logging(buf, sizeof(buf), 3, 0, text.c_str()), 3 + 9 + 127);

	// A record that does not fit into the buffer is not written.
	EXPECT_EQ(build_add_logged(buf, 8, 0, 0, "sensor_gyro"), -ENOSPC);
	// One byte short of the 16-byte file header.
	EXPECT_EQ(build_file_header(buf, 15, 0), -ENOSPC);
}

// Covers the zero case, both sides of the 16-bit boundary and a loss that needs several records.
TEST(RecordBuilder, LongDropoutIsSplit)
{
	struct Case {
		uint32_t ms;
		std::vector<uint16_t> durations;
	} cases[] = {
		{0, {0}}, {65535, {65535}}, {65536, {65535, 1}}, {200000, {65535, 65535, 65535, 3395}},
	};
	// The longest case writes four records of 5 bytes, so 20 bytes are enough.
	uint8_t buf[64];

	for (const Case &c : cases) {
		// Checks that the predicted count and the bytes really written agree; the loop below
		// relies on both to stay within buf and durations.
		ASSERT_EQ(dropout_records(c.ms), c.durations.size()) << c.ms;
		const int n = build_dropouts(buf, sizeof(buf), c.ms);
		ASSERT_EQ(n, int(5 * c.durations.size())) << c.ms;

		// Dropout records have a fixed length of 5, so record i starts at 5 * i, with its type at
		// offset 2 and the duration at 3 and 4.
		for (size_t i = 0; i < c.durations.size(); i++) {
			EXPECT_EQ(buf[5 * i + 2], 'O');
			EXPECT_EQ(uint16_t(buf[5 * i + 3] | (buf[5 * i + 4] << 8)), c.durations[i]) << c.ms;
		}
	}

	// Two records need 10 bytes, so 9 must be refused although the first record alone would fit.
	EXPECT_EQ(build_dropouts(buf, 9, 65536), -ENOSPC);
}

TEST(RecordBuilder, ParameterDefaults)
{
	struct Case {
		// v is the current value, d the current-setup default and s the system default. The first
		// number of each wanted pair holds the type bits: 1 system, 2 current setup, 3 both.
		uint32_t v, d, s;
		std::vector<std::pair<uint8_t, uint32_t>> want;
	} cases[] = {
		{5, 5, 5, {}},                      // at its default: nothing
		{7, 5, 5, {{3, 5}}},                // both defaults equal
		{7, 6, 5, {{2, 6}, {1, 5}}},        // differs from both
		{6, 6, 5, {{1, 5}}},                // at the airframe default
		{5, 6, 5, {{2, 6}}},                // at the system default
	};

	for (const Case &c : cases) {
		ParameterDefault out[2];
		const unsigned n = parameter_defaults(c.v, c.d, c.s, out);
		// Has to stop the test on a mismatch, because n also bounds the index into want.
		ASSERT_EQ(n, c.want.size()) << c.v << " " << c.d << " " << c.s;

		for (unsigned i = 0; i < n; i++) {
			EXPECT_EQ(out[i].types, c.want[i].first);
			EXPECT_EQ(out[i].value_bits, c.want[i].second);
		}
	}
}

namespace
{

// Sink for write_formats(): user points to the vector that receives one string per FORMAT record.
// The 3 header bytes are checked and then dropped, leaving only the format text. Returning 0
// reports success.
int collect(void *user, const uint8_t *record, size_t length)
{
	auto *formats = static_cast<std::vector<std::string> *>(user);
	EXPECT_EQ(record[2], 'F');
	EXPECT_EQ(size_t(record[0] | (record[1] << 8)) + 3, length);
	formats->emplace_back(reinterpret_cast<const char *>(record) + 3, length - 3);
	return 0;
}

} // namespace

// Expects write_formats() to return the number of records written and to leave the set empty. The
// two topics are then recognised by their name prefix, so the test does not depend on the order in
// which they arrive.
TEST(FormatWriter, WritesTheWantedTopicsFromTheTable)
{
	TopicIdSet wanted;
	ASSERT_TRUE(wanted.add(orb_id_size_t(ORB_ID::sensor_gyro)));
	ASSERT_TRUE(wanted.add(orb_id_size_t(ORB_ID::event)));
	// Topic indexes run from 0, so the count itself is the first value out of range.
	EXPECT_FALSE(wanted.add(ORB_TOPICS_COUNT));

	std::vector<std::string> formats;
	ASSERT_EQ(write_formats(wanted, collect, &formats), 2);
	EXPECT_TRUE(wanted.empty());

	bool gyro = false, event = false;

	for (const std::string &f : formats) {
		if (f.rfind("sensor_gyro:", 0) == 0) {
			gyro = true;
			// rfind with start position 0 can match only at the beginning of the string, which
			// makes it a prefix test.
			EXPECT_EQ(f.rfind("sensor_gyro:uint64_t timestamp;uint64_t timestamp_sample;uint32_t device_id;float x;", 0), 0u) << f;
			EXPECT_NE(f.find("uint8_t[3] clip_counter;"), std::string::npos) << f;
			// "uint64_t" has 8 characters, so the first blank in the whole text must directly
			// follow the first type name.
			EXPECT_EQ(f.find(' ', 0), f.find("uint64_t") + 8);   // no blank but between type and name
		}

		if (f.rfind("event:", 0) == 0) {
			event = true;
			EXPECT_EQ(f.rfind("event:uint64_t timestamp;uint32_t id;uint16_t event_sequence;uint8_t[25] arguments;uint8_t log_levels;", 0), 0u) << f;
		}

		// Every field, including the last, is closed by a semicolon.
		EXPECT_EQ(f.back(), ';');
	}

	// Without these flags the test would pass even if neither prefix had matched and the detailed
	// checks had been skipped.
	EXPECT_TRUE(gyro);
	EXPECT_TRUE(event);
}

// The sink's error code must come back unchanged as the result of write_formats(). The sink
// ignores its user pointer, so nullptr will do.
TEST(FormatWriter, SinkFailureStopsTheWalk)
{
	TopicIdSet wanted;
	wanted.add(orb_id_size_t(ORB_ID::sensor_gyro));
	EXPECT_EQ(write_formats(wanted, [](void *, const uint8_t *, size_t) { return -EIO; }, nullptr), -EIO);
}
