/*
 * Exercises the ring buffer through small hand-checked sequences of pushes and pops. Each test
 * builds its own buffers of a minimal sample type, whose value tells which push an entry came
 * from. The expectations rest on how push and pop move the head and tail indices, so the buffer
 * lengths and time stamps are chosen to force wrapping, overwriting and window edges.
 */
#include <gtest/gtest.h>

#include "ring_buffer.h"

namespace
{

struct Sample {
	uint64_t time_us;
	int value;
};

TEST(TimestampedRingBuffer, AllocateRejectsZeroAndKeepsSameLength)
{
	TimestampedRingBuffer<Sample> buffer;
	EXPECT_FALSE(buffer.allocate(0));
	EXPECT_FALSE(buffer.valid());

	ASSERT_TRUE(buffer.allocate(4));
	buffer.push({1000, 1});
	buffer.push({2000, 2});

	// same length: contents and indices kept
	ASSERT_TRUE(buffer.allocate(4));
	EXPECT_EQ(buffer.get_newest().value, 2);
	EXPECT_EQ(buffer.get_oldest().value, 1);

	// other length: emptied
	ASSERT_TRUE(buffer.allocate(5));
	EXPECT_EQ(buffer.get_length(), 5);
	Sample out{};
	// The old sample at 2000 would match this query, so the failed pop shows that reallocation
	// dropped it.
	EXPECT_FALSE(buffer.pop_first_older_than(2000, &out));
}

TEST(TimestampedRingBuffer, OverwritesOldestWhenFull)
{
	TimestampedRingBuffer<Sample> buffer(3);

	// The fourth push wraps to index 0 and overwrites value 1, which moves the tail on to value 2.
	for (int i = 1; i <= 4; i++) {
		buffer.push({static_cast<uint64_t>(i) * 1000, i});
	}

	EXPECT_EQ(buffer.get_newest().value, 4);
	EXPECT_EQ(buffer.get_oldest().value, 2);
}

TEST(TimestampedRingBuffer, PopWindowIs100ms)
{
	struct Case {
		uint64_t query;
		bool found;
	};
	const Case cases[] = {
		{999999, false},          // before the sample
		{1000000, true},          // exactly at it
		{1000000 + 99999, true},  // 99.999 ms after
		{1000000 + 100000, false}, // 100 ms after
	};

	for (const Case &c : cases) {
		// A successful pop empties the buffer, so each case needs a fresh one.
		TimestampedRingBuffer<Sample> buffer(4);
		buffer.push({1000000, 7});
		Sample out{};
		EXPECT_EQ(buffer.pop_first_older_than(c.query, &out), c.found) << c.query;

		if (c.found) {
			EXPECT_EQ(out.value, 7);
			// popped: not returned again
			EXPECT_FALSE(buffer.pop_first_older_than(c.query, &out));
		}
	}
}

TEST(TimestampedRingBuffer, PopInTheMiddleDiscardsOlder)
{
	TimestampedRingBuffer<Sample> buffer(5);

	for (int i = 1; i <= 4; i++) {
		buffer.push({static_cast<uint64_t>(i) * 10000, i});
	}

	Sample out{};
	// The search runs from newest to oldest: 40000 and 30000 lie after the query, 20000 is the
	// first match.
	ASSERT_TRUE(buffer.pop_first_older_than(25000, &out));
	EXPECT_EQ(out.value, 2);
	EXPECT_EQ(buffer.get_oldest().value, 3);

	// entry 1 was discarded along with 2
	EXPECT_FALSE(buffer.pop_first_older_than(15000, &out));

	ASSERT_TRUE(buffer.pop_first_older_than(45000, &out));
	EXPECT_EQ(out.value, 4);

	// buffer empty again: the next push becomes the only entry
	buffer.push({50000, 5});
	EXPECT_EQ(buffer.get_oldest().value, 5);
	EXPECT_EQ(buffer.get_newest().value, 5);
	// The slot of entry 3 still holds 30000, which would match, but the search stops at the tail.
	EXPECT_FALSE(buffer.pop_first_older_than(35000, &out));
}

TEST(TimestampedRingBuffer, PopWrapsAroundIndexZero)
{
	TimestampedRingBuffer<Sample> buffer(3);

	for (int i = 1; i <= 5; i++) { // head ends at index 1, tail at 2
		buffer.push({static_cast<uint64_t>(i) * 10000, i});
	}

	Sample out{};
	// The search visits indices 1 and 0, then wraps to 2, where 30000 is stored.
	ASSERT_TRUE(buffer.pop_first_older_than(30000, &out));
	EXPECT_EQ(out.value, 3);
	EXPECT_EQ(buffer.get_oldest().value, 4);
}

TEST(TimestampedRingBuffer, EmptyEntriesAreNeverReturned)
{
	TimestampedRingBuffer<Sample> buffer(3);
	Sample out{};
	// A time stamp of 0 would lie within 100 ms of this query, so only the check for empty entries
	// rejects it.
	EXPECT_FALSE(buffer.pop_first_older_than(50000, &out));

	TimestampedRingBuffer<Sample> unallocated;
	unallocated.push({1000, 1});
	EXPECT_FALSE(unallocated.pop_first_older_than(1000, &out));
}

} // namespace
