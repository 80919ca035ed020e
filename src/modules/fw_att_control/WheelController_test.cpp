// Nose-wheel steering: the heading's rate setpoint and its limit, the ground-speed scaling, the
// integrator's freeze below 1 m/s and against saturation, and bad input.

#include <gtest/gtest.h>

#include "WheelController.hpp"

#include <cmath>

namespace
{

WheelController make(float k_p, float k_i, float k_ff)
{
	WheelController w;
	w.set_time_constant(0.1f);
	w.set_k_p(k_p);
	w.set_k_i(k_i);
	w.set_k_ff(k_ff);
	w.set_integrator_max(0.4f);
	w.set_max_rate(0.5f);
	return w;
}

} // namespace

TEST(WheelController, HeadingErrorGivesALimitedRateTheShortWayRound)
{
	WheelController w = make(0.5f, 0.f, 0.f);
	EXPECT_NEAR(w.control_attitude(0.03f, 0.f), 0.3f, 1e-6f);
	EXPECT_NEAR(w.control_attitude(3.f, -3.f), -0.5f, 1e-6f);   // 6 rad is -0.28 the short way
	EXPECT_NEAR(w.control_attitude(NAN, 0.f), -0.5f, 1e-6f);    // kept
}

TEST(WheelController, GroundSpeedScalesThePTermBySquareAndTheFeedForwardLinearly)
{
	// ground speed 20, stall 10: scaler 0.5
	WheelController p = make(1.f, 0.f, 0.f);
	p.control_attitude(0.02f, 0.f);   // 0.2 rad/s
	EXPECT_NEAR(p.control_bodyrate(0.01f, 0.f, 20.f, 0.5f), 0.2f * 0.25f, 1e-6f);
	WheelController ff = make(0.f, 0.f, 1.f);
	ff.control_attitude(0.02f, 0.f);
	EXPECT_NEAR(ff.control_bodyrate(0.01f, 0.f, 20.f, 0.5f), 0.2f * 0.5f, 1e-6f);
}

TEST(WheelController, TheIntegratorWaitsForSpeedAndStopsAtSaturation)
{
	WheelController w = make(0.f, 1.f, 0.f);
	w.control_attitude(0.05f, 0.f);   // 0.5 rad/s

	for (int i = 0; i < 100; i++) { w.control_bodyrate(0.01f, 0.f, 0.5f, 1.f); }

	EXPECT_EQ(w.integrator(), 0.f) << "below 1 m/s";

	for (int i = 0; i < 1000; i++) { w.control_bodyrate(0.01f, 0.f, 5.f, 1.f); }

	EXPECT_NEAR(w.integrator(), 0.4f, 1e-6f) << "its limit";
	EXPECT_NEAR(w.control_bodyrate(0.01f, NAN, 5.f, 1.f), 0.4f, 1e-6f) << "the last output";
}
