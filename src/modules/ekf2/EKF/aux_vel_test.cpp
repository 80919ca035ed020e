// Auxiliary velocity: recorded alone, fused beside other horizontal aiding, bad samples ignored.
#include <gtest/gtest.h>

#include "ekf_test_helpers.h"

using namespace estimator;
using matrix::Quatf;
using matrix::Vector2f;
using matrix::Vector3f;

namespace
{

// Makes controlAuxVelFusion() callable, so a test can pass a single sample through it without a
// whole update().
class AuxVelEkf : public EkfTestable
{
public:
	using Ekf::controlAuxVelFusion;
};

// Runs a filter at rest for 2 s with an auxiliary velocity of (1, -1) m/s at 20 Hz.
void runWithAuxVel(EkfTestable &ekf, const Vector2f &vel, const Vector2f &var)
{
	ImuSimulator imu(Quatf(), Vector3f(), 0.005f);

	// 400 steps of 5 ms make the 2 s; every tenth carries a sample, 40 in all.
	for (int i = 0; i < 400; i++) {
		const imuSample s = imu.next();
		ekf.setIMUData(s);

		if (i % 10 == 0) {
			ekf.setAuxVelData(auxVelSample{s.time_us, vel, var});
		}

		if (ekf.imu_updated()) {
			ekf.update();
		}
	}
}

TEST(AuxVelTest, WithoutOtherAidingTheVelocityIsOnlyRecorded)
{
	EkfTestable ekf;
	runWithAuxVel(ekf, Vector2f(1.f, -1.f), Vector2f(0.01f, 0.01f));
	EXPECT_NE(ekf.aid_src_aux_vel().timestamp_sample, 0u);
	EXPECT_FLOAT_EQ(ekf.aid_src_aux_vel().observation[0], 1.f);
	EXPECT_FALSE(ekf.aid_src_aux_vel().fused);
	EXPECT_EQ(ekf.aid_src_aux_vel().time_last_fuse, 0u);
	// Following the samples would give a speed near 1.4 m/s, so this limit shows that they left
	// the state alone.
	EXPECT_LT(Vector2f(ekf.state().vel(0), ekf.state().vel(1)).norm(), 0.1f);
}

TEST(AuxVelTest, BesideOtherAidingItIsFused)
{
	AuxVelEkf ekf;
	runWithAuxVel(ekf, Vector2f(0.2f, -0.2f), Vector2f(0.01f, 0.01f));
	// Nothing has been fused so far, so the velocity change checked below comes from the one
	// direct call.
	ASSERT_FALSE(ekf.aid_src_aux_vel().fused);

	// another horizontal aiding source, then the next sample
	ekf._control_status.flags.gnss_vel = true;
	const uint64_t t = ekf._time_latest_us + 50000;
	ekf.setAuxVelData(auxVelSample{t, Vector2f(0.2f, -0.2f), Vector2f(0.01f, 0.01f)});
	imuSample imu{};
	// The IMU time equals the sample's time, which makes the sample due on the horizon at once.
	imu.time_us = t;
	ekf.controlAuxVelFusion(imu);
	EXPECT_TRUE(ekf.aid_src_aux_vel().fused);
	EXPECT_GT(ekf.state().vel(0), 0.05f);
	EXPECT_LT(ekf.state().vel(1), -0.05f);
}

TEST(AuxVelTest, NonFiniteSamplesAndVariancesAreIgnored)
{
	// Paired with `var` by index: the first two cases have a bad velocity, the last two a good
	// velocity with a bad variance.
	const Vector2f vel[] {{NAN, 0.f}, {0.f, INFINITY}, {1.f, 1.f}, {1.f, 1.f}};
	const Vector2f var[] {{0.01f, 0.01f}, {0.01f, 0.01f}, {NAN, 0.01f}, {0.f, -1.f}};

	for (int i = 0; i < 4; i++) {
		EkfTestable ekf;
		// With other aiding flagged, only the sample checks stand between these values and the
		// state.
		ekf._control_status.flags.gnss_vel = true;
		runWithAuxVel(ekf, vel[i], var[i]);
		EXPECT_EQ(ekf.aid_src_aux_vel().timestamp_sample, 0u) << i;
		EXPECT_TRUE(ekf.state().vel.isAllFinite()) << i;
	}
}

} // namespace
