#pragma once
// Melody strings in a music notation of letters, numbers and modifiers, played note by note.

#include <stdint.h>

#include <vidi/topics/tune_control.h>

// Guard value of the buzzer circuit breaker (CBRK_BUZZER): tunes are silent when it is set.
constexpr int32_t CBRK_BUZZER_KEY = 730512;

class Tunes
{
public:
	enum class NoteMode {
		NORMAL = 0,
		LEGATO = 1,
		STACCATO = 2,
	};

	enum class Status {
		Continue = 1,
		Stop = 0,
		Error = -1,
	};

	enum class ControlResult {
		Success = 0,
		AlreadyPlaying = 1,
		InvalidTune = -22,
		WouldInterrupt = -16,
	};

	Tunes(unsigned default_note_length = 4, NoteMode default_note_mode = NoteMode::NORMAL,
	      unsigned default_octave = 4, unsigned default_tempo = 120);
	~Tunes() = default;

	ControlResult set_control(const tune_control_s &tune_control);

	// Plays a tune string (e.g. from a ground station); ignored while a tune is playing.
	void set_string(const char *string, uint8_t volume);

	// Next note: frequency in Hz (0 for a pause), duration of sound and silence after it in us.
	Status get_next_note(unsigned &frequency, unsigned &duration, unsigned &silence);
	Status get_next_note(unsigned &frequency, unsigned &duration, unsigned &silence, uint8_t &volume);

	int get_current_tune_id() const { return _current_tune_id; }

	static constexpr unsigned NUMBER_OF_TUNES = tune_control_s::NUMBER_OF_TUNES;
	static const char *const _default_tunes[NUMBER_OF_TUNES];
	static const bool _default_tunes_interruptable[NUMBER_OF_TUNES];

private:
	static constexpr uint8_t _note_tab[7] = {9, 11, 0, 2, 4, 5, 7};

	void reset(bool repeat_flag);
	void start_string(const char *string, uint8_t volume);

	Status error_path();
	Status end_path();

	// Next significant character (upper case) without consuming it; 0 at the end.
	char peek_char();
	unsigned next_number();
	unsigned next_dots();

	uint32_t note_duration(unsigned &silence, unsigned note_length, unsigned dots) const;
	uint32_t rest_duration(unsigned rest_length, unsigned dots) const;
	static unsigned note_frequency(unsigned note);

	const char *_next_tune{nullptr};
	const char *_tune{nullptr};
	const char *_tune_start_ptr{nullptr};
	int _current_tune_id{-1};
	bool _repeat{false};

	unsigned _default_note_length;
	NoteMode _default_note_mode;
	unsigned _default_octave;
	unsigned _default_tempo;

	unsigned _note_length;
	NoteMode _note_mode;
	unsigned _octave;
	unsigned _tempo;

	unsigned _duration{0};
	unsigned _frequency{0};
	unsigned _silence{0};
	uint8_t _volume{0};
	bool _using_custom_msg{false};
	bool _tunes_disabled{false};
};
