// The reader of the compressed format table: the real table, and malformed ones.

#include "output_capture_test.h"

#include <vidi/MessageFormatReader.hpp>
#include <vidi/topics/message_formats.h>
#include <vidi/topics/vidi_topics.h>

#include <set>
#include <string>
#include <vector>

extern const uint8_t vidi_expanded_message_formats[];
extern const size_t vidi_expanded_message_formats_size;
extern const size_t vidi_message_format_entries;

using vIDI::MessageFormatReader;
using State = MessageFormatReader::State;

namespace
{

// A heatshrink stream of literals only: a tag bit 1 and the byte, most significant bit first.
std::vector<uint8_t> compress_literals(const std::vector<uint8_t> &in)
{
	std::vector<uint8_t> out;
	unsigned bits = 0;
	unsigned nbits = 0;

	for (uint8_t byte : in) {
		bits = (bits << 9) | 0x100u | byte;
		nbits += 9;

		while (nbits >= 8) {
			out.push_back(uint8_t(bits >> (nbits - 8)));
			nbits -= 8;
		}
	}

	if (nbits > 0) {
		out.push_back(uint8_t(bits << (8 - nbits)));   // zero padding: never a complete code
	}

	return out;
}

// One entry: ids, dependencies and the format text (without its NUL).
std::vector<uint8_t> entry(const std::vector<uint16_t> &ids, const std::vector<uint16_t> &deps, const std::string &format)
{
	std::vector<uint8_t> e{uint8_t(ids.size())};

	for (uint16_t id : ids) { e.push_back(uint8_t(id)); e.push_back(uint8_t(id >> 8)); }

	e.push_back(uint8_t(deps.size()));

	for (uint16_t id : deps) { e.push_back(uint8_t(id)); e.push_back(uint8_t(id >> 8)); }

	e.insert(e.end(), format.begin(), format.end());
	e.push_back(0);
	return e;
}

// Reads a whole table, consuming each complete format; the formats read and the final state.
State read_table(MessageFormatReader &reader, char *buffer, std::vector<std::string> *formats)
{
	for (int calls = 0; calls < 1000000; calls++) {
		const State s = reader.readMore();

		if (s == State::FormatComplete) {
			if (formats) { formats->push_back(std::string(buffer, reader.formatLength())); }

			reader.clearFormatFromBuffer();

		} else if (s == State::Failure || s == State::Complete) {
			return s;
		}
	}

	return State::ReadOrbIDs;
}

TEST(MessageFormatReader, ReadsTheWholeTableAsExpanded)
{
	vidi_test::start_platform();
	char buffer[1200];   // the longest format has 1133 bytes
	MessageFormatReader reader(buffer, sizeof(buffer));
	std::vector<std::string> formats;
	std::set<uint16_t> ids;
	std::vector<uint8_t> rebuilt;

	for (;;) {
		const State s = reader.readMore();
		ASSERT_NE(s, State::Failure);

		if (s == State::Complete) {
			break;
		}

		if (s == State::FormatComplete) {
			const auto &list = reader.orbIDs();
			EXPECT_FALSE(list.overflow);
			rebuilt.push_back(list.size);

			for (uint8_t i = 0; i < list.size; i++) {
				ids.insert(list.ids[i]);
				rebuilt.push_back(uint8_t(list.ids[i]));
				rebuilt.push_back(uint8_t(list.ids[i] >> 8));
			}

			const auto &deps = reader.orbIDsDependencies();
			rebuilt.push_back(deps.size);

			for (uint8_t i = 0; i < deps.size; i++) {
				rebuilt.push_back(uint8_t(deps.ids[i]));
				rebuilt.push_back(uint8_t(deps.ids[i] >> 8));
			}

			formats.emplace_back(buffer, reader.formatLength());
			rebuilt.insert(rebuilt.end(), buffer, buffer + reader.formatLength() + 1);
			reader.clearFormatFromBuffer();
		}
	}

	EXPECT_EQ(formats.size(), vidi_message_format_entries);
	EXPECT_EQ(ids.size(), ORB_TOPICS_COUNT);
	ASSERT_EQ(rebuilt.size(), vidi_expanded_message_formats_size);
	EXPECT_EQ(memcmp(rebuilt.data(), vidi_expanded_message_formats, rebuilt.size()), 0);
}

TEST(MessageFormatReader, FindsEveryTopicsFormatFieldByField)
{
	vidi_test::start_platform();

	for (size_t id = 0; id < ORB_TOPICS_COUNT; id++) {
		char buffer[128];
		MessageFormatReader reader(buffer, sizeof(buffer));
		ASSERT_TRUE(reader.readUntilFormat(orb_id_size_t(id))) << orb_get_topics()[id]->o_name;
		int fields = 0;
		int length = 0;

		while (reader.readNextField(length)) {
			ASSERT_EQ(int(strlen(buffer)), length);
			ASSERT_NE(strchr(buffer, ' '), nullptr) << buffer;
			fields++;
		}

		EXPECT_NE(reader.state(), State::Failure);
		EXPECT_GT(fields, 0) << orb_get_topics()[id]->o_name;   // every record starts with its timestamp
	}
}

TEST(MessageFormatReader, ExpandsTypeCodes)
{
	vidi_test::start_platform();
	char format[64] = "\x89 timestamp;\x8a[3] xyz;position_setpoint current;";
	const int expanded = MessageFormatReader::expandMessageFormat(format, unsigned(strlen(format)), sizeof(format));
	EXPECT_EQ(expanded, int(strlen(format)));
	EXPECT_STREQ(format, "uint64_t timestamp;float[3] xyz;position_setpoint current;");

	char tight[32] = "\x89 timestamp;\x8a[3] xyz;";
	const std::string before = tight;
	EXPECT_EQ(MessageFormatReader::expandMessageFormat(tight, unsigned(before.size()), 30), -1);
	EXPECT_EQ(std::string(tight), before);   // unchanged when it would not fit

	char unterminated[32] = "\x89 timestamp;\x8a x";
	std::string out = vidi_test::capture([&] {
		EXPECT_EQ(MessageFormatReader::expandMessageFormat(unterminated, unsigned(strlen(unterminated)), 32), -1);
	});
	EXPECT_EQ(out.rfind("ERROR [vIDI] Format error in ", 0), 0u) << out;
}

TEST(MessageFormatReader, MalformedTablesFailWithoutOverrunningTheBuffer)
{
	vidi_test::start_platform();
	const std::string field = "\x89 timestamp;";
	std::vector<uint8_t> long_format = entry({1}, {}, std::string(40, 'x') + ";");
	std::vector<uint8_t> eleven_ids = entry({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {5, 6}, field);
	std::vector<uint8_t> truncated_header = entry({1, 2, 3}, {}, field);
	truncated_header.resize(4);
	std::vector<uint8_t> truncated_format = entry({1}, {}, field);
	truncated_format.pop_back();

	struct Case {
		const char *what;
		std::vector<uint8_t> table;
		size_t capacity;
		State final_state;
		const char *message;
	};
	const std::vector<Case> cases = {
		{"empty table", {}, 32, State::Complete, ""},
		{"good entry", entry({1, 2}, {3}, field), 32, State::Complete, ""},
		{"too many ids", eleven_ids, 64, State::Complete, ""},
		{"format longer than the buffer", long_format, 32, State::Failure, "ERROR [vIDI] buffer too small\n"},
		{"header longer than the buffer", entry({1, 2, 3, 4, 5, 6, 7, 8}, {}, field), 12, State::Failure, "ERROR [vIDI] buffer too small\n"},
		{"table ends in a header", truncated_header, 32, State::Failure, "ERROR [vIDI] logic error\n"},
		{"table ends in a format", truncated_format, 32, State::Failure, "ERROR [vIDI] logic error\n"},
	};

	for (const Case &c : cases) {
		const std::vector<uint8_t> compressed = compress_literals(c.table);
		std::vector<char> buffer(c.capacity + 16, char(0x5A));   // a guard band behind the capacity
		MessageFormatReader reader(buffer.data(), c.capacity, compressed.data(), compressed.size());
		std::vector<std::string> formats;
		State final_state = State::ReadOrbIDs;
		const std::string out = vidi_test::capture([&] { final_state = read_table(reader, buffer.data(), &formats); });
		EXPECT_EQ(final_state, c.final_state) << c.what;
		EXPECT_EQ(out, c.message) << c.what;

		for (size_t i = c.capacity; i < buffer.size(); i++) {
			ASSERT_EQ(buffer[i], char(0x5A)) << c.what << ": written past the buffer at " << i;
		}

		EXPECT_EQ(reader.readMore(), c.final_state) << c.what << ": the state is sticky";

		if (c.final_state == State::Complete && !c.table.empty()) {
			ASSERT_EQ(formats.size(), 1u) << c.what;
			EXPECT_EQ(formats[0], field) << c.what;
		}
	}

	// Ids beyond ten and dependencies beyond one only set the overflow flags.
	const std::vector<uint8_t> compressed = compress_literals(eleven_ids);
	char buffer[64];
	MessageFormatReader reader(buffer, sizeof(buffer), compressed.data(), compressed.size());
	ASSERT_EQ(reader.readMore(), State::ReadingFormat);
	EXPECT_EQ(reader.orbIDs().size, 10);
	EXPECT_TRUE(reader.orbIDs().overflow);
	EXPECT_EQ(reader.orbIDsDependencies().size, 1);
	EXPECT_TRUE(reader.orbIDsDependencies().overflow);
	EXPECT_TRUE(reader.readUntilFormat(9));
	EXPECT_FALSE(MessageFormatReader(buffer, sizeof(buffer), compressed.data(), compressed.size()).readUntilFormat(10));
}

TEST(MessageFormatReader, UnconsumedFormatIsAnApiError)
{
	vidi_test::start_platform();
	const std::vector<uint8_t> compressed = compress_literals(entry({1}, {}, "\x89 timestamp;"));
	char buffer[32];
	MessageFormatReader reader(buffer, sizeof(buffer), compressed.data(), compressed.size());
	ASSERT_EQ(reader.readMore(), State::ReadingFormat);
	ASSERT_EQ(reader.readMore(), State::FormatComplete);
	const std::string out = vidi_test::capture([&] { EXPECT_EQ(reader.readMore(), State::Failure); });
	EXPECT_EQ(out, "ERROR [vIDI] Invalid API calls\n");
}

} // namespace
