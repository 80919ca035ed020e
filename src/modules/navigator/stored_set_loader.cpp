/*
 * Advances by at most one state per call, so loading spreads over the caller's cycles: a request
 * leads to reading the state record, then to loading the items, then back to waiting. A failed
 * read passes through Error, which reports it once, and is not retried until the next request.
 */
#include "stored_set_loader.h"

StoredSetLoader::Result StoredSetLoader::run()
{
	bool success = false;

	switch (_state) {
	case State::UpdateRequestWait:
		if (_update_requested) {
			// Cleared before the read, so a request made during the load stays pending and starts
			// another pass.
			_update_requested = false;
			_state = State::Read;
		}

		return Result::None;

	case State::Read:
		if (_cache.client().readAsync(_state_item, 0, reinterpret_cast<uint8_t *>(&_stats), sizeof(_stats))) {
			_state = State::ReadWait;
			return Result::None;
		}

		_error_state = State::Read;
		_state = State::Error;
		return Result::None;

	case State::ReadWait:
		_cache.client().update();

		if (!_cache.client().lastOperationCompleted(success)) {
			return Result::None;
		}

		if (!success) {
			_error_state = State::ReadWait;
			_state = State::Error;
			return Result::None;
		}

		// Without _loaded_once, a first set whose id equals the initial 0 would be taken as
		// already loaded.
		if (_stats.opaque_id == _opaque_id && _loaded_once) {
			_state = State::UpdateRequestWait;
			return Result::Unchanged;
		}

		_opaque_id = _stats.opaque_id;
		_cache.invalidate();

		if (_cache.size() != _stats.num_items) {
			_cache.resize(_stats.num_items);
		}

		for (uint32_t i = 0; i < _cache.size(); ++i) {
			_cache.load(dm_item_t(_stats.dataman_id), i);
		}

		_state = State::Load;
		return Result::LoadStarted;

	case State::Load:
		_cache.update();

		if (_cache.isLoading()) {
			return Result::None;
		}

		_loaded_once = true;
		_state = State::UpdateRequestWait;
		return Result::Loaded;

	case State::Error:
		_state = State::UpdateRequestWait;
		return Result::Failed;
	}

	return Result::None;
}
