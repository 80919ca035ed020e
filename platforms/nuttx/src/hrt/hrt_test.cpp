// The timer and its callouts, on the simulated TIM8.

#include <gtest/gtest.h>

#include <drivers/drv_hrt.h>

#include <chip/stm32h7_irq.h>
#include <kav_os/kav_os.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

namespace
{

// Checks when callouts of the high-resolution timer run, in which order, and how its interrupts
// are counted. Tests schedule record with an integer id as argument; it appends the id and the
// time to g_log, which a test clears before scheduling and reads after sleeping past the
// deadlines. The clock runs on from test to test, so deadlines are taken from a fresh reading.
// Some tests mask the TIM8 interrupt to produce an unseen wrap, late callouts or a known latency.
class Hrt : public testing::Test
{
protected:
	// gtest calls this again when the suite is repeated, so the static flag keeps hrt_init to one
	// call per process.
	static void SetUpTestSuite()
	{
		static bool started = false;

		if (!started) {
			hrt_init();
			started = true;
		}
	}

	static uint32_t interrupts()
	{
		// An interrupt adds one to a single counter, so the sum over the histogram, the extra
		// counter at its end included, is the number of interrupts.
		return std::accumulate(latency_counters, latency_counters + HRT_LATENCY_BUCKET_COUNT + 1, 0u);
	}

	static void check_rescheduling(int entries, int steps);

	// Sleeps until the given absolute time.
	static void sleep_until(hrt_abstime t)
	{
		const hrt_abstime now = hrt_absolute_time();

		// The times are unsigned: without this test a deadline already passed would turn into a
		// huge sleep.
		if (t > now) {
			kav_usleep(t - now);
		}
	}
};

struct Log {
	std::vector<std::pair<int, hrt_abstime>> calls;
};

Log g_log;

void record(void *arg)
{
	g_log.calls.emplace_back(int(intptr_t(arg)), hrt_absolute_time());
}

TEST_F(Hrt, FirstInterruptComesAfterOneMillisecond)
{
	// hrt_init ran in SetUpTestSuite at time 0 of the timer
	const uint32_t before = interrupts();
	sleep_until(999);

	// If an earlier test has moved the clock past 1000, the first compare is gone and there is
	// nothing to check.
	if (hrt_absolute_time() < 1000) {
		EXPECT_EQ(interrupts(), before);
		sleep_until(1001);   // a thread woken at the compare time itself runs beside the handler
		EXPECT_EQ(interrupts(), before + 1);
	}
}

TEST_F(Hrt, CounterWrapAddsExactlyOnce)
{
	// With the interrupt held back only our own readings can see the wrap.
	const hrt_abstime t0 = hrt_absolute_time();
	// For t0 = 0x12345 the low half is 0x2345, to_wrap is 0xdcbb and their sum is 0x20000, the
	// next wrap.
	const hrt_abstime to_wrap = 0x10000 - (t0 & 0xffff);
	sleep_until(t0 + to_wrap - 100);
	up_disable_irq(STM32_IRQ_TIM8CC);
	const hrt_abstime a = hrt_absolute_time();
	kav_usleep(300);   // across the wrap
	const hrt_abstime b = hrt_absolute_time();
	up_enable_irq(STM32_IRQ_TIM8CC);
	EXPECT_EQ(b - a, 300u);
	EXPECT_EQ((b & 0xffff), 200u);
	kav_usleep(200000);   // several more wraps, tracked by the interrupt
	EXPECT_EQ(hrt_absolute_time() - b, 200000u);
}

TEST_F(Hrt, AnOutsideHostThreadReadsTheExtendedTime)
{
	// A host thread that is no task of the image reads while the tasks' readings cross several wraps:
	// a missed or doubled wrap shows as a step back or as a time ahead of the tasks' own.
	const hrt_abstime start = hrt_absolute_time();
	std::atomic<bool> stop{false};
	std::atomic<hrt_abstime> last{0};
	std::atomic<bool> monotonic{true};
	std::atomic<unsigned> readings{0};
	std::thread outside([&] {
		hrt_abstime prev = 0;

		while (!stop.load()) {
			const hrt_abstime t = hrt_absolute_time();
			monotonic = monotonic && t >= prev;
			prev = t;
			last = t;
			readings++;
		}
	});

	// 300 sleeps of 997 us make 299100 us, more than the 262144 us of four wraps checked below;
	// the second condition waits for a slow host thread.
	for (int i = 0; i < 300 || readings.load() < 1000; ++i) {
		kav_usleep(997);
	}

	stop = true;
	// Joining before end is read puts all of the outside thread's readings before it, which the
	// upper bound relies on.
	outside.join();
	const hrt_abstime end = hrt_absolute_time();
	EXPECT_TRUE(monotonic.load());
	EXPECT_GE(last.load(), start);
	EXPECT_LE(last.load(), end);
	EXPECT_GE(end - start, 4u * 0x10000u);
}

TEST_F(Hrt, EqualDeadlinesFireInSchedulingOrder)
{
	g_log.calls.clear();
	hrt_call c[4] {};
	const hrt_abstime t = hrt_absolute_time() + 5000;
	hrt_call_at(&c[0], t, record, (void *)0);
	hrt_call_at(&c[1], t + 10, record, (void *)1);
	hrt_call_at(&c[2], t, record, (void *)2);
	hrt_call_at(&c[3], t, record, (void *)3);
	EXPECT_FALSE(hrt_called(&c[0]));
	sleep_until(t + 100);
	ASSERT_EQ(g_log.calls.size(), 4u);
	EXPECT_EQ(g_log.calls[0].first, 0);
	EXPECT_EQ(g_log.calls[1].first, 2);
	EXPECT_EQ(g_log.calls[2].first, 3);
	EXPECT_EQ(g_log.calls[3].first, 1);
	EXPECT_EQ(g_log.calls[0].second, t);
	EXPECT_EQ(g_log.calls[3].second, t + 50);   // no sooner than 50 us after the reprogramming
	EXPECT_TRUE(hrt_called(&c[0]));
}

// Entries moved to earlier, equal and later deadlines (ties on purpose) and some cancelled: they fire
// by deadline, and among equal deadlines in the order they were last scheduled.
void Hrt::check_rescheduling(int entries, int steps)
{
	std::vector<hrt_call> c(size_t(entries), hrt_call{});
	struct Expect {
		hrt_abstime deadline;
		unsigned seq;
		int id;
	};
	std::vector<Expect> model(size_t(entries), Expect{});
	std::vector<bool> live(size_t(entries), false);
	unsigned seq = 0;
	uint32_t rng = 12345;
	auto next = [&rng] { rng = rng * 1103515245u + 12345u; return rng >> 16; };
	g_log.calls.clear();
	const hrt_abstime t0 = hrt_absolute_time() + 2000;

	for (int step = 0; step < steps; ++step) {
		const int i = int(next() % unsigned(entries));

		if (next() % 7 == 0) {
			hrt_cancel(&c[size_t(i)]);
			live[size_t(i)] = false;
			continue;
		}

		const hrt_abstime d = t0 + 100 * (next() % 6);
		hrt_call_at(&c[size_t(i)], d, record, (void *)intptr_t(i));
		// Each scheduling takes a new seq: an entry scheduled as 3 and again as 9 for the same
		// deadline moves behind one scheduled as 5.
		model[size_t(i)] = {d, seq++, i};
		live[size_t(i)] = true;
	}

	std::vector<Expect> expected;

	for (int i = 0; i < entries; ++i) {
		if (live[size_t(i)]) {
			expected.push_back(model[size_t(i)]);
		}
	}

	// seq is unique, so no two entries compare equal and it does not matter that std::sort is
	// unstable.
	std::sort(expected.begin(), expected.end(), [](const Expect &a, const Expect &b) {
		return a.deadline != b.deadline ? a.deadline < b.deadline : a.seq < b.seq;
	});
	sleep_until(t0 + 1000);
	// A cancelled or superseded entry that still fired would make the log longer. Stopping here
	// also keeps the indexing below in range.
	ASSERT_EQ(g_log.calls.size(), expected.size());

	for (size_t k = 0; k < expected.size(); ++k) {
		EXPECT_EQ(g_log.calls[k].first, expected[k].id) << k;
	}
}

TEST_F(Hrt, RescheduledCalloutsFireByDeadlineThenByLastScheduling)
{
	check_rescheduling(12, 200);
}

TEST_F(Hrt, MoreCalloutsThanTheQueueFirstHoldsKeepTheirOrder)
{
	check_rescheduling(300, 1200);
}

TEST_F(Hrt, RescheduleMovesAndCancelStops)
{
	g_log.calls.clear();
	hrt_call c{};
	hrt_call_after(&c, 2000, record, (void *)7);
	hrt_call_after(&c, 4000, record, (void *)7);   // moves the queued entry
	const hrt_abstime t = hrt_absolute_time();
	kav_usleep(3000);
	EXPECT_TRUE(g_log.calls.empty());
	EXPECT_FALSE(hrt_called(&c));
	kav_usleep(2000);
	ASSERT_EQ(g_log.calls.size(), 1u);
	EXPECT_EQ(g_log.calls[0].second, t + 4000);

	hrt_call_every(&c, 1000, 1000, record, (void *)8);
	// Covers the calls at 1000, 2000 and 3000 us; with the single call before them the log holds
	// four.
	kav_usleep(3500);
	hrt_cancel(&c);
	EXPECT_TRUE(hrt_called(&c));
	const size_t n = g_log.calls.size();
	kav_usleep(5000);
	EXPECT_EQ(g_log.calls.size(), n);
	EXPECT_EQ(n, 1u + 3u);
}

hrt_call g_self_call;

void reschedule_self(void *arg)
{
	record(arg);

	// record has just added an entry, so a size of 1 means the first call; later calls leave the
	// schedule alone.
	if (g_log.calls.size() == 1) {
		hrt_call_every(&g_self_call, 3000, 3000, reschedule_self, arg);
	}
}

TEST_F(Hrt, APeriodicCalloutThatSchedulesItselfAgainKeepsThatSchedule)
{
	g_log.calls.clear();
	const hrt_abstime t = hrt_absolute_time() + 1000;
	hrt_call_every(&g_self_call, 1000, 1000, reschedule_self, (void *)9);
	// Past the calls at t, t + 3000 and t + 6000. The sleep after the cancel runs beyond t + 9000,
	// where a fourth would show.
	sleep_until(t + 6500);
	hrt_cancel(&g_self_call);
	kav_usleep(5000);

	ASSERT_EQ(g_log.calls.size(), 3u);
	EXPECT_EQ(g_log.calls[0].second, t);
	EXPECT_EQ(g_log.calls[1].second, t + 3000);
	EXPECT_EQ(g_log.calls[2].second, t + 6000);
}

TEST_F(Hrt, LatePeriodicCalloutCatchesUpAndKeepsPhase)
{
	g_log.calls.clear();
	hrt_call c{};
	const hrt_abstime d = hrt_absolute_time() + 10000;
	hrt_call_every(&c, 10000, 1000, record, (void *)1);
	sleep_until(d - 10);
	up_disable_irq(STM32_IRQ_TIM8CC);
	// The deadlines d, d + 1000, d + 2000 and d + 3000 pass while the interrupt is masked, and all
	// four calls run once it is unmasked.
	sleep_until(d + 3500);
	up_enable_irq(STM32_IRQ_TIM8CC);
	kav_usleep(600);   // to d + 4100
	hrt_cancel(&c);

	ASSERT_EQ(g_log.calls.size(), 5u);

	for (int i = 0; i < 4; ++i) {
		EXPECT_EQ(g_log.calls[i].second, d + 3500) << i;
	}

	// The next call stays on the original grid instead of following the late ones by a full
	// period, at d + 4500.
	EXPECT_EQ(g_log.calls[4].second, d + 4000);
}

TEST_F(Hrt, EmptyQueueStillInterruptsEvery50ms)
{
	kav_usleep(60000);   // let any earlier callout drain
	const uint32_t before = interrupts();
	kav_usleep(1000000);
	EXPECT_EQ(interrupts() - before, 20u);
}

TEST_F(Hrt, LatencyHistogramBuckets)
{
	struct Case {
		hrt_abstime delay;
		int bucket;
	};
	// Upper limits are inclusive: a latency of 1000 us still counts in bucket 7, 1001 us in the
	// one after it.
	const Case cases[] = {{0, 0}, {1, 0}, {2, 1}, {7, 3}, {1000, 7}, {1001, 8}};

	for (const Case &k : cases) {
		uint32_t before[HRT_LATENCY_BUCKET_COUNT + 1];
		std::copy(latency_counters, latency_counters + HRT_LATENCY_BUCKET_COUNT + 1, before);
		hrt_call c{};
		const hrt_abstime t = hrt_absolute_time() + 3000;
		hrt_call_at(&c, t, nullptr, nullptr);
		sleep_until(t - 1);
		// Masked from 1 us before the deadline, the interrupt is taken k.delay after it, which
		// sets the latency to be counted.
		up_disable_irq(STM32_IRQ_TIM8CC);
		sleep_until(t + k.delay);
		up_enable_irq(STM32_IRQ_TIM8CC);
		kav_usleep(1);

		for (int i = 0; i <= HRT_LATENCY_BUCKET_COUNT; ++i) {
			EXPECT_EQ(latency_counters[i] - before[i], i == k.bucket ? 1u : 0u) << "delay " << k.delay << " bucket " << i;
		}
	}
}

TEST_F(Hrt, ElapsedTimeIsZeroForTheFuture)
{
	const hrt_abstime future = hrt_absolute_time() + 100;
	// A start time ahead of the clock gives 0, not the huge value an unsigned subtraction would
	// wrap to.
	EXPECT_EQ(hrt_elapsed_time(&future), 0u);
	const hrt_abstime past = hrt_absolute_time();
	kav_usleep(250);
	EXPECT_EQ(hrt_elapsed_time(&past), 250u);
	volatile hrt_abstime stored = 0;
	hrt_store_absolute_time(&stored);
	EXPECT_EQ(stored, hrt_absolute_time());
}

} // namespace
