// The virtual clock and blocking: fibers hand over to the scheduler, host threads wait on their own
// condition; the idle fiber advances the clock when nothing is ready.

#include <kav_host/lockstep.h>
#include "immortal.h"
#include "irq_internal.h"
#include "thread_ctx.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <type_traits>
#include <vector>

#include "scheduler.h"
#include "tasks_internal.h"

namespace kav::host
{

namespace
{

// The armed entries, earliest deadline first (a binary heap; equal deadlines in arming order). The heap
// holds each entry's deadline beside it, so that sifting reads an entry only on a tie; an entry knows its
// slot, so that disarming needs no search and arming allocates nothing once the heap has grown. The entry
// being fired keeps its slot until its callback returns (which must not free it): re-armed there, it
// moves once.
class ClockQueue
{
public:
	bool empty() const { return _heap.empty(); }
	uint64_t next_when() const { return _heap.front().when; }

	void insert(ClockEntry *e, uint64_t when)
	{
		if (e == _firing) {
			_firing = nullptr;
			move(e, when);
			return;
		}

		e->order = _next_order++;
		e->slot = _heap.size();
		_heap.push_back({when, e});
		up(e->slot);
	}

	// An entry in the heap takes a new deadline and arming order (as erase + insert would give it).
	void move(ClockEntry *e, uint64_t when)
	{
		e->order = _next_order++;
		const size_t i = e->slot;
		const bool earlier = when < _heap[i].when;   // an equal deadline now comes later
		_heap[i].when = when;
		earlier ? up(i) : down(i);
	}

	void erase(ClockEntry *e)
	{
		const size_t i = e->slot;
		const Slot last = _heap.back();
		_heap.pop_back();

		if (last.e == e) {
			return;
		}

		put(i, last);

		if (i > 0 && before(last, _heap[(i - 1) / 2])) {
			up(i);

		} else {
			down(i);
		}
	}

	// The top entry fires: it stays in place until fired() unless the callback arms it again.
	ClockEntry *firing_top()
	{
		_firing = _heap.front().e;
		return _firing;
	}

	void fired()
	{
		if (_firing != nullptr) {
			erase(_firing);
			_firing = nullptr;
		}
	}

private:
	struct Slot {
		uint64_t when;
		ClockEntry *e;
	};

	static bool before(const Slot &a, const Slot &b)
	{
		return a.when < b.when || (a.when == b.when && a.e->order < b.e->order);
	}

	void put(size_t i, const Slot &k)
	{
		_heap[i] = k;
		k.e->slot = i;
	}

	void up(size_t i)
	{
		const Slot k = _heap[i];

		while (i > 0 && before(k, _heap[(i - 1) / 2])) {
			put(i, _heap[(i - 1) / 2]);
			i = (i - 1) / 2;
		}

		put(i, k);
	}

	void down(size_t i)
	{
		const Slot k = _heap[i];
		const size_t n = _heap.size();

		for (;;) {
			size_t c = 2 * i + 1;

			if (c >= n) {
				break;
			}

			if (c + 1 < n && before(_heap[c + 1], _heap[c])) {
				c++;
			}

			if (!before(_heap[c], k)) {
				break;
			}

			put(i, _heap[c]);
			i = c;
		}

		put(i, k);
	}

	std::vector<Slot> _heap;
	uint64_t _next_order{0};
	ClockEntry *_firing{nullptr};
};

struct ClockState {
	ClockQueue pending;
	int host_running{0};       // attached host threads (not fibers) that are not blocked
	bool advancing{false};     // guards against re-entry from callbacks that arm entries

	// Pacing
	double pace{0.0};
	uint64_t wall_anchor_ns{0};
	uint64_t virt_anchor{0};
};

KAV_EARLY Immortal<ClockState> g_state;   // threads may outlive static destruction

inline ClockState &state()
{
	return g_state.value;
}


bool image_idle_locked(const ClockState &s)
{
	return s.host_running == 0 && fibers_idle_locked();
}

// Fires every entry due at or before the current time. Returns true if anything fired.
bool fire_due_locked(ClockState &s)
{
	bool fired = false;
	const uint64_t t = g_now.load(std::memory_order_relaxed);

	while (!s.pending.empty() && s.pending.next_when() <= t) {
		ClockEntry *e = s.pending.firing_top();
		e->armed = false;
		e->fire(e);
		s.pending.fired();
		fired = true;
	}

	return fired;
}

// Advances the clock while nothing of the image runs, when there is no scheduler (only host threads).
void advance_locked(ClockState &s)
{
	if (s.advancing) {
		return;
	}

	s.advancing = true;

	while (image_idle_locked(s) && !s.pending.empty()) {
		const uint64_t next = s.pending.next_when();

		if (next > g_now.load(std::memory_order_relaxed)) {
			g_now.store(next, std::memory_order_release);
		}

		fire_due_locked(s);
	}

	s.advancing = false;
}

// Something may have made the image idle, or brought a deadline nearer.
void on_change_locked(ClockState &s)
{
	if (sched_started_locked()) {
		sched_kick_locked();

	} else if (image_idle_locked(s)) {
		advance_locked(s);
	}
}

void waiter_timeout(ClockEntry *e)
{
	wake_locked(static_cast<kav_waiter *>(e->owner), -ETIMEDOUT);
}

void event_fire(ClockEntry *e)
{
	ClockEvent *ev = static_cast<ClockEvent *>(e);

	if (ev->callback) {
		ev->callback(ev->arg);
	}
}

void arm_locked(ClockState &s, ClockEntry *e, uint64_t when)
{
	if (e->armed) {
		s.pending.move(e, when);

	} else {
		s.pending.insert(e, when);   // equal deadlines keep arming order
	}

	e->armed = true;
	on_change_locked(s);
}

void disarm_locked(ClockState &s, ClockEntry *e)
{
	if (e->armed) {
		s.pending.erase(e);
		e->armed = false;
	}
}

} // namespace

__thread ThreadCtx *kav_t_ctx = nullptr;
std::atomic<uint64_t> g_now{0};

void idle_main_locked()
{
	ClockState &s = state();

	for (;;) {
		if (run_ready_locked()) {
			continue;
		}

		if (s.host_running > 0 || s.pending.empty()) {
			idle_wait_locked(0);   // until a host thread or the outside world hands something over
			continue;
		}

		const uint64_t next = s.pending.next_when();
		const uint64_t cur = g_now.load(std::memory_order_relaxed);

		if (next > cur) {
			if (s.pace > 0.0) {
				const uint64_t target = s.wall_anchor_ns + uint64_t(double(next - s.virt_anchor) * 1000.0 / s.pace);

				if (mono_ns() < target) {
					idle_wait_locked(target);
					continue;   // re-evaluate: something may have become ready meanwhile
				}
			}

			g_now.store(next, std::memory_order_release);
		}

		fire_due_locked(s);
		irq_run_on_idle_locked();
	}
}

ClockEvent::ClockEvent()
{
	fire = event_fire;
	owner = this;
}

KAV_EARLY BigLock g_big_lock;
static_assert(std::is_trivially_destructible_v<BigLock>, "threads may lock it during static destruction");


ThreadCtx *current_thread_if_any()
{
	return kav_t_ctx;
}

ThreadCtx *current_thread()
{
	if (kav_t_ctx == nullptr) {
		kav_t_ctx = attach_foreign_thread();
	}

	return kav_t_ctx;
}

void set_current_thread(ThreadCtx *ctx)
{
	kav_t_ctx = ctx;
}

int block_locked(kav::host::BigLockGuard &, kav_waiter *w, uint64_t deadline)
{
	ClockState &s = state();
	ThreadCtx *me = kav_t_ctx;
	w->thread = me;
	w->woken = false;
	w->result = 0;

	if (me->delete_requested) {
		return -ECANCELED;   // a deleted task ends at its next wait
	}

	if (me->in_interrupt) {
		return -EPERM;   // a handler never waits (it may run on the idle fiber's stack)
	}

	if (deadline != kNoDeadline) {
		if (deadline <= g_now.load(std::memory_order_relaxed)) {
			return -ETIMEDOUT;
		}

		w->timer.fire = waiter_timeout;
		w->timer.owner = w;
		s.pending.insert(&w->timer, deadline);
		w->timer.armed = true;
	}

	me->blocked = true;
	me->current_waiter = w;

	if (me->is_fiber) {
		schedule_locked();   // back when woken

	} else {
		s.host_running--;
		on_change_locked(s);

		while (!w->woken) {
			me->cv.wait(g_big_lock);
		}
	}

	me->current_waiter = nullptr;
	return w->result;
}

void wake_locked(kav_waiter *w, int result)
{
	if (w->woken) {
		return;
	}

	ClockState &s = state();
	w->result = result;
	w->woken = true;
	disarm_locked(s, &w->timer);

	ThreadCtx *t = w->thread;

	if (!t->blocked) {
		return;
	}

	t->blocked = false;

	if (t->is_fiber) {
		make_ready_locked(t);

	} else {
		s.host_running++;
		t->cv.notify_one();
	}
}

void event_schedule_locked(ClockEvent *ev, uint64_t when)
{
	arm_locked(state(), ev, when);
}

void event_disarm_locked(ClockEvent *ev)
{
	disarm_locked(state(), ev);
}

void set_pace(double p)
{
	ClockState &s = state();
	kav::host::BigLockGuard lk(g_big_lock);
	s.pace = p;
	s.wall_anchor_ns = mono_ns();
	s.virt_anchor = g_now.load(std::memory_order_relaxed);
	on_change_locked(s);
}

double pace()
{
	kav::host::BigLockGuard lk(g_big_lock);
	return state().pace;
}

void host_thread_attached_locked()
{
	state().host_running++;
}

void host_thread_ended_locked(ThreadCtx *ctx)
{
	ClockState &s = state();

	if (!ctx->blocked) {
		s.host_running--;
	}

	ctx->blocked = false;
	on_change_locked(s);
}

void hold_clock_locked()
{
	state().host_running++;
}

void release_clock_locked()
{
	ClockState &s = state();
	s.host_running--;
	on_change_locked(s);
}

int running_threads()
{
	kav::host::BigLockGuard lk(g_big_lock);
	return state().host_running + (fibers_idle_locked() ? 0 : 1);
}

} // namespace kav::host
