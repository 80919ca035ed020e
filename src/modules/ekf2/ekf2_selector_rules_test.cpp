// ekf2_selector on its own, fed with estimator topics by the test: relative ratios, the age limit of the
// republication and the two-gyroscope case.

#include <gtest/gtest.h>

#include "ekf2_selector.hpp"

#include <drivers/drv_hrt.h>
#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/vehicle_local_position.h>

#include <cmath>

namespace
{
constexpr int kSlots = 2;
const uint32_t kIds[kSlots] {1310988, 1310996};
} // namespace

class SelectorRulesTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override
	{
		for (int i = 0; i < kSlots; i++) {
			_status_pub[i].advertise();
			_attitude_pub[i].advertise();
		}

		_selector = new EKF2Selector();
		_selector->ScheduleNow();
	}

	void TearDown() override
	{
		_selector->Stop();
		kav_usleep(20000);
		delete _selector;
		param_test::reset_store();
	}

	void publishStatus(int slot, float ratio)
	{
		estimator_status_s s{};
		s.timestamp = hrt_absolute_time();
		s.accel_device_id = s.gyro_device_id = kIds[slot];
		s.vel_test_ratio = s.pos_test_ratio = s.hgt_test_ratio = ratio;
		_status_pub[slot].publish(s);
	}

	// Both slots report for the given time, 20 ms apart (inside the 50 ms timeout); the primary last.
	void run(float seconds, float ratio0, float ratio1)
	{
		for (int i = 0; i < int(seconds * 50.f); i++) {
			publishStatus(1, ratio1);
			publishStatus(0, ratio0);
			kav_usleep(20000);
		}
	}

	estimator_selector_status_s status()
	{
		estimator_selector_status_s s{};
		vIDI::Subscription sub{ORB_ID(estimator_selector_status)};
		sub.copy(&s);
		return s;
	}

	vIDI::PublicationMulti<estimator_status_s> _status_pub[kSlots] {
		vIDI::PublicationMulti<estimator_status_s>{ORB_ID(estimator_status)},
		vIDI::PublicationMulti<estimator_status_s>{ORB_ID(estimator_status)}};
	vIDI::PublicationMulti<vehicle_attitude_s> _attitude_pub[kSlots] {
		vIDI::PublicationMulti<vehicle_attitude_s>{ORB_ID(estimator_attitude)},
		vIDI::PublicationMulti<vehicle_attitude_s>{ORB_ID(estimator_attitude)}};
	EKF2Selector *_selector{nullptr};
};

// EKF2_SEL_ERR_RED 0.2 and another slot better by 0.3: -0.3 after one update of the primary, -0.6 after two;
// no switch for 10 s after the last change, then the better slot takes over.
TEST_F(SelectorRulesTest, RelativeRatioFallsByTheDifferenceAndSwitchesAfterTheHoldTime)
{
	run(1.5f, 0.5f, 0.5f);
	ASSERT_EQ(status().primary_instance, 0);
	const hrt_abstime selected_at = status().last_instance_change;

	publishStatus(1, 0.2f);
	publishStatus(0, 0.5f);
	kav_usleep(5000);
	EXPECT_NEAR(status().relative_test_ratio[1], -0.3f, 1e-5f);
	publishStatus(1, 0.2f);
	publishStatus(0, 0.5f);
	kav_usleep(5000);
	EXPECT_NEAR(status().relative_test_ratio[1], -0.6f, 1e-5f);

	// a difference within the threshold leaves it unchanged
	publishStatus(1, 0.35f);
	publishStatus(0, 0.5f);
	kav_usleep(5000);
	EXPECT_NEAR(status().relative_test_ratio[1], -0.6f, 1e-5f);
	EXPECT_EQ(status().primary_instance, 0);

	while (hrt_absolute_time() < selected_at + 9500000) {
		run(0.1f, 0.5f, 0.2f);
		ASSERT_EQ(status().primary_instance, 0);
	}

	run(1.f, 0.5f, 0.2f);
	EXPECT_EQ(status().primary_instance, 1);
	EXPECT_EQ(status().instance_changed_count, 2u);
}

// Within the 10 s hold after a selection, a primary whose test ratios have been at 1 or above for more than 1 s
// gives way to a better one; a primary whose status is more than 50 ms old is unhealthy at once.
TEST_F(SelectorRulesTest, APrimaryInWarningForASecondOrSilentFor50MsIsReplaced)
{
	// a selector started 10 s on, when a never selected slot may be chosen, with equal slots
	_selector->Stop();
	kav_usleep(20000);
	delete _selector;
	kav_usleep(10500000);
	publishStatus(1, 0.5f);
	publishStatus(0, 0.5f);
	_selector = new EKF2Selector();
	_selector->ScheduleNow();
	run(1.5f, 0.5f, 0.5f);
	ASSERT_EQ(status().primary_instance, 0);
	// Publishes every `step_us` with ratios (NaN: silent) until `slot` is the primary; the time from `since`.
	auto timeUntilPrimary = [this](int slot, float ratio0, float ratio1, hrt_abstime step_us, hrt_abstime since) {
		for (int i = 0; i < 200; i++) {
			if (std::isfinite(ratio1)) {
				publishStatus(1, ratio1);
			}

			publishStatus(0, ratio0);
			kav_usleep(step_us);

			if (status().primary_instance == slot) {
				return hrt_absolute_time() - since;
			}
		}

		return hrt_abstime(0);
	};

	// the last status without a warning was published 20 ms ago
	const hrt_abstime in_warning = timeUntilPrimary(1, 1.2f, 0.5f, 10000, hrt_absolute_time() - 20000);
	EXPECT_GT(in_warning, 1000000u);
	EXPECT_LE(in_warning, 1020000u);

	// now slot 0 reports and slot 1, the primary, falls silent
	run(1.5f, 0.5f, 0.5f);
	ASSERT_EQ(status().primary_instance, 1);
	const hrt_abstime silent = timeUntilPrimary(0, 0.5f, NAN, 5000, hrt_absolute_time() - 20000);
	EXPECT_GT(silent, 50000u);
	EXPECT_LE(silent, 60000u);

	// both report again, as the next case expects to find them
	run(0.1f, 0.5f, 0.5f);
}

TEST_F(SelectorRulesTest, StaleAttitudeIsNotRepublished)
{
	run(1.5f, 0.5f, 0.5f);
	ASSERT_EQ(status().primary_instance, 0);
	vIDI::Subscription vehicle_attitude_sub{ORB_ID(vehicle_attitude)};
	vehicle_attitude_s out;

	while (vehicle_attitude_sub.update(&out)) {}

	struct Case {
		hrt_abstime age_us;
		bool republished;
	};
	const Case cases[] = {{15000, false}, {0, true}, {9000, true}};

	for (const Case &c : cases) {
		vehicle_attitude_s att{};
		att.q[0] = 1.f;
		att.timestamp_sample = hrt_absolute_time();
		att.timestamp = att.timestamp_sample - c.age_us;
		_attitude_pub[0].publish(att);
		kav_usleep(1000);
		EXPECT_EQ(vehicle_attitude_sub.update(&out), c.republished) << c.age_us;
		kav_usleep(10000);
	}
}

TEST_F(SelectorRulesTest, TwoDisagreeingGyroscopesAreAFaultWithoutAFaultyOne)
{
	run(1.5f, 0.5f, 0.5f);
	vIDI::PublicationMulti<sensors_status_imu_s> imu_status_pub{ORB_ID(sensors_status_imu)};

	for (int i = 0; i < 300; i++) {
		sensors_status_imu_s s{};
		s.timestamp = hrt_absolute_time();
		s.gyro_device_ids[0] = kIds[0];
		s.gyro_device_ids[1] = kIds[1];
		s.gyro_inconsistency_rad_s[0] = 0.5f;   // far beyond 7 deg/s
		imu_status_pub.publish(s);

		if (i % 2 == 0) {
			publishStatus(1, 0.5f);
			publishStatus(0, 0.5f);
		}

		kav_usleep(10000);
	}

	const estimator_selector_status_s st = status();
	EXPECT_TRUE(st.gyro_fault_detected);
	EXPECT_TRUE(st.healthy[0]);
	EXPECT_TRUE(st.healthy[1]);
	EXPECT_EQ(st.primary_instance, 0);
}

// A reset inside the primary passes its own delta; a switch gives one step with the difference of the two.
TEST_F(SelectorRulesTest, ResetCountersAndDeltasAcrossAResetAndASwitch)
{
	vIDI::PublicationMulti<vehicle_local_position_s> lpos_pub[kSlots] {
		vIDI::PublicationMulti<vehicle_local_position_s>{ORB_ID(estimator_local_position)},
		vIDI::PublicationMulti<vehicle_local_position_s>{ORB_ID(estimator_local_position)}};

	for (auto &p : lpos_pub) { p.advertise(); }   // instance = slot

	run(1.5f, 0.5f, 0.5f);
	ASSERT_EQ(status().primary_instance, 0);
	vIDI::Subscription out_sub{ORB_ID(vehicle_local_position)};

	auto publish = [&](int slot, float z, uint8_t counter, float delta) {
		vehicle_local_position_s l{};
		l.timestamp = l.timestamp_sample = hrt_absolute_time();
		l.z = z;
		l.z_reset_counter = counter;
		l.delta_z = delta;
		lpos_pub[slot].publish(l);
	};

	auto step = [&](float z0, uint8_t c0, float d0, float z1) {
		publish(1, z1, 7, 0.f);
		publish(0, z0, c0, d0);
		publishStatus(1, 0.5f);
		publishStatus(0, 0.5f);
		kav_usleep(20000);
		vehicle_local_position_s out{};
		out_sub.copy(&out);
		return out;
	};

	vehicle_local_position_s out = step(-1.f, 3, 0.f, -4.f);
	const uint8_t base = out.z_reset_counter;   // copied from the first message
	EXPECT_EQ(base, 3);

	// a reset of the primary by 0.5: its own delta
	out = step(-0.5f, 4, 0.5f, -4.f);
	EXPECT_EQ(out.z_reset_counter, uint8_t(base + 1));
	EXPECT_FLOAT_EQ(out.delta_z, 0.5f);

	// a switch to slot 1 (z -4): one step, the difference
	_selector->RequestInstance(1);
	step(-0.5f, 4, 0.5f, -4.f);
	out = step(-0.5f, 4, 0.5f, -4.f);
	ASSERT_EQ(status().primary_instance, 1);
	EXPECT_EQ(out.z_reset_counter, uint8_t(base + 2));
	EXPECT_FLOAT_EQ(out.delta_z, -3.5f);
	EXPECT_FLOAT_EQ(out.z, -4.f);
}
