// The shared pieces of the attitude autotuners: pole placement against hand-worked numbers and its
// guards, the step train, the start request and the mean sample interval.

#include <gtest/gtest.h>

#include "pole_placement.hpp"
#include "sample_interval.hpp"
#include "start_request.hpp"
#include "step_train.hpp"

#include <cmath>
#include <vector>

TEST(PolePlacement, HandWorkedIntegratorWithLag)
{
	// y(k) = 1.5 y(k-1) - 0.5 y(k-2) + 0.5 u(k-1), dt 10 ms, rise time 0.2 s, margin 0.4:
	// e = exp(-0.1) = 0.904837, m = 2.5 - 2e = 0.690325, D = 0.4 + 1.690325 * 0.5 = 1.245163,
	// S = 0.5 - m = -0.190325; kc = 0.152851, ki = 0.2 (1 - e)^2 / (0.01 * 0.190325) = 0.951626,
	// kd = 0.01 * 0.5 * m / 0.190325 = 0.018135
	const autotune::PidGains g = autotune::placePoles(-1.5f, 0.5f, 0.5f, 0.01f, 0.2f, 0.4f);
	EXPECT_NEAR(g.kc, 0.152851f, 2e-5f);
	EXPECT_NEAR(g.ki, 0.951626f, 2e-4f);
	EXPECT_NEAR(g.kd, 0.018135f, 2e-6f);
}

TEST(PolePlacement, NoFiniteGainsGiveZeros)
{
	const float e = expf(-0.1f);
	struct Case {
		const char *name;
		float a1, a2, b;
	};
	const Case cases[] = {
		{"zero denominator", 1.f - 2.f * e, 0.3f, -0.4f},   // 1 + m = 1, B = -0.4
		{"zero S", 0.f, 0.f, 0.5f},
		{"NaN model", NAN, 0.f, 0.5f},
	};

	for (const Case &c : cases) {
		const autotune::PidGains g = autotune::placePoles(c.a1, c.a2, c.b, 0.01f, 0.2f, 0.4f);
		EXPECT_EQ(g.kc, 0.f) << c.name;
		EXPECT_EQ(g.ki, 0.f) << c.name;
		EXPECT_EQ(g.kd, 0.f) << c.name;
	}
}

TEST(StartRequest, OnlyAnEnableForThisVehicle)
{
	struct Case {
		const char *name;
		uint32_t command;
		float param1, param2;
		uint8_t target_system, target_component;
		bool starts;
	};
	const Case cases[] = {
		{"own system, any component", 212, 1.f, 0.f, 1, 0, true},
		{"own system and component", 212, 1.f, 0.f, 1, 1, true},
		{"any system", 212, 1.f, 0.f, 0, 0, true},
		{"another system", 212, 1.f, 0.f, 7, 0, false},
		{"another component", 212, 1.f, 0.f, 1, 9, false},
		{"param1 not 1", 212, 0.f, 0.f, 1, 0, false},
		{"axis selection in param2", 212, 1.f, 1.f, 1, 0, false},
		{"NaN param1", 212, NAN, 0.f, 1, 0, false},
		{"another command", 211, 1.f, 0.f, 1, 0, false},
	};

	for (const Case &c : cases) {
		vehicle_command_s cmd{};
		cmd.command = c.command;
		cmd.param1 = c.param1;
		cmd.param2 = c.param2;
		cmd.target_system = c.target_system;
		cmd.target_component = c.target_component;
		EXPECT_EQ(autotune::isStartRequest(cmd, 1, 1), c.starts) << c.name;
	}
}

TEST(SampleInterval, MeanOfMoreThanAThousandClampedIntervals)
{
	autotune::SampleInterval interval;
	hrt_abstime t = 1000000;
	interval.add(t);   // marks the time only

	for (int i = 0; i < 1000; i++) {
		t += 4000;
		interval.add(t);
	}

	EXPECT_EQ(interval.takeAverage(), 0.f) << "1000 intervals are not enough";
	t += 4000;
	interval.add(t);
	EXPECT_NEAR(interval.takeAverage(), 0.004f, 1e-7f);
	EXPECT_EQ(interval.takeAverage(), 0.f) << "the sum starts again";

	// gaps and repeats are clamped to 20 ms and 0.125 ms
	for (int i = 0; i < 1001; i++) {
		t += (i % 2) ? 100000 : 0;
		interval.add(t);
	}

	EXPECT_NEAR(interval.takeAverage(), (501 * 0.000125f + 500 * 0.02f) / 1001.f, 1e-6f);
}

TEST(StepTrain, HalfPeriodsAndDcRemoval)
{
	autotune::StepTrain train;
	// the level before the filter: 6 steps high, then 10 low, 9 high, ..., 2 low, 5 high, 4 low, ...
	std::vector<int> levels;
	std::vector<float> out;
	float filter = 0.f;

	for (int n = 0; n < 80; n++) {
		const float s = train.next(0.7f, 1.f / 3.f);
		out.push_back(s);
		// the level follows from the output and the filter: s = u - f, f += (u - f) / 3
		const float u = s + filter;
		filter += (u - filter) / 3.f;
		levels.push_back(std::lround(u / 0.7f));
	}

	std::vector<int> runs;
	int run = 1;

	for (size_t n = 1; n < levels.size(); n++) {
		if (levels[n] == levels[n - 1]) {
			run++;

		} else {
			runs.push_back(run);
			run = 1;
		}
	}

	const std::vector<int> expected{6, 10, 9, 8, 7, 6, 5, 4, 3, 2, 6};
	ASSERT_GE(runs.size(), expected.size());
	EXPECT_EQ(std::vector<int>(runs.begin(), runs.begin() + expected.size()), expected);
	EXPECT_EQ(levels[0], 1);
	EXPECT_FLOAT_EQ(out[0], 0.7f);
	EXPECT_FLOAT_EQ(out[1], 0.7f - 0.7f / 3.f);

	train.reset();
	EXPECT_FLOAT_EQ(train.next(0.7f, 1.f / 3.f), 0.7f);
}

TEST(StepTrain, LevelsWithoutTheFilter)
{
	autotune::StepTrain train;
	std::vector<float> levels;

	for (int n = 0; n < 18; n++) {
		levels.push_back(train.nextLevel());
	}

	// 6 high, then 10 low, then high again
	const std::vector<float> expected{1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
	EXPECT_EQ(levels, expected);
}
