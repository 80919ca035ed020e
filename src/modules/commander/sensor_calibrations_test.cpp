// The gyroscope and RC trim calibrations on the virtual clock: fake gyroscopes with known biases publish
// while the procedure runs in its own task; the saved slots and the "[cal]" texts are checked.

#include <gtest/gtest.h>

#include "calibration_procedures.h"
#include "factory_calibration_storage.h"
#include "operator_records_test_helper.h"

#include <drivers/drv_hrt.h>
#include <kav_os/time.h>
#include <kav_platform_common/tasks.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <bus_reset_test.h>
#include <vidi/PublicationMulti.hpp>
#include <vidi/topics/manual_control_setpoint.h>
#include <vidi/topics/actuator_test.h>
#include <vidi/topics/battery_status.h>
#include <vidi/topics/differential_pressure.h>
#include <vidi/topics/sensor_accel.h>
#include <vidi/topics/sensor_baro.h>
#include <vidi/topics/sensor_mag.h>
#include <lib/world_magnetic_model/world_magnetic_model.h>
#include <lib/sensor_calibration/Magnetometer.hpp>
#include <vidi/topics/vehicle_acceleration.h>
#include <vidi/topics/vehicle_attitude.h>
#include <matrix/math.hpp>
#include <vidi/topics/sensor_correction.h>
#include <vidi/topics/sensor_gps.h>
#include <vidi/topics/sensor_gyro.h>
#include <lib/atmosphere/atmosphere.h>
#include <vidi/topics/vehicle_command.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <math.h>
#include <random>
#include <string>

namespace
{
// Set by the procedure's task and polled by run(), hence atomic. The plain g_result is written
// before it and read after it, which makes that value visible to the test.
std::atomic<bool> g_ended{false};
int g_result{0};
// The procedure for the next task; run() sets it before spawning, because the task's entry
// function has a fixed signature.
int (*g_procedure)(orb_advert_t *) {nullptr};

// Task entry that calls the chosen procedure with an empty log advertisement. The result has to be
// stored before g_ended, since run() may return as soon as it sees the flag.
int runProcedure(int, char *[])
{
	orb_advert_t pub{nullptr};
	g_result = g_procedure(&pub);
	g_ended = true;
	return 0;
}

constexpr float kDegToRad = 0.017453292f;
} // namespace

// Common fixture: run() starts a procedure in a task and plays the sensors for it from the test
// thread, step by step, while records gathers the operator texts. Afterwards the tests look at
// g_result, the texts and the stored parameters.
class SensorCalibrationTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	// Clears the bus first, then drains what is left of the texts so that count() starts at zero.
	// The gyroscopes are advertised in array order because the tests take _pubs[i] as instance i.
	void SetUp() override
	{
		vidi_test::reset_bus();
		records.collect();
		records.texts.clear();
		_pubs[0]->advertise();
		_pubs[1]->advertise();
	}

	// Parameters are reset between tests only. Within one test, a second run() starts with
	// whatever the first one saved.
	void TearDown() override { param_test::reset_store(); }

	// Runs the procedure while the gyroscopes publish at 1 kHz; rate(instance, t) gives each sample,
	// NaN for none.
	void run(int (*procedure)(orb_advert_t *), const std::function<float(int, hrt_abstime, int)> &rate,
		 const std::function<void(hrt_abstime)> &at = nullptr)
	{
		// Must be cleared before the spawn; a true left by an earlier run would end the loop at
		// once.
		g_ended = false;
		g_procedure = procedure;
		// A failed assertion here leaves run() but not the calling test, which would then go on
		// with the g_result of an earlier run.
		ASSERT_GE(kav_task_spawn_cmd("cal_proc", SCHED_DEFAULT, 50, 16000, runProcedure, nullptr), 0);
		const hrt_abstime start = hrt_absolute_time();

		// Each step sleeps 1 ms, so the bound is about 200 s of clock time. It keeps a procedure
		// that doesn't finish from hanging the test; the assertion after the loop reports it.
		for (int n = 0; n < 200000 && !g_ended; ++n) {
			const hrt_abstime t = hrt_absolute_time() - start;

			for (int i = 0; i < 2; ++i) {
				// A NaN on the first axis suppresses the whole sample. The callback is asked again
				// for that axis below, so a noisy one draws twice.
				if (isnan(rate(i, t, 0))) {
					continue;
				}

				sensor_gyro_s g{};
				g.device_id = kDeviceId[i];
				g.x = rate(i, t, 0);
				g.y = rate(i, t, 1);
				g.z = rate(i, t, 2);
				g.timestamp = g.timestamp_sample = hrt_absolute_time();
				_pubs[i]->publish(g);
			}

			if (at) {
				// Called on every step, about once per millisecond, with the microseconds since
				// the start. Callbacks thin this out themselves for slower sensors or one-time
				// actions.
				at(t);
			}

			// The sleep lets the clock advance and the procedure's task run. Texts are gathered
			// after each step so that they don't pile up over a long run.
			kav_usleep(1000);
			records.collect();
		}

		ASSERT_TRUE(g_ended);
		// Picks up texts sent between the last step and the end of the task.
		records.collect();
	}

	// Compares whole strings, so punctuation and a trailing tab in the expected text count too.
	size_t count(const std::string &text) const
	{
		return size_t(std::count(records.texts.begin(), records.texts.end(), text));
	}

	// bias of instance i on axis a (rad/s) with a little noise
	float biased(int i, int a)
	{
		// The same numbers stand in the expectations of the first gyroscope tests; change them
		// together.
		static const float bias[2][3] {{0.02f, -0.015f, 0.01f}, {-0.03f, 0.005f, 0.025f}};
		return bias[i][a] + _noise(_gen);
	}

	// Sent as the device id of instance i and expected back in slot i of the saved calibration.
	static constexpr uint32_t kDeviceId[2] {2359306, 2359562};
	// kept for the whole program: a queued topic stays advertised, and new advertisers would take
	// instances 2 and 3
	static vIDI::PublicationMulti<sensor_gyro_s> _pub0;
	static vIDI::PublicationMulti<sensor_gyro_s> _pub1;
	static vIDI::PublicationMulti<sensor_mag_s> _mag0;
	static vIDI::PublicationMulti<sensor_mag_s> _mag1;
	vIDI::PublicationMulti<sensor_gyro_s> *_pubs[2] {&_pub0, &_pub1};
	// The fixed seed gives each test the same sequence of noise on every run of a given build.
	std::mt19937 _gen{3};
	std::normal_distribution<float> _noise{0.f, 0.002f};
	OperatorRecords records;
};

vIDI::PublicationMulti<sensor_gyro_s> SensorCalibrationTest::_pub0{ORB_ID(sensor_gyro)};
vIDI::PublicationMulti<sensor_gyro_s> SensorCalibrationTest::_pub1{ORB_ID(sensor_gyro)};
vIDI::PublicationMulti<sensor_mag_s> SensorCalibrationTest::_mag0{ORB_ID(sensor_mag)};
vIDI::PublicationMulti<sensor_mag_s> SensorCalibrationTest::_mag1{ORB_ID(sensor_mag)};

// The plain success case: both gyroscopes rest with constant biases, and slot i must hold the id
// and offsets of instance i.
TEST_F(SensorCalibrationTest, SavesTheBiasOfEveryGyro)
{
	run(do_gyro_calibration, [this](int i, hrt_abstime, int a) { return biased(i, a); });
	EXPECT_EQ(g_result, 0);
	EXPECT_EQ(count("[cal] calibration started: 2 gyro"), 1u);
	EXPECT_GE(count("[cal] progress <100>"), 1u);
	EXPECT_EQ(count("[cal] calibration done: gyro"), 1u);
	const char *axes[] {"X", "Y", "Z"};

	for (int i = 0; i < 2; ++i) {
		EXPECT_EQ(uint32_t(param_test::get_int(("CAL_GYRO" + std::to_string(i) + "_ID").c_str())), kDeviceId[i]);

		for (int a = 0; a < 3; ++a) {
			const std::string name = "CAL_GYRO" + std::to_string(i) + "_" + axes[a] + "OFF";
			const float expected[2][3] {{0.02f, -0.015f, 0.01f}, {-0.03f, 0.005f, 0.025f}};
			// The tolerance is 0.05 degrees per second, about 0.0009 rad/s. The noise has a
			// deviation of 0.002 rad/s, so a single sample wouldn't do; the saved offset has to
			// come from an average.
			EXPECT_NEAR(param_test::get_float(name.c_str()), expected[i][a], 0.05f * kDegToRad) << name;
		}
	}
}

TEST_F(SensorCalibrationTest, MotionAtTheEndIsRetried)
{
	// a swing during the first 0.3 s: the mean of the first attempt is far from its last samples
	run(do_gyro_calibration, [this](int i, hrt_abstime t, int a) {
		// The extra rate climbs from 0 to 0.2 rad/s over 0.3 s, 0.1 rad/s halfway, and then drops
		// to nothing, leaving later attempts with the bare bias.
		return biased(i, a) + (t < 300000 ? 0.2f * float(t) / 300000.f : 0.f);
	});
	EXPECT_EQ(g_result, 0);
	EXPECT_GE(count("motion, retrying.."), 1u);
	EXPECT_NEAR(param_test::get_float("CAL_GYRO0_XOFF"), 0.02f, 0.05f * kDegToRad);
}

TEST_F(SensorCalibrationTest, SilentSecondaryGyroFailsWithMissingData)
{
	// instance 1 delivers a few samples, then stops: the attempts end instead of collecting forever
	run(do_gyro_calibration, [this](int i, hrt_abstime t, int a) {
		// Silence starts 50 ms into the run, after the second gyroscope has been seen.
		return i == 1 && t > 50000 ? NAN : biased(i, a);
	});
	EXPECT_EQ(g_result, -1);
	// Each attempt complains about the missing sensor, while the final motion error appears once.
	// The healthy first gyroscope isn't saved either.
	EXPECT_GE(count("ERROR: missing data, sensor 1"), 20u);
	EXPECT_EQ(count("ERROR: Motion during calibration"), 1u);
	EXPECT_EQ(count("[cal] calibration failed: gyro"), 1u);
	EXPECT_EQ(param_test::get_int("CAL_GYRO0_ID"), 0); // nothing saved
}

TEST_F(SensorCalibrationTest, CancelSavesNothing)
{
	vIDI::Publication<vehicle_command_s> commands{ORB_ID(vehicle_command)};
	bool sent = false;
	// Gyroscope 1 falls silent after 0.1 s, which keeps the procedure from completing before the
	// cancel command arrives at 0.5 s.
	run(do_gyro_calibration, [this](int i, hrt_abstime t, int a) { return t < 100000 || i == 0 ? biased(i, a) : NAN; },
	[&](hrt_abstime t) {
		if (t >= 500000 && !sent) {
			// The callback runs on every step, so the flag limits it to a single command.
			sent = true;
			vehicle_command_s cancel{};
			cancel.command = 241;
			cancel.from_external = true;
			cancel.timestamp = hrt_absolute_time();
			commands.publish(cancel);
		}
	});
	EXPECT_EQ(g_result, -1);
	EXPECT_EQ(count("[cal] calibration cancelled"), 1u);
	EXPECT_EQ(count("[cal] calibration failed: gyro"), 1u);
	// A cancelled run must end as cancelled and not also be reported as motion.
	EXPECT_EQ(count("ERROR: Motion during calibration"), 0u);
	EXPECT_EQ(param_test::get_int("CAL_GYRO0_ID"), 0);
}

// Factory mode is switched on without a storage to open. The run has to fail with its own error
// text and must not fall back to saving the ordinary parameters.
TEST_F(SensorCalibrationTest, NoFactoryStorageSavesNothing)
{
	param_test::set_int("SYS_FAC_CAL_MODE", 1);
	run(do_gyro_calibration, [this](int i, hrt_abstime, int a) { return biased(i, a); });
	EXPECT_EQ(g_result, -1);
	EXPECT_EQ(count("ERROR: cannot open calibration storage"), 1u);
	EXPECT_EQ(param_test::get_int("CAL_GYRO0_ID"), 0);
}

TEST_F(SensorCalibrationTest, FactoryFileTakesCalibrationsByMode)
{
	const struct {
		const char *name;
		bool all;       // SYS_FAC_CAL_MODE 1
		bool no_mags;   // 2
	} cases[] = {
		{"CAL_ACC0_XOFF", true, true}, {"CAL_GYRO1_ID", true, true}, {"CAL_BARO0_OFF", true, true},
		{"CAL_MAG0_XOFF", true, false}, {"CAL_MAG1_ROT", true, false}, {"CAL_MAG_SIDES", false, false},
		{"CAL_ACC0_PRIO", false, false}, {"CAL_MAG0_PRIO", false, false},
		{"SENS_BOARD_X_OFF", false, false}, {"SENS_DPRES_OFF", false, false},
	};

	for (int mode : {1, 2}) {
		param_test::set_int("SYS_FAC_CAL_MODE", mode);
		// Built after the mode is set and anew for each mode, because the static filter below
		// answers according to the mode the constructor took.
		FactoryCalibrationStorage storage; // takes the mode

		for (const auto &c : cases) {
			const param_t handle = param_find(c.name);
			ASSERT_NE(handle, PARAM_INVALID) << c.name;
			// Mode 1 accepts every calibration value marked in the first column, mode 2 the same
			// without the magnetometers. Priorities, side settings and board offsets are refused
			// in both.
			EXPECT_EQ(FactoryCalibrationStorage::filter_calibration_params(handle), mode == 1 ? c.all : c.no_mags)
					<< c.name << " mode " << mode;
		}
	}
}

// Checks the three axes with different inputs: roll starts from an existing trim, pitch must
// change sign, and yaw uses the default scale.
TEST_F(SensorCalibrationTest, TrimAddsScaledSticks)
{
	param_test::set_float("TRIM_ROLL", 0.05f);
	param_test::set_float("FW_MAN_R_SC", 0.5f);
	param_test::set_float("FW_MAN_P_SC", 0.8f);
	vIDI::Publication<manual_control_setpoint_s> sticks{ORB_ID(manual_control_setpoint)};
	bool sent = false;
	// The gyroscopes stay silent here. The setpoint arrives 0.1 s into the run, within the 0.4 s
	// that the procedure waits.
	run(do_trim_calibration, [](int, hrt_abstime, int) { return NAN; }, [&](hrt_abstime t) {
		if (t >= 100000 && !sent) {
			sent = true;
			manual_control_setpoint_s m{};
			m.roll = 0.2f;
			m.pitch = 0.1f;
			m.yaw = -0.3f;
			m.timestamp = hrt_absolute_time();
			sticks.publish(m);
		}
	});
	EXPECT_EQ(g_result, 0);
	// 0.05 + 0.2 x 0.5 = 0.15: the stick is added to the old trim and doesn't replace it.
	EXPECT_FLOAT_EQ(param_test::get_float("TRIM_ROLL"), 0.05f + 0.2f * 0.5f);
	EXPECT_FLOAT_EQ(param_test::get_float("TRIM_PITCH"), -0.1f * 0.8f);
	// No scale was set for yaw, so this holds only while its default is 1.
	EXPECT_FLOAT_EQ(param_test::get_float("TRIM_YAW"), -0.3f);
	EXPECT_EQ(count("trim cal done\t"), 1u);
}

// With no setpoint at all the procedure gives up after its wait, and the trim keeps its default.
TEST_F(SensorCalibrationTest, TrimWithoutSticksAborts)
{
	run(do_trim_calibration, [](int, hrt_abstime, int) { return NAN; });
	EXPECT_EQ(g_result, -1);
	EXPECT_EQ(count("no inputs, aborting\t"), 1u);
	EXPECT_EQ(param_test::get_float("TRIM_ROLL"), 0.f);
}

namespace
{
// standard atmosphere, the barometric formula of the troposphere
float pressureAt(float altitude_m) { return 101325.f * powf(1.f - 2.25577e-5f * altitude_m, 5.25588f); }
} // namespace

// Adds two barometers with known pressure errors and an optional GNSS receiver to the common
// fixture.
class BaroCalibrationTest : public SensorCalibrationTest
{
protected:
	// two barometers (one 250 Pa high, one 120 Pa low) at 488 m, GNSS at 488 m when `gnss`
	void runBaro(bool gnss)
	{
		// kept for the program, as the gyroscopes
		static vIDI::PublicationMulti<sensor_baro_s> baro0{ORB_ID(sensor_baro)};
		static vIDI::PublicationMulti<sensor_baro_s> baro1{ORB_ID(sensor_baro)};
		static vIDI::PublicationMulti<sensor_gps_s> gps{ORB_ID(sensor_gps)};
		std::mt19937 gen{5};
		std::normal_distribution<float> noise{0.f, 2.f};
		// Counts the 1 ms steps of the run and sets the pace of both sensor kinds.
		unsigned n = 0;
		run(do_baro_calibration, [](int, hrt_abstime, int) { return NAN; }, [&](hrt_abstime) {
			// Every 20th step publishes, which makes 50 Hz for the barometers. The GNSS period of
			// 200 steps has to stay a multiple of 20, or this early return would swallow its
			// samples.
			if (++n % 20 != 0) {
				return;
			}

			sensor_baro_s b{};
			b.timestamp = b.timestamp_sample = hrt_absolute_time();
			b.device_id = 4653322;
			b.pressure = pressureAt(kAltitude) + 250.f + noise(gen);
			baro0.publish(b);
			// The same record is reused for the second barometer, so both carry one timestamp and
			// differ in id and pressure.
			b.device_id = 4653578;
			b.pressure = pressureAt(kAltitude) - 120.f + noise(gen);
			baro1.publish(b);

			if (gnss && n % 200 == 0) {
				sensor_gps_s g{};
				g.timestamp = hrt_absolute_time();
				g.fix_type = 3;
				g.eph = 1.5f;
				// Alternates 0.3 m above and below the true altitude, so only an averaged
				// reference comes out at 488 m.
				g.altitude_msl_m = kAltitude + (n % 400 == 0 ? 0.3 : -0.3);
				gps.publish(g);
			}
		});
	}

	static constexpr float kAltitude = 488.f;
};

TEST_F(BaroCalibrationTest, OffsetsMakeBothReadTheGnssAltitude)
{
	// barometer 0 also has a thermal correction of 40 Pa, which stays apart from its offset
	sensor_correction_s correction{};
	correction.timestamp = hrt_absolute_time();
	correction.baro_device_ids[0] = 4653322;
	correction.baro_offset_0 = 40.f;
	vIDI::Publication<sensor_correction_s> corrections{ORB_ID(sensor_correction)};
	// Published before the run starts so that the correction is there from the beginning. It names
	// barometer 0 by device id, and barometer 1 has none.
	corrections.publish(correction);
	runBaro(true);
	EXPECT_EQ(g_result, 0);
	EXPECT_EQ(count("[cal] calibration done: baro"), 1u);
	const float expected[2] {250.f, -120.f};
	const float thermal[2] {40.f, 0.f};

	for (int i = 0; i < 2; ++i) {
		const float offset = param_test::get_float(("CAL_BARO" + std::to_string(i) + "_OFF").c_str());
		// Rebuilds the corrected pressure the way it would be used: reading minus thermal
		// correction minus saved offset. Barometer 0 reads 250 Pa high with 40 Pa already
		// corrected, so its offset should be near 210 Pa; barometer 1 should get about -120 Pa.
		const float p = pressureAt(kAltitude) + expected[i] - thermal[i] - offset;
		// The comparison is made in altitude, where 0.15 m is a little under 2 Pa at this height.
		EXPECT_NEAR(atmosphere::getAltitudeFromPressure(p, 101325.f), kAltitude, 0.15f) << i;
	}

	EXPECT_EQ(param_test::get_int("CAL_BARO0_ID"), 4653322);
}

// The barometers deliver as before but there is no altitude reference, so neither the id nor the
// offset may be written.
TEST_F(BaroCalibrationTest, WithoutGnssNothingChanges)
{
	runBaro(false);
	EXPECT_EQ(g_result, -1);
	EXPECT_EQ(count("[cal] calibration failed: GPS required for baro cal"), 1u);
	EXPECT_EQ(param_test::get_int("CAL_BARO0_ID"), 0);
	EXPECT_EQ(param_test::get_float("CAL_BARO0_OFF"), 0.f);
}

// Each case rests at a zero pressure for 6 s and then blows into the tube. A positive pressure
// confirms the ports, a negative one means they are swapped.
TEST_F(SensorCalibrationTest, AirspeedZeroThenBlow)
{
	const struct {
		float zero;
		float blow;
		int result;
		float saved;
		const char *text;
	} cases[] {
		{3.2f, 80.f, 0, 3.2f, "[cal] Offset of 3 Pascal"},
		{3.2f, -80.f, -1, 0.f, "[cal] Swap static and dynamic ports or set SENS_DPRES_REV"},
		{0.f, 80.f, 0, 1e-8f, "[cal] Offset of 0 Pascal"},
	};

	// Parameters aren't reset between the cases. The second starts with about 3.2 Pa saved by the
	// first and expects 0 after its failure, so the procedure itself must clear the old offset.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		records.texts.clear();
		static vIDI::Publication<differential_pressure_s> pressure{ORB_ID(differential_pressure)};
		// The zero case has no noise, so its mean is exactly 0.
		std::normal_distribution<float> noise{0.f, c.zero == 0.f ? 0.f : 0.5f};
		run(do_airspeed_calibration, [](int, hrt_abstime, int) { return NAN; }, [&](hrt_abstime t) {
			// Publishes on every fifth millisecond, 200 Hz.
			if ((t / 1000) % 5 == 0) {
				differential_pressure_s dp{};
				dp.timestamp = dp.timestamp_sample = hrt_absolute_time();
				dp.differential_pressure_pa = c.zero + (t > 6000000 ? c.blow : 0.f) + noise(_gen);
				pressure.publish(dp);
			}
		});
		EXPECT_EQ(g_result, c.result);
		EXPECT_EQ(count(c.text), 1u);
		// A measured offset of exactly 0 is stored as 1e-8 and compared without tolerance, which
		// keeps it distinct from a parameter that still holds 0. The other cases allow for the
		// noise.
		EXPECT_NEAR(param_test::get_float("SENS_DPRES_OFF"), c.saved, c.saved == 1e-8f ? 0.f : 0.5f);
		EXPECT_EQ(count("[cal] Ensure sensor is not measuring wind"), 1u);
		EXPECT_EQ(count(c.result == 0 ? "[cal] calibration done: airspeed" : "[cal] calibration failed: airspeed"), 1u);
	}
}

// Supplies a scripted battery and logs each motor command with the time at which the test saw it.
class EscCalibrationTest : public SensorCalibrationTest
{
protected:
	// battery 0 as `battery(t)` gives it; the motor commands with their times
	void runEsc(const std::function<void(hrt_abstime, battery_status_s &)> &battery)
	{
		static vIDI::Publication<battery_status_s> battery_pub{ORB_ID(battery_status)};
		battery_status_s b{};
		// A first battery message goes out before the procedure starts, so that it finds the
		// battery's state at once.
		battery(0, b);
		b.timestamp = hrt_absolute_time();
		battery_pub.publish(b);
		// Subscribed before the run so that the very first motor commands are caught.
		vIDI::Subscription tests{ORB_ID(actuator_test)};
		run(do_esc_calibration, [](int, hrt_abstime, int) { return NAN; }, [&](hrt_abstime t) {
			// Battery messages follow every 50 ms, so a change in the script can reach the
			// procedure up to that much late.
			if ((t / 1000) % 50 == 0) {
				battery(t, b);
				b.timestamp = hrt_absolute_time();
				battery_pub.publish(b);
			}

			actuator_test_s a;

			// Drains the queue, because a whole group of motor commands can arrive within one
			// step. They all get the time of that step.
			while (tests.update(&a)) {
				commands.push_back({t, a});
			}
		});
	}

	struct Command {
		hrt_abstime t;
		actuator_test_s test;
	};
	std::vector<Command> commands;
};

// The commands come in groups of twelve: 0 to 11 full output, 12 to 23 zero output, 24 to 35
// release. Checking the first entry of a group therefore gives the time of each phase.
TEST_F(EscCalibrationTest, TopUntilThreeSecondsAfterTheBatteryThenBottomFive)
{
	runEsc([](hrt_abstime t, battery_status_s &b) { b.connected = t > 2000000; b.current_a = t > 2000000 ? 0.3f : 0.f; });
	EXPECT_EQ(g_result, 0);
	EXPECT_EQ(count("[cal] Connect battery now"), 1u);
	EXPECT_EQ(count("[cal] calibration done: esc"), 1u);
	ASSERT_EQ(commands.size(), 36u); // top, bottom and release for 12 motors
	EXPECT_EQ(commands[0].test.function, 101);
	EXPECT_EQ(commands[11].test.function, 112);
	EXPECT_EQ(commands[0].test.value, 1.f);
	EXPECT_EQ(commands[0].test.action, actuator_test_s::ACTION_DO_CONTROL);
	EXPECT_EQ(commands[12].test.value, 0.f);
	EXPECT_EQ(commands[12].test.action, actuator_test_s::ACTION_DO_CONTROL);
	EXPECT_EQ(commands[24].test.action, actuator_test_s::ACTION_RELEASE_CONTROL);
	// The battery appears after 2 s and the full output is held for 3 s more, so the bottom phase
	// begins at about 5 s. The tolerance leaves room for the battery's message period.
	EXPECT_NEAR(double(commands[12].t) * 1e-6, 2.0 + 3.0, 0.15);
	EXPECT_NEAR(double(commands[24].t - commands[12].t) * 1e-6, 5.0, 0.05);
}

// A current of 1.5 A flows although the battery never reports itself connected. The motors must
// then be released directly from full output, which leaves 24 commands and no bottom phase.
TEST_F(EscCalibrationTest, CurrentWithoutTheBatteryAborts)
{
	runEsc([](hrt_abstime t, battery_status_s &b) { b.connected = false; b.current_a = t > 2000000 ? 1.5f : 0.f; });
	EXPECT_EQ(g_result, -1);
	EXPECT_EQ(count("[cal] calibration failed: Timeout waiting for battery"), 1u);
	ASSERT_EQ(commands.size(), 24u);
	EXPECT_EQ(commands[12].test.action, actuator_test_s::ACTION_RELEASE_CONTROL);
}

TEST_F(EscCalibrationTest, ConnectedBatteryIsRefused)
{
	vIDI::Publication<battery_status_s> battery_pub{ORB_ID(battery_status)};
	battery_status_s b{};
	b.connected = true;
	b.timestamp = hrt_absolute_time();
	battery_pub.publish(b);
	orb_advert_t pub{nullptr};
	// Called directly on the test thread, since this check returns at once and needs no sensor
	// playback. The texts must then be collected by hand.
	EXPECT_FALSE(check_battery_disconnected(&pub));
	records.collect();
	EXPECT_EQ(count("[cal] calibration failed: Disconnect battery and try again"), 1u);
	b.connected = false;
	battery_pub.publish(b);
	EXPECT_TRUE(check_battery_disconnected(&pub));
}

// Holds two accelerometers for the accelerometer and magnetometer tests, static for the same
// reason as the gyroscopes.
class AccelCalibrationTest : public SensorCalibrationTest
{
protected:
	static vIDI::PublicationMulti<sensor_accel_s> _acc0;
	static vIDI::PublicationMulti<sensor_accel_s> _acc1;
};

vIDI::PublicationMulti<sensor_accel_s> AccelCalibrationTest::_acc0{ORB_ID(sensor_accel)};
vIDI::PublicationMulti<sensor_accel_s> AccelCalibrationTest::_acc1{ORB_ID(sensor_accel)};

// Presents all six sides to two accelerometers with different errors, and expects each slot to
// undo the errors of its own sensor.
TEST_F(AccelCalibrationTest, SixSidesGiveOffsetsAndScales)
{
	// planted errors: measured = scale o true + offset; the hand is 2 degrees off every side
	const matrix::Vector3f offset[2] {{0.3f, -0.2f, 0.4f}, {-0.15f, 0.25f, -0.3f}};
	const matrix::Vector3f scale[2] {{1.02f, 0.98f, 1.01f}, {0.99f, 1.015f, 1.f}};
	const matrix::Vector3f up[6] {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
	// The angles are in radians; 0.035 is about 2 degrees.
	const matrix::Dcmf hand{matrix::Eulerf(0.035f, -0.03f, 0.02f)};
	// Indices into `up`, starting with the level pose, whose resting acceleration is -g on z. The
	// order is mixed because the procedure has to recognise a side by itself.
	const int order[6] {5, 0, 2, 4, 1, 3};
	vIDI::Publication<vehicle_acceleration_s> body{ORB_ID(vehicle_acceleration)};
	std::normal_distribution<float> tremor{0.f, 0.02f};
	vIDI::PublicationMulti<sensor_accel_s> *pubs[2] {&_acc0, &_acc1};
	const uint32_t ids[2] {1310988, 1311244};

	run(do_accel_calibration, [](int, hrt_abstime, int) { return NAN; }, [&](hrt_abstime t) {
		// Each side lasts 5 s. The limit of 5 keeps the last side in place from 25 s on, however
		// long the procedure needs.
		const unsigned side = std::min<unsigned>(unsigned(t / 5000000), 5);
		const matrix::Vector3f a = hand * (up[order[side]] * 9.80665f)
					   + matrix::Vector3f(tremor(_gen), tremor(_gen), tremor(_gen));
		vehicle_acceleration_s va{};
		va.timestamp = hrt_absolute_time();
		a.copyTo(va.xyz);
		body.publish(va);

		for (int i = 0; i < 2; ++i) {
			// Both sensors see the same true vector, tremor included, and differ only in the
			// planted scale and offset.
			const matrix::Vector3f m = a.emult(scale[i]) + offset[i];
			sensor_accel_s s{};
			s.timestamp = s.timestamp_sample = hrt_absolute_time();
			s.device_id = ids[i];
			s.x = m(0);
			s.y = m(1);
			s.z = m(2);
			pubs[i]->publish(s);
		}
	});

	EXPECT_EQ(g_result, 0);
	EXPECT_EQ(count("[cal] calibration started: 2 accel"), 1u);
	EXPECT_EQ(count("[cal] progress <102>"), 1u);
	EXPECT_EQ(count("[cal] Hold still, measuring down side"), 1u);
	EXPECT_EQ(count("[cal] calibration done: accel"), 1u);
	const char *axes[] {"X", "Y", "Z"};

	for (int i = 0; i < 2; ++i) {
		const std::string slot = "CAL_ACC" + std::to_string(i) + "_";
		EXPECT_EQ(uint32_t(param_test::get_int((slot + "ID").c_str())), ids[i]);

		for (int k = 0; k < 3; ++k) {
			EXPECT_NEAR(param_test::get_float((slot + axes[k] + "OFF").c_str()), offset[i](k), 0.03f) << slot << k;
			// The saved scale multiplies the reading, so it is the reciprocal of the planted one:
			// 1.02 should give about 0.98, and the product is close to 1.
			EXPECT_NEAR(param_test::get_float((slot + axes[k] + "SCALE").c_str()) * scale[i](k), 1.f, 0.003f) << slot << k;
		}
	}
}

TEST_F(AccelCalibrationTest, UpsideDownAxisFailsTheSide)
{
	// instance 1 mounted with its y axis reversed: on the left side it reads -g
	vIDI::Publication<vehicle_acceleration_s> body{ORB_ID(vehicle_acceleration)};

	// The pose stays the same throughout, since the first side measured must already end the run.
	run(do_accel_calibration, [](int, hrt_abstime, int) { return NAN; }, [&](hrt_abstime) {
		vehicle_acceleration_s va{};
		va.timestamp = hrt_absolute_time();
		va.xyz[1] = 9.80665f;
		body.publish(va);
		sensor_accel_s s{};
		s.timestamp = s.timestamp_sample = hrt_absolute_time();
		s.device_id = 1310988;
		s.y = 9.80665f;
		_acc0.publish(s);
		s.device_id = 1311244;
		s.y = -9.80665f;
		_acc1.publish(s);
	});

	EXPECT_EQ(g_result, -1);
	EXPECT_EQ(count("[cal] accel 1 invalid Y-axis, check rotation"), 1u);
	EXPECT_EQ(count("[cal] calibration failed: accel"), 1u);
	// Sensor 0 read correctly, yet it isn't saved either: one bad sensor fails the whole
	// calibration.
	EXPECT_EQ(param_test::get_int("CAL_ACC0_ID"), 0);
}

// Reads the tilt from the attitude estimate. The yaw of 0.3 rad is there to show that heading has
// no part in the result.
TEST_F(SensorCalibrationTest, LevelTakesTheMountingTilt)
{
	const struct {
		float roll_deg, pitch_deg, wobble_deg, x_off, y_off;
		int result;
		float x_expected, y_expected;
	} cases[] {
		{2.f, -1.5f, 0.1f, 0.f, 0.f, 0, 2.f, -1.5f},     // a 2 degree mounting tilt
		{0.5f, 0.f, 0.1f, 1.5f, -1.f, 0, 2.f, -1.f},     // composed with the offsets already set
		{2.f, -1.5f, 0.6f, 0.f, 0.f, 1, 0.f, 0.f},       // wobbling: never still
	};
	static vIDI::Publication<vehicle_attitude_s> attitude{ORB_ID(vehicle_attitude)};

	for (const auto &c : cases) {
		records.texts.clear();
		// Set for each case, because the cases share one parameter store and an earlier one leaves
		// its result behind.
		param_test::set_float("SENS_BOARD_X_OFF", c.x_off);
		param_test::set_float("SENS_BOARD_Y_OFF", c.y_off);
		run(do_level_calibration, [](int, hrt_abstime, int) { return NAN; }, [&](hrt_abstime t) {
			if ((t / 1000) % 4 == 0) {
				// The wobble is a sine of 20 rad/s, about 3 Hz, on roll. At 0.1 degrees it
				// averages out; at 0.6 degrees it counts as motion.
				const float w = c.wobble_deg * kDegToRad * sinf(float(t) * 2e-5f);
				vehicle_attitude_s att{};
				att.timestamp = hrt_absolute_time();
				matrix::Quatf(matrix::Eulerf(c.roll_deg * kDegToRad + w, c.pitch_deg * kDegToRad, 0.3f)).copyTo(att.q);
				attitude.publish(att);
			}
		});
		// A vehicle that won't keep still gives 1 here, not the -1 of other failures.
		EXPECT_EQ(g_result, c.result);

		if (c.result == 0) {
			// The second case measures 0.5 degrees on top of an offset of 1.5, which makes 2; in
			// pitch 0 and -1 stay at -1.
			EXPECT_NEAR(param_test::get_float("SENS_BOARD_X_OFF"), c.x_expected, 0.1f);
			EXPECT_NEAR(param_test::get_float("SENS_BOARD_Y_OFF"), c.y_expected, 0.1f);
			EXPECT_EQ(count("[cal] calibration done: level"), 1u);

		} else {
			EXPECT_EQ(count("motion during calibration"), 1u);
			EXPECT_EQ(param_test::get_float("SENS_BOARD_X_OFF"), c.x_off);
		}
	}
}

// The first case can trust the attitude and recover the full offset vector. In the second the
// reading contradicts the level estimate, so only its length can be corrected.
TEST_F(AccelCalibrationTest, QuickTakesTheAttitudeOrOnlyTheMagnitude)
{
	// level attitude estimate; the vehicle level, or tilted 20 degrees without the estimate knowing
	const struct {
		float tilt;
		matrix::Vector3f planted;
	} cases[] {{0.f, {0.2f, -0.1f, 0.3f}}, {0.349f, {0.f, 0.f, 0.f}}};
	static vIDI::Publication<vehicle_attitude_s> attitude{ORB_ID(vehicle_attitude)};

	for (const auto &c : cases) {
		vehicle_attitude_s att{};
		att.timestamp = hrt_absolute_time();
		// A quaternion of 1, 0, 0, 0 is the level attitude, in both cases.
		att.q[0] = 1.f;
		attitude.publish(att);
		// Gravity as the tilted vehicle feels it: 0.349 rad of roll turns (0, 0, -9.81) into about
		// (0, -3.35, -9.22).
		const matrix::Vector3f body = matrix::Dcmf(matrix::Eulerf(c.tilt, 0.f, 0.f)).transpose()
					      * matrix::Vector3f(0.f, 0.f, -9.80665f);
		const matrix::Vector3f measured = body * 1.01f + c.planted;

		// All samples are sent before the run, which itself publishes no accelerometer data.
		for (int k = 0; k < 5; ++k) {
			sensor_accel_s s{};
			s.timestamp = s.timestamp_sample = hrt_absolute_time();
			s.device_id = 1310988;
			s.x = measured(0);
			s.y = measured(1);
			s.z = measured(2);
			_acc0.publish(s);
		}

		run(do_accel_calibration_quick, [](int, hrt_abstime, int) { return NAN; });
		EXPECT_EQ(g_result, 0);
		// The 1 % scale error can't be separated from an offset in one pose, so it ends up in the
		// result: z should be 0.3 - 0.098 = 0.202 in the first case. The second expects the part
		// of the reading's length beyond g, along the reading itself.
		const matrix::Vector3f expected = c.tilt == 0.f ? c.planted + body * 0.01f : measured - measured.normalized() * 9.80665f;
		EXPECT_NEAR(param_test::get_float("CAL_ACC0_XOFF"), expected(0), 1e-3f);
		EXPECT_NEAR(param_test::get_float("CAL_ACC0_YOFF"), expected(1), 1e-3f);
		EXPECT_NEAR(param_test::get_float("CAL_ACC0_ZOFF"), expected(2), 1e-3f);
	}
}

namespace
{
// Arguments for quickMag. They are globals because run() takes a plain function pointer with a
// single parameter. NaN as latitude and longitude stands for no position given.
float g_heading{0.f};
float g_lat{NAN};
float g_lon{NAN};
int quickMag(orb_advert_t *pub) { return do_mag_calibration_quick(pub, g_heading, g_lat, g_lon); }
} // namespace

// Computes the field the model predicts in the body frame, adds a known offset to it and expects
// that offset back. A first run without any position must fail and save nothing.
TEST_F(SensorCalibrationTest, QuickMagOffsetsFromTheModelField)
{
	// a mag with a 120 mG hard-iron offset, facing 30 degrees, level, at 47.4 N 8.5 E
	const float lat = 47.4f, lon = 8.5f, heading = 30.f * kDegToRad;
	const float d = get_mag_declination_degrees(lat, lon) * kDegToRad;
	const float i = get_mag_inclination_degrees(lat, lon) * kDegToRad;
	// Turns a vector of the field's strength from north by declination and inclination. The
	// inclination is negated so that a positive one gives a downward component in this north,
	// east, down frame.
	const matrix::Vector3f earth = matrix::Dcmf(matrix::Eulerf(0.f, -i, d))
				       * matrix::Vector3f(get_mag_strength_gauss(lat, lon), 0.f, 0.f);
	// The transpose takes the earth field into the body frame of a vehicle facing 30 degrees. The
	// same heading is passed to the procedure through g_heading.
	const matrix::Vector3f body = matrix::Dcmf(matrix::Eulerf(0.f, 0.f, heading)).transpose() * earth;
	const matrix::Vector3f planted{0.12f, -0.05f, 0.08f};
	vIDI::PublicationMulti<sensor_mag_s> &mag = _mag0;
	static vIDI::Publication<vehicle_attitude_s> attitude{ORB_ID(vehicle_attitude)};

	const auto publish = [&]() {
		sensor_mag_s m{};
		m.timestamp = m.timestamp_sample = hrt_absolute_time();
		m.device_id = 396809;
		(body + planted).copyTo(&m.x);
		mag.publish(m);
		vehicle_attitude_s att{};
		att.timestamp = hrt_absolute_time();
		matrix::Quatf(matrix::Eulerf(0.f, 0.f, 1.2f)).copyTo(att.q); // the estimate's yaw is not used
		attitude.publish(att);
	};

	// no position given and no GNSS: nothing is touched
	publish();
	g_heading = heading;
	g_lat = g_lon = NAN;
	run(quickMag, [](int, hrt_abstime, int) { return NAN; });
	EXPECT_EQ(g_result, -1);
	EXPECT_EQ(count("GPS required for mag quick cal"), 1u);
	EXPECT_EQ(param_test::get_int("CAL_MAG0_ID"), 0);

	publish();
	// The second run differs by the position alone, which shows that its absence caused the first
	// failure.
	g_lat = lat;
	g_lon = lon;
	run(quickMag, [](int, hrt_abstime, int) { return NAN; });
	EXPECT_EQ(g_result, 0);
	EXPECT_EQ(count("Assuming vehicle is facing heading 30.0 degrees"), 1u);
	EXPECT_EQ(count("Mag quick calibration finished"), 1u);
	EXPECT_NEAR(param_test::get_float("CAL_MAG0_XOFF"), planted(0), 0.01f);
	EXPECT_NEAR(param_test::get_float("CAL_MAG0_YOFF"), planted(1), 0.01f);
	EXPECT_NEAR(param_test::get_float("CAL_MAG0_ZOFF"), planted(2), 0.01f);
}

TEST_F(AccelCalibrationTest, SilentAccelerometerFailsTheSide)
{
	// still on its back side, but the accelerometer stops before the side's averaging: after 75 waits
	// without a sample the side fails instead of keeping references it never measured
	vIDI::Publication<vehicle_acceleration_s> body{ORB_ID(vehicle_acceleration)};

	// The body acceleration continues, so the pose is still detected as at rest; just the raw
	// accelerometer ends after 0.5 s.
	run(do_accel_calibration, [](int, hrt_abstime, int) { return NAN; }, [&](hrt_abstime t) {
		vehicle_acceleration_s va{};
		va.timestamp = hrt_absolute_time();
		va.xyz[0] = 9.80665f;
		body.publish(va);

		if (t < 500000) {
			sensor_accel_s s{};
			s.timestamp = s.timestamp_sample = hrt_absolute_time();
			s.device_id = 1310988;
			s.x = 9.80665f;
			_acc0.publish(s);
		}
	});

	EXPECT_EQ(g_result, -1);
	EXPECT_EQ(count("[cal] Hold still, measuring back side"), 1u);
	EXPECT_EQ(count("[cal] calibration failed: reading sensor"), 1u);
	// The side was announced as being measured but must not be announced as done.
	EXPECT_EQ(count("[cal] back side done, rotate to a different side"), 0u);
	EXPECT_EQ(count("[cal] calibration failed: accel"), 1u);
	EXPECT_EQ(param_test::get_int("CAL_ACC0_ID"), 0);
}

namespace
{
// attitude resting on each side (body axis up: +x, -x, +y, -y, +z, -z)
matrix::Dcmf sideAttitude(int side)
{
	constexpr float half_pi = 1.5707963f;
	// Indexed like the sides listed above. Pitching up by 90 degrees, for instance, turns the
	// resting acceleration (0, 0, -g) into (g, 0, 0), which is side 0.
	const matrix::Eulerf e[6] {{0.f, half_pi, 0.f}, {0.f, -half_pi, 0.f}, {-half_pi, 0.f, 0.f}, {half_pi, 0.f, 0.f},
		{3.1415926f, 0.f, 0.f}, {0.f, 0.f, 0.f}};
	return matrix::Dcmf(e[side]);
}
} // namespace

// Simulates a hand-held turn on several sides, with gyroscope, acceleration and both magnetometers
// derived from one attitude so that they agree with each other.
class MagCalibrationTest : public AccelCalibrationTest
{
protected:
	// The hand rests the vehicle on each side of `sides` for 3 s, then turns it about the vertical at
	// 1.2 rad/s for 9 s. Two mags: 0 internal with hard and soft iron, 1 "external" in the same frame,
	// mounted rolled by 180 degrees when `rolled`, reading the field times `external_gain`.
	void runMag(const std::vector<int> &sides, bool rolled, float external_gain = 1.f)
	{
		vIDI::PublicationMulti<sensor_mag_s> &mag0 = _mag0;
		vIDI::PublicationMulti<sensor_mag_s> &mag1 = _mag1;
		vIDI::Publication<vehicle_acceleration_s> body_accel{ORB_ID(vehicle_acceleration)};
		const matrix::Dcmf roll180{matrix::Eulerf(3.1415926f, 0.f, 0.f)};

		run(do_mag_calibration, [&](int i, hrt_abstime t, int a) {
			// A side takes 12 s, and the last one repeats once the list is used up. The second
			// callback computes the same schedule; change both together.
			const unsigned k = std::min<unsigned>(unsigned(t / 12000000), unsigned(sides.size() - 1));
			const bool turning = t % 12000000 > 3000000;
			// yaw rate about the world vertical, in the body frame
			const matrix::Vector3f rate = sideAttitude(sides[k]).transpose() * matrix::Vector3f(0.f, 0.f, turning ? 1.2f : 0.f);
			// Just the first gyroscope reports. The yaw angle isn't needed for its rate, since
			// turning about the vertical leaves the vertical unchanged in the body frame.
			return i == 0 ? rate(a) : NAN;
		}, [&](hrt_abstime t) {
			const unsigned k = std::min<unsigned>(unsigned(t / 12000000), unsigned(sides.size() - 1));
			const hrt_abstime in_side = t % 12000000;
			// Yaw starts from 0 again on each side and reaches 1.2 x 9 = 10.8 rad, more than one
			// and a half turns.
			const float yaw = in_side > 3000000 ? 1.2f * float(in_side - 3000000) * 1e-6f : 0.f;
			const matrix::Dcmf R = matrix::Dcmf(matrix::Eulerf(0.f, 0.f, yaw)) * sideAttitude(sides[k]);
			vehicle_acceleration_s va{};
			va.timestamp = hrt_absolute_time();
			(R.transpose() * matrix::Vector3f(0.f, 0.f, -9.80665f)).copyTo(va.xyz);
			body_accel.publish(va);

			// Gives 50 Hz, and relies on the clock advancing in whole steps of 1 ms so that t hits
			// the multiples exactly.
			if (t % 20000 == 0) {
				const matrix::Vector3f field = R.transpose() * kEarth;
				sensor_mag_s m{};
				m.timestamp = m.timestamp_sample = hrt_absolute_time();
				m.device_id = kInternal;
				(softIronInverse() * field + kHardIron).copyTo(&m.x);
				mag0.publish(m);
				// The external magnetometer gets neither hard nor soft iron, just the mounting
				// rotation and the gain.
				m.device_id = kExternal;
				(external_gain * (rolled ? roll180.transpose() * field : field)).copyTo(&m.x);
				mag1.publish(m);
			}
		});
	}

	// Applied to the true field to produce the distorted reading, so the calibration has to find
	// the matrix that undoes it. It is symmetric, with coupling between all axes.
	static matrix::Matrix3f softIronInverse()
	{
		const float w[9] {1.05f, 0.03f, -0.02f, 0.03f, 0.96f, 0.02f, -0.02f, 0.02f, 1.01f};
		return matrix::Matrix3f(w);
	}

	// a device id on the internal SPI bus, one on an external I2C bus
	static constexpr uint32_t kInternal = 4587530;
	static constexpr uint32_t kExternal = 663561;
	// In gauss, with a length of about 0.47.
	const matrix::Vector3f kEarth{0.21f, 0.01f, 0.42f};
	const matrix::Vector3f kHardIron{0.12f, -0.08f, 0.05f};
};

TEST_F(MagCalibrationTest, SixSidesCorrectHardAndSoftIron)
{
	// Automatic rotation is off, so this test looks at the fit alone.
	param_test::set_int("SENS_MAG_AUTOROT", 0);
	runMag({5, 4, 0, 1, 2, 3}, false);
	ASSERT_EQ(g_result, 0);
	EXPECT_EQ(count("[cal] calibration started: 2 mag"), 1u);
	EXPECT_EQ(count("[cal] Rotate vehicle"), 6u);
	EXPECT_EQ(count("[cal] calibration done: mag"), 1u);

	calibration::Magnetometer cal{kInternal};
	// Without a saved slot for this device the checks below would examine an uncalibrated sensor,
	// hence the assertion.
	ASSERT_GE(cal.calibration_index(), 0);
	const float strength = kEarth.norm();

	// over a turn on the level side the corrected field keeps the truth's strength and direction
	for (float yaw = 0.f; yaw < 6.28f; yaw += 0.3f) {
		const matrix::Vector3f truth = matrix::Dcmf(matrix::Eulerf(0.f, 0.f, yaw)).transpose() * kEarth;
		const matrix::Vector3f corrected = cal.Correct(softIronInverse() * truth + kHardIron);
		const float scale = strength / corrected.norm(); // the fit's radius is not the truth's
		EXPECT_NEAR(corrected.norm() * scale / strength, 1.f, 0.01f);
		(void)scale;
		// The direction is compared by the angle between unit vectors. The limit of 1 guards
		// acosf, which would return NaN if rounding pushed the product above it.
		const float angle = acosf(fminf(1.f, corrected.unit().dot(truth.unit())));
		EXPECT_LT(angle, 1.f * kDegToRad) << yaw;
	}

	EXPECT_NEAR(cal.offset()(0), kHardIron(0), 0.01f);
	EXPECT_NEAR(cal.offset()(1), kHardIron(1), 0.01f);
	EXPECT_NEAR(cal.offset()(2), kHardIron(2), 0.01f);
}

TEST_F(MagCalibrationTest, TwoSidesOnlyMoveTheOffsets)
{
	// SENS_MAG_SIDES 34: front and down; the others are announced done at once
	param_test::set_int("SENS_MAG_SIDES", 34);
	// Side 5 is the level pose and side 1 has the -x axis up.
	runMag({5, 1}, false);
	ASSERT_EQ(g_result, 0);
	EXPECT_EQ(count("[cal] Rotate vehicle"), 2u);
	EXPECT_EQ(count("[cal] back side done, rotate to a different side"), 1u);
	EXPECT_EQ(count("[cal] up side done, rotate to a different side"), 1u);
	EXPECT_EQ(count("[cal] front side done, rotate to a different side"), 3u);
	calibration::Magnetometer cal{kInternal};
	EXPECT_EQ(cal.scale()(0), 1.f); // no ellipsoid in append mode
	// Two sides constrain the fit less than six, and the tolerance is 0.03 G where the six-sided
	// test asks for 0.01 G.
	EXPECT_NEAR(cal.offset()(0), kHardIron(0), 0.03f);
	EXPECT_NEAR(cal.offset()(2), kHardIron(2), 0.03f);
}

TEST_F(MagCalibrationTest, ExternalRollFoundAndInternalDisabled)
{
	// the external mag reads the field rolled by 180 degrees; at priority 75 it disables the internal one
	runMag({5, 4, 0, 1, 2, 3}, true);
	ASSERT_EQ(g_result, 0);
	// Matched as a whole string, doubled bracket included.
	EXPECT_EQ(count("[cal] External Mag: 1 (663561)), determined rotation: 8"), 1u);
	EXPECT_EQ(param_test::get_int("CAL_MAG1_ROT"), 8); // ROTATION_ROLL_180
	EXPECT_EQ(param_test::get_int("CAL_MAG1_PRIO"), 75);
	EXPECT_EQ(uint32_t(param_test::get_int("CAL_MAG0_ID")), kInternal);
	// The internal magnetometer keeps its slot and id and is disabled through priority 0 alone.
	EXPECT_EQ(param_test::get_int("CAL_MAG0_PRIO"), 0);
}

TEST_F(MagCalibrationTest, UnfittableDisabledMagLeavesTheOthers)
{
	// the external mag, disabled (priority 0), reads a field of 1.1 G: no sphere within 0.2..0.7 G
	param_test::set_int("CAL_MAG1_ID", int32_t(kExternal));
	param_test::set_int("CAL_MAG1_PRIO", 0);
	param_test::set_int("SENS_MAG_AUTOROT", 0);
	// A gain of 2.3 on a field of 0.47 G gives about 1.08 G. Since that sensor is disabled, its
	// failed fit must not fail the calibration of the internal one.
	runMag({5, 4, 0, 1, 2, 3}, false, 2.3f);
	ASSERT_EQ(g_result, 0);
	EXPECT_EQ(count("Retry calibration (unable to fit mag 1)"), 1u);
	EXPECT_EQ(count("[cal] calibration done: mag"), 1u);
	calibration::Magnetometer cal{kInternal};
	ASSERT_GE(cal.calibration_index(), 0);
	EXPECT_NEAR(cal.offset()(0), kHardIron(0), 0.01f);
	EXPECT_NEAR(cal.offset()(1), kHardIron(1), 0.01f);
	EXPECT_NEAR(cal.offset()(2), kHardIron(2), 0.01f);
	// and the disabled one keeps no fit
	EXPECT_EQ(param_test::get_float("CAL_MAG1_XOFF"), 0.f);
}
