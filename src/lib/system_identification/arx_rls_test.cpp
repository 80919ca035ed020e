#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "arx_plant_test_helpers.hpp"
#include "arx_rls.hpp"

using Rls = ArxRls<2, 2, 1>;

namespace
{
constexpr float kPlantA[5] {-1.5f, 0.7f, 0.5f, 0.3f, 0.1f};
constexpr float kPlantB[5] {-1.2f, 0.5f, 0.8f, -0.2f, 0.25f};

void expectCoefficients(const Rls &rls, const float *theta, float tol)
{
	for (int i = 0; i < 5; i++) {
		EXPECT_NEAR(rls.getCoefficients()(i), theta[i], tol) << "parameter " << i;
	}
}
}

TEST(ArxRlsTest, ConvergesAndMatchesBatchLeastSquares)
{
	Rls rls;
	ArxPlant plant{{kPlantA[0], kPlantA[1], kPlantA[2], kPlantA[3], kPlantA[4]}};
	Prbs prbs;
	std::vector<float> us, ys;

	for (int k = 0; k < 400; k++) {
		const float u = prbs.next();
		const float y = plant.step(u);
		us.push_back(u);
		ys.push_back(y);
		rls.update(u, y);

		if (k == 40) {
			const Eigen::Matrix<double, 5, 1> batch = weightedLeastSquares(us, ys, 1.0);

			for (int i = 0; i < 5; i++) {
				EXPECT_NEAR(rls.getCoefficients()(i), batch(i), 1e-3) << "parameter " << i;
			}
		}
	}

	expectCoefficients(rls, kPlantA, 1e-4f);

	const Eigen::Matrix<double, 5, 1> batch = weightedLeastSquares(us, ys, 1.0);

	for (int i = 0; i < 5; i++) {
		EXPECT_NEAR(rls.getCoefficients()(i), batch(i), 1e-4);
		EXPECT_LT(rls.getVariances()(i), 0.1f);
	}

	EXPECT_NEAR(rls.getInnovation(), 0.f, 1e-4f);
}

TEST(ArxRlsTest, ForgettingTracksPlantStep)
{
	// lambda 0.99: memory of about 100 samples.
	constexpr float kLambda = 0.99f;
	Rls rls;
	rls.setForgettingFactor(kLambda);
	ArxPlant plant{{kPlantA[0], kPlantA[1], kPlantA[2], kPlantA[3], kPlantA[4]}};
	Prbs prbs;
	std::vector<float> us, ys;

	for (int k = 0; k < 2500; k++) {
		if (k == 1000) {
			for (int i = 0; i < 5; i++) { plant.theta[i] = kPlantB[i]; }
		}

		const float u = prbs.next();
		const float y = plant.step(u);
		us.push_back(u);
		ys.push_back(y);
		rls.update(u, y);

		if (k == 999) {
			expectCoefficients(rls, kPlantA, 1e-3f);
		}

		if (k == 1020 || k == 1100 || k == 2499) {
			const Eigen::Matrix<double, 5, 1> batch = weightedLeastSquares(us, ys, kLambda);

			for (int i = 0; i < 5; i++) {
				EXPECT_NEAR(rls.getCoefficients()(i), batch(i), 2e-3) << "k " << k << " parameter " << i;
			}
		}

		if (k == 1020) {
			// Still largely on the old plant after a fifth of the memory.
			EXPECT_GT(fabsf(rls.getCoefficients()(0) - kPlantB[0]), 0.05f);
		}
	}

	expectCoefficients(rls, kPlantB, 1e-3f);
}

TEST(ArxRlsTest, FirstFiveSamplesOnlyFillRegisters)
{
	Rls rls;
	matrix::Vector<float, 5> init;
	init(2) = 0.4f;
	rls.reset(init);

	for (int k = 0; k < 5; k++) {
		rls.update(1.f + k, 2.f - k);
		EXPECT_TRUE(sameVector(rls.getCoefficients(), init));
		for (int i = 0; i < 5; i++) { EXPECT_EQ(rls.getVariances()(i), 10000.f); }
	}

	rls.update(0.5f, 1.f);
	EXPECT_FALSE(sameVector(rls.getCoefficients(), init));
}

TEST(ArxRlsTest, NoExcitationKeepsCovarianceBounded)
{
	Rls rls;
	rls.setForgettingFactor(0.98f);
	ArxPlant plant{{kPlantA[0], kPlantA[1], kPlantA[2], kPlantA[3], kPlantA[4]}};
	Prbs prbs;

	for (int k = 0; k < 300; k++) {
		const float u = prbs.next();
		rls.update(u, plant.step(u));
	}

	for (int k = 0; k < 50000; k++) {
		rls.update(0.f, plant.step(0.f));
		ASSERT_TRUE(rls.getVariances().isAllFinite());
	}

	for (int i = 0; i < 5; i++) {
		EXPECT_LE(rls.getVariances()(i), 10000.f * 5.f);
	}

	expectCoefficients(rls, kPlantA, 1e-3f);

	for (int k = 0; k < 300; k++) {
		const float u = prbs.next();
		rls.update(u, plant.step(u));
	}

	expectCoefficients(rls, kPlantA, 1e-3f);
}

TEST(ArxRlsTest, NonFiniteSampleChangesNothing)
{
	Rls a;
	Rls b;
	ArxPlant plant{{kPlantA[0], kPlantA[1], kPlantA[2], kPlantA[3], kPlantA[4]}};
	Prbs prbs;

	for (int k = 0; k < 50; k++) {
		const float u = prbs.next();
		const float y = plant.step(u);
		a.update(u, y);
		b.update(u, y);

		if (k % 7 == 0) {
			b.update(NAN, y);
			b.update(u, INFINITY);
		}
	}

	EXPECT_TRUE(sameVector(a.getCoefficients(), b.getCoefficients()));
	EXPECT_TRUE(sameVector(a.getVariances(), b.getVariances()));
	EXPECT_TRUE(b.getCoefficients().isAllFinite());
}

TEST(ArxRlsTest, ResetRestoresInitialState)
{
	Rls rls;
	Prbs prbs;
	ArxPlant plant{{kPlantA[0], kPlantA[1], kPlantA[2], kPlantA[3], kPlantA[4]}};

	for (int k = 0; k < 50; k++) {
		const float u = prbs.next();
		rls.update(u, plant.step(u));
	}

	matrix::Vector<float, 5> init;
	init(0) = -1.f;
	rls.reset(init);
	EXPECT_TRUE(sameVector(rls.getCoefficients(), init));
	EXPECT_FLOAT_EQ(rls.getInnovation(), 0.f);
	EXPECT_FLOAT_EQ(rls.getDiffEstimate().norm(), 0.f);

	for (int i = 0; i < 5; i++) {
		EXPECT_FLOAT_EQ(rls.getVariances()(i), 10000.f);
	}

	// Registers cleared: the same as a fresh estimator from here on.
	Rls fresh;
	fresh.reset(init);

	for (int k = 0; k < 10; k++) {
		const float u = prbs.next();
		const float y = plant.step(u);
		rls.update(u, y);
		fresh.update(u, y);
	}

	EXPECT_TRUE(sameVector(rls.getCoefficients(), fresh.getCoefficients()));
}
