// The virtual clock and blocking: fibers hand over to the scheduler, host threads wait on their own
// condition; the idle fiber advances the clock when nothing is ready.

#include <kav_host/lockstep.h>
#include "immortal.h"
#include "irq_internal.h"
#include "thread_ctx.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <type_traits>
#include <vector>

#include "scheduler.h"
#include "tasks_internal.h"

namespace kav::host
{

namespace
{

// The armed entries in an array sorted latest first, so that the next to fire is the last slot; equal
// deadlines in arming order (an entry armed or moved goes behind the entries of its deadline). The queue
// is short (about twenty entries in the idle image) and most arming lands near the end (a fired event
// armed again, the compare event moved to the next deadline): placing an entry shifts only the slots
// it passes, in one run over contiguous keys. An entry's slot is kept as a hint: entries far from the end
// are rarely shifted, and a stale hint is resolved by a search from the end. A firing entry leaves the
// queue before its callback runs.
//
// A parked entry (one that is likely moved or cancelled before it is due: a timer's compare event
// armed a counter period ahead, which its handler moves back) waits beside the array, in a few slots
// looked at by every take; each arming takes a sequence number, and an entry fires by (deadline,
// sequence number), so a parked one keeps the place among equal deadlines that its arming gave it.
class ClockQueue
{
public:
	bool empty() const { return _slots.empty() && _num_parked == 0; }

	uint64_t next_when() const
	{
		uint64_t when = _slots.empty() ? kNoDeadline : _slots.back().when;

		for (unsigned k = 0; k < _num_parked; ++k) {
			when = _parked[k].when < when ? _parked[k].when : when;
		}

		return when;
	}

	void insert(ClockEntry *e, uint64_t when)
	{
		e->seq = ++_seq;
		_slots.push_back({});
		place_later(e, when, _slots.size() - 1);
	}

	// Beside the array; an entry in the array when no parking slot is free. The entry is not armed.
	void park(ClockEntry *e, uint64_t when)
	{
		if (_num_parked == kParkSlots) {
			insert(e, when);
			return;
		}

		e->seq = ++_seq;
		e->parked = true;
		_parked[_num_parked++] = {when, e};
	}

	// An entry in the queue takes a new deadline and goes behind the entries of that deadline (as erase +
	// insert would place it).
	void move(ClockEntry *e, uint64_t when)
	{
		if (e->parked) {
			unpark(e);
			insert(e, when);
			return;
		}

		e->seq = ++_seq;
		const size_t i = find(e);

		if (when >= _slots[i].when) {
			place_later(e, when, i);

		} else {
			place_earlier(e, when, i);
		}
	}

	void erase(ClockEntry *e)
	{
		if (e->parked) {
			unpark(e);
			return;
		}

		const size_t n = _slots.size() - 1;

		for (size_t i = find(e); i < n; ++i) {
			_slots[i] = _slots[i + 1];
		}

		_slots.pop_back();
	}

	ClockEntry *pop_next()
	{
		int first = -1;   // the parked entry due first, if it is due before the array's next

		for (unsigned k = 0; k < _num_parked; ++k) {
			const Slot &p = _parked[k];
			const Slot *other = first >= 0 ? &_parked[first] : _slots.empty() ? nullptr : &_slots.back();

			if (other == nullptr || p.when < other->when || (p.when == other->when && p.e->seq < other->e->seq)) {
				first = int(k);
			}
		}

		if (first >= 0) {
			ClockEntry *e = _parked[first].e;
			unpark(e);
			return e;
		}

		ClockEntry *e = _slots.back().e;
		_slots.pop_back();
		return e;
	}

private:
	struct Slot {
		uint64_t when;
		ClockEntry *e;
	};

	size_t find(const ClockEntry *e) const
	{
		size_t i = e->slot;

		if (i < _slots.size() && _slots[i].e == e) {
			return i;
		}

		for (i = _slots.size(); _slots[--i].e != e;) {
		}

		return i;
	}

	// Into slot i or before (later): the entries due no later than when, now before it, move up one slot.
	void place_later(ClockEntry *e, uint64_t when, size_t i)
	{
		for (; i > 0 && _slots[i - 1].when <= when; --i) {
			_slots[i] = _slots[i - 1];
		}

		_slots[i] = {when, e};
		e->slot = i;
	}

	// Into slot i or after (earlier): the entries due after when, now after it, move down one slot.
	void place_earlier(ClockEntry *e, uint64_t when, size_t i)
	{
		const size_t last = _slots.size() - 1;

		for (; i < last && _slots[i + 1].when > when; ++i) {
			_slots[i] = _slots[i + 1];
		}

		_slots[i] = {when, e};
		e->slot = i;
	}

	void unpark(ClockEntry *e)
	{
		unsigned k = 0;

		while (_parked[k].e != e) {
			++k;
		}

		_parked[k] = _parked[--_num_parked];
		e->parked = false;
	}

	static constexpr unsigned kParkSlots = 8;

	std::vector<Slot> _slots;
	Slot _parked[kParkSlots] {};
	unsigned _num_parked{0};
	uint64_t _seq{0};   // arming sequence numbers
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

void event_fire(ClockEntry *e)
{
	ClockEvent *ev = static_cast<ClockEvent *>(e);

	if (ev->callback) {
		ev->callback(ev->arg);
	}
}

// Fires every entry due at or before the current time. Returns true if anything fired.
bool fire_due_locked(ClockState &s)
{
	bool fired = false;
	const uint64_t t = g_now.load(std::memory_order_relaxed);

	while (!s.pending.empty() && s.pending.next_when() <= t) {
		ClockEntry *e = s.pending.pop_next();
		e->armed = false;

		if (e->fire == event_fire) {   // a device event: a direct call, inlined
			event_fire(e);

		} else {
			e->fire(e);
		}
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
	wake_locked(reinterpret_cast<kav_waiter *>(reinterpret_cast<char *>(e) - offsetof(kav_waiter, timer)), -ETIMEDOUT);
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

void park_locked(ClockState &s, ClockEntry *e, uint64_t when)
{
	if (e->armed) {
		s.pending.erase(e);
	}

	s.pending.park(e, when);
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
}

KAV_EARLY BigLock g_big_lock;
static_assert(std::is_trivially_destructible_v<BigLock>, "threads may lock it during static destruction");


ThreadCtx *current_thread_if_any()
{
	return kav_t_ctx;
}

ThreadCtx *attach_current_thread()
{
	kav_t_ctx = attach_foreign_thread();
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

void event_park_locked(ClockEvent *ev, uint64_t when)
{
	park_locked(state(), ev, when);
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
