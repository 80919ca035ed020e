// Gain compression: disabled it is exactly 1 and silent; an oscillation pulls the gain toward the
// minimum and the leak brings it back; non-finite input changes nothing.

#include <gtest/gtest.h>

#include "gain_compression.hpp"

#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>

#include <cmath>
#include <limits>

using matrix::Vector3f;

class GainCompressionTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }
	void TearDown() override { param_test::reset_store(); }
};

TEST_F(GainCompressionTest, DisabledGivesUnitGainsAndPublishesNothing)
{
	ASSERT_EQ(param_test::set_int("FW_GC_EN", 0), 0);
	ModuleParams root(nullptr);
	GainCompression3d gc(&root);
	vIDI::Subscription sub{ORB_ID(gain_compression)};
	const uint32_t before = sub.get_last_generation();
	(void)before;
	gain_compression_s old;

	while (sub.update(&old)) {}

	for (int i = 0; i < 500; i++) {
		const float x = 2.f * std::sin(i * 0.8f);
		const Vector3f g = gc.update(Vector3f(x, x, x), 0.004f);
		ASSERT_TRUE(g(0) == 1.f && g(1) == 1.f && g(2) == 1.f);
		kav_usleep(4000);
	}

	EXPECT_FALSE(sub.updated());
}

TEST_F(GainCompressionTest, OscillationCompressesThenLeakRecovers)
{
	ModuleParams root(nullptr);
	GainCompression3d gc(&root);
	vIDI::Subscription sub{ORB_ID(gain_compression)};
	gain_compression_s old;

	while (sub.update(&old)) {}

	const float dt = 0.004f;   // 250 Hz
	int published = 0;

	// 20 Hz oscillation of 0.5 rad/s on roll only, for 3 s
	for (int i = 0; i < 750; i++) {
		const float x = 0.5f * std::sin(2.f * 3.14159265f * 20.f * i * dt);
		gc.update(Vector3f(x, 0.f, 0.f), dt);
		kav_usleep(4000);

		if (sub.update(&old)) { published++; }
	}

	const float compressed = gc.getGains()(0);
	EXPECT_LT(compressed, 0.4f);
	EXPECT_GE(compressed, 0.3f) << "never below FW_GC_GAIN_MIN";
	EXPECT_EQ(gc.getGains()(1), 1.f);
	EXPECT_NEAR(published, 30, 3) << "at most one message per 100 ms";
	EXPECT_NEAR(old.compression_gains[0], gc.getGains()(0), 0.01f);

	// a non-finite input leaves the gain alone
	gc.update(Vector3f(std::numeric_limits<float>::quiet_NaN(), 0.f, 0.f), dt);
	EXPECT_FLOAT_EQ(gc.getGains()(0), compressed);

	// quiet: recovery at 0.1 (1 - gain) per second once the filter has emptied
	for (int i = 0; i < 500; i++) { gc.update(Vector3f(), dt); }

	const float g0 = gc.getGains()(0);

	for (int i = 0; i < 250; i++) { gc.update(Vector3f(), dt); }

	const float g1 = gc.getGains()(0);
	EXPECT_NEAR(1.f - g1, (1.f - g0) * std::exp(-0.1f * 1.f), 0.01f);

	gc.reset();
	EXPECT_TRUE(gc.getGains()(0) == 1.f && gc.getGains()(1) == 1.f && gc.getGains()(2) == 1.f);
}

TEST_F(GainCompressionTest, MinimumAboveOneWins)
{
	GainCompression axis;
	axis.setGainMin(1.2f);
	axis.setHpfAlpha(0.9f);
	EXPECT_FLOAT_EQ(axis.update(1.f, 0.01f), 1.2f);
}
