// RateControl: the PID composition and the integrator's attenuation, saturation and freeze rules.

#include <gtest/gtest.h>

#include "rate_control.hpp"

#include <cmath>
#include <limits>

using matrix::Vector3f;

namespace
{

constexpr float kDeg = 0.017453292f;

RateControl makeController()
{
	RateControl rc;
	rc.setPidGains(Vector3f(0.15f, 0.15f, 0.2f), Vector3f(0.2f, 0.2f, 0.1f), Vector3f(0.003f, 0.003f, 0.f));
	rc.setIntegratorLimit(Vector3f(0.3f, 0.3f, 0.3f));
	rc.setFeedForwardGain(Vector3f(0.1f, 0.f, 0.f));
	return rc;
}

} // namespace

TEST(RateControlTest, TorqueIsPOnErrorPlusIntegralMinusDOnAccelerationPlusFeedForward)
{
	RateControl rc = makeController();
	const Vector3f rate(0.1f, -0.2f, 0.f);
	const Vector3f sp(1.f, 0.5f, -0.3f);
	const Vector3f accel(10.f, -5.f, 2.f);
	const Vector3f first = rc.update(rate, sp, accel, 0.01f, false);
	// the integrator used is the one before this call
	EXPECT_NEAR(first(0), 0.15f * 0.9f - 0.003f * 10.f + 0.1f * 1.f, 1e-6f);
	EXPECT_NEAR(first(1), 0.15f * 0.7f + 0.003f * 5.f, 1e-6f);
	EXPECT_NEAR(first(2), 0.2f * -0.3f, 1e-6f);

	const Vector3f second = rc.update(rate, sp, accel, 0.01f, false);
	// the second call adds the integral of the first step only
	// 0.9 rad/s (51.57 deg/s) of error integrates at 1 - (51.57 / 400)^2 = 0.98338
	EXPECT_NEAR(second(0) - first(0), 0.98338079f * 0.2f * 0.9f * 0.01f, 1e-7f);
}

TEST(RateControlTest, IntegratorAttenuationSaturationAndFreeze)
{
	struct Case {
		const char *name;
		float error_deg;      // roll rate error
		bool sat_positive;
		bool sat_negative;
		bool landed;
		float expected;       // integrator change relative to a linear integration
	};
	const Case cases[] = {
		{"small error integrates almost fully", 10.f, false, false, false, 0.999375f},
		{"200 deg/s integrates at 75 %", 200.f, false, false, false, 0.75f},
		{"-300 deg/s integrates at 43.75 %", -300.f, false, false, false, 0.4375f},
		{"399 deg/s integrates at 0.5 %", 399.f, false, false, false, 0.00499375f},
		{"400 deg/s does not integrate", 400.f, false, false, false, 0.f},
		{"-401 deg/s does not integrate", -401.f, false, false, false, 0.f},
		{"600 deg/s does not integrate", 600.f, false, false, false, 0.f},
		{"positive saturation stops growth", 10.f, true, false, false, 0.f},
		{"positive saturation lets it shrink", -10.f, true, false, false, 0.999375f},
		{"negative saturation lets it grow", 10.f, false, true, false, 0.999375f},
		{"negative saturation stops decrease", -10.f, false, true, false, 0.f},
		{"both saturations stop it", 10.f, true, true, false, 0.f},
		{"landed freezes", 10.f, false, false, true, 0.f},
	};

	for (const Case &c : cases) {
		RateControl rc = makeController();
		rc.setIntegratorLimit(Vector3f(10.f, 10.f, 10.f));
		matrix::Vector<bool, 3> pos;
		matrix::Vector<bool, 3> neg;
		pos(0) = c.sat_positive;
		neg(0) = c.sat_negative;
		rc.setSaturationStatus(pos, neg);
		const float err = c.error_deg * kDeg;
		rc.update(Vector3f(), Vector3f(err, 0.f, 0.f), Vector3f(), 0.01f, c.landed);
		EXPECT_NEAR(rc.getIntegral()(0), c.expected * 0.2f * err * 0.01f, 1e-7f) << c.name;
	}
}

TEST(RateControlTest, IntegratorIsLimitedFrozenIntoOutputAndKeptOnNonFiniteCandidate)
{
	RateControl rc = makeController();

	for (int i = 0; i < 1000; i++) {
		rc.update(Vector3f(), Vector3f(1.f, -1.f, 0.f), Vector3f(), 0.02f, false);
	}

	EXPECT_FLOAT_EQ(rc.getIntegral()(0), 0.3f);
	EXPECT_FLOAT_EQ(rc.getIntegral()(1), -0.3f);

	// landed: still part of the output
	const Vector3f torque = rc.update(Vector3f(), Vector3f(), Vector3f(), 0.02f, true);
	EXPECT_FLOAT_EQ(torque(0), 0.3f);

	rc.update(Vector3f(), Vector3f(std::numeric_limits<float>::infinity(), 0.f, 0.f), Vector3f(), 0.02f, false);
	EXPECT_FLOAT_EQ(rc.getIntegral()(0), 0.3f);

	rate_ctrl_status_s status{};
	rc.getRateControlStatus(status);
	EXPECT_FLOAT_EQ(status.rollspeed_integ, 0.3f);
	EXPECT_FLOAT_EQ(status.pitchspeed_integ, -0.3f);

	rc.resetIntegral();
	EXPECT_EQ(rc.getIntegral().norm(), 0.f);
}

TEST(RateControlTest, SingleSaturationFlagsIgnoreAxesAboveTwo)
{
	RateControl rc = makeController();
	rc.setPositiveSaturationFlag(1, true);
	rc.setNegativeSaturationFlag(3, true);   // ignored
	rc.setPositiveSaturationFlag(7, true);   // ignored
	rc.update(Vector3f(), Vector3f(0.1f, 0.1f, 0.1f), Vector3f(), 0.01f, false);
	EXPECT_GT(rc.getIntegral()(0), 0.f);
	EXPECT_EQ(rc.getIntegral()(1), 0.f);
	EXPECT_GT(rc.getIntegral()(2), 0.f);
}
