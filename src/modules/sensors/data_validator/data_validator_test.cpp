// DataValidator confidence and flags; DataValidatorGroup selection, priorities and failovers.

#include <gtest/gtest.h>

#include "DataValidator.hpp"
#include "DataValidatorGroup.hpp"

#include <cmath>

namespace
{

// Sample spacing of 5 ms in microseconds, well inside the default timeout of 40000.
constexpr uint64_t kDt = 5000;

TEST(DataValidator, NoDataTimeoutAndRecovery)
{
	DataValidator v;
	EXPECT_EQ(v.confidence(1000), 0.f);
	EXPECT_EQ(v.state(), DataValidator::ERROR_FLAG_NO_DATA);

	const float val[3] {1.f, 2.f, 3.f};
	v.put(1000, val, 0, 50);
	// The timeout limit itself still counts as in time; one microsecond more fails.
	EXPECT_EQ(v.confidence(1000 + 40000), 1.f);
	EXPECT_EQ(v.state(), 0u);
	EXPECT_EQ(v.confidence(1000 + 40001), 0.f);
	EXPECT_EQ(v.state(), DataValidator::ERROR_FLAG_TIMEOUT);

	const float next[3] {1.1f, 2.f, 3.f};
	v.put(50000, next, 0, 50);
	EXPECT_EQ(v.confidence(50000), 1.f);
	EXPECT_EQ(v.state(), 0u);   // recovered
}

// The first message has nothing to compare with and each repeat adds 3: message 34 reaches 99,
// message 35 reaches 102 and passes the threshold of 100.
TEST(DataValidator, StaleFromThe35thEqualMessageAndOnlyWhenAllAxesRepeat)
{
	DataValidator all;
	DataValidator one;
	const float same[3] {1.f, 2.f, 3.f};

	for (int n = 1; n <= 35; n++) {
		const uint64_t t = uint64_t(n) * kDt;
		all.put(t, same, 0, 50);
		// x and y clear the shared counter in every message, so the constant z never brings it
		// above 1.
		const float changing[3] {float(n), float(-n), 3.f};   // z constant alone
		one.put(t, changing, 0, 50);

		EXPECT_EQ(all.confidence(t) == 0.f, n >= 35) << n;
		EXPECT_EQ(one.confidence(t), 1.f) << n;
	}

	EXPECT_EQ(all.state(), DataValidator::ERROR_FLAG_STALE_DATA);
}

// The density equals n here, so the confidence falls by 0.01 per message. At n = 100 it is 0
// without a flag; at 101 the flag is set and the density goes back to 100, and each further error
// repeats that.
TEST(DataValidator, ErrorDensityLowersConfidenceThenFlags)
{
	DataValidator v;

	for (uint32_t n = 1; n <= 120; n++) {
		const float val[3] {float(n), 0.5f * float(n), 0.f};
		v.put(n * kDt, val, n, 50);   // one more error per message
		const float c = v.confidence(n * kDt);

		if (n < 100) {
			EXPECT_NEAR(c, 1.f - float(n) / 100.f, 1e-5f) << n;

		} else {
			EXPECT_EQ(c, 0.f) << n;
			// flagged only above the window
			EXPECT_EQ(bool(v.state() & DataValidator::ERROR_FLAG_HIGH_ERRDENSITY), n > 100) << n;
		}
	}

	DataValidator high;
	const float val[3] {1.f, 2.f, 3.f};
	// The error count is checked before the density, so the density of 10001 this sample causes is
	// not looked at.
	high.put(kDt, val, DataValidator::NORETURN_ERRCOUNT + 1, 50);
	EXPECT_EQ(high.confidence(kDt), 0.f);
	EXPECT_TRUE(high.state() & DataValidator::ERROR_FLAG_HIGH_ERRCOUNT);
}

TEST(DataValidator, NonFiniteAxesAreSkipped)
{
	DataValidator v;
	const float a[3] {1.f, 2.f, 3.f};
	const float b[3] {NAN, 2.5f, INFINITY};
	v.put(kDt, a, 0, 50);
	v.put(2 * kDt, b, 0, 50);
	// Axes 0 and 2 still hold the values of the first sample, as a non-finite value replaces
	// nothing.
	EXPECT_EQ(v.value()[0], 1.f);
	EXPECT_EQ(v.value()[1], 2.5f);
	EXPECT_EQ(v.value()[2], 3.f);

	for (int i = 0; i < 3; i++) {
		EXPECT_TRUE(std::isfinite(v.rms(i)));
	}
}

TEST(DataValidator, NoiseFigureKeptThroughNonFiniteSamplesAndRestarts)
{
	DataValidator v;
	const float samples[4][3] {{1.f, 2.f, 3.f}, {2.f, 4.f, 1.f}, {0.f, 1.f, 5.f}, {3.f, 0.f, 2.f}};

	for (int n = 0; n < 4; n++) {
		v.put(uint64_t(n + 1) * kDt, samples[n], 0, 50);
	}

	const float before[3] {v.rms(0), v.rms(1), v.rms(2)};
	EXPECT_GT(before[0], 0.f);

	// a non-finite axis keeps its figure, the others move on
	const float partly[3] {NAN, 9.f, INFINITY};
	v.put(5 * kDt, partly, 0, 50);
	// Exact equality holds because a skipped axis keeps its own divisor as well as its sum,
	// although the message count went up.
	EXPECT_EQ(v.rms(0), before[0]);
	EXPECT_NE(v.rms(1), before[1]);
	EXPECT_EQ(v.rms(2), before[2]);

	// a sample stamped 0 makes the next one start over: the figures stay what they were
	const float last[3] {1.f, 1.f, 1.f};
	v.put(0, last, 0, 50);
	const float held[3] {v.rms(0), v.rms(1), v.rms(2)};
	// This restart stores the figure in _rms and sets the divisor to 0, so rms() returns the
	// stored one until another sample follows.
	v.put(7 * kDt, samples[0], 0, 50);

	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(v.rms(i), held[i]) << i;
		EXPECT_GT(held[i], 0.f) << i;
	}

	// and the next sample gives a figure of the new start again
	v.put(8 * kDt, samples[1], 0, 50);
	EXPECT_NE(v.rms(0), held[0]);
}

// Puts a record with a changing value into every validator whose flag is set.
void feed(DataValidatorGroup &g, uint64_t t, const bool (&alive)[3], const uint8_t (&prio)[3], const uint32_t (&err)[3])
{
	for (unsigned i = 0; i < 3; i++) {
		if (alive[i]) {
			// In the test below t starts at 1 and grows by 5000, so x and y repeat, while z runs
			// 1, 3, 5, 0, 2 and so on. As the last axis it clears the repeat count in every
			// message, which keeps live instances from going stale.
			const float val[3] {float(t % 1000) * 1e-3f + float(i), 0.f, float(t % 7)};
			g.put(i, t, val, err[i], prio[i]);
		}
	}
}

TEST(DataValidatorGroup, BestByConfidenceAndPriorityWithFailovers)
{
	const struct {
		const char *name;
		uint8_t prio[3];
		bool stop_first;        // instance 0 times out half-way
		int best_before;
		int best_after;
		uint32_t failovers;
		int failover_index;
		uint32_t failover_state;
	} cases[] = {
		{"equal priorities keep the first", {50, 50, 50}, false, 0, 0, 0, -1, 0},
		{"higher priority wins without failover", {50, 75, 50}, false, 1, 1, 0, -1, 0},
		{"timeout fails over", {50, 50, 50}, true, 0, 1, 1, 0, DataValidator::ERROR_FLAG_TIMEOUT},
		{"timeout fails over to the next priority", {75, 10, 50}, true, 0, 2, 1, 0, DataValidator::ERROR_FLAG_TIMEOUT},
	};

	for (const auto &c : cases) {
		// Starts with one validator and adds the rest, so the list grows through
		// add_new_validator() too.
		DataValidatorGroup g(1);
		g.add_new_validator();
		g.add_new_validator();
		int index = -2;
		const uint32_t err[3] {};
		uint64_t t = 1;

		for (; t < 100 * kDt; t += kDt) {
			feed(g, t, {true, true, true}, c.prio, err);
			EXPECT_NE(g.get_best(t, &index), nullptr);
		}

		EXPECT_EQ(index, c.best_before) << c.name;
		EXPECT_EQ(g.failover_count(), 0u) << c.name;

		// Instance 0 last delivered at 495001, so its timeout shows at 540001, long before this
		// loop ends. In the last case instance 1 first replaces it in the scan, then instance 2
		// wins with equal confidence and priority 50 over 10.
		for (; t < 200 * kDt; t += kDt) {
			feed(g, t, {!c.stop_first, true, true}, c.prio, err);
			g.get_best(t, &index);
		}

		EXPECT_EQ(index, c.best_after) << c.name;
		EXPECT_EQ(g.failover_count(), c.failovers) << c.name;
		// The stopped instance gets no more samples, so its timeout flag stays set and the index
		// still names it. Without a failover the previous selection is the current one, which has
		// no flags, hence -1.
		EXPECT_EQ(g.failover_index(), c.failover_index) << c.name;
		EXPECT_EQ(g.failover_state(), c.failover_state) << c.name;
	}
}

TEST(DataValidatorGroup, NoSensorAndOutOfRange)
{
	DataValidatorGroup g(2);
	// Preset to a value that cannot be right, so the check shows that get_best() writes the index
	// even when it returns null.
	int index = 5;
	EXPECT_EQ(g.get_best(1000, &index), nullptr);
	EXPECT_EQ(index, -1);
	EXPECT_EQ(g.failover_count(), 0u);
	EXPECT_EQ(g.get_sensor_state(7), UINT32_MAX);
	EXPECT_EQ(g.get_sensor_priority(7), 0);
	const float val[3] {1.f, 2.f, 3.f};
	g.put(7, 1000, val, 0, 50);   // ignored
	// The flag comes from the get_best() call above, which evaluated each validator; a new one
	// starts without flags.
	EXPECT_EQ(g.get_sensor_state(0), DataValidator::ERROR_FLAG_NO_DATA);
	EXPECT_EQ(g.get_best(1000, &index), nullptr);
}

} // namespace
