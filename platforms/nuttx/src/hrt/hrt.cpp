// High-resolution timer on TIM8: a 16-bit counter at 1 MHz extended to 64 bits, and the callout queue
// run from the compare-3 interrupt.

#include <drivers/drv_hrt.h>

#include <chip/regs.h>
#include <chip/stm32h7_irq.h>
#include <chip/stm32h7_rcc.h>
#include <chip/stm32h7_tim.h>
#include <kav_os/irq.h>
#include <kav_platform_common/log.h>

#include <stddef.h>
#include <string.h>

#include <atomic>
#include <new>

#define HRT_TIMER_BASE   STM32_TIM8_BASE
#define HRT_TIMER_VECTOR STM32_IRQ_TIM8CC
#define HRT_PRESCALER    199            // 200 MHz / (199 + 1) = 1 MHz
#define REG(off)         (HRT_TIMER_BASE + (off))

#define HRT_INTERVAL_MIN 50u            // us
#define HRT_INTERVAL_MAX 50000u         // us
#define HRT_FIRST_COMPARE 1000u

const uint16_t latency_bucket_count = HRT_LATENCY_BUCKET_COUNT;
const uint16_t latency_buckets[HRT_LATENCY_BUCKET_COUNT] = {1, 2, 5, 10, 20, 50, 100, 1000};
uint32_t latency_counters[HRT_LATENCY_BUCKET_COUNT + 1];

namespace
{

// The time at the latest reading: its upper 48 bits extend the 16-bit counter, its lower 16 are the count
// then. Tasks and interrupts update it without masking (they run one at a time and the interrupt reads
// the counter at least every HRT_INTERVAL_MAX); an outside host thread only where it is unchanged.
std::atomic<hrt_abstime> last_reading{0};
uint16_t latency_baseline;
uint16_t latency_actual;

// The callout queue: the deadlines and entries in one array, the next due last, each entry behind the
// queued entries with the same deadline (those were scheduled before it). A search reads only the array;
// an entry is found by its slot index.
struct Slot {
	hrt_abstime deadline;
	hrt_call *entry;
};

constexpr unsigned kFirstCapacity = 64;
Slot first_slots[kFirstCapacity];
Slot *queue_slots = first_slots;
unsigned queue_count;
unsigned queue_capacity = kFirstCapacity;

inline uint16_t read_count()
{
	return uint16_t(getreg32(REG(STM32_TIM_CNT_OFFSET)));
}

inline hrt_abstime extend(hrt_abstime last, uint16_t count)
{
	return (last & ~hrt_abstime(0xffff)) + (count < uint16_t(last) ? 0x10000 : 0) + count;
}

// An outside host thread: the reading stands only if no task or interrupt read the counter meanwhile.
hrt_abstime absolute_time_outside()
{
	for (;;) {
		hrt_abstime last = last_reading.load();
		const uint16_t count = read_count();

		if (last_reading.load() != last) {
			continue;
		}

		const hrt_abstime t = extend(last, count);

		if (t == last || last_reading.compare_exchange_strong(last, t)) {
			return t;
		}
	}
}

// A task or an interrupt: the time at which the counter read count.
inline hrt_abstime absolute_time_of(uint16_t count)
{
	const hrt_abstime t = extend(last_reading.load(std::memory_order_relaxed), count);
	last_reading.store(t, std::memory_order_release);
	return t;
}

inline hrt_abstime absolute_time()
{
	if (!kav_on_processor()) {
		return absolute_time_outside();
	}

	return absolute_time_of(read_count());
}

hrt_abstime absolute_time_locked()
{
	return absolute_time();
}

// The slot of a queued entry, or queue_count. Every entry keeps the index of its slot (set wherever its
// slot moves); an entry that is not queued finds another entry or none there.
unsigned slot_of(const hrt_call *entry)
{
	const unsigned i = entry->slot;
	return i < queue_count && queue_slots[i].entry == entry ? i : queue_count;
}

void queue_remove(hrt_call *entry)
{
	const unsigned i = slot_of(entry);

	if (i == queue_count) {
		return;
	}

	Slot *const slots = queue_slots;
	const unsigned count = queue_count;

	for (unsigned k = i; k + 1 < count; ++k) {
		slots[k] = slots[k + 1];
		slots[k].entry->slot = k;
	}

	queue_count = count - 1;
}

// One more slot at the end; false when there is no memory for it.
bool queue_grow()
{
	if (queue_count < queue_capacity) {
		queue_count++;
		return true;
	}

	Slot *grown = new (std::nothrow) Slot[2 * queue_capacity];

	if (grown == nullptr) {
		return false;
	}

	memcpy(grown, queue_slots, queue_count * sizeof(Slot));

	if (queue_slots != first_slots) {
		delete[] queue_slots;
	}

	queue_slots = grown;
	queue_capacity *= 2;
	queue_count++;
	return true;
}

// Puts the entry into the free slot k and moves the slots between there and its place by one: it goes
// behind the entries with the same deadline. Returns its slot.
unsigned settle(unsigned k, hrt_call *entry)
{
	const hrt_abstime deadline = entry->deadline;
	Slot *const slots = queue_slots;
	const unsigned count = queue_count;

	while (k > 0 && slots[k - 1].deadline <= deadline) {
		slots[k] = slots[k - 1];
		slots[k].entry->slot = k;
		k--;
	}

	while (k + 1 < count && slots[k + 1].deadline > deadline) {
		slots[k] = slots[k + 1];
		slots[k].entry->slot = k;
		k++;
	}

	slots[k] = {deadline, entry};
	entry->slot = k;
	return k;
}

void reprogram_locked(hrt_abstime now)
{
	hrt_abstime next = now + HRT_INTERVAL_MAX;

	if (queue_count > 0) {
		const hrt_abstime deadline = queue_slots[queue_count - 1].deadline;

		if (deadline <= now + HRT_INTERVAL_MIN) {
			next = now + HRT_INTERVAL_MIN;

		} else if (deadline < next) {
			next = deadline;
		}
	}

	latency_baseline = uint16_t(next & 0xffff);
	putreg32(latency_baseline, REG(STM32_TIM_CCR3_OFFSET));
}

void reprogram_locked()
{
	reprogram_locked(absolute_time_locked());
}

// Queues the entry at its deadline from slot k (its old one, or queue_count for one not queued),
// behind entries with the same deadline; only a new head reprograms the compare.
void enter_locked(hrt_call *entry, unsigned k)
{
	if (k == queue_count && !queue_grow()) {
		KAV_ERR("no memory for a callout");
		entry->deadline = 0;
		return;
	}

	if (settle(k, entry) == queue_count - 1) {
		reprogram_locked();
	}
}

void call_internal(hrt_call *entry, hrt_abstime deadline, hrt_abstime interval, hrt_callout callout, void *arg)
{
	const irqstate_t flags = kav_enter_critical_section();
	const unsigned k = slot_of(entry);
	entry->deadline = deadline;
	entry->period = interval;
	entry->callout = callout;
	entry->arg = arg;
	enter_locked(entry, k);
	kav_leave_critical_section(flags);
}

void latency_update()
{
	const uint16_t latency = uint16_t(latency_actual - latency_baseline);

	for (unsigned i = 0; i < HRT_LATENCY_BUCKET_COUNT; ++i) {
		if (latency <= latency_buckets[i]) {
			latency_counters[i]++;
			return;
		}
	}

	latency_counters[HRT_LATENCY_BUCKET_COUNT]++;
}

// Runs the due callouts; now is the time on entry. Returns the time read after the last one.
hrt_abstime invoke_locked(hrt_abstime now)
{
	for (;; now = absolute_time_locked()) {
		if (queue_count == 0 || queue_slots[queue_count - 1].deadline > now) {
			return now;
		}

		hrt_call *call = queue_slots[--queue_count].entry;
		const hrt_abstime deadline = call->deadline;
		call->deadline = 0;

		if (call->callout) {
			call->callout(call->arg);
		}

		// A periodic callout that scheduled itself again keeps that.
		if (call->period != 0 && call->deadline == 0) {
			call->deadline = deadline + call->period;
			enter_locked(call, queue_count);
		}
	}
}

int hrt_tim_isr(int, void *, void *)
{
	latency_actual = read_count();
	const uint32_t status = getreg32(REG(STM32_TIM_SR_OFFSET));
	putreg32(~status, REG(STM32_TIM_SR_OFFSET));

	if (status & TIM_SR_CC3IF) {
		latency_update();
		reprogram_locked(invoke_locked(absolute_time_of(latency_actual)));
	}

	return 0;
}

} // namespace

extern "C" {

void hrt_init(void)
{
	queue_count = 0;
	kav_irq_attach(HRT_TIMER_VECTOR, hrt_tim_isr, nullptr);
	modifyreg32(STM32_RCC_APB2ENR, 0, RCC_APB2ENR_TIM8EN);

	putreg32(0, REG(STM32_TIM_CR1_OFFSET));
	putreg32(0, REG(STM32_TIM_CR2_OFFSET));
	putreg32(0, REG(STM32_TIM_SMCR_OFFSET));
	putreg32(TIM_DIER_CC3IE, REG(STM32_TIM_DIER_OFFSET));
	putreg32(0, REG(STM32_TIM_CCER_OFFSET));
	putreg32(0, REG(STM32_TIM_CCMR1_OFFSET));
	putreg32(0, REG(STM32_TIM_CCMR2_OFFSET));
	putreg32(HRT_PRESCALER, REG(STM32_TIM_PSC_OFFSET));
	putreg32(0xffff, REG(STM32_TIM_ARR_OFFSET));
	putreg32(HRT_FIRST_COMPARE, REG(STM32_TIM_CCR3_OFFSET));
	putreg32(TIM_EGR_UG, REG(STM32_TIM_EGR_OFFSET));
	putreg32(TIM_CR1_CEN, REG(STM32_TIM_CR1_OFFSET));

	up_enable_irq(HRT_TIMER_VECTOR);
}

hrt_abstime hrt_absolute_time(void)
{
	return absolute_time();
}

void hrt_store_absolute_time(volatile hrt_abstime *t)
{
	*t = absolute_time();
}

void hrt_call_after(struct hrt_call *entry, hrt_abstime delay, hrt_callout callout, void *arg)
{
	call_internal(entry, hrt_absolute_time() + delay, 0, callout, arg);
}

void hrt_call_at(struct hrt_call *entry, hrt_abstime calltime, hrt_callout callout, void *arg)
{
	call_internal(entry, calltime, 0, callout, arg);
}

void hrt_call_every(struct hrt_call *entry, hrt_abstime delay, hrt_abstime interval, hrt_callout callout, void *arg)
{
	call_internal(entry, hrt_absolute_time() + delay, interval, callout, arg);
}

void hrt_cancel(struct hrt_call *entry)
{
	const irqstate_t flags = kav_enter_critical_section();
	queue_remove(entry);
	entry->deadline = 0;
	entry->period = 0;
	kav_leave_critical_section(flags);
}

bool hrt_called(struct hrt_call *entry)
{
	return entry->deadline == 0;
}

} // extern "C"
