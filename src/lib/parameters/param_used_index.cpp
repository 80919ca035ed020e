#include "param_used_index.h"

#include <kav_os/irq.h>

namespace kav
{

void ParamUsedIndex::sync()
{
	// Used flags are never cleared: equal counts mean that nothing is new.
	if (_used.count() != _assigned.load()) {
		append_new();
	}
}

void ParamUsedIndex::append_new()
{
	// Entries below _assigned are never rewritten, so readers take no lock; writers append
	// under the critical section.
	const irqstate_t flags = kav_enter_critical_section();
	unsigned assigned = _assigned.load();

	for (param_t p = 0; p < param_count; p++) {
		if (_used[p] && _position[p].load() == 0) {
			_order[assigned].store(p);
			_position[p].store(static_cast<uint16_t>(assigned + 1));
			assigned++;
			_assigned.store(assigned);
		}
	}

	kav_leave_critical_section(flags);
}

void ParamUsedIndex::clear()
{
	const irqstate_t flags = kav_enter_critical_section();

	for (param_t p = 0; p < param_count; p++) {
		_position[p].store(0);
	}

	_assigned.store(0);
	kav_leave_critical_section(flags);
}

unsigned ParamUsedIndex::count()
{
	sync();
	return _assigned.load();
}

param_t ParamUsedIndex::for_index(unsigned index)
{
	sync();
	return index < _assigned.load() ? _order[index].load() : PARAM_INVALID;
}

int ParamUsedIndex::index_of(param_t param)
{
	if (param >= param_count || !_used[param]) {
		return -1;
	}

	sync();

	if (_position[param].load() == 0) {
		append_new();   // marked used while the counts were compared
	}

	return int(_position[param].load()) - 1;
}

} // namespace kav
