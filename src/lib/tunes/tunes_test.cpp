// Tune string parsing, note timing, repetition, control requests and the buzzer circuit breaker.

#include <gtest/gtest.h>

#include "tunes.h"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/kav_work_queue/WorkQueueManager.hpp>
#include <lib/parameters/param.h>

#include <string>
#include <vector>

namespace
{

struct Note {
	unsigned frequency;
	unsigned duration;
	unsigned silence;
	Tunes::Status status;
};

bool operator==(const Note &a, const Note &b)
{
	return a.frequency == b.frequency && a.duration == b.duration && a.silence == b.silence && a.status == b.status;
}

std::ostream &operator<<(std::ostream &os, const Note &n)
{
	return os << "{" << n.frequency << ", " << n.duration << ", " << n.silence << ", " << int(n.status) << "}";
}

Note next(Tunes &t)
{
	Note n{};
	n.status = t.get_next_note(n.frequency, n.duration, n.silence);
	return n;
}

class TunesTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		static bool started = false;

		if (!started) {
			hrt_init();
			kav::WorkQueueManagerStart();
			param_init();
			started = true;
		}
	}

	void TearDown() override { set_breaker(0); }

	static void set_breaker(int32_t value)
	{
		param_set_no_notification(param_find("CBRK_BUZZER"), &value);
	}

	static tune_control_s request(uint8_t id, bool override = false)
	{
		tune_control_s tc{};
		tc.tune_id = id;
		tc.tune_override = override;
		tc.volume = tune_control_s::VOLUME_LEVEL_DEFAULT;
		return tc;
	}
};

constexpr auto C = Tunes::Status::Continue;
constexpr auto S = Tunes::Status::Stop;
constexpr auto E = Tunes::Status::Error;

struct StringCase {
	const char *tune;
	std::vector<Note> notes;   // the notes in order, ending with the final status
};

// Default tempo 120 (whole note 2 s) and length 4 unless the string says otherwise.
const StringCase kStringCases[] = {
	// tempo 240, eighths: 125000 us of which 1/8 is silence; a in octave 4 is note 58
	{"MFT240L8 O4aO5dc", {{1760, 109375, 15625, C}, {2349, 109375, 15625, C}, {2093, 109375, 15625, C}, {0, 0, 0, S}}},
	// C in octave 0 is note 1
	{"O0C", {{65, 437500, 62500, C}, {0, 0, 0, S}}},
	{"o0 c", {{65, 437500, 62500, C}, {0, 0, 0, S}}},
	{"\tO0\r\nC\n", {{65, 437500, 62500, C}, {0, 0, 0, S}}},
	{"MSO0C", {{65, 375000, 125000, C}, {0, 0, 0, S}}},
	{"MLO0C", {{65, 500000, 0, C}, {0, 0, 0, S}}},
	{"MNO0C", {{65, 437500, 62500, C}, {0, 0, 0, S}}},
	// dots add half of the previous addition
	{"O0C4.", {{65, 656250, 62500, C}, {0, 0, 0, S}}},
	{"O0C4..", {{65, 765625, 62500, C}, {0, 0, 0, S}}},
	{"O0C8", {{65, 218750, 31250, C}, {0, 0, 0, S}}},
	{"O0C0", {{65, 437500, 62500, C}, {0, 0, 0, S}}},
	// accidentals: raised only up to note 84, lowered not below 1
	{"O0C#", {{69, 437500, 62500, C}, {0, 0, 0, S}}},
	{"O0C+", {{69, 437500, 62500, C}, {0, 0, 0, S}}},
	{"O0C-", {{65, 437500, 62500, C}, {0, 0, 0, S}}},
	{"O0D-", {{69, 437500, 62500, C}, {0, 0, 0, S}}},
	{"O6B", {{7902, 437500, 62500, C}, {0, 0, 0, S}}},
	{"O6B#", {{7902, 437500, 62500, C}, {0, 0, 0, S}}},
	// octave shifts stop at 0 and 6; O is limited to 6
	{"O0<C", {{65, 437500, 62500, C}, {0, 0, 0, S}}},
	{"O6>C", {{4186, 437500, 62500, C}, {0, 0, 0, S}}},
	{"O9C", {{4186, 437500, 62500, C}, {0, 0, 0, S}}},
	{"O1>C", {{261, 437500, 62500, C}, {0, 0, 0, S}}},
	// note numbers
	{"N1", {{65, 437500, 62500, C}, {0, 0, 0, S}}},
	{"N84", {{7902, 437500, 62500, C}, {0, 0, 0, S}}},
	{"N0", {{0, 0, 500000, C}, {0, 0, 0, S}}},
	{"N85", {{0, 0, 0, E}}},
	// pauses: whole note divided by the length, dots as for notes, no length gives 0
	{"P8", {{0, 0, 250000, C}, {0, 0, 0, S}}},
	{"R4.", {{0, 0, 750000, C}, {0, 0, 0, S}}},
	{"P", {{0, 0, 0, C}, {0, 0, 0, S}}},
	// tempo limits 32..255
	{"T32O0C", {{65, 1640625, 234375, C}, {0, 0, 0, S}}},
	{"T255O0C", {{65, 205883, 29411, C}, {0, 0, 0, S}}},
	{"T31C", {{0, 0, 0, E}}},
	{"T256C", {{0, 0, 0, E}}},
	{"L0C", {{0, 0, 0, E}}},
	{"V50O0C", {{65, 437500, 62500, C}, {0, 0, 0, S}}},
	{"MX", {{0, 0, 0, E}}},
	{"M", {{0, 0, 0, E}}},
	{"O0CX", {{65, 437500, 62500, C}, {0, 0, 0, E}}},
	{"", {{0, 0, 0, S}}},
};

TEST_F(TunesTest, StringCases)
{
	for (const StringCase &c : kStringCases) {
		Tunes t;
		t.set_string(c.tune, 50);

		for (size_t i = 0; i < c.notes.size(); ++i) {
			EXPECT_EQ(next(t), c.notes[i]) << "tune \"" << c.tune << "\" note " << i;
		}
	}
}

TEST_F(TunesTest, BackgroundTuneRepeatsForegroundStops)
{
	Tunes background;
	background.set_string("MBO0CD", 20);
	const Note first = next(background);
	const Note second = next(background);
	EXPECT_EQ(next(background), (Note{0, 0, 0, C}));   // end: start again
	EXPECT_EQ(next(background), first);
	EXPECT_EQ(next(background), second);

	Tunes foreground;
	foreground.set_string("MFO0C", 20);
	next(foreground);
	EXPECT_EQ(next(foreground).status, S);
	EXPECT_EQ(next(foreground).status, E);   // nothing to play any more
}

TEST_F(TunesTest, ErrorStopsRepetition)
{
	Tunes t;
	t.set_string("MBO0CX", 20);
	next(t);
	EXPECT_EQ(next(t).status, E);
	EXPECT_EQ(next(t).status, E);
	// a new string is accepted after the error
	t.set_string("O0C", 20);
	EXPECT_EQ(next(t), (Note{65, 437500, 62500, C}));
}

TEST_F(TunesTest, VolumeOnlyWithSound)
{
	Tunes t;
	t.set_string("O0CP8", 150);
	unsigned f, d, s;
	uint8_t v = 0;
	t.get_next_note(f, d, s, v);
	EXPECT_EQ(v, 100);
	t.get_next_note(f, d, s, v);
	EXPECT_EQ(v, 0);
}

TEST_F(TunesTest, EveryPredefinedTunePlaysWithoutError)
{
	for (uint8_t id = 1; id < Tunes::NUMBER_OF_TUNES; ++id) {
		Tunes t;
		ASSERT_EQ(t.set_control(request(id)), Tunes::ControlResult::Success);
		Note n{};
		int notes = 0;

		do {
			n = next(t);
			notes++;
		} while (n.status == C && notes < 200);

		EXPECT_NE(n.status, E) << "tune " << int(id);
		EXPECT_GT(notes, 1) << "tune " << int(id);
		// a background tune starts again at its end and never stops by itself
		const bool background = id == tune_control_s::TUNE_ID_ERROR || id == tune_control_s::TUNE_ID_BATTERY_WARNING_SLOW
					|| id == tune_control_s::TUNE_ID_BATTERY_WARNING_FAST || id == tune_control_s::TUNE_ID_PROG_KAVIO;
		EXPECT_EQ(n.status == C, background) << "tune " << int(id);
	}
}

TEST_F(TunesTest, ControlRules)
{
	Tunes t;
	EXPECT_EQ(t.set_control(request(tune_control_s::NUMBER_OF_TUNES)), Tunes::ControlResult::InvalidTune);

	// the arming warning may not be interrupted without override
	ASSERT_EQ(t.set_control(request(tune_control_s::TUNE_ID_ARMING_WARNING)), Tunes::ControlResult::Success);
	EXPECT_EQ(t.set_control(request(tune_control_s::TUNE_ID_ERROR)), Tunes::ControlResult::WouldInterrupt);
	EXPECT_EQ(t.get_current_tune_id(), tune_control_s::TUNE_ID_ARMING_WARNING);
	EXPECT_EQ(t.set_control(request(tune_control_s::TUNE_ID_ERROR, true)), Tunes::ControlResult::Success);

	// the same tune again does not restart it
	const Note first = next(t);
	EXPECT_EQ(t.set_control(request(tune_control_s::TUNE_ID_ERROR)), Tunes::ControlResult::AlreadyPlaying);
	EXPECT_EQ(next(t), first);   // "a8a8a8": the second note follows, it did not start over
	EXPECT_EQ(first.frequency, 1760u);

	// an interruptible tune is replaced
	EXPECT_EQ(t.set_control(request(tune_control_s::TUNE_ID_NOTIFY_POSITIVE)), Tunes::ControlResult::Success);
	EXPECT_EQ(next(t).frequency, 1318u);   // e in octave 4
}

TEST_F(TunesTest, StringTuneMayBeInterrupted)
{
	Tunes t;
	ASSERT_EQ(t.set_control(request(tune_control_s::TUNE_ID_ARMING_WARNING)), Tunes::ControlResult::Success);
	while (next(t).status == C) {}
	t.set_string("MBO0C", 20);
	EXPECT_EQ(t.set_control(request(tune_control_s::TUNE_ID_ERROR)), Tunes::ControlResult::Success);
}

TEST_F(TunesTest, SetStringIgnoredWhilePlaying)
{
	Tunes t;
	t.set_string("O0CD", 20);
	next(t);
	t.set_string("O6B", 20);
	EXPECT_EQ(next(t).frequency, 73u);   // D in octave 0
}

TEST_F(TunesTest, CustomNoteReturnedOnce)
{
	Tunes t;
	tune_control_s tc = request(tune_control_s::TUNE_ID_STOP);
	tc.frequency = 440;
	tc.duration = 100000;
	tc.silence = 20000;
	ASSERT_EQ(t.set_control(tc), Tunes::ControlResult::Success);
	EXPECT_EQ(next(t), (Note{440, 100000, 20000, C}));
	EXPECT_EQ(next(t).status, E);
}

TEST_F(TunesTest, BuzzerBreakerSilencesEverything)
{
	set_breaker(CBRK_BUZZER_KEY);
	Tunes t;
	ASSERT_EQ(t.set_control(request(tune_control_s::TUNE_ID_STARTUP)), Tunes::ControlResult::Success);
	EXPECT_EQ(next(t), (Note{0, 0, 0, S}));
	t.set_string("X", 20);
	EXPECT_EQ(next(t), (Note{0, 0, 0, S}));

	set_breaker(CBRK_BUZZER_KEY - 1);
	Tunes enabled;
	enabled.set_string("O0C", 20);
	EXPECT_EQ(next(enabled).frequency, 65u);
}

} // namespace
