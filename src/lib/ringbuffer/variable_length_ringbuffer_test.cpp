// VariableLengthRingbuffer: records keep their boundaries and order, with a 4-byte header each.

#include <gtest/gtest.h>

#include <lib/ringbuffer/variable_length_ringbuffer.h>

#include <deque>
#include <vector>

namespace
{

// Bytes count up from seed and wrap at 256, which lets the tests tell records apart by content.
std::vector<uint8_t> record(size_t len, uint8_t seed)
{
	std::vector<uint8_t> r(len);

	for (size_t i = 0; i < len; ++i) {
		r[i] = uint8_t(seed + i);
	}

	return r;
}

// A record fits when its length plus 4 is at most size - 1: 11 + 4 = 15 fits in size 16, 12 + 4 =
// 16 does not. Length 0 is refused whatever the room.
TEST(VariableLengthRingbuffer, CapacityCountsTheHeader)
{
	struct Case {
		size_t size;
		size_t len;
		bool fits;
	};

	for (const Case &c : std::vector<Case> {{16, 11, true}, {16, 12, false}, {16, 0, false}, {5, 1, false}, {6, 1, true}}) {
		SCOPED_TRACE(testing::Message() << "size " << c.size << " record " << c.len);
		VariableLengthRingbuffer q;
		ASSERT_TRUE(q.allocate(c.size));
		const std::vector<uint8_t> r = record(c.len, 1);
		EXPECT_EQ(q.push_back(r.data(), r.size()), c.fits);
		std::vector<uint8_t> out(32);
		EXPECT_EQ(q.pop_front(out.data(), out.size()), c.fits ? c.len : 0u);
	}
}

TEST(VariableLengthRingbuffer, RecordsInOrderAcrossWraps)
{
	VariableLengthRingbuffer q;
	ASSERT_TRUE(q.allocate(40));
	std::deque<std::vector<uint8_t>> model;
	uint8_t seed = 0;

	// Sizes chosen so headers and payloads straddle the end of the storage in different places.
	for (int round = 0; round < 50; ++round) {
		// Steps through the lengths 1 to 13 as 1, 8, 2, 9 and so on. The longest needs 17 of the
		// 39 usable bytes, so an empty queue must accept it.
		const size_t len = size_t(1 + (round * 7) % 13);
		const std::vector<uint8_t> r = record(len, seed);
		seed = uint8_t(seed + 17);

		if (q.push_back(r.data(), r.size())) {
			model.push_back(r);

		} else {
			ASSERT_FALSE(model.empty()) << "an empty queue refused a record that fits";
		}

		// Leaving out the pop in every third round lets records pile up, so pushes also meet a
		// partly filled queue.
		if (round % 3 != 0) {
			std::vector<uint8_t> out(16, 0);
			const size_t n = q.pop_front(out.data(), out.size());
			ASSERT_FALSE(model.empty());
			ASSERT_EQ(n, model.front().size());
			EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + long(n)), model.front());
			model.pop_front();
		}
	}

	std::vector<uint8_t> out(16);

	// The drain compares lengths only; the pop after it confirms that nothing is left over.
	while (!model.empty()) {
		ASSERT_EQ(q.pop_front(out.data(), out.size()), model.front().size());
		model.pop_front();
	}

	EXPECT_EQ(q.pop_front(out.data(), out.size()), 0u);
}

// Both records together take 74 + 9 = 83 of 127 usable bytes. The first pop keeps 10 payload bytes
// of the 70 and has to discard the other 60.
TEST(VariableLengthRingbuffer, OverlongRecordIsCutAndTheStreamStaysIntact)
{
	VariableLengthRingbuffer q;
	ASSERT_TRUE(q.allocate(128));
	const std::vector<uint8_t> big = record(70, 3);
	const std::vector<uint8_t> small = record(5, 200);
	ASSERT_TRUE(q.push_back(big.data(), big.size()));
	ASSERT_TRUE(q.push_back(small.data(), small.size()));

	std::vector<uint8_t> out(11, 0xee);
	EXPECT_EQ(q.pop_front(out.data(), 10), 10u);
	EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 10), std::vector<uint8_t>(big.begin(), big.begin() + 10));
	EXPECT_EQ(out[10], 0xee);

	// Succeeds only if the cut bytes are gone, since any left over would be read as this record's
	// header.
	EXPECT_EQ(q.pop_front(out.data(), out.size()), small.size());
	EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 5), small);
	EXPECT_EQ(q.pop_front(out.data(), out.size()), 0u);
	EXPECT_EQ(q.pop_front(nullptr, 10), 0u);
	EXPECT_FALSE(q.push_back(nullptr, 3));
}

} // namespace
