// tune_control: play system tunes, single notes and melody strings.

#include <drivers/drv_hrt.h>
#include <kav_os/time.h>
#include <kav_platform_common/cli.h>
#include <kav_platform_common/getopt.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>
#include <lib/tunes/tunes.h>
#include <vidi/Publication.hpp>
#include <vidi/topics/tune_control.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace
{

// Upper limit on the notes taken from one tune or melody. Both playing loops stop there even if
// the parser has more to give.
constexpr int kMaxNotes = 51;

void usage()
{
	PRINT_MODULE_USAGE_NAME("tune_control", "system");
	PRINT_MODULE_USAGE_COMMAND_DESCR("play", "Play system tune or single note.");
	PRINT_MODULE_USAGE_ARG("error", "Play error tune", true);
	PRINT_MODULE_USAGE_PARAM_INT('t', 1, 1, 21, "Play predefined system tune", true);
	PRINT_MODULE_USAGE_PARAM_INT('f', 0, 0, 22, "Frequency of note in Hz (0-22kHz)", true);
	PRINT_MODULE_USAGE_PARAM_INT('d', 1, 1, 21, "Duration of note in us", true);
	PRINT_MODULE_USAGE_PARAM_INT('s', tune_control_s::VOLUME_LEVEL_DEFAULT, tune_control_s::VOLUME_LEVEL_MIN,
				     tune_control_s::VOLUME_LEVEL_MAX, "Volume level (loudness) of the note (0-100)", true);
	PRINT_MODULE_USAGE_PARAM_STRING('m', nullptr, "<string> - e.g. \"MFT200e8a8a\"", "Melody in string form", true);
	PRINT_MODULE_USAGE_COMMAND_DESCR("libtest", "Test library");
	PRINT_MODULE_USAGE_COMMAND_DESCR("stop", "Stop playback (use for repeated tunes)");
}

int usage_error()
{
	usage();
	return 1;
}

class TunePublisher
{
public:
	// Writes the time into the caller's request, which is why it takes a non-const reference. A
	// request that is reused gets a new time on each call.
	void publish(tune_control_s &request)
	{
		request.timestamp = hrt_absolute_time();
		_pub.publish(request);
	}

private:
	vIDI::Publication<tune_control_s> _pub{ORB_ID(tune_control)};
};

TunePublisher &publisher()
{
	static TunePublisher p;   // the advertisement is kept
	return p;
}

// Turns the melody into single-note requests and publishes them one at a time. The call blocks for
// the length of the melody, because it sleeps through each note before it asks for the next.
void play_string(const char *string, uint8_t volume)
{
	KAV_INFO("Start playback...");
	Tunes tunes;
	tunes.set_string(string, volume);
	unsigned frequency = 0, duration = 0, silence = 0;
	uint8_t note_volume = 0;

	for (int i = 0; i < kMaxNotes
	     && tunes.get_next_note(frequency, duration, silence, note_volume) == Tunes::Status::Continue; i++) {
		// Value-initialised for each note, so fields not set below, tune_override among them, stay
		// zero.
		tune_control_s note{};
		note.tune_id = 0;
		note.frequency = uint16_t(frequency);
		note.duration = duration;
		note.silence = silence;
		note.volume = note_volume;
		publisher().publish(note);
		// Widening before the addition keeps two large 32-bit values from wrapping. A note of
		// 109375 us with 15625 us of silence waits 125000 us.
		kav_usleep(uint64_t(duration) + silence);
	}

	KAV_INFO("Playback finished.");
}

// Walks through the tune as play_string() does, but logs the notes and publishes nothing. An
// unknown tune gives a warning, not an early return, and the command's status stays 0.
void library_test(const tune_control_s &request)
{
	Tunes tunes;

	if (tunes.set_control(request) == Tunes::ControlResult::InvalidTune) {
		KAV_WARN("Tune ID not recognized.");
	}

	unsigned frequency = 0, duration = 0, silence = 0;
	uint8_t volume = 0;

	for (int i = 0; i < kMaxNotes
	     && tunes.get_next_note(frequency, duration, silence, volume) == Tunes::Status::Continue; i++) {
		KAV_INFO("frequency: %d, duration %d, silence %d, volume %d", int(frequency), int(duration), int(silence),
			 int(volume));
		// A fixed pace of half a second a line, whatever the note's own length.
		kav_usleep(500000);
	}
}

} // namespace

extern "C" int tune_control_main(int argc, char *argv[])
{
	tune_control_s request{};
	request.volume = tune_control_s::VOLUME_LEVEL_DEFAULT;
	const char *melody = nullptr;
	bool any_option = false;
	bool tune_given = false;

	int myoptind = 1;
	const char *myoptarg = nullptr;
	int ch;

	// Options may follow the verb, as in "play -t 2", yet the verb is read from argv[myoptind]
	// after this loop. That relies on kav_getopt leaving the words that are not options at the end
	// of argv.
	while ((ch = kav_getopt(argc, argv, "f:d:t:m:s:", &myoptind, &myoptarg)) != -1) {
		any_option = true;
		// Keeps 0 for 'm', whose argument is text and skips the number check.
		long long value = 0;

		// the numbers are whole and not negative; each option checks its own range below
		if (ch != 'm' && myoptarg != nullptr && kav_cli_read_number(myoptarg, 0LL, (long long)UINT32_MAX, value) != 0) {
			return usage_error();
		}

		switch (ch) {
		case 'f':
			// Accepts 1 to 21999, which fits the 16-bit frequency field without loss.
			if (value < 1 || value > 21999) {
				return usage_error();
			}

			request.frequency = uint16_t(value);
			break;

		case 'd':
			// Nothing is lost in the cast, as the reader above was given UINT32_MAX as its upper
			// limit.
			request.duration = uint32_t(value);
			break;

		case 't':
			// The upper bound is exclusive: with 20 tunes, 19 is the last one accepted. ID 0 is
			// refused here and is the one play_string() puts on its notes.
			if (value < 1 || value >= tune_control_s::NUMBER_OF_TUNES) {
				return usage_error();
			}

			request.tune_id = uint8_t(value);
			tune_given = true;
			break;

		case 'm':
			if (myoptarg[0] != 'M') {
				return usage_error();
			}

			melody = myoptarg;
			break;

		case 's':
			// Too loud a value is lowered to the maximum, not refused: 150 becomes 100. The
			// comparison must come before the narrowing, or 300 would wrap to 44 in eight bits.
			request.volume = uint8_t(value > tune_control_s::VOLUME_LEVEL_MAX ? tune_control_s::VOLUME_LEVEL_MAX : value);
			break;

		// An unknown option returns -1, while a bad value or a missing verb returns 1.
		default:
			usage();
			return -1;
		}
	}

	if (myoptind >= argc) {
		return usage_error();
	}

	const char *verb = argv[myoptind];

	// A note given by -f and -d without -t therefore goes out with the startup tune's ID beside
	// its frequency and duration.
	if (!tune_given) {
		request.tune_id = tune_control_s::TUNE_ID_STARTUP;
	}

	if (strcmp(verb, "play") == 0) {
		// Checked before the melody and the missing-argument test, so "play error" needs no option
		// and replaces a tune chosen with -t. The volume from -s is still used.
		if (myoptind + 1 < argc && strcmp(argv[myoptind + 1], "error") == 0) {
			request.tune_id = tune_control_s::TUNE_ID_ERROR;
			publisher().publish(request);
			return 0;
		}

		// A melody takes precedence over -t, -f and -d; of the other options it uses just the
		// volume.
		if (melody != nullptr) {
			play_string(melody, request.volume);
			return 0;
		}

		// Any option is enough to pass. With -s alone, the startup tune is published at that
		// volume.
		if (!any_option) {
			KAV_WARN("Missing argument");
			return usage_error();
		}

		publisher().publish(request);
		return 0;
	}

	if (strcmp(verb, "libtest") == 0) {
		library_test(request);
		return 0;
	}

	if (strcmp(verb, "stop") == 0) {
		KAV_INFO("Stopping playback...");
		// A new request, so that frequency, duration or volume from the command line does not
		// travel with the stop.
		tune_control_s stop{};
		stop.tune_id = tune_control_s::TUNE_ID_STOP;
		stop.tune_override = true;
		publisher().publish(stop);
		kav_usleep(100000);
		return 0;
	}

	return usage_error();
}
