// heater against published sensor and battery records and a /dev/kavio double: the controller's
// on-time in its cases, the integrator, supply compensation, binding, a silent or NaN sensor, the
// command's texts and the switch left off and disabled on stop; and through the co-processor driver
// to the simulated part's heater level.

#include <gtest/gtest.h>

#include <driver_test_helpers.h>
#include <kav_chip/serial_model.h>
#include <kav_devices/kavio_heater_double.h>
#include <kav_devices/sim_kavio.h>
#include <lib/parameters/test_support/param_test_helpers.h>

#include <drivers/drv_hrt.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/battery_status.h>
#include <vidi/topics/heater_status.h>
#include <vidi/topics/sensor_accel.h>
#include <vidi/topics/sensor_hygrometer.h>

#include <math.h>
#include <memory>
#include <string>
#include <vector>

extern "C" int heater_main(int argc, char *argv[]);
extern "C" int kavio_main(int argc, char *argv[]);

using driver_test::contains;
using kav::devices::KavioHeaterDouble;

namespace
{

constexpr uint32_t kAccelId = 0x380022;
constexpr uint32_t kOtherAccelId = 0x250009;
constexpr int kOn = 1;
constexpr int kOff = 0;
constexpr int kDisabled = -1;

int run(const std::string &line, std::string *out = nullptr)
{
	return driver_test::command(heater_main, "heater", line, out);
}

// A switching on and the switching off after it.
struct Pulse {
	uint64_t on_us;
	uint64_t length_us;
};

class HeaterTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override
	{
		param_test::reset_store();
		_kavio.reset();
		_kavio = std::make_unique<KavioHeaterDouble>();
		_topics = std::make_unique<Topics>();
		ASSERT_TRUE(_kavio->registered());
	}

	void TearDown() override
	{
		run("stop");
		kav_usleep(20000);
		_kavio.reset();
		_topics.reset();
		driver_test::release_topics({ORB_ID(sensor_accel), ORB_ID(sensor_hygrometer), ORB_ID(battery_status),
					     ORB_ID(heater_status)});
		param_test::reset_store();
	}

	void accel(float temperature, uint32_t device_id = kAccelId)
	{
		sensor_accel_s a{};
		a.timestamp = hrt_absolute_time();
		a.timestamp_sample = a.timestamp;
		a.device_id = device_id;
		a.z = -9.8f;
		a.temperature = temperature;
		(device_id == kAccelId ? _topics->accel : _topics->other_accel).publish(a);
	}

	void battery(float voltage)
	{
		battery_status_s b{};
		b.timestamp = hrt_absolute_time();
		b.voltage_v = voltage;
		b.current_a = 1.5f;
		b.connected = true;
		_topics->battery.publish(b);
	}

	// Started and bound to the accelerometer, whose first temperature the heater has not seen yet.
	void start_bound()
	{
		accel(NAN);
		std::string out;
		ASSERT_EQ(run("start -i 1", &out), 0) << out;
		kav_usleep(5000);
	}

	heater_status_s status()
	{
		heater_status_s s{};
		_topics->status.copy(&s);
		return s;
	}

	// The heater's pulses since the given time: each switching on with the time to the next switching.
	std::vector<Pulse> pulses(uint64_t since_us = 0) const
	{
		std::vector<Pulse> out;
		const std::vector<KavioHeaterDouble::Call> calls = _kavio->calls();

		for (size_t i = 0; i < calls.size(); i++) {
			if (calls[i].mode == kOn && calls[i].time_us >= since_us) {
				const uint64_t end = i + 1 < calls.size() ? calls[i + 1].time_us : UINT64_MAX;
				out.push_back({calls[i].time_us, end == UINT64_MAX ? end : end - calls[i].time_us});
			}
		}

		return out;
	}

	// the test's ends of the topics, made again with the bus
	struct Topics {
		vIDI::PublicationMulti<sensor_accel_s> accel{ORB_ID(sensor_accel)};
		vIDI::PublicationMulti<sensor_accel_s> other_accel{ORB_ID(sensor_accel)};
		vIDI::Publication<battery_status_s> battery{ORB_ID(battery_status)};
		vIDI::Subscription status{ORB_ID(heater_status)};
	};

	std::unique_ptr<KavioHeaterDouble> _kavio;
	std::unique_ptr<Topics> _topics;
};

// The on-time of the first period from one temperature, with the defaults (target 55 degC, P 1, I
// 0.025, FF 0.05, IMAX 0.25) and the supply compensation of the case.
struct OnTimeCase {
	const char *name;
	float temperature;
	float nominal_v;          // HEATER1_NOM_V
	float supply_v;           // NaN: no battery status
	uint64_t battery_age_us;  // of the battery status when the temperature comes
	uint32_t on_time_us;
	float multiplier;
};

TEST_F(HeaterTest, OnTimeOfTheFirstPeriodInEachCase)
{
	const OnTimeCase cases[] = {
		// P = 10: saturated, on for the whole period
		{"10 degC below target", 45.f, 0.f, NAN, 0, 10000, 1.f},
		// the feed-forward alone
		{"at target", 55.f, 0.f, NAN, 0, 500, 1.f},
		// P 0.5, I 0.0125, FF 0.05
		{"0.5 degC below", 54.5f, 0.f, NAN, 0, 5625, 1.f},
		{"above target: off", 56.f, 0.f, NAN, 0, 0, 1.f},
		// (12 / 16)^2 = 0.5625
		{"NOM_V 12 at 16 V", 54.5f, 12.f, 16.f, 0, 3164, 0.5625f},
		{"NOM_V 12 at 16 V, at target", 55.f, 12.f, 16.f, 0, 281, 0.5625f},
		{"NOM_V 12 at 16 V, saturated", 45.f, 12.f, 16.f, 0, 5625, 0.5625f},
		{"NOM_V 12 at 11 V: not scaled", 54.5f, 12.f, 11.f, 0, 5625, 1.f},
		{"NOM_V 12, no battery status: off", 45.f, 12.f, NAN, 0, 0, 1.f},
		{"NOM_V 12, battery status 600 ms old: off", 45.f, 12.f, 16.f, 600000, 0, 1.f},
		{"NOM_V 12, battery status 400 ms old", 54.5f, 12.f, 16.f, 400000, 3164, 0.5625f},
		{"NOM_V 12, NaN voltage: not scaled", 54.5f, 12.f, NAN, 1, 5625, 1.f},
	};

	for (const OnTimeCase &c : cases) {
		SCOPED_TRACE(c.name);
		ASSERT_EQ(param_test::set_float("HEATER1_NOM_V", c.nominal_v), 0);
		start_bound();

		if (!isnan(c.supply_v) || c.battery_age_us != 0) {
			battery(c.supply_v);
			kav_usleep(c.battery_age_us);
		}

		const uint64_t from = kav::host::now();
		accel(c.temperature);
		kav_usleep(30000);
		const std::vector<Pulse> p = pulses(from);

		if (c.on_time_us == 0) {
			EXPECT_TRUE(p.empty()) << (p.empty() ? 0 : p.front().length_us);

		} else {
			ASSERT_FALSE(p.empty());
			EXPECT_EQ(p.front().length_us, c.on_time_us);
			// switched on within a period of the temperature
			EXPECT_LE(p.front().on_us - from, 10000u);
			EXPECT_EQ(p.size(), 1u) << "one temperature, one period";
		}

		const heater_status_s s = status();
		EXPECT_EQ(s.controller_time_on_usec, c.on_time_us);
		EXPECT_FLOAT_EQ(s.nominal_multiplier, c.multiplier);
		EXPECT_EQ(s.controller_period_usec, 10000u);
		EXPECT_FLOAT_EQ(s.feed_forward_value, 0.05f);
		EXPECT_EQ(s.mode, heater_status_s::MODE_KAVIO);
		EXPECT_EQ(s.device_id, kAccelId);
		EXPECT_FALSE(s.heater_on);
		// the next case on a fresh heater, bus and store
		TearDown();
		SetUp();
	}
}

TEST_F(HeaterTest, IntegratorPersistsBetweenPeriodsWithinItsLimit)
{
	start_bound();

	// 20 periods 10 degC below: I would reach 5 without the limit
	for (int i = 0; i < 20; i++) {
		accel(45.f);
		kav_usleep(20000);
	}

	EXPECT_FLOAT_EQ(status().integrator_value, 0.25f);
	EXPECT_TRUE(status().temperature_target_met == false);

	// at target: the feed-forward and the kept integrator, (0.05 + 0.25) * 10000
	uint64_t from = kav::host::now();
	accel(55.f);
	kav_usleep(20000);
	std::vector<Pulse> p = pulses(from);
	ASSERT_EQ(p.size(), 1u);
	EXPECT_EQ(p[0].length_us, 3000u);
	EXPECT_TRUE(status().temperature_target_met);
	EXPECT_FLOAT_EQ(status().proportional_value, 0.f);

	// 2 degC above: still met; 0.25 - 0.05 left, P -2: off
	from = kav::host::now();
	accel(57.f);
	kav_usleep(20000);
	EXPECT_TRUE(pulses(from).empty());
	EXPECT_FLOAT_EQ(status().integrator_value, 0.2f);
	EXPECT_TRUE(status().temperature_target_met);

	accel(58.f);
	kav_usleep(20000);
	EXPECT_FALSE(status().temperature_target_met);
}

TEST_F(HeaterTest, ASilentOrNaNSensorKeepsTheHeaterOff)
{
	start_bound();
	accel(45.f);
	kav_usleep(30000);
	ASSERT_EQ(pulses().size(), 1u);

	// silent: the saturated period ends and nothing switches on again
	const uint64_t from = kav::host::now();
	kav_usleep(1000000);
	EXPECT_TRUE(pulses(from).empty());
	EXPECT_FALSE(_kavio->heater_on());

	// NaN temperatures
	for (int i = 0; i < 50; i++) {
		accel(NAN);
		kav_usleep(10000);
	}

	EXPECT_TRUE(pulses(from).empty());
	EXPECT_FALSE(_kavio->heater_on());

	// and it comes back with a temperature
	accel(45.f);
	kav_usleep(30000);
	EXPECT_EQ(pulses(from).size(), 1u);
}

TEST_F(HeaterTest, BindsTheSensorOfItsDeviceId)
{
	driver_test::LogLines log;
	accel(50.f, kAccelId);
	accel(50.f, kOtherAccelId);
	ASSERT_EQ(param_test::set_int("HEATER1_IMU_ID", int32_t(kOtherAccelId)), 0);
	ASSERT_EQ(run("start"), 0);
	kav_usleep(5000);
	EXPECT_TRUE(contains(log.text(), "heater 1 bound accel instance 1 (device_id=" + std::to_string(kOtherAccelId)
			     + ")")) << log.text();

	// only the bound instance's temperature counts
	uint64_t from = kav::host::now();
	accel(45.f, kAccelId);
	kav_usleep(30000);
	EXPECT_TRUE(pulses(from).empty());
	accel(45.f, kOtherAccelId);
	kav_usleep(30000);
	EXPECT_EQ(pulses(from).size(), 1u);
	EXPECT_EQ(status().device_id, kOtherAccelId);

	std::string out;
	ASSERT_EQ(run("status -i 1", &out), 0);
	EXPECT_TRUE(contains(out, "instance 1: running")) << out;
	EXPECT_TRUE(contains(out, "instance 1: Sensor ID is " + std::to_string(kOtherAccelId))) << out;
	EXPECT_TRUE(contains(out, "instance 1: Sensor Temperature is 45.000000")) << out;
	EXPECT_TRUE(contains(out, "instance 1: Set Temperature is 55.000000")) << out;
}

TEST_F(HeaterTest, WithoutAMatchingSensorItRetriesEverySecond)
{
	driver_test::LogLines log;
	accel(50.f, kAccelId);
	ASSERT_EQ(param_test::set_int("HEATER1_IMU_ID", 12345), 0);
	ASSERT_EQ(run("start"), 0);
	kav_usleep(2500000);

	const std::string text = log.text();
	size_t count = 0;

	for (size_t at = text.find("heater 1: no sensor_accel matches device_id=12345"); at != std::string::npos;
	     at = text.find("heater 1: no sensor_accel matches device_id=12345", at + 1)) {
		count++;
	}

	EXPECT_EQ(count, 3u) << text;   // at 0, 1 and 2 s
	accel(40.f);
	kav_usleep(30000);
	EXPECT_TRUE(pulses().empty());
}

TEST_F(HeaterTest, NoSensorAtAllAndTheHygrometerSource)
{
	{
		driver_test::LogLines log;
		ASSERT_EQ(run("start"), 0);
		kav_usleep(5000);
		EXPECT_TRUE(contains(log.text(), "heater 1: no sensor_accel instances available")) << log.text();
		run("stop");
		kav_usleep(5000);
	}

	ASSERT_EQ(param_test::set_int("HEATER1_TEMP_SRC", 1), 0);
	vIDI::PublicationMulti<sensor_hygrometer_s> hygro_pub{ORB_ID(sensor_hygrometer)};
	sensor_hygrometer_s h{};
	h.timestamp = hrt_absolute_time();
	h.device_id = 0x7d0001;
	h.temperature = NAN;
	hygro_pub.publish(h);
	accel(45.f);

	driver_test::LogLines log;
	ASSERT_EQ(run("start"), 0);
	kav_usleep(5000);
	EXPECT_TRUE(contains(log.text(), "heater 1 bound hygrometer instance 0 (device_id=" + std::to_string(0x7d0001)
			     + ")")) << log.text();

	const uint64_t from = kav::host::now();
	accel(45.f);
	kav_usleep(30000);
	EXPECT_TRUE(pulses(from).empty()) << "the accelerometer is not the source";
	h.timestamp = hrt_absolute_time();
	h.temperature = 54.5f;
	hygro_pub.publish(h);
	kav_usleep(30000);
	const std::vector<Pulse> p = pulses(from);
	ASSERT_EQ(p.size(), 1u);
	EXPECT_EQ(p[0].length_us, 5625u);
	EXPECT_EQ(status().temperature_source, 1);
}

TEST_F(HeaterTest, CommandTexts)
{
	std::string out;
	EXPECT_NE(run("", &out), 0);
	EXPECT_TRUE(contains(out, "usage: heater {start|stop|status} [-i N]")) << out;
	EXPECT_NE(run("restart", &out), 0);
	EXPECT_TRUE(contains(out, "unknown command")) << out;
	EXPECT_NE(run("status", &out), 0);
	EXPECT_TRUE(contains(out, "not running")) << out;

	// only the first instance can start
	for (const char *n : {"2", "3"}) {
		EXPECT_NE(run(std::string("start -i ") + n, &out), 0);
		EXPECT_TRUE(contains(out, std::string("invalid instance ") + n)) << out;
		EXPECT_NE(run("status", &out), 0);
	}

	EXPECT_TRUE(_kavio->calls().empty()) << "no instance made";

	accel(50.f);
	EXPECT_EQ(run("start", &out), 0);
	EXPECT_TRUE(contains(out, "Heater numbers start from 1, trying to start all Heaters")) << out;
	EXPECT_EQ(run("start -i 1", &out), 0);
	EXPECT_TRUE(contains(out, "heater 1 already running")) << out;
	EXPECT_EQ(run("status", &out), 0);
	EXPECT_TRUE(contains(out, "instance 1: running")) << out;
	EXPECT_NE(run("status -i 2", &out), 0);
	EXPECT_TRUE(contains(out, "not running")) << out;

	EXPECT_EQ(run("stop", &out), 0);
	EXPECT_TRUE(contains(out, "All heater stoped")) << out;
	kav_usleep(5000);
	EXPECT_NE(run("status", &out), 0);
	EXPECT_TRUE(contains(out, "not running")) << out;
	EXPECT_EQ(_kavio->open_files(), 0);

	// -i 1 stops that instance
	EXPECT_EQ(run("start -i 1"), 0);
	EXPECT_EQ(run("stop -i 1"), 0);
	kav_usleep(5000);
	EXPECT_NE(run("status"), 0);
}

TEST_F(HeaterTest, DisabledByItsParameter)
{
	ASSERT_EQ(param_test::set_int("HEATER1_IMU_ID", -1), 0);
	std::string out;
	EXPECT_NE(run("start", &out), 0);
	EXPECT_TRUE(contains(out, "heater 1 disabled (HEATER1_IMU_ID=-1)")) << out;
	EXPECT_NE(run("status"), 0);
}

TEST_F(HeaterTest, StopLeavesTheSwitchOffThenDisabled)
{
	start_bound();
	accel(45.f);
	kav_usleep(13000);   // within the saturated period
	ASSERT_TRUE(_kavio->heater_on());

	ASSERT_EQ(run("stop"), 0);
	kav_usleep(20000);
	const std::vector<KavioHeaterDouble::Call> calls = _kavio->calls();
	ASSERT_GE(calls.size(), 3u);
	EXPECT_EQ(calls.front().mode, kOff) << "switched off when made";
	EXPECT_EQ(calls.back().mode, kDisabled);
	EXPECT_EQ(calls[calls.size() - 2].mode, kOff);
	EXPECT_FALSE(_kavio->heater_on());
	EXPECT_EQ(_kavio->open_files(), 0);
	EXPECT_TRUE(pulses(calls.back().time_us).empty());
}

TEST_F(HeaterTest, WithoutTheDeviceTheControllerStillRunsAndPublishes)
{
	_kavio.reset();
	start_bound();
	accel(45.f);
	kav_usleep(13000);
	const heater_status_s s = status();
	EXPECT_EQ(s.controller_time_on_usec, 10000u);
	EXPECT_TRUE(s.heater_on);
	EXPECT_FLOAT_EQ(s.temperature_sensor, 45.f);
	EXPECT_FLOAT_EQ(s.temperature_target, 55.f);
	EXPECT_FLOAT_EQ(s.proportional_value, 10.f);
}

// The same controller through the co-processor's driver: each switching becomes the part's heater
// level (10000 on, 0 off), and the stop leaves it disabled (65535).
TEST_F(HeaterTest, SwitchesTheCoprocessorsHeaterThroughItsDriver)
{
	_kavio.reset();   // the driver's /dev/kavio in place of the double's
	stm32_serialinit();
	kav::devices::SimKavio part("");
	ASSERT_EQ(part.attach(), 0);
	part.load_firmware(std::vector<uint8_t>(256, 0x5a));
	ASSERT_EQ(driver_test::command(kavio_main, "kavio", "start"), 0);
	start_bound();

	const uint64_t from = kav::host::now();
	accel(54.5f);
	kav_usleep(30000);
	std::vector<kav::devices::SimKavio::HeaterLevel> levels;

	for (const auto &l : part.heater_levels()) {
		if (l.time_us >= from) {
			levels.push_back(l);
		}
	}

	ASSERT_EQ(levels.size(), 2u);
	EXPECT_EQ(levels[0].level, 10000);
	EXPECT_EQ(levels[1].level, 0);
	// the on-time of the case "0.5 degC below", give or take a register exchange
	EXPECT_NEAR(double(levels[1].time_us - levels[0].time_us), 5625.0, 200.0);

	ASSERT_EQ(run("stop"), 0);
	kav_usleep(20000);
	EXPECT_EQ(part.heater_levels().back().level, 65535) << "disabled";
	driver_test::command(kavio_main, "kavio", "stop");
	kav_usleep(20000);
}

} // namespace
