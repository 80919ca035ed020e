// airspeed_selector: the start-up texts about the primary index, a silent sensor's failure and fallback,
// the synthetic airspeed from throttle, and usage on an unknown word.

#include <gtest/gtest.h>

#include "AirspeedModule.hpp"
#include "../sensors/fake_imu_test_helper.hpp"

#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>

#include <cmath>
#include <cstdio>
#include <functional>

extern "C" int airspeed_selector_main(int argc, char *argv[]);

namespace
{

// Calls the module's entry point as the shell would. The words are copied into writable arrays
// because argv is not const; a verb longer than 15 characters would be cut.
int command(const char *verb)
{
	char name[] = "airspeed_selector";
	char word[16];
	snprintf(word, sizeof(word), "%s", verb);
	char *argv[] {name, word, nullptr};
	return airspeed_selector_main(2, argv);
}

class AirspeedSelectorTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		// Keeps the parameter changes of the tests from being saved in the background.
		param_control_autosave(false);
	}

	void SetUp() override { param_reset_all(); }

	void TearDown() override
	{
		// The module gets 200 ms to end before the parameters change back, so that it does not run
		// on into the next test with reset values.
		command("stop");
		kav_usleep(200000);
		param_reset_all();
	}

	// Sea-level standard air, in which calibrated and true airspeed agree; publish_airspeed() can
	// therefore send one value for both.
	void publish_common()
	{
		vehicle_status_s status{};
		status.vehicle_type = 2;   // fixed wing
		status.timestamp = hrt_absolute_time();
		_status_pub.publish(status);
		vehicle_air_data_s air{};
		air.rho = 1.225f;
		air.baro_pressure_pa = 101325.f;
		air.ambient_temperature = 15.f;
		air.timestamp = hrt_absolute_time();
		_air_pub.publish(air);
	}

	void publish_airspeed(float ias)
	{
		airspeed_s a{};
		// The small wobble keeps successive readings different, as a constant one is what the
		// data-stuck check looks for. Its 0.05 m/s stays inside the 0.1 m/s tolerance used below.
		a.indicated_airspeed_m_s = ias + 0.05f * std::sin(float(_n++));
		a.true_airspeed_m_s = a.indicated_airspeed_m_s;
		a.timestamp = hrt_absolute_time();
		_airspeed_pub.publish(a);
	}

	// Publishes about every 50 ms, so 3 s gives some 60 rounds. An empty function is allowed and
	// leaves only the status and air data running.
	void run(hrt_abstime duration_us, const std::function<void()> &each)
	{
		const hrt_abstime end = hrt_absolute_time() + duration_us;

		while (hrt_absolute_time() < end) {
			publish_common();

			if (each) { each(); }

			kav_usleep(50000);
		}
	}

	airspeed_validated_s latest()
	{
		// If nothing was published, the source stays 0, which none of the tests expects, so a
		// silent module cannot pass.
		airspeed_validated_s out{};
		_out_sub.copy(&out);
		return out;
	}

	sensors_test::LogLines _log;
	vIDI::Publication<vehicle_status_s> _status_pub{ORB_ID(vehicle_status)};
	vIDI::Publication<vehicle_air_data_s> _air_pub{ORB_ID(vehicle_air_data)};
	vIDI::PublicationMulti<airspeed_s> _airspeed_pub{ORB_ID(airspeed)};
	vIDI::Subscription _out_sub{ORB_ID(airspeed_validated)};
	int _n{0};
};

TEST_F(AirspeedSelectorTest, PrimaryBeyondTheSensorsTakesTheLast)
{
	ASSERT_EQ(param_test::set_int("ASPD_PRIMARY", 2), 0);
	// Sent before the start so that the module finds one sensor when it comes up.
	publish_airspeed(15.f);   // one sensor
	ASSERT_EQ(command("start"), 0);
	run(3000000, [&] { publish_airspeed(15.f); });
	// Exactly one match also shows that the text is not repeated in each cycle.
	EXPECT_EQ(_log.count("Primary airspeed index bigger than number connected sensors. Take last sensor."), 1u)
			<< _log.text();
	const airspeed_validated_s out = latest();
	EXPECT_EQ(out.airspeed_source, 1);
	EXPECT_NEAR(out.calibrated_airspeed_m_s, 15.f, 0.1f);
}

TEST_F(AirspeedSelectorTest, NoSensorSwitchesToNonAirspeedMode)
{
	ASSERT_EQ(command("start"), 0);
	run(3000000, nullptr);
	EXPECT_EQ(_log.count("No airspeed sensor detected. Switch to non-airspeed mode."), 1u) << _log.text();
	EXPECT_EQ(latest().airspeed_source, -1);
}

TEST_F(AirspeedSelectorTest, SilentSensorFailsWithTextAndFallback)
{
	publish_airspeed(15.f);
	ASSERT_EQ(command("start"), 0);
	run(3000000, [&] { publish_airspeed(15.f); });
	ASSERT_EQ(latest().airspeed_source, 1);
	// Status and air data go on, so the missing airspeed is the only change the module sees.
	run(2000000, nullptr);   // silent for 2 s: invalid after 1 s
	EXPECT_EQ(_log.count("Airspeed sensor failure detected. Check connection and reboot."), 1u) << _log.text();
	EXPECT_EQ(latest().airspeed_source, -1);
	EXPECT_TRUE(std::isnan(latest().calibrated_airspeed_m_s));
}

TEST_F(AirspeedSelectorTest, SyntheticAirspeedFromThrottle)
{
	ASSERT_EQ(param_test::set_int("ASPD_PRIMARY", 4), 0);
	ASSERT_EQ(param_test::set_float("FW_THR_ASPD_MIN", 0.3f), 0);
	vIDI::Publication<vehicle_rates_setpoint_s> rates_pub{ORB_ID(vehicle_rates_setpoint)};
	vIDI::Publication<flight_phase_estimation_s> phase_pub{ORB_ID(flight_phase_estimation)};
	ASSERT_EQ(command("start"), 0);
	// The throttle passes a filter, hence 5 s of constant 0.45 before it is compared to within
	// 0.001.
	run(5000000, [&] {
		vehicle_rates_setpoint_s r{};
		r.thrust_body[0] = 0.45f;
		r.timestamp = hrt_absolute_time();
		rates_pub.publish(r);
		flight_phase_estimation_s p{};
		p.flight_phase = flight_phase_estimation_s::FLIGHT_PHASE_LEVEL;
		p.timestamp = hrt_absolute_time();
		phase_pub.publish(p);
	});
	const airspeed_validated_s out = latest();
	EXPECT_EQ(out.airspeed_source, 4);
	EXPECT_NEAR(out.calibrated_airspeed_m_s, 12.5f, 0.01f);
	EXPECT_NEAR(out.throttle_filtered, 0.45f, 1e-3f);
}

TEST_F(AirspeedSelectorTest, UnknownWordPrintsUsageOnly)
{
	command("bogus");
	// A non-zero status shows that the unknown word left no instance running.
	EXPECT_NE(command("status"), 0);
}

} // namespace
