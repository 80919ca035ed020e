// tone_alarm on the simulated TIM2: the notes of a tune on PA15 in the player's order, frequency,
// length and spacing; waiting and overriding requests; the buzzer circuit breaker.

#include <gtest/gtest.h>

#include "ToneAlarm.h"
#include <driver_test_helpers.h>
#include <lib/parameters/test_support/param_test_helpers.h>

#include <chip/stm32_gpio.h>
#include <kav_chip/timer_model.h>
#include <kav_os/kav_os.h>
#include <vidi/Publication.hpp>

#include <math.h>
#include <string>
#include <vector>

extern "C" int tone_alarm_main(int argc, char *argv[]);

namespace
{

constexpr uint32_t kPin = GPIO_PORTA | GPIO_PIN15;
constexpr uint32_t kPollUs = 50;
constexpr uint64_t kNoteGapUs = 5000;   // longer than any period, shorter than any silence

int run(const std::string &line)
{
	return driver_test::command(tone_alarm_main, "tone_alarm", line);
}

// A note seen on the pin: its first and last rising edge and its period.
struct SeenNote {
	uint64_t first_rise;
	uint64_t last_rise;
	double period_us;
};

// Polls the pin for the given virtual time; a note ends after kNoteGapUs without an edge or when
// the period changes.
std::vector<SeenNote> watch(uint64_t for_us)
{
	std::vector<SeenNote> notes;
	kav::chip::PinProbe p;
	uint32_t pulses = 0;
	bool in_note = false;
	const uint64_t end = hrt_absolute_time() + for_us;

	while (hrt_absolute_time() < end) {
		kav_usleep(kPollUs);
		const uint64_t now = hrt_absolute_time();

		if (!kav::chip::pin_probe(kPin, p)) {
			continue;
		}

		if (p.pulses != pulses) {
			if (!in_note) {
				notes.push_back({p.last_rise_us, p.last_rise_us, 0.0});
				in_note = true;

			} else if (notes.back().period_us > 0.0 && fabs(p.period_us - notes.back().period_us) > 0.01 * p.period_us) {
				// another frequency without a pause: a new note
				notes.push_back({p.last_rise_us, p.last_rise_us, p.period_us});

			} else {
				notes.back().last_rise = p.last_rise_us;
				notes.back().period_us = p.period_us;
			}

			pulses = p.pulses;

		} else if (in_note && now - p.last_rise_us > kNoteGapUs) {
			in_note = false;
		}
	}

	return notes;
}

// A sounding note of the player, its rests folded into the silence after it.
struct Note {
	unsigned frequency;
	unsigned duration;
	unsigned silence;
};

std::vector<Note> expected_notes(uint8_t tune_id, size_t max_notes)
{
	Tunes tunes(4, Tunes::NoteMode::NORMAL, 4, 120);
	tune_control_s c{};
	c.tune_id = tune_id;
	c.timestamp = 1;
	tunes.set_control(c);
	std::vector<Note> notes;
	unsigned f = 0, d = 0, s = 0;

	while (notes.size() < max_notes + 1 && tunes.get_next_note(f, d, s) == Tunes::Status::Continue) {
		if (f == 0) {
			if (!notes.empty()) { notes.back().silence += d + s; }

		} else {
			notes.push_back({f, d, s});
		}
	}

	return notes;
}

vIDI::Publication<tune_control_s> pub{ORB_ID(tune_control)};

void publish(uint8_t tune_id, bool override_tune = false)
{
	tune_control_s c{};
	c.tune_id = tune_id;
	c.tune_override = override_tune;
	c.volume = tune_control_s::VOLUME_LEVEL_DEFAULT;
	c.timestamp = hrt_absolute_time();
	pub.publish(c);
}

class ToneAlarmModule : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		hrt_init();
		param_test::start();
	}

	void SetUp() override
	{
		// a stop request first, so that a new module does not play the last test's request
		tune_control_s stop{};
		stop.tune_override = true;
		stop.timestamp = hrt_absolute_time();
		pub.publish(stop);
		param_test::set_int("CBRK_BUZZER", 0);
		kav::chip::pin_probe_reset();
	}

	void TearDown() override
	{
		run("stop");
		param_test::set_int("CBRK_BUZZER", 0);
	}
};

TEST_F(ToneAlarmModule, PlaysTheTunesNotesOnThePin)
{
	ASSERT_EQ(run("start"), 0);
	const std::vector<Note> want = expected_notes(tune_control_s::TUNE_ID_ERROR, 6);
	ASSERT_GE(want.size(), 4u);
	uint64_t total = 0;

	for (const Note &n : want) { total += n.duration + n.silence; }

	publish(tune_control_s::TUNE_ID_ERROR);
	const std::vector<SeenNote> seen = watch(total + 20000);
	ASSERT_GE(seen.size(), want.size() - 1);

	for (size_t i = 0; i + 1 < want.size(); i++) {
		const double f = 1e6 / seen[i].period_us;
		EXPECT_NEAR(f, want[i].frequency, 0.005 * want[i].frequency) << i;
		// the first edges of two notes are the same time after each note started
		EXPECT_NEAR(double(seen[i + 1].first_rise - seen[i].first_rise),
			    double(want[i].duration + want[i].silence), 1.0) << i;
		// sounding for its duration: the last edge within one period of its end
		const double sounding = double(seen[i].last_rise - seen[i].first_rise);
		EXPECT_LE(sounding, double(want[i].duration)) << i;
		EXPECT_GE(sounding, double(want[i].duration) - 1.5 * seen[i].period_us) << i;
	}
}

TEST_F(ToneAlarmModule, ASecondTuneWaitsAndAnOverrideCutsAtOnce)
{
	ASSERT_EQ(run("start"), 0);
	const std::vector<Note> beep = expected_notes(tune_control_s::TUNE_ID_SINGLE_BEEP, 1);
	ASSERT_EQ(beep.size(), 1u);

	// the single beep may not be interrupted: the later request plays after it
	publish(tune_control_s::TUNE_ID_SINGLE_BEEP);
	kav_usleep(20000);
	publish(tune_control_s::TUNE_ID_NOTIFY_NEUTRAL);
	std::vector<SeenNote> seen = watch(beep[0].duration + beep[0].silence + 500000);
	ASSERT_GE(seen.size(), 2u);
	EXPECT_NEAR(1e6 / seen[0].period_us, beep[0].frequency, 0.005 * beep[0].frequency);
	EXPECT_GE(double(seen[1].first_rise - seen[0].first_rise), double(beep[0].duration));
	const std::vector<Note> neutral = expected_notes(tune_control_s::TUNE_ID_NOTIFY_NEUTRAL, 1);
	EXPECT_NEAR(1e6 / seen[1].period_us, neutral[0].frequency, 0.005 * neutral[0].frequency);

	// the long arming warning is cut by an override request
	publish(tune_control_s::TUNE_ID_ARMING_WARNING);
	kav_usleep(200000);
	publish(tune_control_s::TUNE_ID_NOTIFY_POSITIVE, true);
	const uint64_t cut = hrt_absolute_time();
	seen = watch(100000);
	ASSERT_FALSE(seen.empty());
	const std::vector<Note> positive = expected_notes(tune_control_s::TUNE_ID_NOTIFY_POSITIVE, 1);
	EXPECT_NEAR(1e6 / seen.back().period_us, positive[0].frequency, 0.005 * positive[0].frequency);
	EXPECT_LT(seen.back().first_rise - cut, 20000u);
}

TEST_F(ToneAlarmModule, BadRequestsAreIgnoredOrWarned)
{
	ASSERT_EQ(run("start"), 0);
	driver_test::LogLines lines;
	tune_control_s c{};
	c.tune_id = tune_control_s::TUNE_ID_ERROR;
	c.timestamp = 0;
	pub.publish(c);
	EXPECT_TRUE(watch(100000).empty());

	c.tune_id = 42;
	c.timestamp = hrt_absolute_time();
	pub.publish(c);
	kav_usleep(50000);
	EXPECT_TRUE(driver_test::contains(lines.text(), "Invalid tune: 42")) << lines.text();
}

TEST_F(ToneAlarmModule, CustomRestIsSilentForDurationAndSilence)
{
	ASSERT_EQ(run("start"), 0);
	tune_control_s c{};
	c.tune_id = tune_control_s::TUNE_ID_STOP;
	c.frequency = 0;
	c.duration = 30000;
	c.silence = 20000;
	c.timestamp = hrt_absolute_time();
	pub.publish(c);
	kav_usleep(1000);
	// a note requested during the rest waits until the rest is over
	c.frequency = 1000;
	c.duration = 10000;
	c.silence = 0;
	c.timestamp = hrt_absolute_time();
	const uint64_t rest_start = c.timestamp;
	pub.publish(c);
	const std::vector<SeenNote> seen = watch(200000);
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_GE(seen[0].first_rise - rest_start, 45000u);
}

TEST_F(ToneAlarmModule, CircuitBreakerEndsTheModule)
{
	param_test::set_int("CBRK_BUZZER", CBRK_BUZZER_KEY);
	ASSERT_EQ(run("start"), 0);
	kav_usleep(50000);
	EXPECT_FALSE(ModuleBase::is_running(ToneAlarm::desc));
	publish(tune_control_s::TUNE_ID_ERROR);
	EXPECT_TRUE(watch(200000).empty());
}

} // namespace
