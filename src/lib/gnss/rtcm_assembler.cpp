/*
 * Rebuilds correction messages that arrive whole or split into numbered fragments. addPacket
 * stores the fragments of one sequence at a time and returns the joined message once the run up to
 * its last fragment is there; a short fragment, or the highest id, marks that end. A run of
 * full-size fragments with no such end is released when a later packet shows that the sender has
 * moved on. One call can then yield two messages, so the second waits for takeDeferredMessage,
 * called after addPacket.
 */
#include "rtcm_assembler.h"

#include <string.h>

namespace gnss
{
void GpsRtcmMessageAssembler::reset()
{
	resetActiveState();
	_deferred_message_len = 0;
	_deferred_message_valid = false;
}

void GpsRtcmMessageAssembler::resetActiveState()
{
	for (FragmentSlot &f : _fragments) {
		f.len = 0;
		f.present = false;
	}

	_active_sequence.sequence_id = 0;
	_active_sequence.last_fragment_id = -1;
	_active_sequence.timestamp = 0;
	_active_sequence.active = false;
}

void GpsRtcmMessageAssembler::startSequence(uint8_t sequence_id)
{
	resetActiveState();
	_active_sequence.sequence_id = sequence_id;
	_active_sequence.active = true;
}

// Ids must run from 0 without a gap, each of full size and with nothing stored after them: 0 and 1
// full give two fragment sizes of data, 0 and 2 give nothing.
size_t GpsRtcmMessageAssembler::releaseLegacyMessage()
{
	size_t k = 0;

	while (k < kMaxFragments && _fragments[k].present && _fragments[k].len == kFragmentSize) {
		++k;
	}

	if (k == 0) {
		return 0;
	}

	for (size_t i = k; i < kMaxFragments; ++i) {
		if (_fragments[i].present) {
			return 0;
		}
	}

	return join(int(k) - 1, _assembled_message);
}

size_t GpsRtcmMessageAssembler::join(int last, uint8_t *out) const
{
	size_t n = 0;

	for (int i = 0; i <= last; ++i) {
		memcpy(out + n, _fragments[i].data, _fragments[i].len);
		n += _fragments[i].len;
	}

	return n;
}

void GpsRtcmMessageAssembler::defer(const uint8_t *data, size_t len)
{
	memcpy(_deferred_message, data, len);
	_deferred_message_len = len;
	_deferred_message_valid = true;
}

const uint8_t *GpsRtcmMessageAssembler::addPacket(uint8_t flags, const uint8_t *data, size_t len, uint64_t now_us,
		size_t *out_len)
{
	*out_len = 0;

	if (data == nullptr) {
		reset();
		return nullptr;
	}

	// The first comparison keeps the unsigned subtraction from wrapping if the clock steps back.
	// Stale fragments are cleared before the legacy check, so they are not released as a message.
	if (_active_sequence.active && now_us > _active_sequence.timestamp &&
	    now_us - _active_sequence.timestamp > kSequenceTimeoutUs) {
		resetActiveState();
	}

	if ((flags & 0x01) == 0) {
		const size_t legacy = releaseLegacyMessage();

		if (len > kMaxMessage || (len == 0 && legacy == 0)) {
			// too long for any sender of this message (or empty): dropped
			reset();

		} else if (legacy == 0) {
			reset();
			memcpy(_assembled_message, data, len);
			*out_len = len;
			return _assembled_message;

		} else if (len > 0) {
			// The older fragments are returned first and this packet waits, which keeps the
			// messages in order of arrival.
			defer(data, len);
			resetActiveState();

		} else {
			resetActiveState();
		}

		*out_len = legacy;
		return legacy > 0 ? _assembled_message : nullptr;
	}

	if (len > kFragmentSize) {
		resetActiveState();
		return nullptr;
	}

	// Flags of 0x2D mean fragmented, fragment 2, sequence 5.
	const int fragment_id = (flags >> 1) & 0x03;
	const uint8_t sequence_id = uint8_t(flags >> 3);
	size_t legacy = 0;

	if (_active_sequence.active && _active_sequence.sequence_id != sequence_id) {
		legacy = releaseLegacyMessage();
		startSequence(sequence_id);

	} else if (!_active_sequence.active) {
		startSequence(sequence_id);
	}

	const int last = _active_sequence.last_fragment_id;
	bool later_present = false;

	for (int i = fragment_id + 1; i < int(kMaxFragments); ++i) {
		later_present = later_present || _fragments[i].present;
	}

	// With fragment 2 known as the last, an id of 3 or a short fragment 1 cannot belong; nor can a
	// short fragment when a later one is stored.
	const bool inconsistent = (last >= 0 && fragment_id > last) ||
				  (last >= 0 && fragment_id < last && len != kFragmentSize) ||
				  (len < kFragmentSize && later_present);

	if (inconsistent) {
		resetActiveState();
		*out_len = legacy;
		return legacy > 0 ? _assembled_message : nullptr;
	}

	FragmentSlot &slot = _fragments[fragment_id];

	// An identical repeat is stored over itself. Different bytes under the same id cannot belong
	// to the same message, so the old fragments go and this one starts afresh.
	if (slot.present && (slot.len != len || memcmp(slot.data, data, len) != 0)) {
		startSequence(sequence_id);
	}

	memcpy(slot.data, data, len);
	slot.len = uint16_t(len);
	slot.present = true;
	_active_sequence.timestamp = now_us;

	// An empty fragment counts as short, so it can close a message that fills its fragments
	// exactly.
	if (len < kFragmentSize || fragment_id == int(kMaxFragments) - 1) {
		_active_sequence.last_fragment_id = int8_t(fragment_id);
	}

	const int need = _active_sequence.last_fragment_id >= 0 ? _active_sequence.last_fragment_id : int(kMaxFragments) - 1;
	bool complete = true;

	for (int i = 0; i <= need; ++i) {
		complete = complete && _fragments[i].present;
	}

	if (complete && join(need, _deferred_message) == 0) {
		// only empty fragments: nothing to hand on
		resetActiveState();

	} else if (complete) {
		if (legacy > 0) {
			_deferred_message_len = join(need, _deferred_message);
			_deferred_message_valid = true;

		} else {
			*out_len = join(need, _assembled_message);
			resetActiveState();
			return _assembled_message;
		}

		resetActiveState();
	}

	*out_len = legacy;
	return legacy > 0 ? _assembled_message : nullptr;
}

// Hands the message over once. The pointer leads into the member buffer, so use the data before
// the next addPacket, which may write there.
const uint8_t *GpsRtcmMessageAssembler::takeDeferredMessage(size_t *out_len)
{
	*out_len = 0;

	if (!_deferred_message_valid) {
		return nullptr;
	}

	_deferred_message_valid = false;
	*out_len = _deferred_message_len;
	return _deferred_message;
}
} // namespace gnss
