/*
 * Checks the kernel work queue and the granule allocator through their public calls. The work test
 * queues three items with different delays, cancels one, and waits on a semaphore that the worker
 * posts once per run. It then compares the recorded order and times exactly, which works because
 * the clock is virtual. The granule test relies on its calls running in order, since later results
 * depend on what is already taken.
 */
#include <gtest/gtest.h>

#include <kav_os/kav_os.h>

#include <vector>

namespace
{

struct Record {
	std::vector<std::pair<int, uint64_t>> runs;
	kav_sem_t done;
};

Record g_rec;

void worker(void *arg)
{
	// Recorded before the post, so both runs are in the vector once the test has waited twice.
	g_rec.runs.emplace_back(int(intptr_t(arg)), kav_monotonic_us());
	kav_sem_post(&g_rec.done);
}

TEST(KernelWork, RunsAfterDelayInDueOrder)
{
	kav_sem_init(&g_rec.done, 0, 0);
	kav_work_s a{}, b{}, c{};
	const uint64_t t0 = kav_monotonic_us();
	ASSERT_EQ(kav_work_queue(KAV_HPWORK, &a, worker, (void *)1, 5), 0);
	ASSERT_EQ(kav_work_queue(KAV_HPWORK, &b, worker, (void *)2, 2), 0);
	ASSERT_EQ(kav_work_queue(KAV_HPWORK, &c, worker, (void *)3, 9), 0);
	EXPECT_EQ(kav_work_cancel(KAV_HPWORK, &c), 0);
	EXPECT_EQ(kav_work_cancel(KAV_HPWORK, &c), -ENOENT);
	kav_sem_wait(&g_rec.done);
	kav_sem_wait(&g_rec.done);
	ASSERT_EQ(g_rec.runs.size(), 2u);
	EXPECT_EQ(g_rec.runs[0].first, 2);
	EXPECT_EQ(g_rec.runs[0].second - t0, 2u * KAV_USEC_PER_TICK);
	EXPECT_EQ(g_rec.runs[1].first, 1);
	EXPECT_EQ(g_rec.runs[1].second - t0, 5u * KAV_USEC_PER_TICK);
	EXPECT_EQ(kav_work_queue(7, &a, worker, nullptr, 0), -EINVAL);

	kav_task_info_t list[KAV_MAX_TASKS];
	int n = kav_task_list(list, KAV_MAX_TASKS);
	bool found = false;

	for (int i = 0; i < n; ++i) {
		found |= strcmp(list[i].name, "hpwork") == 0 && list[i].priority == KAV_HPWORK_PRIORITY;
	}

	EXPECT_TRUE(found);
}

} // namespace

#include <kav_os/gran.h>

namespace
{

TEST(Granules, AllocateContiguousAndFree)
{
	alignas(64) static uint8_t heap[5120];
	// 7 and 6 are powers of two: granules of 128 bytes, aligned to 64.
	GRAN_HANDLE g = kav_gran_initialize(heap, sizeof(heap), 7, 6);
	ASSERT_NE(g, nullptr);
	void *a = kav_gran_alloc(g, 100);    // one granule
	void *b = kav_gran_alloc(g, 300);    // three
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(static_cast<uint8_t *>(b) - static_cast<uint8_t *>(a), 128);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
	EXPECT_EQ(kav_gran_alloc(g, 5120), nullptr);   // 40 granules, 4 taken
	kav_gran_free(g, a, 100);
	EXPECT_EQ(kav_gran_alloc(g, 128), a);          // the freed granule is reused
	EXPECT_EQ(kav_gran_alloc(g, 0), nullptr);
	kav_gran_release(g);
	EXPECT_EQ(kav_gran_initialize(nullptr, 10, 7, 6), nullptr);
}

} // namespace
