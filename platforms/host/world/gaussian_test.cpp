#include <gtest/gtest.h>

#include <world/gaussian.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace kav::world;

namespace
{

// P(|x| > k) of a standard normal
double two_sided_tail(double k)
{
	return std::erfc(k / std::sqrt(2.0));
}

TEST(Gaussian, TheValuesOfAKeyAreIndependentStandardNormals)
{
	constexpr int kKeys = 200000;
	constexpr int kCount = 6;
	constexpr double n = double(kKeys) * kCount;
	double sum[kCount] = {}, sq[kCount] = {};
	double fourth = 0, cross = 0, cross_sq = 0, neighbours = 0;
	const double edges[] = {0.5, 1.0, 2.0, 3.0, 3.6, 4.0};
	double beyond[6] = {};
	// 64 bins of 1/8 over [-4, 4]: the shape of the curve, the ziggurat's wedges included
	std::vector<int> bins(64, 0);
	double previous[kCount] = {};

	for (int i = 0; i < kKeys; ++i) {
		double v[kCount];
		gaussian_values(3, uint64_t(i), v, kCount);
		double pair[2];
		gaussian_pair(3, uint64_t(i), pair);
		ASSERT_EQ(pair[0], v[0]);
		ASSERT_EQ(pair[1], v[1]);
		ASSERT_EQ(gaussian(3, uint64_t(i)), v[0]);

		for (int k = 0; k < kCount; ++k) {
			sum[k] += v[k];
			sq[k] += v[k] * v[k];
			fourth += v[k] * v[k] * v[k] * v[k];

			for (int e = 0; e < 6; ++e) {
				beyond[e] += std::fabs(v[k]) > edges[e];
			}

			if (std::fabs(v[k]) < 4.0) {
				bins[size_t(std::floor((v[k] + 4.0) * 8.0))]++;
			}

			neighbours += previous[k] * v[k];
			previous[k] = v[k];

			if (k > 0) {
				cross += v[k - 1] * v[k];
				cross_sq += (v[k - 1] * v[k - 1] - 1.0) * (v[k] * v[k] - 1.0);
			}
		}
	}

	for (int k = 0; k < kCount; ++k) {
		EXPECT_NEAR(sum[k] / kKeys, 0.0, 0.01) << k;          // 4.5 sigma
		EXPECT_NEAR(sq[k] / kKeys, 1.0, 0.0145) << k;         // 4.6 sigma
	}

	EXPECT_NEAR(fourth / n, 3.0, 0.04);                       // 4.5 sigma

	for (int e = 0; e < 6; ++e) {
		// normal tails, not uniform or clipped: within 5 sigma of the binomial count
		const double p = two_sided_tail(edges[e]);
		EXPECT_NEAR(beyond[e], n * p, 5.0 * std::sqrt(n * p * (1.0 - p)) + 1.0) << "beyond " << edges[e];
	}

	// one key's values and the same value of neighbouring keys are uncorrelated, also through their
	// magnitudes (5 sigma)
	EXPECT_NEAR(cross / (n - kKeys), 0.0, 0.005);
	EXPECT_NEAR(cross_sq / (n - kKeys), 0.0, 0.01);
	EXPECT_NEAR(neighbours / n, 0.0, 0.005);

	// chi-square of the bins against the normal's probabilities: 64 bins, P(> 120) < 1e-5
	double chi2 = 0.0;

	for (size_t b = 0; b < bins.size(); ++b) {
		const double lo = -4.0 + double(b) / 8.0;
		const double expected = n * 0.5 * (std::erfc(lo / std::sqrt(2.0)) - std::erfc((lo + 0.125) / std::sqrt(2.0)));
		chi2 += (bins[b] - expected) * (bins[b] - expected) / expected;
	}

	EXPECT_LT(chi2, 120.0);
}

TEST(Gaussian, AKeysValuesDependOnTheSeedAndTheKeyOnly)
{
	double forward[100][2];

	for (int i = 0; i < 100; ++i) {
		gaussian_pair(11, uint64_t(i) << 40, forward[i]);
	}

	for (int i = 99; i >= 0; --i) {
		double v[2];
		gaussian_pair(11, uint64_t(i) << 40, v);
		EXPECT_EQ(v[0], forward[i][0]);
		EXPECT_EQ(v[1], forward[i][1]);
		EXPECT_NE(v[0], v[1]);
		EXPECT_NE(gaussian(12, uint64_t(i) << 40), v[0]);
	}
}

TEST(Gaussian, TheValuesAreThoseOfTheExactWedgeTest)
{
	// 3 M values (about 45 000 wedge points): the wedge's bounds decide as the exponential would, so the
	// values stay those the plain test gave (the checksum of their bits)
	uint64_t h = 0;

	for (uint64_t k = 0; k < 500000; k++) {
		double v[6];
		gaussian_values(5, k * 125, v, 6);

		for (double x : v) {
			uint64_t bits;
			std::memcpy(&bits, &x, sizeof(bits));
			h = (h ^ bits) * 0x100000001b3ull;
		}
	}

	EXPECT_EQ(h, 0xc33e2dfb37309dedull);
}

} // namespace
