// Tune string parser and player state.

#include "tunes.h"

#include <lib/parameters/param.h>
#include <kav_platform_common/log.h>

#include <math.h>

namespace
{
constexpr unsigned kMaxOctave = 6;
constexpr unsigned kMaxNote = 84;
constexpr unsigned kMinTempo = 32;
constexpr unsigned kMaxTempo = 255;
constexpr uint8_t kMaxVolume = tune_control_s::VOLUME_LEVEL_MAX;
constexpr uint32_t kWholeNoteBeats_us = 240000000u;   // 4 beats of 60 s

uint8_t limit_volume(uint8_t volume)
{
	return volume > kMaxVolume ? kMaxVolume : volume;
}
} // namespace

Tunes::Tunes(unsigned default_note_length, NoteMode default_note_mode, unsigned default_octave,
	     unsigned default_tempo) :
	_default_note_length(default_note_length),
	_default_note_mode(default_note_mode),
	_default_octave(default_octave),
	_default_tempo(default_tempo),
	_note_length(default_note_length),
	_note_mode(default_note_mode),
	_octave(default_octave),
	_tempo(default_tempo)
{
	_tunes_disabled = circuit_breaker_enabled("CBRK_BUZZER", CBRK_BUZZER_KEY);
	reset(false);
}

void Tunes::reset(bool repeat_flag)
{
	_tune = repeat_flag ? _tune_start_ptr : nullptr;
	_next_tune = _tune;
	_note_length = _default_note_length;
	_note_mode = _default_note_mode;
	_octave = _default_octave;
	_tempo = _default_tempo;
}

void Tunes::start_string(const char *string, uint8_t volume)
{
	_tune = string;
	_next_tune = string;
	_tune_start_ptr = string;
	_volume = limit_volume(volume);
	_using_custom_msg = false;
}

Tunes::ControlResult Tunes::set_control(const tune_control_s &tune_control)
{
	if (tune_control.tune_id >= NUMBER_OF_TUNES) {
		return ControlResult::InvalidTune;
	}

	const bool playing = _tune != nullptr;

	if (playing && !tune_control.tune_override && _current_tune_id >= 0
	    && !_default_tunes_interruptable[_current_tune_id]) {
		return ControlResult::WouldInterrupt;
	}

	if (tune_control.tune_id != tune_control_s::TUNE_ID_STOP && playing
	    && _current_tune_id == tune_control.tune_id) {
		return ControlResult::AlreadyPlaying;
	}

	_repeat = false;
	reset(false);

	if (tune_control.tune_id != tune_control_s::TUNE_ID_STOP) {
		start_string(_default_tunes[tune_control.tune_id], tune_control.volume);

	} else {
		_volume = limit_volume(tune_control.volume);
		_frequency = tune_control.frequency;
		_duration = tune_control.duration;
		_silence = tune_control.silence;
		_using_custom_msg = true;
	}

	_current_tune_id = tune_control.tune_id;
	return ControlResult::Success;
}

void Tunes::set_string(const char *string, uint8_t volume)
{
	if (_tune != nullptr || string == nullptr) {
		return;
	}

	reset(false);
	start_string(string, volume);
	// A string has no tune id: any later request may replace it.
	_current_tune_id = -1;
}

Tunes::Status Tunes::get_next_note(unsigned &frequency, unsigned &duration, unsigned &silence, uint8_t &volume)
{
	const Status status = get_next_note(frequency, duration, silence);
	volume = (frequency != 0 && duration != 0) ? _volume : 0;
	return status;
}

Tunes::Status Tunes::get_next_note(unsigned &frequency, unsigned &duration, unsigned &silence)
{
	frequency = 0;
	duration = 0;
	silence = 0;

	if (_tunes_disabled) {
		return Status::Stop;
	}

	if (_using_custom_msg) {
		_using_custom_msg = false;
		frequency = _frequency;
		duration = _duration;
		silence = _silence;
		return Status::Continue;
	}

	if (_tune == nullptr) {
		return error_path();
	}

	const unsigned note_length = _note_length;

	for (;;) {
		const char c = peek_char();

		if (c == 0) {
			return end_path();
		}

		const char *const at = _next_tune;
		_next_tune++;
		unsigned note = 0;

		switch (c) {
		case '<':
			if (_octave > 0) { _octave--; }

			break;

		case '>':
			if (_octave < kMaxOctave) { _octave++; }

			break;

		case 'A': case 'B': case 'C': case 'D': case 'E': case 'F': case 'G': {
				note = _note_tab[c - 'A'] + 12u * _octave + 1u;
				const char accidental = peek_char();

				if (accidental == '#' || accidental == '+') {
					if (note <= kMaxNote - 1) { note++; }

					_next_tune++;

				} else if (accidental == '-') {
					if (note > 1) { note--; }

					_next_tune++;
				}

				unsigned length = next_number();

				if (length == 0) {
					length = _note_length;
				}

				duration = note_duration(silence, length, next_dots());
				frequency = note_frequency(note);
				return Status::Continue;
			}

		case 'L':
			_note_length = next_number();

			if (_note_length == 0) {
				_next_tune = at;
				return error_path();
			}

			break;

		case 'M':
			switch (peek_char()) {
			case 'B': _repeat = true; break;

			case 'F': _repeat = false; break;

			case 'L': _note_mode = NoteMode::LEGATO; break;

			case 'N': _note_mode = NoteMode::NORMAL; break;

			case 'S': _note_mode = NoteMode::STACCATO; break;

			default:
				_next_tune = at;
				return error_path();
			}

			_next_tune++;
			break;

		case 'N':
			note = next_number();

			if (note > kMaxNote) {
				_next_tune = at;
				return error_path();
			}

			if (note == 0) {
				silence = rest_duration(_note_length, next_dots());
				return Status::Continue;
			}

			duration = note_duration(silence, note_length, next_dots());
			frequency = note_frequency(note);
			return Status::Continue;

		case 'O':
			_octave = next_number();

			if (_octave > kMaxOctave) { _octave = kMaxOctave; }

			break;

		case 'P':
		case 'R': {
				const unsigned length = next_number();
				silence = rest_duration(length, next_dots());
				return Status::Continue;
			}

		case 'T': {
				const unsigned tempo = next_number();

				if (tempo < kMinTempo || tempo > kMaxTempo) {
					_next_tune = at;
					return error_path();
				}

				_tempo = tempo;
				break;
			}

		case 'V':
			next_number();
			break;

		default:
			_next_tune = at;
			return error_path();
		}
	}
}

Tunes::Status Tunes::end_path()
{
	if (_tunes_disabled) {
		return Status::Stop;
	}

	reset(_repeat);
	return _repeat ? Status::Continue : Status::Stop;
}

Tunes::Status Tunes::error_path()
{
	if (_tunes_disabled) {
		return Status::Stop;
	}

	if (_next_tune != nullptr && *_next_tune != 0) {
		KAV_WARN("Tune error at: %s", _next_tune);
	}

	_repeat = false;
	reset(false);
	return Status::Error;
}

char Tunes::peek_char()
{
	while (*_next_tune == ' ' || (*_next_tune >= '\t' && *_next_tune <= '\r')) {
		_next_tune++;
	}

	const char c = *_next_tune;
	return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

unsigned Tunes::next_number()
{
	unsigned number = 0;

	for (;;) {
		const char c = peek_char();

		if (c < '0' || c > '9') {
			return number;
		}

		number = number * 10u + unsigned(c - '0');
		_next_tune++;
	}
}

unsigned Tunes::next_dots()
{
	unsigned dots = 0;

	while (peek_char() == '.') {
		_next_tune++;
		dots++;
	}

	return dots;
}

uint32_t Tunes::note_duration(unsigned &silence, unsigned note_length, unsigned dots) const
{
	const uint32_t whole_note_period = kWholeNoteBeats_us / _tempo;
	uint32_t note_period = whole_note_period / (note_length == 0 ? 1u : note_length);

	switch (_note_mode) {
	case NoteMode::NORMAL: silence = note_period / 8u; break;

	case NoteMode::STACCATO: silence = note_period / 4u; break;

	case NoteMode::LEGATO: silence = 0; break;
	}

	note_period -= silence;
	uint32_t dot_extension = note_period / 2u;

	while (dots-- > 0) {
		note_period += dot_extension;
		dot_extension /= 2u;
	}

	return note_period;
}

uint32_t Tunes::rest_duration(unsigned rest_length, unsigned dots) const
{
	if (rest_length == 0) {
		return 0;
	}

	uint32_t rest_period = kWholeNoteBeats_us / _tempo / rest_length;
	uint32_t dot_extension = rest_period / 2u;

	while (dots-- > 0) {
		rest_period += dot_extension;
		dot_extension /= 2u;
	}

	return rest_period;
}

unsigned Tunes::note_frequency(unsigned note)
{
	return unsigned(880.0 * pow(2.0, (double(note) - 46.0) / 12.0));
}
