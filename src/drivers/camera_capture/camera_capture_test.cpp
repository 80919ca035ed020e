// camera_capture on the simulated TIM4: exposures on the capture pin (AUX 6) as camera_trigger
// records with feedback (absolute time with the strobe delay, mid-exposure active high and low), the
// verbs and DO_TRIGGER_CONTROL turning it on, off and back to sequence 0, and the rate guard that
// disables capturing on an edge burst with its fault text once.

#include <gtest/gtest.h>

#include "CameraCapture.h"

#include <bus_reset_test.h>
#include <chip/stm32_gpio.h>
#include <driver_test_helpers.h>
#include <kav_arch/io_timer.h>
#include <kav_chip/gpio_model.h>
#include <kav_chip/timer_model.h>
#include <kav_devices/sim_camera.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <kav_platform_common/events.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/camera_trigger.h>
#include <vidi/topics/event.h>
#include <vidi/topics/mavlink_log.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>

#include <cmath>
#include <string>
#include <vector>

extern "C" int camera_capture_main(int argc, char *argv[]);
extern "C" int camera_trigger_main(int argc, char *argv[]);

using driver_test::contains;

namespace
{

constexpr uint32_t kAux5 = GPIO_PORTD | GPIO_PIN13;
constexpr uint32_t kAux6 = GPIO_PORTD | GPIO_PIN14;

int command(const std::string &line, std::string *out = nullptr)
{
	return driver_test::command(camera_capture_main, "camera_capture", line, out);
}

// A level change on the capture pin now, as the camera's strobe drives it; its time.
hrt_abstime edge(bool rising)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	kav::chip::gpio_drive_locked(kAux6, rising);
	kav::chip::timer_pin_edge_locked(kAux6, rising);
	return hrt_absolute_time();
}

class CameraCaptureTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		param_control_autosave(false);
	}

	void SetUp() override
	{
		vidi_test::reset_bus();
		io_timer_reset();
		edge(false);
		param_test::set_int("PWM_AUX_FUNC6", 2032);
	}

	void TearDown() override
	{
		command("stop");
		kav::chip::gpio_release(kAux6);
		param_test::reset_store();
		driver_test::release_topics({ORB_ID(camera_trigger), ORB_ID(vehicle_command), ORB_ID(vehicle_command_ack)});
	}

	void start(int mode, float delay_ms = 0.f, int edge_param = 0)
	{
		param_test::set_int("CAM_CAP_MODE", mode);
		param_test::set_float("CAM_CAP_DELAY", delay_ms);
		param_test::set_int("CAM_CAP_EDGE", edge_param);
		std::string out;
		ASSERT_EQ(command("start", &out), 0) << out;
		ASSERT_EQ(command("on", &out), 0) << out;
		kav_usleep(20000);
	}

	// A pulse on the capture pin: level high (or low, active_low) for width us; its start.
	hrt_abstime pulse(hrt_abstime width, bool active_low = false)
	{
		const hrt_abstime t = edge(!active_low);
		kav_usleep(uint32_t(width));
		edge(active_low);
		kav_usleep(2000);
		captured();   // the topic holds one record
		return t;
	}

	std::vector<camera_trigger_s> captured()
	{
		camera_trigger_s t;

		while (_trigger_sub.update(&t)) {
			_captured.push_back(t);
		}

		return _captured;
	}

	vIDI::Subscription _trigger_sub{ORB_ID(camera_trigger)};
	std::vector<camera_trigger_s> _captured;
};

TEST_F(CameraCaptureTest, ExposuresStampedByMode)
{
	// mode, strobe delay, edge parameter, the shot's time from the pulse's start (10 ms wide)
	struct Case {
		int mode;
		float delay_ms;
		int edge;
		bool active_low;
		int64_t offset_us;
	} cases[] = {
		{0, 2.5f, 0, false, 10000 - 2500},   // the falling edge, 2.5 ms before
		{0, 0.f, 1, false, 0},               // the rising edge
		{1, 0.f, 0, false, 5000},            // mid-exposure of the high pulse
		{2, 0.f, 0, true, 5000},             // mid-exposure of the low pulse
	};

	for (const Case &c : cases) {
		SCOPED_TRACE("mode " + std::to_string(c.mode) + " edge " + std::to_string(c.edge));
		command("stop");
		io_timer_reset();
		edge(c.active_low);
		captured();
		_captured.clear();
		start(c.mode, c.delay_ms, c.edge);
		std::vector<hrt_abstime> starts;

		for (int i = 0; i < 3; i++) {
			starts.push_back(pulse(10000, c.active_low));
			captured();
			kav_usleep(50000);
		}

		const std::vector<camera_trigger_s> shots = captured();
		ASSERT_EQ(shots.size(), 3u);

		for (size_t i = 0; i < shots.size(); i++) {
			EXPECT_EQ(int64_t(shots[i].timestamp - starts[i]), c.offset_us) << i;
			EXPECT_EQ(shots[i].seq, i) << "one a shot";
			EXPECT_TRUE(shots[i].feedback);
			EXPECT_GT(shots[i].timestamp_utc, 0u);
		}

		if (c.mode != 0) {
			std::string out;
			command("status", &out);
			EXPECT_TRUE(contains(out, "Last exposure time : 10.00 ms")) << out;
		}
	}
}

TEST_F(CameraCaptureTest, AnEndBeforeAnyStartPublishesNothing)
{
	start(1);
	edge(true);
	edge(false);   // a start and an end within the same instant: 0 us, but a start
	captured();
	_captured.clear();
	kav_usleep(50000);
	edge(false);
	kav_usleep(10000);
	EXPECT_TRUE(captured().empty()) << "a falling edge without its rising one";
}

TEST_F(CameraCaptureTest, VerbsAndTriggerControl)
{
	std::string out;
	EXPECT_NE(command("on", &out), 0);
	EXPECT_TRUE(contains(out, "not running")) << out;
	EXPECT_NE(command("flash", &out), 0);
	EXPECT_TRUE(contains(out, "usage: camera_capture {start|stop|on|off|reset|status}")) << out;

	start(0);
	EXPECT_EQ(command("start", &out), 0);
	EXPECT_TRUE(contains(out, "already running")) << out;
	pulse(1000);
	pulse(1000);
	ASSERT_EQ(captured().size(), 2u);
	command("status", &out);
	EXPECT_TRUE(contains(out, "Capture enabled : YES")) << out;
	EXPECT_TRUE(contains(out, "Frame sequence : 2")) << out;
	EXPECT_TRUE(contains(out, "Status chan: 5 edges:")) << out;

	command("reset");
	command("status", &out);
	EXPECT_TRUE(contains(out, "Capture enabled : NO")) << out;
	EXPECT_TRUE(contains(out, "Frame sequence : 0")) << out;
	pulse(1000);
	EXPECT_EQ(captured().size(), 2u) << "off after reset";

	// DO_TRIGGER_CONTROL from a station: on; to another system: ignored
	vIDI::Publication<vehicle_command_s> cmd_pub{ORB_ID(vehicle_command)};
	vIDI::Subscription acks{ORB_ID(vehicle_command_ack)};
	auto control = [&](float on, uint8_t target) {
		vehicle_command_s c{};
		c.timestamp = hrt_absolute_time();
		c.command = vehicle_command_s::VEHICLE_CMD_DO_TRIGGER_CONTROL;
		c.param1 = on;
		c.target_system = target;
		c.source_system = 255;
		c.source_component = 190;
		cmd_pub.publish(c);
		kav_usleep(150000);
	};
	control(1.f, 2);
	vehicle_command_ack_s ack{};
	EXPECT_FALSE(acks.update(&ack));
	pulse(1000);
	EXPECT_EQ(captured().size(), 2u);
	control(1.f, 1);
	ASSERT_TRUE(acks.update(&ack));
	EXPECT_EQ(ack.result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_EQ(ack.target_system, 255);
	pulse(1000);
	ASSERT_EQ(captured().size(), 3u);
	EXPECT_EQ(captured()[2].seq, 0u);
	control(NAN, 1);
	ASSERT_TRUE(acks.update(&ack));
	EXPECT_EQ(ack.result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_DENIED);

	param_test::set_int("PWM_AUX_FUNC6", 0);
	command("stop");
	ASSERT_EQ(command("start"), 0);
	command("on", &out);
	EXPECT_TRUE(contains(out, "No capture channel configured")) << out;
	command("status", &out);
	EXPECT_TRUE(contains(out, "No Capture channel configured")) << out;
}

TEST_F(CameraCaptureTest, EdgeBurstDisablesCaptureWithOneFaultText)
{
	start(0);
	vIDI::Subscription texts{ORB_ID(mavlink_log)};
	vIDI::Subscription events_sub{ORB_ID(event)};
	driver_test::LogLines log;

	// falling edges 100 us apart: the guard counts past 100 and switches the input off
	for (int i = 0; i < 300; i++) {
		edge(i % 2 == 0);
		kav_usleep(50);
	}

	kav_usleep(10000);
	const size_t in_burst = captured().size();
	EXPECT_GT(in_burst, 0u);
	std::string out;
	command("status", &out);
	EXPECT_TRUE(contains(out, "Capture enabled : NO")) << out;

	for (int i = 0; i < 4; i++) {
		pulse(5000);
	}

	EXPECT_EQ(captured().size(), in_burst) << "nothing after the burst";
	int said = 0;
	mavlink_log_s text;

	while (texts.update(&text)) {
		said += std::string(text.text) == "Hardware fault: Camera capture disabled\t";
		EXPECT_EQ(text.severity, 4);
	}

	EXPECT_EQ(said, 1);
	int sent = 0;
	event_s e;

	while (events_sub.update(&e)) {
		sent += e.id == 27951757u;
	}

	EXPECT_EQ(sent, 1);
	EXPECT_TRUE(contains(log.text(), "Hardware fault: Camera capture disabled")) << log.text();

	// on again: exposures at a camera's pace are taken
	command("on");
	edge(false);
	kav_usleep(1000);
	const size_t before = captured().size();

	for (int i = 0; i < 3; i++) {
		pulse(5000);
	}

	EXPECT_EQ(captured().size(), before + 3);
}

// The camera trigger's GPIO pulses on AUX 5 make the simulated camera expose; its strobe on AUX 6 is
// captured at mid-exposure (CAM_CAP_MODE 1), once per exposure; a camera without strobe gives none; a
// self-timed camera is captured without any trigger.
TEST_F(CameraCaptureTest, CameraExposuresFromTriggerPulsesAndOnItsOwn)
{
	struct Case {
		const char *what;
		bool triggered;
		bool no_strobe;
	} cases[] = {{"triggered", true, false}, {"no strobe", true, true}, {"self-timed", false, false}};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		command("stop");
		driver_test::command(camera_trigger_main, "camera_trigger", "stop");
		io_timer_reset();
		captured();
		_captured.clear();
		kav::devices::SimCamera::Config config;
		config.trigger_pin = c.triggered ? kAux5 : 0;
		config.strobe_pin = kAux6;
		config.delay_us = 2000;
		config.exposure_us = 10000;
		config.interval_us = c.triggered ? 0 : 300000;
		kav::devices::SimCamera camera(config);
		camera.set_no_strobe(c.no_strobe);
		start(1);

		if (c.triggered) {
			param_test::set_int("PWM_AUX_FUNC5", 2000);
			param_test::set_int("TRIG_INTERFACE", 1);
			param_test::set_int("TRIG_POLARITY", 1);
			param_test::set_int("TRIG_MODE", 2);
			param_test::set_float("TRIG_INTERVAL", 300.f);
			ASSERT_EQ(driver_test::command(camera_trigger_main, "camera_trigger", "start"), 0);
		}

		for (int i = 0; i < 100; i++) {
			kav_usleep(10000);
			captured();
		}

		driver_test::command(camera_trigger_main, "camera_trigger", "stop");
		const std::vector<kav::devices::SimCamera::Exposure> exposures = camera.exposures();
		ASSERT_GE(exposures.size(), 3u);
		std::vector<camera_trigger_s> measured;

		for (const camera_trigger_s &t : captured()) {
			if (t.feedback) {
				measured.push_back(t);
			}
		}

		if (c.no_strobe) {
			EXPECT_TRUE(measured.empty());
			continue;
		}

		ASSERT_GE(measured.size(), exposures.size() - 1);

		for (size_t i = 0; i < measured.size(); i++) {
			EXPECT_EQ(measured[i].timestamp, exposures[i].start_us + 5000) << i;
			EXPECT_EQ(measured[i].seq, i);
		}
	}

	driver_test::command(camera_trigger_main, "camera_trigger", "stop");
}

} // namespace
