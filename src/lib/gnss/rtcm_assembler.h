#pragma once
// Reassembles RTCM messages that arrive in GPS_RTCM_DATA packets of at most 180 bytes.

#include <stddef.h>
#include <stdint.h>

namespace gnss
{
class GpsRtcmMessageAssembler
{
public:
	static constexpr size_t kFragmentSize = 180;
	static constexpr size_t kMaxFragments = 4;
	static constexpr size_t kMaxMessage = kFragmentSize * kMaxFragments;
	static constexpr uint64_t kSequenceTimeoutUs = 1000000;

	struct FragmentSlot {
		uint8_t data[kFragmentSize];
		uint16_t len;
		bool present;
	};

	struct SequenceState {
		uint8_t sequence_id;
		int8_t last_fragment_id; // -1: not yet known
		uint64_t timestamp;
		bool active;
	};

	GpsRtcmMessageAssembler() { reset(); }

	// flags as GPS_RTCM_DATA carries them: bit 0 fragmented, bits 1-2 fragment id, bits 3-7 sequence id.
	// A complete message (out_len bytes) or null; null data resets the assembler.
	const uint8_t *addPacket(uint8_t flags, const uint8_t *data, size_t len, uint64_t now_us, size_t *out_len);
	// A second message completed by the last addPacket, handed out once; null when there is none.
	const uint8_t *takeDeferredMessage(size_t *out_len);
	void reset();

private:
	void resetActiveState();
	void startSequence(uint8_t sequence_id);
	// Fragments 0..k-1, each 180 bytes and nothing after them, from a sender that never closes a
	// message whose length is a multiple of 180: copied to _assembled_message; its length or 0.
	size_t releaseLegacyMessage();
	// Joins fragments 0..last into out; the length.
	size_t join(int last, uint8_t *out) const;
	void defer(const uint8_t *data, size_t len);

	FragmentSlot _fragments[kMaxFragments];
	uint8_t _assembled_message[kMaxMessage];
	uint8_t _deferred_message[kMaxMessage];
	size_t _deferred_message_len{0};
	bool _deferred_message_valid{false};
	SequenceState _active_sequence{};
};
} // namespace gnss
