#pragma once

// A sorted sparse array of values over a parent layer. Readers and writers work inside short
// critical sections; the array grows outside them and is swapped in by compare-and-swap. A reader
// of a handle without a value here goes to the parent without entering one.

#include "param_layer.h"

namespace kav
{

class DynamicSparseLayer : public ParamLayer
{
public:
	// The 4 bytes of a value: the pointer member of param_value_u is never stored, so a slot is 8 bytes
	// on every target.
	union SlotValue {
		int32_t i;
		float f;
	};

	struct Slot {
		param_t param;
		SlotValue value;
	};

	DynamicSparseLayer(ParamLayer *parent, int n_prealloc = 32, int n_grow = 4);
	~DynamicSparseLayer() override;

	bool store(param_t param, param_value_u value) override;
	bool contains(param_t param) const override;
	ParamBitset containedAsBitset() const override;
	param_value_u get(param_t param) const override;
	void reset(param_t param) override;
	void refresh(param_t param) override;
	int size() const override { return _next_slot; }
	int byteSize() const override { return _n_slots * static_cast<int>(sizeof(Slot)); }

	// Removes every value.
	void clear();

	int capacity() const { return _n_slots; }

private:
	// Called inside the critical section.
	int find(param_t param) const;
	bool append(param_t param, param_value_u value);
	void sort();
	void remove_at(int index);

	int _next_slot{0};
	int _n_slots{0};
	const int _n_grow;
	kav::atomic<Slot *> _slots{nullptr};
	// The handles that have a slot: set once the slot holds the value, cleared before it goes, so that
	// a reader finds a handle without a slot (most of them) without the critical section and the search.
	ParamBitset _present;
};

} // namespace kav
