// A PWM ESC learns its range from the pulses at and after its power-up.

#include <gtest/gtest.h>

#include <kav_devices/sim_pwm_esc.h>

using kav::devices::PwmEsc;

namespace
{
constexpr uint64_t kFrameUs = 2500;   // 400 Hz

// Feeds a pulse from t for a duration; returns how many frames the motor was driven.
int feed(PwmEsc &esc, uint64_t &t, uint64_t duration_us, bool powered, bool seen, double high_us, double *out = nullptr,
	 int *learnt = nullptr)
{
	int driven = 0;

	for (const uint64_t end = t + duration_us; t < end; t += kFrameUs) {
		double o = -1.0;
		bool now_learnt = false;

		if (esc.drive(powered, seen, high_us, t, o, &now_learnt)) {
			driven++;

			if (out != nullptr) {
				*out = o;
			}
		}

		if (learnt != nullptr && now_learnt) {
			(*learnt)++;
		}
	}

	return driven;
}
} // namespace

TEST(PwmEsc, TopAtPowerUpThenASteadyBottomIsTheRange)
{
	PwmEsc esc;
	uint64_t t = 0;
	int learnt = 0;
	EXPECT_EQ(feed(esc, t, 1000000, false, true, 1900.0), 0);   // unplugged
	EXPECT_EQ(feed(esc, t, 3000000, true, true, 1900.0, nullptr, &learnt), 0);
	EXPECT_EQ(esc.state(), PwmEsc::State::LearningTop);
	EXPECT_EQ(feed(esc, t, 1000000, true, true, 1100.0, nullptr, &learnt), 0);   // not yet steady long enough
	double stopped = -1.0;
	// 1.5 s steady: learnt, then the motor at its stop
	EXPECT_EQ(feed(esc, t, 4000000, true, true, 1100.0, &stopped, &learnt), 4000000 / kFrameUs - 200 - 1);
	EXPECT_EQ(learnt, 1);
	EXPECT_DOUBLE_EQ(stopped, 1000.0);
	EXPECT_DOUBLE_EQ(esc.range_min(), 1100.0);
	EXPECT_DOUBLE_EQ(esc.range_max(), 1900.0);

	// the learnt range to the motor's
	const struct {
		double in, out;
	} cases[] = {{1100.0, 1000.0}, {1500.0, 1500.0}, {1900.0, 2000.0}, {1300.0, 1250.0}};

	for (const auto &c : cases) {
		double out = 0.0;
		EXPECT_EQ(feed(esc, t, kFrameUs, true, true, c.in, &out), 1);
		EXPECT_DOUBLE_EQ(out, c.out) << c.in;
	}

	// kept over a power cycle that starts low, and no pulse drives nothing
	EXPECT_EQ(feed(esc, t, 100000, false, true, 1500.0), 0);
	double out = 0.0;
	EXPECT_EQ(feed(esc, t, 100000, true, true, 1500.0, &out), 40);
	EXPECT_DOUBLE_EQ(out, 1500.0);
	EXPECT_EQ(feed(esc, t, 100000, true, false, 0.0), 0);
	EXPECT_EQ(learnt, 1);
}

TEST(PwmEsc, OtherPowerUpsKeepTheRange)
{
	const struct {
		const char *what;
		double first_us;      // the pulse at power-up
		uint64_t first_for;   // held this long
	} cases[] = {
		{"low at power-up", 1000.0, 100000},
		{"no pulse at power-up", 0.0, 100000},
		{"a top shorter than a second", 1950.0, 500000},
	};

	for (const auto &c : cases) {
		PwmEsc esc;
		uint64_t t = 0;
		feed(esc, t, c.first_for, true, c.first_us > 0.0, c.first_us);
		double out = 0.0;
		EXPECT_EQ(feed(esc, t, 2000000, true, true, 1250.0, &out), 800) << c.what;
		EXPECT_DOUBLE_EQ(out, 1250.0) << c.what;
		EXPECT_DOUBLE_EQ(esc.range_min(), PwmEsc::kFactoryMin) << c.what;
		EXPECT_DOUBLE_EQ(esc.range_max(), PwmEsc::kFactoryMax) << c.what;
	}
}
