// The receiver's wander: its amplitude, its smoothness over a hover's 20 s, and its repeatability.

#include <gtest/gtest.h>

#include <kav_devices/gnss_wander.h>

#include <cmath>
#include <vector>

using kav::devices::GnssWander;

namespace
{

constexpr double kSigma = 1.2;   // m, the receiver's vertical wander
constexpr double kTau = 300.0;   // s
constexpr int kRuns = 2000;

struct Stats {
	double sd_value;     // at the end
	double sd_change;    // over the last 20 s
	double share_below;  // share of the 20 s changes below 0.2 m
};

// kRuns receivers at 5 Hz for 600 s, each seeded apart.
Stats run(double epoch_s)
{
	double sum_v = 0.0, sum_c = 0.0;
	int below = 0;

	for (int r = 0; r < kRuns; ++r) {
		std::mt19937_64 random(1000 + r);
		GnssWander w(kSigma, kTau);
		w.update(0.0, random);
		double at_580 = 0.0;
		const int epochs = int(std::lround(600.0 / epoch_s));

		for (int i = 1; i <= epochs; ++i) {
			w.update(epoch_s, random);

			if (i == int(std::lround(580.0 / epoch_s))) { at_580 = w.value(); }
		}

		const double change = w.value() - at_580;
		sum_v += w.value() * w.value();
		sum_c += change * change;
		below += std::fabs(change) < 0.2 ? 1 : 0;
	}

	return {std::sqrt(sum_v / kRuns), std::sqrt(sum_c / kRuns), double(below) / kRuns};
}

TEST(GnssWanderTest, KeepsItsAmplitudeAndChangesSmoothly)
{
	// a second-order process of correlation (1 + t / tau) exp(-t / tau) changes over 20 s by
	// sigma sqrt(2 (1 - (1 + x) exp(-x))), x = 20 / tau: about 0.08 m (a first-order one: 0.43 m)
	const double x = 20.0 / kTau;
	const double expected_change = kSigma * std::sqrt(2.0 * (1.0 - (1.0 + x) * std::exp(-x)));

	for (double epoch_s : {0.2, 2.5}) {
		SCOPED_TRACE(epoch_s);
		const Stats s = run(epoch_s);
		EXPECT_NEAR(s.sd_value, kSigma, 0.06 * kSigma);
		EXPECT_NEAR(s.sd_change, expected_change, 0.08 * expected_change);
		EXPECT_GT(s.share_below, 0.95);
	}
}

TEST(GnssWanderTest, StartsStationaryRepeatsAndRestartsAfterALongGap)
{
	// the first value already has the full amplitude
	double sum = 0.0;

	for (int r = 0; r < kRuns; ++r) {
		std::mt19937_64 random(5000 + r);
		GnssWander w(kSigma, kTau);
		const double v = w.update(0.0, random);
		sum += v * v;
	}

	EXPECT_NEAR(std::sqrt(sum / kRuns), kSigma, 0.06 * kSigma);

	// the same seed gives the same wander
	std::mt19937_64 a(7), b(7);
	GnssWander wa(kSigma, kTau), wb(kSigma, kTau);
	std::vector<double> va, vb;

	for (int i = 0; i < 100; ++i) {
		va.push_back(wa.update(0.2, a));
		vb.push_back(wb.update(0.2, b));
	}

	EXPECT_EQ(va, vb);

	// a gap of many time constants starts afresh instead of stepping through it
	auto state = a;
	GnssWander fresh(kSigma, kTau);
	EXPECT_EQ(wa.update(1e9, a), fresh.update(0.0, state));
}

} // namespace
