// tune_control: the requests it publishes for each form of the command.

#include <gtest/gtest.h>

#include <drivers/drv_hrt.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/tune_control.h>

#include <string>
#include <vector>

extern "C" int tune_control_main(int argc, char *argv[]);

namespace
{

// Calls the command in-process with an argv built over the strings in args, which live until it
// returns.
int run(std::vector<std::string> args)
{
	std::vector<char *> argv;
	static char name[] = "tune_control";
	argv.push_back(name);

	for (auto &a : args) { argv.push_back(a.data()); }

	argv.push_back(nullptr);
	return tune_control_main(int(argv.size() - 1), argv.data());
}

// Takes every update waiting on the subscription. It serves both to discard what came earlier and
// to collect what a command has just published.
std::vector<tune_control_s> drain(vIDI::Subscription &sub)
{
	std::vector<tune_control_s> out;
	tune_control_s r{};

	while (sub.update(&r)) {
		out.push_back(r);
	}

	return out;
}

class TuneControl : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		// Runs once for the suite; the static publication below then outlives the single tests.
		param_test::start();
		// advertised before the first subscription, as in the image
		static vIDI::Publication<tune_control_s> pub{ORB_ID(tune_control)};
		pub.advertise();
	}
};

TEST_F(TuneControl, Requests)
{
	vIDI::Subscription sub{ORB_ID(tune_control)};

	// The fields from tune_id on are compared only when published is true, so rows that publish
	// nothing fill them with zeros.
	struct Case {
		std::vector<std::string> args;
		int status;
		bool published;
		uint8_t tune_id;
		bool tune_override;
		uint16_t frequency;
		uint32_t duration;
		uint8_t volume;
	};
	// The rows sit at the edges of the parser's ranges. "0x13" is read as hexadecimal 19, the last
	// valid tune, and 20 is refused; volume 150 comes out as 100; 4294967295 is the largest
	// duration that fits. Rows without -s expect the default volume 20, but "stop" expects 0
	// because it builds its own request.
	const Case cases[] = {
		{{"play", "-t", "2"}, 0, true, tune_control_s::TUNE_ID_ERROR, false, 0, 0, 20},
		{{"play", "error"}, 0, true, tune_control_s::TUNE_ID_ERROR, false, 0, 0, 20},
		{{"play", "-t", "0x13", "-s", "150"}, 0, true, 19, false, 0, 0, 100},
		{{"play", "-f", "440", "-d", "100000"}, 0, true, tune_control_s::TUNE_ID_STARTUP, false, 440, 100000, 20},
		{{"stop"}, 0, true, tune_control_s::TUNE_ID_STOP, true, 0, 0, 0},
		{{"libtest", "-t", "12"}, 0, false, 0, false, 0, 0, 0},
		{{"play", "-t", "20"}, 1, false, 0, false, 0, 0, 0},
		{{"play", "-t", "0"}, 1, false, 0, false, 0, 0, 0},
		{{"play", "-f", "22000"}, 1, false, 0, false, 0, 0, 0},
		{{"play", "-m", "T200a"}, 1, false, 0, false, 0, 0, 0},
		{{"play", "-t", "2x"}, 1, false, 0, false, 0, 0, 0},
		{{"play", "-f", "440", "-d", "-1"}, 1, false, 0, false, 0, 0, 0},
		{{"play", "-t", "2", "-s", "-5"}, 1, false, 0, false, 0, 0, 0},
		{{"play", "-f", "440", "-d", "4294967295"}, 0, true, tune_control_s::TUNE_ID_STARTUP, false, 440, 4294967295u, 20},
		{{"play"}, 1, false, 0, false, 0, 0, 0},
		{{"-x", "play"}, -1, false, 0, false, 0, 0, 0},
		{{}, 1, false, 0, false, 0, 0, 0},
	};

	for (const Case &c : cases) {
		// Names the case in failure messages by its first word and argument count, such as "play
		// 3".
		const std::string what = c.args.empty() ? "(none)" : c.args[0] + " " + std::to_string(c.args.size());
		// Empties the queue first, so that got holds nothing but this case's requests.
		drain(sub);
		const std::string out = param_test::capture([&] { EXPECT_EQ(run(c.args), c.status) << what; });
		const std::vector<tune_control_s> got = drain(sub);
		// Must be an ASSERT: with no request received, got[0] below would read past the end of the
		// vector.
		ASSERT_EQ(got.size(), c.published ? 1u : 0u) << what;

		if (c.published) {
			EXPECT_EQ(got[0].tune_id, c.tune_id) << what;
			EXPECT_EQ(got[0].tune_override, c.tune_override) << what;
			EXPECT_EQ(got[0].frequency, c.frequency) << what;
			EXPECT_EQ(got[0].duration, c.duration) << what;
			EXPECT_EQ(got[0].volume, c.volume) << what;
			EXPECT_GT(got[0].timestamp, 0u) << what;
		}

		if (c.args.size() == 1 && c.args[0] == "play") {
			EXPECT_NE(out.find("WARN  [tune_control] Missing argument"), std::string::npos) << out;
		}

		if (!c.args.empty() && c.args[0] == "libtest") {
			// The first note of tune 12 at the default volume. Sound and silence add up to 262500
			// + 37500 = 300000 us, split 7 to 1.
			EXPECT_NE(out.find("INFO  [tune_control] frequency: 1760, duration 262500, silence 37500, volume 20"),
				  std::string::npos) << out;
		}
	}
}

TEST_F(TuneControl, UsageShowsTheDefaultVolume)
{
	const std::string out = param_test::capture([] { EXPECT_EQ(run({}), 1); });
	const std::string volume = "Volume level (loudness) of the note (0-100)\n";
	const size_t at = out.find(volume);
	ASSERT_NE(at, std::string::npos) << out;
	// Compares the 28 characters right after the volume's help line, which ties the default to
	// this parameter and not to another one that also prints a default.
	EXPECT_EQ(out.compare(at + volume.size(), 28, "                 default: 20"), 0) << out;
}

TEST_F(TuneControl, MelodyIsPublishedNoteByNote)
{
	vIDI::Subscription sub{ORB_ID(tune_control)};
	// Removes requests left by earlier tests, which would otherwise be counted among the notes.
	drain(sub);
	const hrt_abstime t0 = hrt_absolute_time();
	// T240 makes a quarter note 60 s / 240 = 250000 us, and L8 makes each note an eighth, 125000
	// us. Seven eighths of that sound, 109375 us, and 15625 us are silent.
	const std::string out = param_test::capture([] { EXPECT_EQ(run({"play", "-m", "MFT240L8 O4aO5dc", "-s", "30"}), 0); });
	// Exact equality is possible only while the clock moves with the command's own sleeps; any
	// further wait in the playing loop would fail here.
	EXPECT_EQ(hrt_absolute_time() - t0, 3u * 125000u);   // each note's sound and silence
	// Read after playback has ended, so the topic's queue has to hold all three notes.
	const std::vector<tune_control_s> notes = drain(sub);
	ASSERT_EQ(notes.size(), 3u);
	const uint16_t frequencies[] = {1760, 2349, 2093};

	for (size_t i = 0; i < 3; i++) {
		EXPECT_EQ(notes[i].tune_id, 0);
		EXPECT_EQ(notes[i].frequency, frequencies[i]);
		EXPECT_EQ(notes[i].duration, 109375u);
		EXPECT_EQ(notes[i].silence, 15625u);
		EXPECT_EQ(notes[i].volume, 30);
	}

	EXPECT_NE(out.find("Start playback..."), std::string::npos);
	EXPECT_NE(out.find("Playback finished."), std::string::npos);
}

} // namespace
