/*
 * Compares the running mean, variance and covariance estimators with independent references:
 * two-pass sums in double, hand-worked values and a full-matrix form of the same update. The
 * full-matrix and pair tests compare the bytes of the floats, so reordering the arithmetic in the
 * estimators can fail them even if the statistics stay accurate. Long runs take the sample counter
 * past 65535, and NaN or infinite samples must empty the estimate. Fixed seeds make a failing
 * sample number repeatable with the same standard library.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include <mathlib/math/WelfordMean.hpp>
#include <mathlib/math/WelfordMeanVector.hpp>

using math::WelfordMean;
using math::WelfordMeanVector;

TEST(WelfordMeanTest, MatchesTwoPassStatistics)
{
	std::mt19937 gen(7);
	// The mean is 200 deviations away from zero: a plain float sum of squares would lose a
	// variance of 0.25 beside squares near 10000.
	std::normal_distribution<float> dist(100.f, 0.5f);
	WelfordMean<float> welford;
	std::vector<double> samples;

	for (int n = 0; n < 10000; n++) {
		const float x = dist(gen);
		samples.push_back(x);
		welford.update(x);
	}

	double mean = 0.0;

	for (double x : samples) {
		mean += x;
	}

	mean /= double(samples.size());
	double m2 = 0.0;

	for (double x : samples) {
		m2 += (x - mean) * (x - mean);
	}

	const double variance = m2 / double(samples.size() - 1);

	ASSERT_TRUE(welford.valid());
	EXPECT_EQ(welford.count(), 10000u);
	EXPECT_NEAR(welford.mean(), mean, 1e-5);
	EXPECT_NEAR(welford.variance(), variance, 1e-4 * variance);
	EXPECT_NEAR(welford.standard_deviation(), std::sqrt(variance), 1e-4);
}

TEST(WelfordMeanTest, ValidAfterThreeSamples)
{
	WelfordMean<float> welford;
	EXPECT_FALSE(welford.update(1.f));
	EXPECT_FALSE(welford.update(2.f));
	EXPECT_TRUE(welford.update(3.f));
	EXPECT_FLOAT_EQ(welford.mean(), 2.f);
	// Squared deviations 1 + 0 + 1, divided by n - 1 = 2.
	EXPECT_FLOAT_EQ(welford.variance(), 1.f);

	welford.reset();
	EXPECT_EQ(welford.count(), 0u);
	EXPECT_FALSE(welford.valid());
}

TEST(WelfordMeanTest, CounterRolloverKeepsTheEstimate)
{
	WelfordMean<float> welford;

	// alternating 1 and 3: mean 2, variance about 1
	for (int n = 0; n < 65535; n++) {
		welford.update((n % 2) ? 3.f : 1.f);
	}

	EXPECT_EQ(welford.count(), 65535u);
	const float variance = welford.variance();
	EXPECT_NEAR(variance, 1.f, 1e-3f);

	// the count restarts at 1: the newest sample weighs as much as all before it
	welford.update(1.f);
	EXPECT_EQ(welford.count(), 1u);
	EXPECT_FALSE(welford.valid());
	// With a count of 1 the whole delta goes into the mean: about 2 + (1 - 2) / 1 = 1.
	EXPECT_FLOAT_EQ(welford.mean(), 1.f);

	// M2 holds the variance so far; the next sample (delta 2, deviation 1) adds 2 to it
	welford.update(3.f);
	EXPECT_EQ(welford.count(), 2u);
	EXPECT_FLOAT_EQ(welford.mean(), 2.f);
	// The roll-over divides M2 by 65535 while the variance had divided it by 65534, hence the
	// factor. The divisor is now n - 1 = 1.
	EXPECT_NEAR(welford.variance(), variance * 65534.f / 65535.f + 2.f, 1e-4f);
}

TEST(WelfordMeanTest, NonFiniteSampleRestarts)
{
	for (float bad : {NAN, INFINITY, -INFINITY}) {
		WelfordMean<float> welford;

		for (int n = 0; n < 10; n++) {
			welford.update(float(n));
		}

		EXPECT_FALSE(welford.update(bad));
		EXPECT_EQ(welford.count(), 0u);
		EXPECT_EQ(welford.mean(), 0.f);
		welford.update(5.f);
		// Exactly 5: nothing of the samples 0 to 9 may survive the restart.
		EXPECT_EQ(welford.mean(), 5.f);
	}
}

TEST(WelfordMeanVectorTest, MatchesTwoPassCovariance)
{
	std::mt19937 gen(3);
	std::normal_distribution<float> dist(0.f, 1.f);
	WelfordMeanVector<float, 3> welford;
	std::vector<matrix::Vector3d> samples;

	for (int n = 0; n < 5000; n++) {
		// Axes 0 and 1 share a, axes 1 and 2 share b: the covariances come out near 0.5 and -2,
		// and near 0 between axes 0 and 2.
		const float a = dist(gen);
		const float b = dist(gen);
		// correlated axes around a large offset
		const matrix::Vector3f x(9.81f + a, 0.5f * a + b, -2.f * b);
		samples.push_back(matrix::Vector3d(x(0), x(1), x(2)));
		welford.update(x);
	}

	matrix::Vector3d mean;

	for (const auto &x : samples) {
		mean += x;
	}

	mean /= double(samples.size());
	matrix::SquareMatrix<double, 3> cov;

	for (const auto &x : samples) {
		const matrix::Vector3d d = x - mean;
		cov += d * d.transpose();
	}

	cov /= double(samples.size() - 1);

	ASSERT_TRUE(welford.valid());
	const matrix::SquareMatrix<float, 3> estimate = welford.covariance();

	for (size_t i = 0; i < 3; i++) {
		EXPECT_NEAR(welford.mean()(i), mean(i), 1e-4);
		EXPECT_NEAR(welford.variance()(i), cov(i, i), 1e-3);

		for (size_t j = 0; j < 3; j++) {
			EXPECT_NEAR(estimate(i, j), cov(i, j), 1e-3) << i << " " << j;
			EXPECT_EQ(estimate(i, j), estimate(j, i));
			EXPECT_EQ(welford.covariance(i, j), estimate(i, j));
		}
	}
}

// The full-matrix form of the update (both triangles kept): the class keeps only the upper one.
struct FullWelford3 {
	// Each accum holds the rounding error of the last addition to its sum, so the two have to be
	// cleared or rescaled together.
	matrix::Vector3f mean, mean_accum;
	matrix::SquareMatrix<float, 3> M2, M2_accum;
	unsigned count{0};

	// Compensated addition: accum is what t gained beyond y, and the next increment is reduced by
	// it. Adding 3 to 1e8 leaves the float sum unchanged and accum at -3; the next 3 becomes y =
	// 6, the sum rises by 8 and accum is 2. Compiler options that let float sums be reassociated
	// would cancel the correction.
	static void kahan(float &sum, float &accum, float increment)
	{
		const float y = increment - accum;
		const float t = sum + y;
		accum = (t - sum) - y;
		sum = t;
	}

	void update(const matrix::Vector3f &x)
	{
		if (count == 0) {
			*this = FullWelford3{};
			count = 1;
			mean = x;
			return;
		}

		if (count == UINT16_MAX) {
			// The factor is 1 / 65535, which turns the sum into roughly one sample's share. The
			// old compensation no longer fits the scaled sum and is dropped; the mean and its
			// compensation carry on.
			M2 *= 1.5259022e-5f;
			M2_accum.setZero();
			count = 1;

		} else {
			count++;
		}

		// Taken before the mean moves, while the M2 step uses the deviation after it. All means
		// must therefore be updated before the M2 loop starts.
		const matrix::Vector3f delta{x - mean};

		for (size_t i = 0; i < 3; i++) { kahan(mean(i), mean_accum(i), delta(i) / float(count)); }

		for (size_t r = 0; r < 3; r++) {
			for (size_t c = r; c < 3; c++) { kahan(M2(r, c), M2_accum(r, c), delta(r) * (x(c) - mean(c))); }

			// Rounding can push a diagonal sum below zero. The negated test also turns NaN into 0,
			// so a bad sample is then recognised by the mean in the finite check below.
			if (!(M2(r, r) > 0.f)) { M2(r, r) = 0.f; }

			for (size_t c = r + 1; c < 3; c++) { M2(c, r) = M2(r, c); M2_accum(c, r) = M2_accum(r, c); }
		}

		if (!mean.isAllFinite() || !M2.isAllFinite()) { *this = FullWelford3{}; }
	}
};

TEST(WelfordMeanVectorTest, UpperTriangleGivesTheFullMatrixFiguresBitForBit)
{
	std::mt19937 gen(7);
	std::normal_distribution<float> dist(0.f, 1.f);
	WelfordMeanVector<float, 3> welford;
	FullWelford3 full;

	for (int n = 0; n < 70000; n++) {   // past the counter's roll-over
		const float a = dist(gen);
		const float b = dist(gen);
		// The NaN empties both estimators at n = 4000. The count thus reaches 65535 at n = 69535
		// and rolls over on the next sample, which leaves n = 69790 as the full comparison after
		// it.
		const matrix::Vector3f x(9.81f + a, 0.5f * a + b, n == 4000 ? NAN : -2.f * b);
		welford.update(x);
		full.update(x);
		ASSERT_EQ(welford.count(), full.count) << n;

		if (n % 997 == 0 && welford.count() > 1) {
			const matrix::SquareMatrix<float, 3> cov = welford.covariance();
			const matrix::SquareMatrix<float, 3> want_cov = full.M2 / float(full.count - 1);

			const matrix::Vector3f variance = welford.variance();
			const matrix::Vector3f want_variance = full.M2.diag() / float(full.count - 1);

			for (size_t i = 0; i < 3; i++) {
				ASSERT_EQ(memcmp(&welford.mean()(i), &full.mean(i), sizeof(float)), 0) << n;
				ASSERT_EQ(memcmp(&variance(i), &want_variance(i), sizeof(float)), 0) << n;

				for (size_t j = 0; j < 3; j++) {
					ASSERT_EQ(memcmp(&cov(i, j), &want_cov(i, j), sizeof(float)), 0) << n << " " << i << j;
					const float element = welford.covariance(i, j);
					// Multiplies by the reciprocal, as the matrix division does; a direct division
					// could differ in the last bit.
					const float want_element = full.M2(i, j) * (1.f / float(full.count - 1));
					ASSERT_EQ(memcmp(&element, &want_element, sizeof(float)), 0) << n << " " << i << j;
				}
			}
		}
	}
}

TEST(WelfordMeanVectorTest, NonFiniteElementRestarts)
{
	WelfordMeanVector<float, 2> welford;

	for (int n = 0; n < 5; n++) {
		welford.update(matrix::Vector2f(float(n), 1.f));
	}

	EXPECT_TRUE(welford.valid());
	// One bad element discards the estimate of the whole vector.
	EXPECT_FALSE(welford.update(matrix::Vector2f(1.f, NAN)));
	EXPECT_EQ(welford.count(), 0u);
	EXPECT_TRUE(welford.mean().isAllFinite());
}

TEST(WelfordMeanTest, PairUpdateEqualsTwoUpdatesBitForBit)
{
	std::mt19937 gen(11);
	std::normal_distribution<float> dist(0.f, 1.f);
	WelfordMean<float> a, b, ref_a, ref_b;

	auto same = [](const WelfordMean<float> &x, const WelfordMean<float> &y) {
		const float m[2] {x.mean(), y.mean()};
		const float v[2] {x.variance(), y.variance()};
		// With fewer than two samples n - 1 is not positive, so the variance is left out.
		return x.count() == y.count() && memcmp(&m[0], &m[1], sizeof(float)) == 0
		       && (x.count() < 2 || memcmp(&v[0], &v[1], sizeof(float)) == 0);
	};

	for (int n = 0; n < 140000; n++) {   // past the counter's roll-over twice
		float xa = 125.f + 3.f * dist(gen);
		// Derived before the overrides below, so an infinite xa does not spread to b.
		float xb = xa / 7.f;

		if (n == 5000) { xb = NAN; }                 // b restarts: the counts differ (one by one)

		if (n == 9000) { xa = INFINITY; }            // a restarts, still apart

		// From here the counts agree again, reach 65535 at n = 77535 and roll over together on the
		// next sample.
		if (n == 12000) { xa = NAN; xb = NAN; }      // both restart: side by side again, through the roll-over

		if (n >= 20000 && n < 20100) { xb = 2.f; }   // a constant stretch: M2 increments of zero

		WelfordMean<float>::update_pair(a, xa, b, xb);
		ref_a.update(xa);
		ref_b.update(xb);
		ASSERT_TRUE(same(a, ref_a)) << n;
		ASSERT_TRUE(same(b, ref_b)) << n;
	}
}
