/*
 * Checks LowPassFilter2p in the time domain, by impulse, step and reset, and in the frequency
 * domain. The gain is obtained twice, from the coefficients through getMagnitudeResponse and from
 * a sine run through apply, and both are held against the same closed form. Further tests cover
 * rejected settings, the cutoff floor, and the agreement of scalar, vector and block filtering.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <mathlib/math/filter/LowPassFilter2p.hpp>

#include "filter_test_helpers.hpp"

using math::LowPassFilter2p;

namespace
{

// Bilinear-transform Butterworth: |H(f)| = 1 / sqrt(1 + (tan(pi f / fs) / tan(pi fc / fs))^4).
double butterworthMagnitude(double fs, double fc, double f)
{
	// The tangents carry the frequency warping of the bilinear transform. At f = fc the ratio is 1
	// for any sample rate, which gives 1 / sqrt(2).
	const double r = std::tan(M_PI * f / fs) / std::tan(M_PI * fc / fs);
	return 1.0 / std::sqrt(1.0 + r * r * r * r);
}

struct Setting {
	float fs;
	float fc;
};

constexpr Setting kSettings[] = {{1000.f, 30.f}, {800.f, 100.f}, {8000.f, 250.f}, {250.f, 80.f}};

} // namespace

// The first samples of the impulse response against the second-order Butterworth designed by hand: the
// analog prototype with its cutoff prewarped and s = 2 fs (z - 1) / (z + 1) substituted (1000 Hz / 30 Hz
// is b = {0.00782021, 0.01564042, 0.00782021}, a = {1, -1.73472577, 0.76600660}).
TEST(LowPassFilter2pTest, ImpulseResponseOfTheButterworthDesign)
{
	const struct {
		Setting s;
		double y[4];
	} cases[] = {
		{{1000.f, 30.f}, {0.00782020803, 0.0292063325, 0.0524948546, 0.0686919335}},
		{{800.f, 100.f}, {0.0976310729, 0.287309604, 0.335965475, 0.220981419}},
		{{8000.f, 250.f}, {0.00844269293, 0.0314386988, 0.0562402365, 0.0731292895}},
		{{250.f, 80.f}, {0.434739348, 0.643717071, 0.00496264899, -0.14397214}},
	};

	for (const auto &c : cases) {
		LowPassFilter2p<float> lpf(c.s.fs, c.s.fc);

		for (int n = 0; n < 4; n++) {
			// A single 1 followed by zeros exposes the coefficients: the first output is b0 and
			// the second b1 - a1 b0, for 1000 Hz / 30 Hz 0.01564042 + 1.73472577 * 0.00782021 =
			// 0.02920634.
			EXPECT_NEAR(lpf.apply(n == 0 ? 1.f : 0.f), c.y[n], 2e-7) << c.s.fs << " " << c.s.fc << " sample " << n;
		}

		EXPECT_FLOAT_EQ(lpf.get_cutoff_freq(), c.s.fc);
		EXPECT_FLOAT_EQ(lpf.get_sample_freq(), c.s.fs);
	}
}

TEST(LowPassFilter2pTest, FrequencyResponseMatchesClosedForm)
{
	for (const Setting &s : kSettings) {
		for (float ratio : {0.1f, 0.5f, 1.f, 2.f, 4.f}) {
			// measuredGain needs a whole number of hertz so that its one-second window holds full
			// periods. Rounding first also keeps the int() casts below from truncating a product
			// that falls just under an integer.
			const float f = std::round(s.fc * ratio);

			// Frequencies from half the sample rate up cannot be sampled as themselves: 80 Hz
			// times 2 is 160, above the 125 Hz limit of the 250 Hz setting.
			if (f >= s.fs / 2.f) {
				continue;
			}

			// A new filter for each frequency keeps the previous sine out of the measurement; the
			// last argument of measuredGain lets it settle for one second of samples.
			LowPassFilter2p<float> lpf(s.fs, s.fc);
			const double expected = butterworthMagnitude(s.fs, s.fc, f);
			EXPECT_NEAR(lpf.getMagnitudeResponse(f), expected, 1e-4) << s.fs << " " << s.fc << " " << f;
			EXPECT_NEAR(filter_test::measuredGain(lpf, int(s.fs), int(f), int(s.fs)), expected, 1e-3)
					<< s.fs << " " << s.fc << " " << f;
		}

		// -3 dB at the cutoff
		const LowPassFilter2p<float> lpf(s.fs, s.fc);
		EXPECT_NEAR(lpf.getMagnitudeResponse(s.fc), std::sqrt(0.5f), 1e-4f);
	}
}

TEST(LowPassFilter2pTest, StepResponseSettlesAtUnityGain)
{
	LowPassFilter2p<float> lpf(1000.f, 50.f);
	float y = 0.f;
	float peak = 0.f;

	for (int n = 0; n < 500; n++) {
		y = lpf.apply(1.f);
		peak = std::fmax(peak, y);
	}

	EXPECT_NEAR(y, 1.f, 1e-5f);
	// second-order Butterworth: about 4.3 % overshoot
	EXPECT_NEAR(peak, 1.043f, 0.005f);
}

TEST(LowPassFilter2pTest, ResetPrimesTheSteadyState)
{
	LowPassFilter2p<float> lpf(1000.f, 50.f);
	// The delay elements are primed with 5 / (1 + a1 + a2). As b0 + b1 + b2 equals that same sum
	// for this design, the output is 5 at once, without a transient.
	EXPECT_NEAR(lpf.reset(5.f), 5.f, 1e-5f);

	for (int n = 0; n < 10; n++) {
		EXPECT_NEAR(lpf.apply(5.f), 5.f, 1e-5f);
	}

	// a non-finite sample primes with 0
	EXPECT_EQ(lpf.reset(NAN), 0.f);
	EXPECT_NEAR(lpf.apply(0.f), 0.f, 1e-7f);

	LowPassFilter2p<matrix::Vector3f> lpf3(1000.f, 50.f);
	// One NaN makes the whole vector count as non-finite, so the valid elements 1 and 2 are
	// replaced by 0 as well.
	const matrix::Vector3f bad(1.f, NAN, 2.f);
	EXPECT_TRUE(matrix::isEqual(lpf3.reset(bad), matrix::Vector3f(), 0.f));
	const matrix::Vector3f v(1.f, -2.f, 3.f);
	EXPECT_TRUE(matrix::isEqual(lpf3.reset(v), v, 1e-5f));
}

TEST(LowPassFilter2pTest, InvalidSettingsPassThrough)
{
	struct Case {
		float fs;
		float fc;
	};

	const Case cases[] = {{1000.f, 500.f}, {1000.f, 0.f}, {0.f, 10.f}, {-100.f, 10.f}, {NAN, 10.f},
		{1000.f, INFINITY}, {1000.f, -5.f}};

	for (const Case &c : cases) {
		LowPassFilter2p<float> lpf(1000.f, 50.f);
		// Leaves a non-zero state behind, so the exact comparisons below also show that nothing of
		// the 3 reaches the output after the filter is disabled.
		lpf.apply(3.f);
		lpf.set_cutoff_frequency(c.fs, c.fc);
		EXPECT_EQ(lpf.get_cutoff_freq(), 0.f);
		EXPECT_EQ(lpf.get_sample_freq(), 0.f);
		EXPECT_EQ(lpf.apply(7.f), 7.f) << c.fs << " " << c.fc;
		EXPECT_EQ(lpf.apply(-2.f), -2.f);
		EXPECT_EQ(lpf.getMagnitudeResponse(100.f), 1.f);
	}

	LowPassFilter2p<float> unset;
	EXPECT_EQ(unset.apply(4.f), 4.f);

	LowPassFilter2p<float> lpf(1000.f, 50.f);
	lpf.disable();
	EXPECT_EQ(lpf.apply(1.5f), 1.5f);
}

TEST(LowPassFilter2pTest, CutoffHasAFloor)
{
	// The floor is 0.001 * 1000 = 1 Hz, so the requested 0.5 Hz is raised rather than rejected.
	const LowPassFilter2p<float> lpf(1000.f, 0.5f);
	EXPECT_FLOAT_EQ(lpf.get_cutoff_freq(), 1.f);
}

TEST(LowPassFilter2pTest, VectorsAndArraysFilterEachElement)
{
	LowPassFilter2p<matrix::Vector3f> lpf3(500.f, 40.f);
	LowPassFilter2p<float> lpf(500.f, 40.f);
	LowPassFilter2p<float> block(500.f, 40.f);
	float samples[32];

	for (int n = 0; n < 32; n++) {
		samples[n] = std::sin(0.3f * float(n));
	}

	// The array is overwritten with the output, which is why the loop below computes the input
	// again.
	block.applyArray(samples, 32);

	for (int n = 0; n < 32; n++) {
		const float x = std::sin(0.3f * float(n));
		// The filter is linear and shares its coefficients among the elements, so inputs scaled by
		// 1, -1 and 2 must give outputs scaled alike.
		const matrix::Vector3f y3 = lpf3.apply(matrix::Vector3f(x, -x, 2.f * x));
		const float y = lpf.apply(x);
		EXPECT_FLOAT_EQ(y3(0), y);
		EXPECT_FLOAT_EQ(y3(1), -y);
		EXPECT_NEAR(y3(2), 2.f * y, 1e-6f);
		EXPECT_FLOAT_EQ(samples[n], y);
	}
}
