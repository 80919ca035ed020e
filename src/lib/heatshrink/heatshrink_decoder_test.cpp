/*
 * Checks the decoder against streams that StreamBuilder writes code by code, so the expected
 * output follows from the codes and no encoder is needed. decode repeats sink and expand until the
 * input is used up and nothing more comes out, then checks finish. Small output chunks make expand
 * stop inside references, and the last test feeds seeded random bytes to check bounds and
 * termination.
 */
#include <gtest/gtest.h>

#include "heatshrink_decoder.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

namespace
{

// Builds a bit stream code by code, most significant bit first.
class StreamBuilder
{
public:
	StreamBuilder &literal(uint8_t byte)
	{
		put(1, 1);
		put(byte, 8);
		return *this;
	}

	// Both fields are stored less one, so offset must be 1-256 and count 1-16; backref(3, 3)
	// writes 0, 00000010, 0010.
	StreamBuilder &backref(unsigned offset, unsigned count)
	{
		put(0, 1);
		put(offset - 1, 8);
		put(count - 1, 4);
		return *this;
	}

	// Pads a copy, so more codes can be added afterwards. An unfinished last byte holds its bits
	// at the low end: after one literal _bits is 9, and the single bit left over moves up by 7.
	std::vector<uint8_t> bytes() const
	{
		std::vector<uint8_t> out = _bytes;

		if (_bits % 8) {
			out.back() = static_cast<uint8_t>(out.back() << (8 - _bits % 8));
		}

		return out;
	}

private:
	void put(unsigned value, unsigned count)
	{
		for (int shift = static_cast<int>(count) - 1; shift >= 0; shift--) {
			// Here the last byte is full or there is none yet, so a new one must exist before the
			// shift below.
			if (_bits % 8 == 0) {
				_bytes.push_back(0);
			}

			_bytes.back() = static_cast<uint8_t>((_bytes.back() << 1) | ((value >> shift) & 1));
			_bits++;
		}
	}

	std::vector<uint8_t> _bytes;
	size_t _bits{0};
};

// chunk_size is the output capacity per expand call and must be above 0.
std::vector<uint8_t> decode(const std::vector<uint8_t> &in, size_t chunk_size = 64)
{
	heatshrink::Decoder d;
	std::vector<uint8_t> out;
	std::vector<uint8_t> buf(chunk_size);
	size_t used = 0;

	for (;;) {
		const int taken = d.sink(in.data() + used, in.size() - used);
		EXPECT_GE(taken, 0);
		used += static_cast<size_t>(taken);
		const int n = d.expand(buf.data(), buf.size());
		EXPECT_GE(n, 0);
		EXPECT_LE(static_cast<size_t>(n), buf.size());
		out.insert(out.end(), buf.begin(), buf.begin() + n);

		// Having sunk the last input byte is not the end: with a small chunk_size, buffered codes
		// and a half-copied reference still need more calls.
		if (used == in.size() && n == 0) {
			EXPECT_EQ(d.finish(), 0);
			return out;
		}
	}
}

std::vector<uint8_t> text(const char *s)
{
	return std::vector<uint8_t>(s, s + strlen(s));
}

} // namespace

TEST(HeatshrinkDecoder, Literals)
{
	// 1 01000001 -> 0xA0 0x80
	EXPECT_EQ(StreamBuilder().literal('A').bytes(), (std::vector<uint8_t> {0xA0, 0x80}));
	EXPECT_EQ(decode({0xA0, 0x80}), text("A"));
	EXPECT_EQ(decode(StreamBuilder().literal('a').literal('b').literal(0).literal(0xff).bytes()),
		  (std::vector<uint8_t> {'a', 'b', 0, 0xff}));
	// An empty vector may hand sink a null pointer, which is no error when the size is 0.
	EXPECT_TRUE(decode({}).empty());
}

TEST(HeatshrinkDecoder, BackReferences)
{
	const struct {
		std::vector<uint8_t> stream;
		const char *expected;
	} cases[] = {
		{StreamBuilder().literal('a').literal('b').literal('c').backref(3, 3).bytes(), "abcabc"},
		// a reference overlapping its own output repeats the pattern
		{StreamBuilder().literal('x').backref(1, 16).bytes(), "xxxxxxxxxxxxxxxxx"},
		{StreamBuilder().literal('a').literal('b').backref(2, 5).literal('c').bytes(), "abababac"},
		{StreamBuilder().literal('q').literal('r').backref(1, 1).backref(3, 2).bytes(), "qrrqr"},
	};

	for (const auto &c : cases) {
		EXPECT_EQ(decode(c.stream), text(c.expected));
		// With one output byte per call, every longer reference has to resume from the decoder's
		// saved state.
		EXPECT_EQ(decode(c.stream, 1), text(c.expected));
	}
}

TEST(HeatshrinkDecoder, FullWindowDistance)
{
	StreamBuilder b;
	std::vector<uint8_t> expected;

	for (int i = 0; i < 256; i++) {
		b.literal(static_cast<uint8_t>(i));
		expected.push_back(static_cast<uint8_t>(i));
	}

	// Distance 256 masks to _head itself, so each step reads the oldest byte just before
	// overwriting it. The 256 * 9 + 13 = 2317 bits also far exceed the input buffer, so it is
	// refilled many times.
	b.backref(256, 4);
	expected.insert(expected.end(), {0, 1, 2, 3});
	EXPECT_EQ(decode(b.bytes(), 7), expected);
}

TEST(HeatshrinkDecoder, ReferenceBeforeStartReadsZeros)
{
	// The zeros come from the window that reset clears; they count as output, so 'z' is the fourth
	// byte.
	EXPECT_EQ(decode(StreamBuilder().backref(200, 3).literal('z').bytes()), (std::vector<uint8_t> {0, 0, 0, 'z'}));
}

TEST(HeatshrinkDecoder, SinkStopsWhenBufferFull)
{
	heatshrink::Decoder d;
	// All-ones input is a run of literals 0xFF, nine 1 bits each, so a full buffer of 256 bits
	// holds 28 complete codes.
	std::vector<uint8_t> in(100, 0xFF);
	EXPECT_EQ(d.sink(in.data(), in.size()), static_cast<int>(heatshrink::Decoder::INPUT_BUFFER_SIZE));
	EXPECT_EQ(d.sink(in.data(), in.size()), 0);
	EXPECT_EQ(d.finish(), -EAGAIN);
	EXPECT_EQ(d.sink(nullptr, 1), -EINVAL);
	uint8_t out[4];
	EXPECT_EQ(d.expand(nullptr, 4), -EINVAL);
	// Four literals use 36 bits, which frees 4 whole input bytes for the next sink.
	EXPECT_EQ(d.expand(out, 4), 4);
	// after expanding some input the buffer takes more again
	EXPECT_GT(d.sink(in.data(), in.size()), 0);
}

TEST(HeatshrinkDecoder, FinishReportsPendingOutput)
{
	heatshrink::Decoder d;
	// 9 + 13 = 22 bits in 3 bytes expand to 1 + 10 = 11 bytes, handed out as 4, 4 and 3. The 2
	// bits left over are padding.
	const std::vector<uint8_t> in = StreamBuilder().literal('a').backref(1, 10).bytes();
	ASSERT_EQ(d.sink(in.data(), in.size()), static_cast<int>(in.size()));
	uint8_t out[4];
	EXPECT_EQ(d.expand(out, sizeof(out)), 4);
	EXPECT_EQ(d.finish(), -EAGAIN);
	EXPECT_EQ(d.expand(out, sizeof(out)), 4);
	EXPECT_EQ(d.expand(out, sizeof(out)), 3);
	EXPECT_EQ(d.finish(), 0);
	EXPECT_EQ(d.expand(out, sizeof(out)), 0);

	// reset starts a fresh stream with an empty window
	d.reset();
	const std::vector<uint8_t> ref = StreamBuilder().backref(1, 2).bytes();
	d.sink(ref.data(), ref.size());
	// Distance 1 must read a cleared byte, not the 'a' that was produced last before the reset.
	EXPECT_EQ(d.expand(out, sizeof(out)), 2);
	EXPECT_EQ(out[0], 0);
	EXPECT_EQ(out[1], 0);
}

TEST(HeatshrinkDecoder, TruncatedStreamGivesPrefix)
{
	StreamBuilder b;

	for (char c : std::string("truncate me")) {
		b.literal(static_cast<uint8_t>(c));
	}

	const std::vector<uint8_t> full = b.bytes();

	for (size_t len = 0; len < full.size(); len++) {
		const std::vector<uint8_t> cut(full.begin(), full.begin() + len);
		// A cut after 5 bytes leaves 40 bits: four literals and 4 spare bits, which finish accepts
		// as padding.
		const std::vector<uint8_t> out = decode(cut);
		// every complete literal (9 bits) before the cut comes out
		EXPECT_EQ(out.size(), len * 8 / 9);
		EXPECT_EQ(std::string(out.begin(), out.end()), std::string("truncate me").substr(0, out.size()));
	}
}

TEST(HeatshrinkDecoder, GarbageStaysInsideBuffers)
{
	std::mt19937 rng(1234);

	for (int round = 0; round < 200; round++) {
		std::vector<uint8_t> in(rng() % 300);

		for (uint8_t &b : in) {
			b = static_cast<uint8_t>(rng());
		}

		heatshrink::Decoder d;
		size_t used = 0;
		const size_t capacity = 1 + rng() % 40;
		// The 8 bytes beyond capacity are guards: a changed 0xA5 reveals a write past the end.
		std::vector<uint8_t> out(capacity + 8, 0xA5);
		size_t total = 0;

		// The step limit ends the round even if the decoder never runs dry.
		for (int step = 0; step < 100000; step++) {
			const int taken = d.sink(in.data() + used, std::min<size_t>(in.size() - used, 1 + rng() % 50));
			ASSERT_GE(taken, 0);
			used += static_cast<size_t>(taken);
			const int n = d.expand(out.data(), capacity);
			ASSERT_GE(n, 0);
			ASSERT_LE(static_cast<size_t>(n), capacity);
			total += static_cast<size_t>(n);

			for (size_t k = capacity; k < out.size(); k++) {
				ASSERT_EQ(out[k], 0xA5);
			}

			if (used == in.size() && n == 0) {
				break;
			}
		}

		EXPECT_EQ(used, in.size());
		// Random input may end inside a code; that remainder is padding, so finish still gives 0.
		EXPECT_EQ(d.finish(), 0);
		// at most 16 bytes per 13-bit code
		EXPECT_LE(total, in.size() * 8 / 13 * 16 + 16);
	}
}
