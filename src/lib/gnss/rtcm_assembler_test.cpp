/*
 * Feeds hand-built packets with explicit times to the assembler, so no clock is involved.
 * fragFlags and bytes make the input, add performs one step and copies out both possible results,
 * and cat joins fragments into the expected message. Each assembler is local to a test, block or
 * loop pass, so state carries over only within that scope.
 */
#include "rtcm_assembler.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Assembler = gnss::GpsRtcmMessageAssembler;

// Fragment 2 of sequence 5 gives 1 | 4 | 40 = 45. Nothing is masked, so the ids must stay within
// 0-3 and 0-31.
uint8_t fragFlags(int fragment_id, int sequence_id) { return uint8_t(0x01 | fragment_id << 1 | sequence_id << 3); }

// Since 13 is odd, the values repeat only after 256 positions: the 180 bytes of a full fragment
// are all different, and another seed changes every one of them. Swapped or shifted data therefore
// shows up in a comparison.
std::vector<uint8_t> bytes(size_t n, uint8_t seed)
{
	std::vector<uint8_t> v(n);

	for (size_t i = 0; i < n; ++i) { v[i] = uint8_t(seed + i * 13); }

	return v;
}

// add leaves a vector empty when the matching pointer is null, which is why tests look for "no
// message" with empty().
struct Result {
	std::vector<uint8_t> message;
	std::vector<uint8_t> deferred;
};

// The message is copied before the deferred one is requested, so a Result does not depend on how
// long the returned pointers stay valid.
Result add(Assembler &a, uint8_t flags, const std::vector<uint8_t> &data, uint64_t now)
{
	Result r;
	// The nonzero start value lets the null case below prove that addPacket itself writes 0.
	size_t len = 99;
	const uint8_t *m = a.addPacket(flags, data.data(), data.size(), now, &len);

	if (m != nullptr) { r.message.assign(m, m + len); }
	else { EXPECT_EQ(len, 0u); }

	const uint8_t *d = a.takeDeferredMessage(&len);

	if (d != nullptr) { r.deferred.assign(d, d + len); }

	EXPECT_EQ(a.takeDeferredMessage(&len), nullptr) << "a deferred message is handed out once";
	return r;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
	std::vector<uint8_t> out;

	for (const auto &p : parts) { out.insert(out.end(), p.begin(), p.end()); }

	return out;
}
} // namespace

TEST(GpsRtcmMessageAssembler, ThreeFragmentsGiveOneMessageWhenTheShortOneArrives)
{
	Assembler a;
	const auto f0 = bytes(180, 1), f1 = bytes(180, 2), f2 = bytes(20, 3);
	EXPECT_TRUE(add(a, fragFlags(0, 5), f0, 1000).message.empty());
	EXPECT_TRUE(add(a, fragFlags(1, 5), f1, 2000).message.empty());
	// 20 bytes are fewer than 180, which marks fragment 2 as the last one; the length is 180 + 180
	// + 20 = 380.
	const Result r = add(a, fragFlags(2, 5), f2, 3000);
	EXPECT_EQ(r.message, cat({f0, f1, f2}));
	EXPECT_EQ(r.message.size(), 380u);
	EXPECT_TRUE(r.deferred.empty());
}

TEST(GpsRtcmMessageAssembler, FragmentsOutOfOrderAndFourFullFragments)
{
	Assembler a;
	// No fragment is short here, so the message ends because all four slots are filled: 4 * 180 =
	// 720 bytes. Fragment 1 arrives last, so completion must not hang on the highest id.
	const auto f0 = bytes(180, 1), f1 = bytes(180, 2), f2 = bytes(180, 3), f3 = bytes(180, 4);
	EXPECT_TRUE(add(a, fragFlags(2, 1), f2, 10).message.empty());
	EXPECT_TRUE(add(a, fragFlags(0, 1), f0, 20).message.empty());
	EXPECT_TRUE(add(a, fragFlags(3, 1), f3, 30).message.empty());
	EXPECT_EQ(add(a, fragFlags(1, 1), f1, 40).message, cat({f0, f1, f2, f3}));
}

TEST(GpsRtcmMessageAssembler, LegacyMessageReleasedByTheNextSequenceOrPacket)
{
	// Two full fragments do not show where the message ends, as a third could still follow. Only
	// the arrival of something else settles it.
	const auto f0 = bytes(180, 1), f1 = bytes(180, 2);
	const auto whole = cat({f0, f1});

	{
		// a new fragmented sequence releases the held 360 bytes at once
		Assembler a;
		add(a, fragFlags(0, 3), f0, 10);
		add(a, fragFlags(1, 3), f1, 20);
		const auto g0 = bytes(180, 9);
		// g0 is itself a full fragment and cannot complete sequence 4, so nothing is deferred.
		const Result r = add(a, fragFlags(0, 4), g0, 30);
		EXPECT_EQ(r.message, whole);
		EXPECT_TRUE(r.deferred.empty());
		// and the new sequence goes on
		const auto g1 = bytes(7, 10);
		EXPECT_EQ(add(a, fragFlags(1, 4), g1, 40).message, cat({g0, g1}));
	}

	{
		// an unfragmented packet releases them and comes out as the deferred message of the same step
		Assembler a;
		add(a, fragFlags(0, 3), f0, 10);
		add(a, fragFlags(1, 3), f1, 20);
		const auto single = bytes(50, 7);
		// Two messages become ready in one call; the older one is returned first, which keeps the
		// order of arrival.
		const Result r = add(a, 0, single, 30);
		EXPECT_EQ(r.message, whole);
		EXPECT_EQ(r.deferred, single);
	}

	{
		// a new sequence whose first fragment completes it at once is deferred behind the legacy message
		Assembler a;
		add(a, fragFlags(0, 3), f0, 10);
		const auto g0 = bytes(40, 9);
		const Result r = add(a, fragFlags(0, 4), g0, 20);
		EXPECT_EQ(r.message, f0);
		EXPECT_EQ(r.deferred, g0);
	}
}

TEST(GpsRtcmMessageAssembler, UnfragmentedPackets)
{
	Assembler a;
	const auto p = bytes(100, 4);
	EXPECT_EQ(add(a, 0, p, 10).message, p);
	// 720 is kMaxMessage, the longest packet that passes; 721 bytes give nothing.
	const auto longest = bytes(720, 5);
	EXPECT_EQ(add(a, 0, longest, 20).message, longest);
	EXPECT_TRUE(add(a, 0, bytes(721, 6), 30).message.empty());
	EXPECT_TRUE(add(a, 0, {}, 40).message.empty());
}

TEST(GpsRtcmMessageAssembler, MalformedSequencesAreDropped)
{
	const auto full = bytes(180, 1), shorter = bytes(50, 2);

	struct Case {
		const char *what;
		std::vector<std::pair<uint8_t, std::vector<uint8_t>>> packets;
	};

	// In the first row the 181-byte fragment does not fit a slot. In the second the short fragment
	// 1 fixes the end, which fragment 2 contradicts. In the last two a short fragment sits below a
	// higher id that is already present.
	const Case cases[] = {
		{"fragment of 181 bytes", {{fragFlags(0, 1), full}, {fragFlags(1, 1), bytes(181, 3)}, {fragFlags(2, 1), shorter}}},
		{"fragment after the known last one", {{fragFlags(1, 1), shorter}, {fragFlags(2, 1), full}, {fragFlags(0, 1), full}}},
		{"short fragment before the last one", {{fragFlags(2, 1), shorter}, {fragFlags(0, 1), shorter}, {fragFlags(1, 1), full}}},
		{"short fragment with a later one present", {{fragFlags(2, 1), full}, {fragFlags(1, 1), shorter}, {fragFlags(0, 1), full}}},
	};

	for (const Case &c : cases) {
		Assembler a;
		std::vector<uint8_t> got;

		for (size_t i = 0; i < c.packets.size(); ++i) {
			// Times of 10 to 30 us stay far inside the timeout, so age cannot be the cause of a
			// drop.
			const Result r = add(a, c.packets[i].first, c.packets[i].second, 10 * (i + 1));
			got.insert(got.end(), r.message.begin(), r.message.end());
		}

		EXPECT_TRUE(got.empty()) << c.what;
	}
}

TEST(GpsRtcmMessageAssembler, ChangedFragmentRestartsTheSequence)
{
	Assembler a;
	const auto f0 = bytes(180, 1), f0b = bytes(180, 77), f1 = bytes(30, 2);
	add(a, fragFlags(0, 2), f0, 10);
	// Same sequence and fragment id with other content: the old fragment 0 must give way to f0b.
	add(a, fragFlags(0, 2), f0b, 20);
	EXPECT_EQ(add(a, fragFlags(1, 2), f1, 30).message, cat({f0b, f1}));
	// a repeated identical fragment changes nothing
	add(a, fragFlags(0, 2), f0, 40);
	add(a, fragFlags(0, 2), f0, 50);
	EXPECT_EQ(add(a, fragFlags(1, 2), f1, 60).message, cat({f0, f1}));
}

TEST(GpsRtcmMessageAssembler, StaleFragmentsForgottenAfterOneSecond)
{
	const auto f0 = bytes(180, 1), f1 = bytes(30, 2);
	{
		Assembler a;
		add(a, fragFlags(0, 2), f0, 1000);
		// The gap is one microsecond more than kSequenceTimeoutUs; the block below shows that a
		// gap of exactly that length still counts as in time.
		EXPECT_TRUE(add(a, fragFlags(1, 2), f1, 1000 + 1000001).message.empty());
	}
	{
		Assembler a;
		add(a, fragFlags(0, 2), f0, 1000);
		EXPECT_EQ(add(a, fragFlags(1, 2), f1, 1000 + 1000000).message, cat({f0, f1}));
	}
	{
		// null data resets
		Assembler a;
		add(a, fragFlags(0, 2), f0, 1000);
		size_t len = 5;
		EXPECT_EQ(a.addPacket(0, nullptr, 10, 2000, &len), nullptr);
		EXPECT_EQ(len, 0u);
		// f1 would complete sequence 2 if f0 were still held, so the empty result shows that the
		// reset dropped it.
		EXPECT_TRUE(add(a, fragFlags(1, 2), f1, 3000).message.empty());
	}
}
