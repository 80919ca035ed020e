#pragma once
// Loads a stored list (fence points or rally points) into a cache in the background: reads the list's
// state record and, when its identity changed, queues every record of the set it names.

#include <lib/dataman_client/DatamanClient.hpp>

class StoredSetLoader
{
public:
	enum class State : uint8_t { UpdateRequestWait = 0, Read, ReadWait, Load, Error };
	enum class Result : uint8_t {
		None = 0,       // nothing finished in this step
		Unchanged,      // the stored set is the one loaded
		LoadStarted,    // a new set is being loaded
		Loaded,         // a new set is in the cache
		Failed          // reading the state failed (failedState() tells where)
	};

	StoredSetLoader(DatamanCache &cache, dm_item_t state_item) : _cache(cache), _state_item(state_item) {}

	void requestUpdate() { _update_requested = true; }
	bool updateRequested() const { return _update_requested; }
	bool busy() const { return _state != State::UpdateRequestWait; }

	// One step of the loader (call every cycle).
	Result run();

	const mission_stats_entry_s &stats() const { return _stats; }
	uint32_t opaqueId() const { return _opaque_id; }
	State failedState() const { return _error_state; }

private:
	DatamanCache &_cache;
	const dm_item_t _state_item;
	mission_stats_entry_s _stats{};
	uint32_t _opaque_id{0};
	bool _loaded_once{false};
	bool _update_requested{true};
	State _state{State::UpdateRequestWait};
	State _error_state{State::UpdateRequestWait};
};
