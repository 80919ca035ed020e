#include <vidi/MessageFormatReader.hpp>

#include <vidi/topics/message_formats.h>
#include <vidi/vIDI.h>

#include <kav_platform_common/log.h>

#include <string.h>

namespace vIDI
{

static_assert(heatshrink::Decoder::WINDOW_BITS == MESSAGE_FORMATS_WINDOW_BITS
	      && heatshrink::Decoder::LOOKAHEAD_BITS == MESSAGE_FORMATS_LOOKAHEAD_BITS,
	      "decoder parameters of the format table");

namespace
{
// A reader call that makes no progress within this many steps is broken.
constexpr int kMaxSteps = 5;
} // namespace

MessageFormatReader::MessageFormatReader(char *buffer, size_t buffer_capacity) :
	MessageFormatReader(buffer, buffer_capacity, orb_compressed_message_formats(), orb_compressed_message_formats_size())
{
}

MessageFormatReader::MessageFormatReader(char *buffer, size_t buffer_capacity, const uint8_t *compressed,
		size_t compressed_size) :
	_buffer(buffer), _buffer_capacity(buffer ? buffer_capacity : 0), _compressed(compressed),
	_compressed_size(compressed_size)
{
	if (_buffer_capacity > 0) {
		_buffer[0] = '\0';
	}
}

MessageFormatReader::State MessageFormatReader::fail(const char *reason)
{
	KAV_ERR("%s", reason);
	_state = State::Failure;
	return _state;
}

bool MessageFormatReader::inputExhausted() const
{
	return _compressed_formats_idx >= _compressed_size && _hsd.finish() == 0;
}

void MessageFormatReader::removeFromBuffer(size_t count)
{
	if (count > _buffer_length) {
		count = _buffer_length;
	}

	memmove(_buffer, _buffer + count, _buffer_length - count);
	_buffer_length -= count;
}

bool MessageFormatReader::fetch()
{
	while (_buffer_length < _buffer_capacity) {
		int taken = 0;

		if (_compressed_formats_idx < _compressed_size) {
			taken = _hsd.sink(_compressed + _compressed_formats_idx, _compressed_size - _compressed_formats_idx);

			if (taken < 0) {
				return false;
			}

			_compressed_formats_idx += size_t(taken);
		}

		const int produced = _hsd.expand(reinterpret_cast<uint8_t *>(_buffer) + _buffer_length,
						 _buffer_capacity - _buffer_length);

		if (produced < 0) {
			return false;
		}

		_buffer_length += size_t(produced);

		if (taken == 0 && produced == 0) {
			break;
		}
	}

	return true;
}

MessageFormatReader::State MessageFormatReader::readMore()
{
	if (_state == State::Failure || _state == State::Complete) {
		return _state;
	}

	for (int step = 0; step < kMaxSteps; ++step) {
		switch (_state) {
		case State::ReadOrbIDs:
			if (_buffer_length == 0 && inputExhausted()) {
				_state = State::Complete;
				return _state;
			}

			if (_buffer_length >= 1) {
				const auto byte = [this](size_t i) { return uint8_t(_buffer[i]); };
				const size_t n = byte(0);
				size_t header = 1 + 2 * n + 1;

				if (_buffer_length >= header) {
					const size_t m = byte(header - 1);
					header += 2 * m;

					if (_buffer_length >= header) {
						_orb_ids.clear();
						_orb_ids_dependencies.clear();

						for (size_t i = 0; i < n; i++) {
							_orb_ids.push_back(uint16_t(byte(1 + 2 * i) | (byte(2 + 2 * i) << 8)));
						}

						for (size_t i = 0; i < m; i++) {
							const size_t at = 2 + 2 * n + 2 * i;
							_orb_ids_dependencies.push_back(uint16_t(byte(at) | (byte(at + 1) << 8)));
						}

						removeFromBuffer(header);
						_format_length = 0;
						_field_length = -1;
						_state = State::ReadingFormat;
						return _state;
					}
				}
			}

			break;

		case State::ReadingFormat: {
				const size_t scanned = _format_length;

				while (_format_length < _buffer_length && _buffer[_format_length] != '\0') {
					_format_length++;
				}

				if (_format_length < _buffer_length) {
					_format_length++;   // the NUL belongs to the format
					_state = State::FormatComplete;
					return _state;
				}

				if (_format_length > scanned) {
					return _state;   // a partial format for the caller
				}

				break;
			}

		case State::FormatComplete:
			if (_format_length != 0) {
				return fail("Invalid API calls");
			}

			_state = State::ReadOrbIDs;
			continue;

		default:
			return _state;
		}

		// More data is needed.
		if (_buffer_length >= _buffer_capacity) {
			return fail("buffer too small");
		}

		if (!fetch()) {
			return fail("format table decoding failed");
		}
	}

	return fail("logic error");
}

void MessageFormatReader::clearFormatFromBuffer()
{
	if (_state == State::ReadingFormat || _state == State::FormatComplete) {
		removeFromBuffer(_format_length);
		_format_length = 0;
		_field_length = -1;
	}
}

bool MessageFormatReader::readUntilFormat(orb_id_size_t orb_id)
{
	for (;;) {
		switch (readMore()) {
		case State::ReadingFormat:
		case State::FormatComplete:
			if (_orb_ids.contains(orb_id)) {
				return true;
			}

			clearFormatFromBuffer();
			break;

		case State::ReadOrbIDs:
			break;

		default:
			return false;
		}
	}
}

bool MessageFormatReader::readNextField(int &field_length)
{
	if (_field_length >= 0) {
		removeFromBuffer(size_t(_field_length) + 1);
		_format_length -= size_t(_field_length) + 1;
		_field_length = -1;
	}

	for (;;) {
		if (_state != State::ReadingFormat && _state != State::FormatComplete) {
			return false;
		}

		const size_t text_length = _state == State::FormatComplete ? _format_length - 1 : _format_length;

		for (size_t i = 0; i < text_length; i++) {
			if (_buffer[i] == ';') {
				_buffer[i] = '\0';
				_field_length = int(i);
				field_length = _field_length;
				return true;
			}
		}

		if (_state == State::FormatComplete) {
			return false;
		}

		readMore();
	}
}

int MessageFormatReader::expandMessageFormat(char *format, unsigned len, unsigned buffer_capacity)
{
	unsigned expanded = 0;

	for (unsigned pos = 0; pos < len;) {
		unsigned end = pos;

		while (end < len && format[end] != ';') {
			end++;
		}

		if (end == len) {
			KAV_ERR("Format error in %.*s", int(len), format);
			return -1;
		}

		const char *type_name = orb_get_c_type(uint8_t(format[pos]));
		expanded += end + 1 - pos + (type_name ? unsigned(strlen(type_name)) - 1 : 0);
		pos = end + 1;
	}

	if (expanded + 1 > buffer_capacity) {
		return -1;
	}

	// Backwards, so that the growing text never overwrites what is still to be moved.
	int dst = int(expanded) - 1;

	for (int src = int(len) - 1; src >= 0 && dst >= 0; src--) {
		const bool field_start = src == 0 || format[src - 1] == ';';
		const char *type_name = field_start ? orb_get_c_type(uint8_t(format[src])) : nullptr;

		if (type_name != nullptr) {
			for (int k = int(strlen(type_name)) - 1; k >= 0 && dst >= 0; k--) {
				format[dst--] = type_name[k];
			}

		} else {
			format[dst--] = format[src];
		}
	}

	if (dst != -1) {
		KAV_ERR("logic error");
		return -1;
	}

	format[expanded] = '\0';
	return int(expanded);
}

} // namespace vIDI
