// The virtual clock advances only when every image thread waits, and jumps to the next deadline.

#include <gtest/gtest.h>

#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{

// Exact equality can be asked for because the idle clock jumps to the deadline itself.
TEST(Lockstep, SleepAdvancesExactly)
{
	const uint64_t t0 = kav_monotonic_us();
	EXPECT_EQ(kav_usleep(12345), 0);
	EXPECT_EQ(kav_monotonic_us() - t0, 12345u);
}

TEST(Lockstep, TimeStandsStillWhileAThreadRuns)
{
	const uint64_t t0 = kav_monotonic_us();
	// volatile keeps the compiler from dropping the loop, so real time does pass while the virtual
	// clock must not move.
	volatile uint64_t sink = 0;

	for (int i = 0; i < 2000000; ++i) {
		sink = sink + i;
	}

	EXPECT_EQ(kav_monotonic_us(), t0);
}

// Each thread gets its own wakes vector, which the test reads after joining the thread, so no lock
// is needed.
struct SleeperArgs {
	uint64_t period;
	int rounds;
	std::vector<uint64_t> *wakes;
};

void *sleeper(void *p)
{
	auto *a = static_cast<SleeperArgs *>(p);

	for (int i = 0; i < a->rounds; ++i) {
		kav_usleep(a->period);
		a->wakes->push_back(kav_monotonic_us());
	}

	return nullptr;
}

// The clock has to stop at the deadlines of both threads, merged: 700, 1100, 1400, 2100, 2200 and
// so on. Each sleep starts at the exact time of the last wake, so the wake times stay whole
// multiples of the period and no error adds up.
TEST(Lockstep, ThreadsSleepingInParallelWakeAtTheirDeadlines)
{
	std::vector<uint64_t> wakes_a, wakes_b;
	const uint64_t t0 = kav_monotonic_us();
	SleeperArgs a{700, 10, &wakes_a};
	SleeperArgs b{1100, 7, &wakes_b};
	kav_pthread_t ta, tb;
	ASSERT_EQ(kav_pthread_create(&ta, nullptr, sleeper, &a), 0);
	ASSERT_EQ(kav_pthread_create(&tb, nullptr, sleeper, &b), 0);
	ASSERT_EQ(kav_pthread_join(ta, nullptr), 0);
	ASSERT_EQ(kav_pthread_join(tb, nullptr), 0);

	for (int i = 0; i < 10; ++i) {
		EXPECT_EQ(wakes_a[i] - t0, 700u * (i + 1));
	}

	for (int i = 0; i < 7; ++i) {
		EXPECT_EQ(wakes_b[i] - t0, 1100u * (i + 1));
	}
}

TEST(Lockstep, TimedWaitTimesOutAtTheDeadline)
{
	kav_sem_t sem;
	kav_sem_init(&sem, 0, 0);
	const uint64_t t0 = kav_monotonic_us();
	EXPECT_EQ(kav_sem_wait_us(&sem, 5000), -ETIMEDOUT);
	EXPECT_EQ(kav_monotonic_us() - t0, 5000u);
	int v = 1;
	kav_sem_getvalue(&sem, &v);
	EXPECT_EQ(v, 0);   // the timed-out waiter gave its count back
	kav_sem_destroy(&sem);
}

TEST(Lockstep, PaceOneNeverRunsAheadOfWallTime)
{
	const auto w0 = std::chrono::steady_clock::now();   // before the pace takes effect
	const uint64_t v0 = kav_monotonic_us();
	kav::host::set_pace(1.0);

	for (int i = 0; i < 20; ++i) {
		kav_usleep(10000);
		// Wall time is read before virtual time. Together with w0 being taken before the pace is
		// set, this can only make the check stricter or leave slack at the start; the extra 1.0
		// allows for rounding to whole microseconds.
		const double wall_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - w0).count();
		// virtual time may lag behind on a loaded machine, never lead
		EXPECT_LE(double(kav_monotonic_us() - v0), wall_us + 1.0);
	}

	// Pace 0 turns pacing off again, so that later tests in the same process do not wait for wall
	// time.
	kav::host::set_pace(0.0);
}

struct Fired {
	std::vector<int> order;
	std::vector<uint64_t> times;
};

struct OrderedEvent {
	kav::host::ClockEvent ev;
	int id{0};
	Fired *fired{nullptr};
};

void record_firing(void *arg)
{
	auto *e = static_cast<OrderedEvent *>(arg);
	e->fired->order.push_back(e->id);
	// The clock is set to an event's deadline before its callback runs, so this must equal the
	// time the event was armed for.
	e->fired->times.push_back(kav::host::now());
}

TEST(Lockstep, EventsFireByDeadlineAndEqualDeadlinesInArmingOrder)
{
	constexpr int kEvents = 200;
	std::vector<OrderedEvent> events(kEvents);
	Fired fired;
	const uint64_t t0 = kav_monotonic_us();
	std::vector<uint64_t> when(kEvents, 0);
	std::vector<int> armed_at(kEvents, -1);   // arming sequence number, -1: not armed
	int arming = 0;
	uint32_t rnd = 12345;
	// The fixed seed gives the same sequence on each run, so a failure can be repeated. The shift
	// drops the low bits, which repeat after short periods in such a generator.
	auto next = [&rnd] { rnd = rnd * 1103515245u + 12345u; return rnd >> 8; };

	{
		kav::host::BigLockGuard lk(kav::host::big_lock());

		for (int i = 0; i < kEvents; ++i) {
			events[i].id = i;
			events[i].fired = &fired;
			events[i].ev.callback = record_firing;
			events[i].ev.arg = &events[i];
		}

		// arm, re-arm and cancel in a mixed order, with many equal deadlines
		for (int round = 0; round < 3 * kEvents; ++round) {
			const int i = int(next() % kEvents);

			if (next() % 5 == 0) {
				kav::host::event_cancel_locked(&events[i].ev);
				armed_at[i] = -1;

			} else {
				// Just 16 deadlines, from t0 + 1000 to t0 + 2500, for up to 200 events, so many
				// are equal and the arming order decides.
				when[i] = t0 + 1000 + (next() % 16) * 100;
				kav::host::event_schedule_locked(&events[i].ev, when[i]);
				// Arming an event again takes a new number even if its deadline stays the same,
				// which puts it behind the others of that deadline.
				armed_at[i] = arming++;
			}
		}
	}

	std::vector<int> expected;

	for (int i = 0; i < kEvents; ++i) {
		if (armed_at[i] >= 0) {
			expected.push_back(i);
		}
	}

	std::sort(expected.begin(), expected.end(), [&](int a, int b) {
		return when[a] != when[b] ? when[a] < when[b] : armed_at[a] < armed_at[b];
	});
	// 5000 is past the last possible deadline, t0 + 2500, so every event still armed has fired
	// when the sleep returns.
	EXPECT_EQ(kav_usleep(5000), 0);
	EXPECT_EQ(fired.order, expected);

	for (size_t k = 0; k < fired.order.size(); ++k) {
		EXPECT_EQ(fired.times[k], when[fired.order[k]]);
	}
}

// Callbacks that re-arm or park their own event, arm or cancel others: every firing is the earliest of a model
// queue keyed by (deadline, arming order).
struct Rearming {
	struct Item {
		kav::host::ClockEvent ev;
		int id{0};
		Rearming *r{nullptr};
	};

	std::vector<Item> items;
	std::vector<std::pair<uint64_t, uint64_t>> key;   // (deadline, arming order); deadline 0: not armed
	uint64_t arming{1};
	uint32_t rnd{777};
	int fired{0};
	int out_of_order{0};

	uint32_t next() { rnd = rnd * 1103515245u + 12345u; return rnd >> 8; }

	void arm(int i, uint64_t when)
	{
		kav::host::event_schedule_locked(&items[i].ev, when);
		key[i] = {when, arming++};
	}

	void park(int i, uint64_t when)
	{
		kav::host::event_park_locked(&items[i].ev, when);
		key[i] = {when, arming++};
	}

	void cancel(int i)
	{
		kav::host::event_cancel_locked(&items[i].ev);
		key[i] = {0, 0};
	}

	// Finds the earliest key in the model before changing anything, and counts an error if another
	// event fired or the clock is not at its deadline. Pairs compare by deadline first, then by
	// arming order, which is the order the queue has to keep.
	static void on_fire(void *arg)
	{
		Item *it = static_cast<Item *>(arg);
		Rearming &r = *it->r;
		int earliest = -1;

		for (int i = 0; i < int(r.key.size()); ++i) {
			if (r.key[i].first != 0 && (earliest < 0 || r.key[i] < r.key[earliest])) {
				earliest = i;
			}
		}

		r.out_of_order += earliest != it->id || r.key[it->id].first != kav::host::now();
		// The queue disarms an entry before its callback runs, so the model clears the key before
		// the event is armed again.
		r.key[it->id] = {0, 0};

		// From firing 3001 on nothing is armed again, so the remaining events run out and the
		// test's sleep can end.
		if (++r.fired > 3000) {
			return;
		}

		const uint64_t t = kav::host::now();

		switch (r.next() % 8) {
		case 0: r.cancel(int(r.next() % r.items.size())); break;
		case 1: r.arm(int(r.next() % r.items.size()), t + (r.next() % 4) * 50); break;

		case 2:   // as a timer's compare event: parked a counter period ahead, moved back at once
			// The second call moves the parked entry into the array under a new arming number, so
			// just the later key counts in the model.
			r.park(it->id, t + 65536);
			r.arm(it->id, t + (r.next() % 4) * 50);
			break;

		case 3: r.park(it->id, t + (r.next() % 4) * 50); break;   // parked until it fires

		default:
			r.arm(it->id, t + (r.next() % 4) * 50);   // again, at the same instant too
			break;
		}

		// Cases 0 and 1 may leave the firing event unarmed; it is armed again here so that the run
		// does not die out early.
		if (r.key[it->id].first == 0) {
			r.arm(it->id, t + 100 + (r.next() % 3) * 50);
		}
	}
};

TEST(Lockstep, CallbacksThatArmAndCancelEventsKeepTheFiringOrder)
{
	Rearming r;
	r.items.resize(24);
	r.key.resize(r.items.size());
	const uint64_t t0 = kav_monotonic_us();
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());

		for (int i = 0; i < int(r.items.size()); ++i) {
			r.items[i].id = i;
			r.items[i].r = &r;
			r.items[i].ev.callback = Rearming::on_fire;
			r.items[i].ev.arg = &r.items[i];
			// 24 events share five deadlines, t0 + 100 to t0 + 300, so equal deadlines occur from
			// the first firing.
			r.arm(i, t0 + 100 + (i % 5) * 50);
		}
	}

	EXPECT_EQ(kav_usleep(100000), 0);
	EXPECT_GT(r.fired, 3000);
	EXPECT_EQ(r.out_of_order, 0);
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());

		// The events live in r on this stack frame, so none may stay in the clock queue when the
		// test returns.
		for (int i = 0; i < int(r.items.size()); ++i) {
			kav::host::event_cancel_locked(&r.items[i].ev);
		}
	}
}

struct ExternalCtx {
	kav_sem_t *sem;
	std::atomic<bool> done{false};
};

TEST(Lockstep, ExternalInputWakesAnIdleImage)
{
	// Nothing is scheduled: the image is idle until an outside thread hands it data.
	kav_sem_t sem;
	kav_sem_init(&sem, 0, 0);
	const uint64_t t0 = kav_monotonic_us();
	std::thread outside([&sem] {
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		kav_sem_post(&sem);
	});
	EXPECT_EQ(kav_sem_wait(&sem), 0);
	outside.join();
	// About 20 ms of wall time went by, but with no deadline to jump to the virtual clock stayed
	// where it was.
	EXPECT_EQ(kav_monotonic_us(), t0);
	kav_sem_destroy(&sem);
}

} // namespace
