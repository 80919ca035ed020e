// Ringbuffer: capacity, wrap-around at the end of the storage, whole-or-nothing pushes, partial pops.

#include <gtest/gtest.h>

#include <lib/ringbuffer/ringbuffer.h>

#include <deque>
#include <vector>

namespace
{

// One step of a table case with its expected outcome; space_after is compared after refused steps
// too.
struct Op {
	enum Kind { Push, Pop } kind;
	size_t len;          // bytes to push, or the pop limit
	size_t result;       // push: 1 accepted / 0 refused; pop: bytes returned
	size_t space_after;
};

struct Case {
	const char *name;
	size_t size;
	std::vector<Op> ops;
};

// Runs each case on a fresh Ringbuffer beside a std::deque that serves as the reference for
// content and order, so wrong bytes after a wrap are caught as well as wrong counts.
TEST(Ringbuffer, Table)
{
	// The wrap case by positions: push 3 and pop 3 put both at 3, push 5 ends at 8, push 2 ends at
	// 2, pop 4 moves the start to 7, and the last pop finds 8 - 7 + 2 = 3 bytes.
	const std::vector<Case> cases = {
		{"size 8 holds 7 bytes", 8, {
				{Op::Push, 8, 0, 7},
				{Op::Push, 7, 1, 0},
				{Op::Push, 1, 0, 0},
				{Op::Pop, 100, 7, 7},
				{Op::Pop, 100, 0, 7},
			}
		},
		{"push ending exactly at the storage end, next push wraps", 8, {
				{Op::Push, 3, 1, 4},
				{Op::Pop, 3, 3, 7},
				{Op::Push, 5, 1, 2},     // positions 3..7, end = size
				{Op::Push, 2, 1, 0},     // continues at 0
				{Op::Pop, 4, 4, 4},
				{Op::Pop, 10, 3, 7},     // 1 byte before the end, 2 after the wrap
			}
		},
		{"pop ending exactly at the storage end", 8, {
				{Op::Push, 6, 1, 1},
				{Op::Pop, 6, 6, 7},
				{Op::Push, 2, 1, 5},     // 6, 7
				{Op::Pop, 2, 2, 7},      // start = size, empty
				{Op::Push, 7, 1, 0},     // all of it from 0
				{Op::Pop, 7, 7, 7},
			}
		},
		{"refused push copies nothing", 8, {
				{Op::Push, 5, 1, 2},
				{Op::Push, 3, 0, 2},
				{Op::Push, 0, 0, 2},
				{Op::Pop, 2, 2, 4},
				{Op::Push, 4, 1, 0},
				{Op::Pop, 100, 7, 7},
			}
		},
		{"size 1 holds nothing", 1, {
				{Op::Push, 1, 0, 0},
				{Op::Pop, 1, 0, 0},
			}
		},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Ringbuffer rb;
		ASSERT_TRUE(rb.allocate(c.size));
		std::deque<uint8_t> model;
		// Pushed bytes count upwards, so a lost, repeated or swapped byte breaks the sequence.
		uint8_t next = 1;

		for (size_t i = 0; i < c.ops.size(); ++i) {
			const Op &op = c.ops[i];

			if (op.kind == Op::Push) {
				std::vector<uint8_t> data(op.len);

				for (auto &b : data) {
					b = next++;
				}

				const bool ok = rb.push_back(data.data(), data.size());
				EXPECT_EQ(ok, op.result == 1) << "op " << i;

				if (ok) {
					model.insert(model.end(), data.begin(), data.end());

				} else {
					// A refused push gives its numbers back: a refused 8 takes next from 1 to 9
					// and back to 1.
					next = uint8_t(next - op.len);
				}

			} else {
				// One byte more than the limit holds a marker that must survive the pop.
				std::vector<uint8_t> out(op.len + 1, 0xee);
				const size_t n = rb.pop_front(out.data(), op.len);
				EXPECT_EQ(n, op.result) << "op " << i;
				EXPECT_EQ(out[op.len], 0xee) << "op " << i << ": wrote beyond the limit";
				// Ends the test on failure, because the iterators below must not run past the end
				// of the model.
				ASSERT_LE(n, model.size());
				const std::vector<uint8_t> expected(model.begin(), model.begin() + long(n));
				EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + long(n)), expected) << "op " << i;
				model.erase(model.begin(), model.begin() + long(n));
			}

			EXPECT_EQ(rb.space_available(), op.space_after) << "op " << i;
		}
	}
}

// Covers calls without storage, with null buffers and with a zero limit.
TEST(Ringbuffer, NullAndUnallocated)
{
	Ringbuffer rb;
	const uint8_t byte = 1;
	uint8_t out = 0;
	EXPECT_EQ(rb.space_available(), 0u);
	EXPECT_FALSE(rb.push_back(&byte, 1));
	EXPECT_EQ(rb.pop_front(&out, 1), 0u);

	ASSERT_TRUE(rb.allocate(4));
	EXPECT_FALSE(rb.push_back(nullptr, 1));
	ASSERT_TRUE(rb.push_back(&byte, 1));
	// Neither this pop nor the next consumes the stored byte, so the positions stay at 0 and 1
	// until the new allocation resets them.
	EXPECT_EQ(rb.pop_front(nullptr, 1), 0u);
	EXPECT_EQ(rb.pop_front(&out, 0), 0u);

	rb.deallocate();
	EXPECT_EQ(rb.space_available(), 0u);
	EXPECT_FALSE(rb.push_back(&byte, 1));

	// A new allocation starts empty, whatever the old positions were.
	ASSERT_TRUE(rb.allocate(2));
	EXPECT_EQ(rb.space_available(), 1u);
	EXPECT_EQ(rb.pop_front(&out, 1), 0u);
}

} // namespace
