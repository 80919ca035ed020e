#pragma once

// Positions of the used parameters as the ground station and the log see them. A position, once
// handed out, never changes: parameters that become used later (a calibration that writes its
// slot after boot) are appended in handle order, so the positions of the others do not shift
// while a client downloads the list.

#include "param_layer.h"

#include <kav_platform_common/atomic.h>

namespace kav
{

class ParamUsedIndex
{
public:
	explicit ParamUsedIndex(const ParamBitset &used) : _used(used) {}

	unsigned count();
	param_t for_index(unsigned index);
	int index_of(param_t param);
	// Forgets every position (the used flags are cleared with it): the store as at boot.
	void clear();

private:
	// Appends the parameters that became used since the last call; the counts compared first
	// only save the scan when nothing is new.
	void sync();
	void append_new();

	const ParamBitset &_used;
	kav::atomic<param_t> _order[param_count] {};      // position -> handle, valid below _assigned
	kav::atomic<uint16_t> _position[param_count] {};  // handle -> position + 1, 0 when none yet
	kav::atomic<unsigned> _assigned{0};
};

} // namespace kav
