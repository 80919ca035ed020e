#include <gtest/gtest.h>

#include "imu_down_sampler.h"

using estimator::imuSample;
using matrix::Vector3f;

namespace
{

imuSample rawSample(uint64_t time_us, float dt, const Vector3f &rate, const Vector3f &accel)
{
	imuSample s{};
	s.time_us = time_us;
	s.delta_ang = rate * dt;
	s.delta_vel = accel * dt;
	s.delta_ang_dt = dt;
	s.delta_vel_dt = dt;
	return s;
}

// Feeds raw samples and returns the number of raw samples of every completed down-sampled sample.
std::vector<int> run(ImuDownSampler &sampler, int count, float dt, const Vector3f &rate, const Vector3f &accel,
		     std::vector<imuSample> *out = nullptr)
{
	std::vector<int> lengths;
	int since_last = 0;
	uint64_t t = 0;

	for (int i = 0; i < count; i++) {
		t += static_cast<uint64_t>(dt * 1e6f);
		since_last++;

		if (sampler.update(rawSample(t, dt, rate, accel))) {
			lengths.push_back(since_last);
			since_last = 0;

			if (out) { out->push_back(sampler.getDownSampledImu()); }

			sampler.reset();
		}
	}

	return lengths;
}

TEST(ImuDownSampler, ConvergesToTargetPeriodAt800Hz)
{
	int32_t target_us = 10000;
	ImuDownSampler sampler(target_us);
	const std::vector<int> lengths = run(sampler, 800, 0.00125f, Vector3f{}, Vector3f{});

	ASSERT_GT(lengths.size(), 10u);
	EXPECT_EQ(sampler.getRequiredSamples(), 8);

	for (size_t i = lengths.size() - 10; i < lengths.size(); i++) {
		EXPECT_EQ(lengths[i], 8);
	}
}

// The raw period is averaged with a weight of 0.1 per sample (from 5 ms at construction): one 1.25 ms sample gives
// 4.625 ms, so 2 samples (9.25 ms) make the 10 ms target; ten give 2.5575 ms and 4 samples (10.23 ms).
TEST(ImuDownSampler, TheRawPeriodIsAveragedWithATenthPerSample)
{
	struct Case {
		int samples;
		int required;
		float target_dt;
	};
	const Case cases[] = {{1, 2, 0.00925f}, {10, 4, 0.0102301f}};

	for (const Case &c : cases) {
		int32_t target_us = 100000; // long enough that no sample completes meanwhile
		ImuDownSampler sampler(target_us);

		for (int i = 0; i < c.samples; i++) {
			ASSERT_FALSE(sampler.update(rawSample(1250 * (i + 1), 0.00125f, Vector3f{}, Vector3f{})));
		}

		target_us = 10000;
		sampler.reset();
		EXPECT_EQ(sampler.getRequiredSamples(), c.required) << c.samples;
		EXPECT_NEAR(sampler.getTargetDt(), c.target_dt, 1e-6f) << c.samples;
	}
}

// Converged at 800 Hz (8 samples, 10 ms), a sample completes after 8 raw samples only once their time exceeds
// 7 raw periods (8.75 ms): at 1 ms each it takes 9.
TEST(ImuDownSampler, TheRequiredCountCompletesOnlyBeyondTheMinimumTime)
{
	int32_t target_us = 10000;
	ImuDownSampler sampler(target_us);
	run(sampler, 800, 0.00125f, Vector3f{}, Vector3f{});
	sampler.reset();
	ASSERT_EQ(sampler.getRequiredSamples(), 8);
	int count = 0;

	while (count < 20 && !sampler.update(rawSample(1000 * (count + 1), 0.001f, Vector3f{}, Vector3f{}))) {
		count++;
	}

	EXPECT_EQ(count + 1, 9);
}

TEST(ImuDownSampler, LongRawSampleCompletesAlone)
{
	int32_t target_us = 10000;
	ImuDownSampler sampler(target_us);
	EXPECT_TRUE(sampler.update(rawSample(20000, 0.02f, Vector3f{}, Vector3f{})));
}

TEST(ImuDownSampler, AccumulatesRotationAndVelocityInTheLastFrame)
{
	// constant rotation about z with constant body-frame specific force along x: the accumulated delta angle is
	// the total rotation and the delta velocity is expressed in the frame at the end of the interval
	int32_t target_us = 10000;
	ImuDownSampler sampler(target_us);
	const Vector3f rate(0.f, 0.f, 2.f);
	const Vector3f accel(3.f, 0.f, 0.f);
	std::vector<imuSample> samples;
	run(sampler, 400, 0.001f, rate, accel, &samples);
	ASSERT_FALSE(samples.empty());

	const imuSample &s = samples.back();
	const float T = s.delta_ang_dt;
	EXPECT_NEAR(T, 0.01f, 1e-6f);
	EXPECT_NEAR(s.delta_ang(2), 2.f * T, 1e-6f);

	// exact: integral over [0, T] of R(-w (T - t)) * a dt; for a body x force this is
	// (a sin(wT) / w, -a (1 - cos(wT)) / w, 0)
	const float w = 2.f;
	EXPECT_NEAR(s.delta_vel(0), 3.f * sinf(w * T) / w, 1e-6f);
	EXPECT_NEAR(s.delta_vel(1), -3.f * (1.f - cosf(w * T)) / w, 2e-6f);
	EXPECT_NEAR(s.delta_vel(2), 0.f, 1e-7f);
}

TEST(ImuDownSampler, ClippingOfAnyRawSampleIsKept)
{
	int32_t target_us = 10000;
	ImuDownSampler sampler(target_us);
	imuSample s = rawSample(1000, 0.005f, Vector3f{}, Vector3f{});
	s.delta_vel_clipping[1] = true;
	EXPECT_FALSE(sampler.update(s));
	s.delta_vel_clipping[1] = false;
	s.time_us = 2000;
	EXPECT_TRUE(sampler.update(s));
	EXPECT_FALSE(sampler.getDownSampledImu().delta_vel_clipping[0]);
	EXPECT_TRUE(sampler.getDownSampledImu().delta_vel_clipping[1]);
}

} // namespace
