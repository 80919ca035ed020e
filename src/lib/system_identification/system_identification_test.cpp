#include <gtest/gtest.h>

#include <cmath>

#include "arx_plant_test_helpers.hpp"
#include "system_identification.hpp"

namespace
{
constexpr float kPlant[5] {-1.5f, 0.7f, 0.5f, 0.3f, 0.1f};
constexpr float kFs = 100.f;
constexpr float kDt = 1.f / kFs;

void configure(SystemIdentification &sys_id)
{
	sys_id.setLpfCutoffFrequency(kFs, 30.f);
	sys_id.setHpfCutoffFrequency(kFs, 0.5f);
	sys_id.setForgettingFactor(5.f, kDt);
	sys_id.setFitnessLpfTimeConstant(1.f, kDt);
}
}

TEST(SystemIdentificationTest, IdentifiesPlantThroughFilters)
{
	SystemIdentification sys_id;
	configure(sys_id);
	ArxPlant plant{{kPlant[0], kPlant[1], kPlant[2], kPlant[3], kPlant[4]}};
	Prbs prbs;

	// Offset on both signals: removed by the high-pass.
	for (int k = 0; k < 3000; k++) {
		const float u = prbs.next() + 0.3f;
		sys_id.update(u, plant.step(u) + 2.f);
	}

	for (int i = 0; i < 5; i++) {
		EXPECT_NEAR(sys_id.getCoefficients()(i), kPlant[i], 5e-3f) << "parameter " << i;
		EXPECT_LT(sys_id.getVariances()(i), 1.f);
	}

	EXPECT_LT(sys_id.getFitness(), 0.1f);
}

TEST(SystemIdentificationTest, HighPassCoefficient)
{
	SystemIdentification sys_id;
	sys_id.setHpfCutoffFrequency(kFs, 1.f);
	const float alpha = kFs / (kFs + 2.f * matrix::pi<float>);

	// Low-pass not set: pass-through.
	sys_id.updateFilters(0.f, 0.f);
	sys_id.updateFilters(1.f, 2.f);
	EXPECT_FLOAT_EQ(sys_id.getFilteredInputData(), alpha);
	EXPECT_FLOAT_EQ(sys_id.getFilteredOutputData(), 2.f * alpha);
	sys_id.updateFilters(1.f, 2.f);
	EXPECT_FLOAT_EQ(sys_id.getFilteredInputData(), alpha * alpha);
}

TEST(SystemIdentificationTest, ResetSeedsFiltersAndFitness)
{
	SystemIdentification sys_id;
	configure(sys_id);
	Prbs prbs;

	for (int k = 0; k < 200; k++) {
		sys_id.update(prbs.next(), prbs.next());
	}

	matrix::Vector<float, 5> init;
	init(1) = 0.2f;
	sys_id.reset(init);
	EXPECT_FALSE(sys_id.areFiltersInitialized());
	EXPECT_FLOAT_EQ(sys_id.getFitness(), 10.f);
	EXPECT_TRUE(sameVector(sys_id.getCoefficients(), init));

	sys_id.update(5.f, -3.f);
	EXPECT_TRUE(sys_id.areFiltersInitialized());
	EXPECT_FLOAT_EQ(sys_id.getFilteredInputData(), 0.f);
	EXPECT_FLOAT_EQ(sys_id.getFilteredOutputData(), 0.f);

	// Seeded at steady state: a constant input keeps the high-passed values at 0.
	sys_id.update(5.f, -3.f);
	EXPECT_NEAR(sys_id.getFilteredInputData(), 0.f, 1e-5f);
	EXPECT_NEAR(sys_id.getFilteredOutputData(), 0.f, 1e-5f);
}

TEST(SystemIdentificationTest, ZeroDtLeavesFitness)
{
	SystemIdentification sys_id;
	sys_id.setHpfCutoffFrequency(kFs, 0.5f);
	sys_id.setFitnessLpfTimeConstant(1.f, 0.f);
	Prbs prbs;

	for (int k = 0; k < 100; k++) {
		sys_id.update(prbs.next(), prbs.next());
	}

	EXPECT_GT(sys_id.getDiffEstimate().norm(), 0.f);
	EXPECT_FLOAT_EQ(sys_id.getFitness(), 10.f);
}

TEST(SystemIdentificationTest, NonFiniteSampleIgnored)
{
	SystemIdentification sys_id;
	configure(sys_id);
	sys_id.update(NAN, 1.f);
	EXPECT_FALSE(sys_id.areFiltersInitialized());
	Prbs prbs;

	for (int k = 0; k < 20; k++) {
		sys_id.update(prbs.next(), prbs.next());
	}

	sys_id.update(2.f, 3.f);
	const float u_hpf = sys_id.getFilteredInputData();
	const matrix::Vector<float, 5> theta = sys_id.getCoefficients();
	sys_id.update(1.f, INFINITY);
	EXPECT_FLOAT_EQ(sys_id.getFilteredInputData(), u_hpf);
	EXPECT_TRUE(sameVector(sys_id.getCoefficients(), theta));
	EXPECT_TRUE(sys_id.getCoefficients().isAllFinite());
}
