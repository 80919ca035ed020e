#pragma once
// Frames from the transponder, byte by byte: 0xAA, type, id, length, payload, 8-bit sum. A frame
// whose sum does not match is counted and dropped, and the bytes after its start byte are searched
// again for the next one, so a cut frame does not take a whole one down with it. A frame the line
// left unfinished (a cut, or a length byte hit by noise) is given up when the line falls quiet, so
// the frames behind it come out then and not with the next burst.

#include "mxs_messages.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace mxs
{

class FrameParser
{
public:
	// Takes one byte; on_frame(frame, len) runs for each whole frame it completes.
	template <typename OnFrame>
	void feed(uint8_t byte, OnFrame &&on_frame)
	{
		_buf[_len++] = byte;
		process(on_frame);
	}

	// The line is quiet: an unfinished frame is dropped, and what followed its start byte is searched.
	template <typename OnFrame>
	void expire(OnFrame &&on_frame)
	{
		if (_len > 0) {
			_cut_frames++;
			drop(1);
			process(on_frame);
		}
	}

	void reset() { _len = 0; }

	uint32_t frames() const { return _frames; }
	uint32_t checksum_errors() const { return _checksum_errors; }
	uint32_t cut_frames() const { return _cut_frames; }
	uint32_t skipped() const { return _skipped; }

private:
	template <typename OnFrame>
	void process(OnFrame &on_frame)
	{
		for (;;) {
			size_t skip = 0;

			while (skip < _len && _buf[skip] != kStartByte) {
				skip++;
			}

			_skipped += skip;
			drop(skip);

			if (_len < kHeaderSize) {
				return;
			}

			const size_t need = kHeaderSize + _buf[3] + 1;

			if (_len < need) {
				return;
			}

			if (checksum(_buf, need - 1) == _buf[need - 1]) {
				_frames++;
				on_frame(static_cast<const uint8_t *>(_buf), need);
				drop(need);

			} else {
				_checksum_errors++;
				drop(1);
			}
		}
	}

	void drop(size_t n)
	{
		memmove(_buf, _buf + n, _len - n);
		_len -= n;
	}

	uint8_t _buf[kMaxFrame] {};
	size_t _len{0};
	uint32_t _frames{0};
	uint32_t _checksum_errors{0};
	uint32_t _cut_frames{0};
	uint32_t _skipped{0};
};

} // namespace mxs
