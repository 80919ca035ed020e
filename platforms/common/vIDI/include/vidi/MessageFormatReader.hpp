#pragma once
// Streaming reader of the compressed message-format table: decompresses into the caller's buffer
// and hands out one format (and one field of it) at a time.

#include <heatshrink/heatshrink_decoder.h>
#include <vidi/topics/orb_metadata.h>

#include <stddef.h>
#include <stdint.h>

namespace vIDI
{

class MessageFormatReader
{
public:
	enum class State : uint8_t {
		ReadOrbIDs = 0,
		ReadingFormat = 1,
		FormatComplete = 2,
		Failure = 3,
		Complete = 4,
	};

	// Ids of one entry; ids beyond the capacity only set the overflow flag.
	template<size_t N>
	struct IdList {
		uint16_t ids[N];
		uint8_t size;
		bool overflow;

		void clear() { size = 0; overflow = false; }
		void push_back(uint16_t id)
		{
			if (size < N) {
				ids[size++] = id;

			} else {
				overflow = true;
			}
		}
		bool contains(uint16_t id) const
		{
			for (uint8_t i = 0; i < size; i++) {
				if (ids[i] == id) {
					return true;
				}
			}

			return false;
		}
	};

	MessageFormatReader(char *buffer, size_t buffer_capacity);
	// Reads another compressed table (same window and look-ahead sizes).
	MessageFormatReader(char *buffer, size_t buffer_capacity, const uint8_t *compressed, size_t compressed_size);

	// Advances by at most a few steps; returns the state reached. In ReadingFormat the scanned part
	// of the format (formatLength() bytes) is at the start of the buffer and may be consumed with
	// clearFormatFromBuffer(); in FormatComplete the whole format is there, NUL-terminated, and must
	// be consumed before the next call.
	State readMore();

	// Reads on until an entry that lists orb_id; true with its format at the start of the buffer.
	bool readUntilFormat(orb_id_size_t orb_id);

	// The next field of the current format at the start of the buffer, NUL-terminated in place of
	// its ';'; false when the format has no more fields (or the reader failed).
	bool readNextField(int &field_length);

	// Removes the scanned part of the current format (and its NUL when complete) from the buffer.
	void clearFormatFromBuffer();

	// Replaces each basic type byte of a format by its type name, in place; the new length, or -1.
	static int expandMessageFormat(char *format, unsigned len, unsigned buffer_capacity);

	State state() const { return _state; }
	const IdList<10> &orbIDs() const { return _orb_ids; }
	const IdList<1> &orbIDsDependencies() const { return _orb_ids_dependencies; }
	// Bytes of the current format at the start of the buffer, without its NUL.
	unsigned formatLength() const { return unsigned(_state == State::FormatComplete ? _format_length - 1 : _format_length); }

private:
	// Decompresses into the free part of the buffer; false on a decoder error.
	bool fetch();
	bool inputExhausted() const;
	void removeFromBuffer(size_t count);
	State fail(const char *reason);

	State _state{State::ReadOrbIDs};
	IdList<10> _orb_ids{};
	IdList<1> _orb_ids_dependencies{};
	size_t _compressed_formats_idx{0};
	char *_buffer;
	size_t _buffer_capacity;
	size_t _buffer_length{0};
	size_t _format_length{0};
	heatshrink::Decoder _hsd;

	const uint8_t *_compressed;
	size_t _compressed_size;
	int _field_length{-1};   // length of the field readNextField() returned last, -1 for none
};

} // namespace vIDI
