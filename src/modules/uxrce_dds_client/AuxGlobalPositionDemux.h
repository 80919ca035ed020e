#pragma once

#include <cstdint>

namespace uxrce_dds
{

// Maps the source ids of incoming auxiliary global positions to vIDI instances: a known id
// keeps its instance, a new one takes the next free one, beyond MAX_SOURCES it is dropped.
class AuxGlobalPositionDemux
{
public:
	static constexpr int MAX_SOURCES = 4;

	// The instance for id, or -1 when all instances belong to other sources.
	int instance_for(uint8_t id)
	{
		for (int i = 0; i < _count; i++) {
			if (_ids[i] == id) {
				return i;
			}
		}

		if (_count == MAX_SOURCES) {
			return -1;
		}

		_ids[_count] = id;
		return _count++;
	}

	int count() const { return _count; }

private:
	uint8_t _ids[MAX_SOURCES] {};
	int _count{0};
};

} // namespace uxrce_dds
