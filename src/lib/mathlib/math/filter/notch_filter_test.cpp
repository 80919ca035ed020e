/*
 * Checks NotchFilter from its coefficients up to its filtering behaviour. The gain computed from
 * the coefficients and the gain measured with a sine are both held against one closed form. Other
 * tests follow the priming flag: apply primes an unprimed filter from its sample, while
 * setParameters, depending on the size of the change, keeps or clears the flag. The rest cover
 * rejected settings, agreement of the scalar, block and vector paths, and copying coefficients
 * between filters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <mathlib/math/filter/NotchFilter.hpp>

#include "filter_test_helpers.hpp"

using math::NotchFilter;

namespace
{

// |H(w)| = |cos w + beta| / sqrt((cos w + beta)^2 + (alpha sin w)^2), alpha = tan(pi bw / fs),
// beta = -cos(2 pi f0 / fs), w = 2 pi f / fs.
double notchMagnitude(double fs, double f0, double bw, double f)
{
	const double alpha = std::tan(M_PI * bw / fs);
	const double beta = -std::cos(2.0 * M_PI * f0 / fs);
	const double w = 2.0 * M_PI * f / fs;
	// This term is 0 at f = f0, which makes the gain 0 there. At f = 0 the sine term vanishes
	// instead, which leaves a gain of 1.
	const double num = std::cos(w) + beta;
	const double im = alpha * std::sin(w);
	return std::fabs(num) / std::sqrt(num * num + im * im);
}

struct Setting {
	float fs;
	float f0;
	float bw;
};

constexpr Setting kSettings[] = {{1000.f, 50.f, 20.f}, {8000.f, 200.f, 40.f}, {800.f, 120.f, 60.f}};

} // namespace

// Coefficients against the second-order IIR notch designed by hand (gain g = 1 / (1 + tan(pi bw / fs)),
// b = g {1, -2 cos w0, 1}, a = {1, -2 g cos w0, 2 g - 1}), worked out once outside the code.
TEST(NotchFilterTest, CoefficientsOfTheNotchDesign)
{
	// For 1000 / 50 / 20 Hz, tan(pi * 0.02) is about 0.0629, so b0 = 1 / 1.0629 = 0.9408 and a2 =
	// 2 * 0.9408 - 1 = 0.8816.
	const struct {
		Setting s;
		double b0, b1, a2;   // b2 = b0, a1 = b1
	} cases[] = {
		{{1000.f, 50.f, 20.f}, 0.940809296, -1.78952562, 0.881618592},
		{{8000.f, 200.f, 40.f}, 0.984533709, -1.94482493, 0.969067417},
		{{800.f, 120.f, 60.f}, 0.806400394, -0.947980518, 0.612800788},
	};

	for (const auto &c : cases) {
		NotchFilter<float> notch;
		ASSERT_TRUE(notch.setParameters(c.s.fs, c.s.f0, c.s.bw));
		float a[3];
		float b[3];
		notch.getCoefficients(a, b);
		EXPECT_NEAR(b[0], c.b0, 1e-6) << c.s.f0;
		EXPECT_NEAR(b[1], c.b1, 1e-6) << c.s.f0;
		EXPECT_NEAR(b[2], c.b0, 1e-6) << c.s.f0;
		EXPECT_EQ(a[0], 1.f);
		EXPECT_NEAR(a[1], c.b1, 1e-6) << c.s.f0;
		EXPECT_NEAR(a[2], c.a2, 1e-6) << c.s.f0;
		EXPECT_FLOAT_EQ(notch.getNotchFreq(), c.s.f0);
		EXPECT_FLOAT_EQ(notch.getBandwidth(), c.s.bw);
	}
}

TEST(NotchFilterTest, FrequencyResponseAndCentreRejection)
{
	for (const Setting &s : kSettings) {
		for (float ratio : {0.2f, 0.7f, 1.f, 1.3f, 3.f}) {
			// A whole number of hertz, as measuredGain correlates over one second and needs
			// complete periods in it.
			const float f = std::round(s.f0 * ratio);

			if (f >= s.fs / 2.f) {
				continue;
			}

			NotchFilter<float> notch;
			notch.setParameters(s.fs, s.f0, s.bw);
			const double expected = notchMagnitude(s.fs, s.f0, s.bw, f);
			EXPECT_NEAR(notch.getMagnitudeResponse(f), expected, 1e-4) << s.f0 << " at " << f;
			// A narrow notch rings longer, so the settling time grows with fs / bw: 2200 samples
			// for 1000 / 20 Hz, 733 for 800 / 60 Hz.
			const int settle = int(40.f * s.fs / s.bw) + 200;
			EXPECT_NEAR(filter_test::measuredGain(notch, int(s.fs), int(f), settle), expected, 1e-3)
					<< s.f0 << " at " << f;
		}

		NotchFilter<float> notch;
		notch.setParameters(s.fs, s.f0, s.bw);
		EXPECT_LT(notch.getMagnitudeResponse(s.f0), 1e-3f);
		// unity far from the notch
		EXPECT_NEAR(notch.getMagnitudeResponse(0.f), 1.f, 1e-5f);
	}
}

TEST(NotchFilterTest, PrimesOnFirstSampleAndReset)
{
	NotchFilter<float> notch;
	notch.setParameters(1000.f, 50.f, 20.f);
	// Setting parameters does not prime the filter; that waits for a sample.
	EXPECT_FALSE(notch.initialized());

	// a constant input passes unchanged from the first sample: the filter primes itself
	for (int n = 0; n < 20; n++) {
		EXPECT_NEAR(notch.apply(3.f), 3.f, 1e-5f);
	}

	EXPECT_TRUE(notch.initialized());

	notch.reset(-2.f);
	// applyInternal skips the priming check of apply, so this result depends on the state that
	// reset(sample) left and not on a second priming.
	EXPECT_NEAR(notch.applyInternal(-2.f), -2.f, 1e-5f);

	notch.reset(NAN);
	EXPECT_NEAR(notch.applyInternal(0.f), 0.f, 1e-7f);

	// Without an argument reset clears the state but keeps the coefficients, so the next apply
	// primes from 8 with the same notch.
	notch.reset();
	EXPECT_FALSE(notch.initialized());
	EXPECT_NEAR(notch.apply(8.f), 8.f, 1e-5f);
}

TEST(NotchFilterTest, MovingTheNotchKeepsOrClearsThePriming)
{
	NotchFilter<float> notch;
	// Starting point for the steps below, which build on one another: each compares with the
	// frequency and bandwidth left by the one before.
	notch.setParameters(1000.f, 100.f, 20.f);
	notch.apply(1.f);
	ASSERT_TRUE(notch.initialized());

	// within the bandwidth: coefficients follow, priming kept
	EXPECT_TRUE(notch.setParameters(1000.f, 110.f, 20.f));
	EXPECT_TRUE(notch.initialized());
	EXPECT_FLOAT_EQ(notch.getNotchFreq(), 110.f);
	float a[3];
	float b[3];
	notch.getCoefficients(a, b);
	EXPECT_NEAR(b[1], -2.0 * std::cos(2.0 * M_PI * 110.0 / 1000.0) * b[0], 1e-6);
	// Exact equality holds because a1 is assigned from b1 when only the centre moves.
	EXPECT_EQ(a[1], b[1]);
	EXPECT_LT(notch.getMagnitudeResponse(110.f), 1e-3f);

	// more than the bandwidth: re-primed on the next sample
	EXPECT_TRUE(notch.setParameters(1000.f, 150.f, 20.f));
	// The notch moved from 110 to 150 Hz, and 40 is above the bandwidth of 20.
	EXPECT_FALSE(notch.initialized());

	// a bandwidth change of more than 1 %
	notch.apply(1.f);
	// The apply above primed the filter again, so the cleared flag below comes from this call: the
	// change of 5 exceeds 1 % of 25.
	EXPECT_TRUE(notch.setParameters(1000.f, 150.f, 25.f));
	EXPECT_FALSE(notch.initialized());

	// a tiny bandwidth change recomputes but keeps the priming
	notch.apply(1.f);
	// The change of 0.1 is below the 1 % limit of 0.251 but far above FLT_EPSILON, so the
	// coefficients are computed anew and the state carries on.
	EXPECT_TRUE(notch.setParameters(1000.f, 150.f, 25.1f));
	EXPECT_TRUE(notch.initialized());
}

TEST(NotchFilterTest, InvalidSettingsPassThrough)
{
	struct Case {
		float fs;
		float f0;
		float bw;
	};

	// One invalid value per case; 500 Hz is exactly half the sample rate, which the strict bound
	// refuses.
	const Case cases[] = {{1000.f, 500.f, 10.f}, {1000.f, 0.f, 10.f}, {1000.f, 50.f, 0.f}, {0.f, 50.f, 10.f},
		{NAN, 50.f, 10.f}, {1000.f, NAN, 10.f}, {1000.f, 50.f, INFINITY}};

	for (const Case &c : cases) {
		NotchFilter<float> notch;
		notch.setParameters(1000.f, 50.f, 10.f);
		// Gives the filter a non-zero history. disable() keeps the delay elements, but with b1,
		// b2, a1 and a2 at 0 they no longer enter the output.
		notch.apply(5.f);
		EXPECT_FALSE(notch.setParameters(c.fs, c.f0, c.bw));
		EXPECT_EQ(notch.getNotchFreq(), 0.f);
		EXPECT_FALSE(notch.initialized());

		for (float x : {1.f, -4.f, 1e6f}) {
			EXPECT_FLOAT_EQ(notch.apply(x), x);
		}

		float block[3] = {1.f, 2.f, 3.f};
		// With the notch frequency at 0 the block call returns before it touches the samples.
		notch.applyArray(block, 3);
		EXPECT_EQ(block[2], 3.f);
		EXPECT_EQ(notch.getMagnitudeResponse(50.f), 1.f);
	}
}

TEST(NotchFilterTest, ArrayAndVectorFormsAgree)
{
	NotchFilter<float> single;
	NotchFilter<float> block;
	NotchFilter<matrix::Vector2f> vec;
	single.setParameters(1000.f, 80.f, 30.f);
	block.setParameters(1000.f, 80.f, 30.f);
	vec.setParameters(1000.f, 80.f, 30.f);

	float samples[64];

	for (int n = 0; n < 64; n++) {
		// The offset makes the first sample 1, so priming starts from a non-zero constant;
		// starting at 0 would look the same as not priming.
		samples[n] = 1.f + std::sin(0.5f * float(n));
	}

	// Primes from samples[0] before overwriting it, as the first apply of the single filter does
	// with the same value.
	block.applyArray(samples, 64);

	for (int n = 0; n < 64; n++) {
		const float x = 1.f + std::sin(0.5f * float(n));
		const float y = single.apply(x);
		EXPECT_FLOAT_EQ(samples[n], y);
		const matrix::Vector2f v = vec.apply(matrix::Vector2f(x, -x));
		EXPECT_FLOAT_EQ(v(0), y);
		// The second element sees the negated input and is primed with its own first value, -1, so
		// by linearity it mirrors the first.
		EXPECT_FLOAT_EQ(v(1), -y);
	}
}

TEST(NotchFilterTest, SetCoefficientsRoundTrip)
{
	NotchFilter<float> src;
	src.setParameters(2000.f, 300.f, 50.f);
	float a[3];
	float b[3];
	src.getCoefficients(a, b);

	NotchFilter<float> dst;
	// Copies only the five coefficients. dst keeps its default frequencies, which apply does not
	// use.
	dst.setCoefficients(a, b);
	float a2[3];
	float b2[3];
	dst.getCoefficients(a2, b2);

	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(a2[i], a[i]);
		EXPECT_EQ(b2[i], b[i]);
	}

	for (int n = 0; n < 20; n++) {
		const float x = std::cos(0.9f * float(n));
		// Both filters are still unprimed here, so each primes itself from cos(0) = 1; equal
		// coefficients and equal state then give equal outputs.
		EXPECT_FLOAT_EQ(dst.apply(x), src.apply(x));
	}
}
