#include <gtest/gtest.h>

#include <kav_devices/fifo_ring.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

namespace
{

TEST(FifoRing, PushesAndPopsAsAQueueOfBytes)
{
	// rings of a power of two and of another size, filled and emptied in random amounts across the
	// wrap, against a queue of bytes (a pop past the newest byte reads 0xff)
	for (const size_t size : {size_t(512), size_t(1008)}) {
		std::vector<uint8_t> ring(size);
		size_t head = 0, count = 0;
		std::deque<uint8_t> queue;
		std::mt19937 random(3);
		uint8_t next = 0;

		for (int i = 0; i < 20000; i++) {
			if (random() % 2 == 0) {
				uint8_t in[300];
				const size_t len = random() % sizeof(in);

				for (size_t k = 0; k < len; k++) {
					in[k] = next++;
				}

				const size_t taken = kav::devices::fifo_ring_push(ring.data(), size, head, count, in, len);
				ASSERT_EQ(taken, std::min(len, size - queue.size()));
				queue.insert(queue.end(), in, in + taken);

			} else {
				uint8_t out[300];
				const size_t len = random() % sizeof(out);
				kav::devices::fifo_ring_pop(ring.data(), size, head, count, out, len);

				for (size_t k = 0; k < len; k++) {
					const int expected = queue.empty() ? 0xff : queue.front();

					if (!queue.empty()) {
						queue.pop_front();
					}

					ASSERT_EQ(out[k], expected) << "size " << size << " step " << i << " byte " << k;
				}
			}

			ASSERT_EQ(count, queue.size());
			ASSERT_LT(head, size);
		}
	}
}

} // namespace
