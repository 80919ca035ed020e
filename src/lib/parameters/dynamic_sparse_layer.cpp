/*
 * Holds overriding parameter values in an array sorted by handle and sends lookups it cannot
 * answer to the parent layer. Slots below _next_slot are in use and the rest hold PARAM_INVALID,
 * so a binary search over the used part finds a handle. store, reset and clear change the array,
 * _next_slot and _present inside a critical section. When the array is full, store leaves that
 * section to call malloc, then enters again and checks that nobody else grew the array before
 * swapping.
 */
#include "dynamic_sparse_layer.h"

#include <kav_os/irq.h>
#include <kav_platform_common/log.h>

#include <stdlib.h>

namespace kav
{

namespace
{

// The destructor leaves once, so code that calls leave() must call enter() again before the scope
// ends.
class CriticalSection
{
public:
	CriticalSection() : _flags(kav_enter_critical_section()) {}
	~CriticalSection() { kav_leave_critical_section(_flags); }

	void leave() { kav_leave_critical_section(_flags); }
	void enter() { _flags = kav_enter_critical_section(); }

private:
	irqstate_t _flags;
};

void fill_free(DynamicSparseLayer::Slot *slots, int from, int to)
{
	for (int i = from; i < to; i++) {
		slots[i].param = PARAM_INVALID;
		slots[i].value.i = 0;
	}
}

param_value_u value_of(const DynamicSparseLayer::Slot &slot)
{
	return param_value_u(slot.value.i);
}

static_assert(sizeof(DynamicSparseLayer::Slot) == 8, "a slot is a handle and a 4-byte value");

} // namespace

DynamicSparseLayer::DynamicSparseLayer(ParamLayer *parent, int n_prealloc, int n_grow) :
	ParamLayer(parent), _n_grow(n_grow)
{
	Slot *slots = static_cast<Slot *>(malloc(sizeof(Slot) * static_cast<size_t>(n_prealloc)));

	// A failed allocation leaves zero slots: store then returns false and get falls through to the
	// parent.
	if (slots == nullptr) {
		KAV_ERR("Failed to allocate memory for dynamic sparse layer");
		_n_slots = 0;
		return;
	}

	fill_free(slots, 0, n_prealloc);
	_n_slots = n_prealloc;
	_slots.store(slots);
}

DynamicSparseLayer::~DynamicSparseLayer()
{
	free(_slots.load());
}

int DynamicSparseLayer::find(param_t param) const
{
	const Slot *slots = _slots.load();
	int lo = 0;
	// With no values hi is -1, so the loop is skipped and a null array is not touched.
	int hi = _next_slot - 1;

	while (lo <= hi) {
		const int mid = lo + (hi - lo) / 2;

		if (slots[mid].param == param) {
			return mid;

		} else if (slots[mid].param < param) {
			lo = mid + 1;

		} else {
			hi = mid - 1;
		}
	}

	return -1;
}

// Free slots take part too, which needs PARAM_INVALID to compare greater than every stored handle.
// After a removal, {3, PARAM_INVALID, 9} becomes {3, 9, PARAM_INVALID}.
void DynamicSparseLayer::sort()
{
	// Insertion sort: the array is sorted apart from one slot.
	Slot *slots = _slots.load();

	for (int i = 1; i < _n_slots; i++) {
		const Slot s = slots[i];
		int j = i - 1;

		while (j >= 0 && slots[j].param > s.param) {
			slots[j + 1] = slots[j];
			j--;
		}

		slots[j + 1] = s;
	}
}

void DynamicSparseLayer::remove_at(int index)
{
	Slot *slots = _slots.load();
	// The bit is cleared first, while the slot still names its handle.
	_present.set(slots[index].param, false);
	slots[index].param = PARAM_INVALID;
	slots[index].value.i = 0;
	sort();
	_next_slot--;
}

bool DynamicSparseLayer::append(param_t param, param_value_u value)
{
	if (_next_slot >= _n_slots) {
		return false;
	}

	Slot *slots = _slots.load();
	slots[_next_slot].param = param;
	slots[_next_slot].value.i = value.i;
	_next_slot++;
	sort();
	_present.set(param);
	return true;
}

bool DynamicSparseLayer::store(param_t param, param_value_u value)
{
	CriticalSection cs;

	// Writers of other handles may take the slots of a growth before this one does; each growth
	// adds slots and each handle takes at most one, so the loop ends once every handle is stored.
	for (;;) {
		const int index = find(param);

		if (index >= 0) {
			_slots.load()[index].value.i = value.i;
			return true;
		}

		if (append(param, value)) {
			return true;
		}

		if (_n_slots == 0) {
			return false;
		}

		// Grow: allocate outside the critical section and swap the array in, unless another
		// writer grew it meanwhile (then look again).
		Slot *old_slots = _slots.load();
		const int old_n = _n_slots;
		cs.leave();
		Slot *new_slots = static_cast<Slot *>(malloc(sizeof(Slot) * static_cast<size_t>(old_n + _n_grow)));
		cs.enter();

		if (new_slots == nullptr) {
			return false;
		}

		Slot *expected = old_slots;

		// A growth raises _n_slots, so the size check notices one even if malloc handed out the
		// old address again.
		if (old_n != _n_slots || !_slots.compare_exchange(&expected, new_slots)) {
			cs.leave();
			free(new_slots);
			cs.enter();
			continue;
		}

		// Copying after the swap is not seen by other users of the array, since the critical
		// section is still held.
		for (int i = 0; i < old_n; i++) {
			new_slots[i] = old_slots[i];
		}

		fill_free(new_slots, old_n, old_n + _n_grow);
		_n_slots = old_n + _n_grow;
		cs.leave();
		free(old_slots);
		cs.enter();
	}
}

bool DynamicSparseLayer::contains(param_t param) const
{
	CriticalSection cs;
	return find(param) >= 0;
}

ParamBitset DynamicSparseLayer::containedAsBitset() const
{
	ParamBitset set;
	CriticalSection cs;
	const Slot *slots = _slots.load();

	for (int i = 0; i < _next_slot; i++) {
		set.set(slots[i].param);
	}

	return set;
}

param_value_u DynamicSparseLayer::get(param_t param) const
{
	// The bit is read outside the critical section, so a reset may remove the slot in between;
	// find then misses and the parent answers.
	if (_present[param]) {
		CriticalSection cs;
		const int index = find(param);

		if (index >= 0) {
			return value_of(_slots.load()[index]);
		}
	}

	return _parent->get(param);
}

void DynamicSparseLayer::reset(param_t param)
{
	CriticalSection cs;
	const int index = find(param);

	if (index >= 0) {
		remove_at(index);
	}
}

void DynamicSparseLayer::refresh(param_t param)
{
	if (_parent != nullptr) {
		_parent->refresh(param);
	}
}

void DynamicSparseLayer::clear()
{
	CriticalSection cs;
	Slot *slots = _slots.load();
	_present.reset_all();
	fill_free(slots, 0, _n_slots);
	_next_slot = 0;
}

} // namespace kav
