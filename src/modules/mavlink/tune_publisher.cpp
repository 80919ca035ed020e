// Notes of a ground station's tune, published one after the other.

#include "tune_publisher.h"

#include <kav_platform_common/log.h>
#include <kav_platform_common/posix_string.h>

#include <cerrno>
#include <cstring>

int TunePublisher::set_tune_string(const char *tune, hrt_abstime now)
{
	// The bounded search never reads past 248 bytes, even without a terminator. Reaching the bound
	// means no room for one; the refusal comes before the buffer is touched, so a playing tune
	// goes on.
	const size_t len = strnlen(tune, MAX_TUNE_LEN);

	if (len >= MAX_TUNE_LEN) {
		KAV_ERR("Tune string too long.");
		return -EINVAL;
	}

	memcpy(_tune_buffer, tune, len);
	_tune_buffer[len] = '\0';
	// a new tune replaces one that is playing
	_tunes = Tunes{4, Tunes::NoteMode::NORMAL, 4, 120};
	_tunes.set_string(_tune_buffer, tune_control_s::VOLUME_LEVEL_DEFAULT);
	_next_publish_time = now;
	return 0;
}

void TunePublisher::publish_next_tune(hrt_abstime now)
{
	if (_next_publish_time == 0 || now < _next_publish_time) {
		return;
	}

	unsigned frequency = 0, duration = 0, silence = 0;
	uint8_t volume = 0;

	// The end of the tune and a parse error both stop playback here, as 0 marks idle.
	if (_tunes.get_next_note(frequency, duration, silence, volume) != Tunes::Status::Continue) {
		_next_publish_time = 0;
		return;
	}

	tune_control_s tc{};
	tc.timestamp = now;
	tc.frequency = uint16_t(frequency);
	tc.duration = duration;
	tc.silence = silence;
	tc.volume = volume;
	_tune_control_pub.publish(tc);
	// Times are in microseconds: a note at 1000000 lasting 200000 with 50000 of silence makes the
	// next one due at 1250000.
	_next_publish_time = now + duration + silence;
}
