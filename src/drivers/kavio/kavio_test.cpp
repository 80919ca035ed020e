// kavio against the simulated co-processor on USART6: the start-up failures and their texts, the
// output values, the failsafe when they stop, the arming mirror, RC input with its RSSI, the device
// controls, the commands refused while armed or while running, and a new part flashed and started.

#include <gtest/gtest.h>

#include "kavio_crc.h"
#include "kavio_image.h"
#include "kavio_ioctl.h"
#include "kavio_registers.h"

#include <driver_test_helpers.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/serial_model.h>
#include <kav_devices/sim_kavio.h>
#include <kav_host/lockstep.h>
#include <kav_os/fs.h>
#include <kav_os/kav_os.h>
#include <kav_platform_common/events.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/actuator_armed.h>
#include <vidi/topics/actuator_motors.h>
#include <vidi/topics/actuator_outputs.h>
#include <vidi/topics/button_event.h>
#include <vidi/topics/event.h>
#include <vidi/topics/input_rc.h>
#include <vidi/topics/kavio_status.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern "C" int kavio_main(int argc, char *argv[]);

using driver_test::contains;
using kav::devices::SimKavio;

namespace
{

// Passes one command line to kavio_main and returns its result. The tests search the captured log
// together with out, so a message is found by whichever way it was printed.
int run(const std::string &line, std::string *out = nullptr)
{
	return driver_test::command(kavio_main, "kavio", line, out);
}

// The counterpart of the reader in kavio_image.cpp: 0x4f49564b is stored as 4b 56 49 4f. The
// vector must already reach at + 4 bytes.
void le32(std::vector<uint8_t> &v, size_t at, uint32_t value)
{
	for (int b = 0; b < 4; b++) {
		v[at + b] = uint8_t(value >> (8 * b));
	}
}

// An image as the build makes it: header, then code.
std::vector<uint8_t> image(size_t code_size)
{
	std::vector<uint8_t> v(sizeof(KavioImageHeader) + code_size);

	// A pattern that changes from byte to byte, so misplaced code alters the CRC: index 16 gives
	// 213 and index 20 wraps from 265 to 9.
	for (size_t i = sizeof(KavioImageHeader); i < v.size(); i++) {
		v[i] = uint8_t(i * 13 + 5);
	}

	le32(v, 0, KAVIO_IMAGE_MAGIC);
	le32(v, 4, KAVIO_IMAGE_VERSION);
	le32(v, 8, uint32_t(code_size));
	// Covers the code alone and starts from 0, just as kavio_image_check recomputes it.
	le32(v, 12, kavio_crc32(v.data() + sizeof(KavioImageHeader), code_size, 0));
	return v;
}

// Gives each test its own simulated part and a temporary directory mounted as the SD card, while
// the timer and the parameters are started once for the suite. The tests drive the driver through
// topics, shell commands and the device, then look at the part's registers through _sim.
class KavioTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		hrt_init();
		param_test::start();
		// Parameters set by a test are not to be saved in the background; TearDown resets the
		// store.
		param_control_autosave(false);
	}

	void SetUp() override
	{
		// mkdtemp writes the unique name over the X characters, so this has to be a writable array
		// and not a pointer to a literal.
		char tmpl[] = "/tmp/kavio_test_XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		_dir = tmpl;
		ASSERT_EQ(kav_mount(_dir.c_str(), "/fs/microsd", 0), 0);
		stm32_serialinit();
		_sim = std::make_unique<SimKavio>(_dir + "/flash.bin");
		ASSERT_EQ(_sim->attach(), 0);
		// 1008 bytes of code and the 16-byte header make a 1024-byte image.
		_sim->load_firmware(image(1008));
	}

	void TearDown() override
	{
		// The driver is stopped while the simulated part still exists, since it talks to that part
		// until then.
		run("stop");
		// actuator_armed is not among the topics released below, so a test that ended armed would
		// hand that state to the next one.
		publishArmed(false);
		kav_usleep(20000);
		_sim.reset();
		driver_test::release_topics({ORB_ID(input_rc), ORB_ID(kavio_status), ORB_ID(actuator_outputs),
					     ORB_ID(vehicle_command_ack), ORB_ID(safety_button)});
		param_test::reset_store();
		kav_umount("/fs/microsd");
		std::string cmd = "rm -rf " + _dir;
		(void)system(cmd.c_str());
	}

	void publishArmed(bool armed, bool lockdown = false)
	{
		actuator_armed_s a{};
		a.timestamp = hrt_absolute_time();
		a.armed = armed;
		a.ready_to_arm = true;
		a.lockdown = lockdown;
		_armed_pub.publish(a);
	}

	void start()
	{
		std::string out;
		driver_test::LogLines lines;
		// A failed ASSERT leaves only this helper: the failure is recorded, but the calling test
		// carries on.
		ASSERT_EQ(run("start", &out), 0) << out << lines.text();
		// Gives the started driver 100 ms to reach the part before a test reads registers.
		kav_usleep(100000);
	}

	// Motor 1 at the given control every 4 ms for the given time.
	void fly(float motor1, hrt_abstime duration)
	{
		// Keeps the stream of controls alive for the whole time, since the tests depend on whether
		// outputs continue: 400 ms makes about 100 messages.
		const hrt_abstime end = hrt_absolute_time() + duration;

		while (hrt_absolute_time() < end) {
			actuator_motors_s m{};
			m.timestamp = m.timestamp_sample = hrt_absolute_time();

			// Just motor 1 gets a number; NAN marks the other controls as having none.
			for (float &c : m.control) { c = NAN; }

			m.control[0] = motor1;
			_motors_pub.publish(m);
			kav_usleep(4000);
		}
	}

	// Reads the simulated part directly and not through the driver, so it shows what actually
	// arrived there.
	uint16_t setup(uint8_t offset) { return _sim->reg(kavio::PAGE_SETUP, offset); }

	// Opens and closes the device on each call. Without a running driver the open fails, and its
	// negative result is returned in place of the control's.
	int control(int cmd, unsigned long arg)
	{
		const int fd = kav_open(KAVIO_DEVICE_PATH, KAV_O_RDWR);

		if (fd < 0) {
			return fd;
		}

		const int ret = kav_ioctl(fd, cmd, arg);
		kav_close(fd);
		return ret;
	}

	std::string _dir;
	std::unique_ptr<SimKavio> _sim;
	vIDI::Publication<actuator_armed_s> _armed_pub{ORB_ID(actuator_armed)};
	vIDI::Publication<actuator_motors_s> _motors_pub{ORB_ID(actuator_motors)};
};

TEST_F(KavioTest, StartFailsOnASilentWrongOrBadlyConfiguredPart)
{
	// The first two rows write the accepted protocol version 5 back to offset 0, so the fault is
	// all that makes them fail. The other rows have no fault and one wrong configuration value
	// each.
	const struct {
		const char *what;
		SimKavio::Fault fault;
		uint8_t config_offset;
		uint16_t config_value;
		const char *text;
		const char *event;
		bool reboots;
	} cases[] = {
		{"silent", SimKavio::Fault::Silent, 0, 5, "Failed to communicate with IO, abort.", "kavio_comm_failed", false},
		{"corrupt replies", SimKavio::Fault::CorruptCode, 0, 5, "Failed to communicate with IO, abort.", "kavio_comm_failed", false},
		{"protocol 4", SimKavio::Fault::None, 0, 4, "IO protocol/firmware mismatch, abort.", "kavio_proto_fw_mismatch", false},
		{"no actuators", SimKavio::Fault::None, 5, 0, "config read error", "kavio_config_read_failed", true},
		{"transfer too short", SimKavio::Fault::None, 3, 10, "config read error", "kavio_config_read_failed", true},
	};

	for (const auto &c : cases) {
		// Each round needs a fresh part: the previous one left a changed configuration register,
		// and the "no actuators" case left the part in its boot loader.
		_sim->load_firmware(image(1008));
		_sim->set_reg(0, c.config_offset, c.config_value);
		_sim->set_fault(c.fault);
		vIDI::Subscription events{ORB_ID(event)};
		// Subscribed before the start, because the event is sent while start is still running.
		events.subscribe();
		driver_test::LogLines lines;
		const hrt_abstime t0 = hrt_absolute_time();
		std::string out;
		EXPECT_NE(run("start", &out), 0) << c.what;
		EXPECT_TRUE(contains(lines.text() + out, c.text)) << c.what << "\n" << lines.text();

		// A silent part is not given up at once: start has to keep trying for at least 0.7 s, yet
		// end before 0.8 s.
		if (c.fault == SimKavio::Fault::Silent) {
			EXPECT_GE(hrt_absolute_time() - t0, 700000u) << c.what;
			EXPECT_LT(hrt_absolute_time() - t0, 800000u) << c.what;
		}

		bool sent = false;
		event_s e{};

		// Goes through all waiting events, since the expected one need not be the first or the
		// last.
		while (events.update(&e)) {
			sent = sent || e.id == events::ID(c.event);
		}

		EXPECT_TRUE(sent) << c.what;
		_sim->set_fault(SimKavio::Fault::None);
		kav_usleep(5000);
		// Communication and protocol failures leave the part running; a configuration that can't
		// be used sends it to the boot loader, where it can be flashed.
		EXPECT_EQ(_sim->in_bootloader(), c.reboots) << c.what;
		EXPECT_LT(kav_open(KAVIO_DEVICE_PATH, KAV_O_RDWR), 0) << "no device left behind: " << c.what;
	}
}

TEST_F(KavioTest, OutputsFlowAndTheFailsafeTakesOverWhenTheyStop)
{
	// Function 101 puts motor 1 on the first output. The failsafe value 1234 and the disarmed
	// value 950 differ from each other and from the 1500 of half control, so a reading tells which
	// of the three is in charge.
	ASSERT_EQ(param_test::set_int("PWM_MAIN_FUNC1", 101), 0);
	ASSERT_EQ(param_test::set_int("PWM_MAIN_FAIL1", 1234), 0);
	ASSERT_EQ(param_test::set_int("PWM_MAIN_DIS1", 950), 0);
	start();
	EXPECT_EQ(_sim->reg(kavio::PAGE_FAILSAFE_PWM, 0), 1234);
	EXPECT_EQ(_sim->reg(kavio::PAGE_DISARMED_PWM, 0), 950);
	EXPECT_EQ(setup(kavio::SETUP_PWM_RATE_GROUP0), 400);
	EXPECT_EQ(_sim->output(0), 950) << "disarmed";
	EXPECT_EQ(_sim->output(1), 0) << "no function, no pulse";

	publishArmed(true);
	fly(0.5f, 1500000);
	EXPECT_NEAR(_sim->output(0), 1500, 2);
	EXPECT_TRUE(setup(kavio::SETUP_ARMING) & kavio::ARMING_FMU_ARMED);
	EXPECT_TRUE(setup(kavio::SETUP_ARMING) & kavio::ARMING_IO_ARM_OK);

	std::string out;
	driver_test::LogLines lines;
	ASSERT_EQ(run("test_fmu_fail", &out), 0);
	EXPECT_TRUE(contains(lines.text() + out, "test: turn off IO updates"));
	// The controls keep being published here, so the failsafe comes from the driver holding back
	// its updates and not from a quiet topic.
	fly(0.5f, 400000);
	EXPECT_EQ(_sim->output(0), 1234) << "the co-processor's failsafe";
	EXPECT_TRUE(_sim->reg(kavio::PAGE_STATUS, kavio::STATUS_FLAGS) & kavio::FLAG_FAILSAFE);

	ASSERT_EQ(run("test_fmu_ok", &out), 0);
	fly(0.5f, 200000);
	EXPECT_NEAR(_sim->output(0), 1500, 2);
	EXPECT_TRUE(contains(lines.text() + out, "re-enable IO updates"));

	publishArmed(false);
	// Still at half control, which shows that disarming alone brings the output down to 950.
	fly(0.5f, 200000);
	EXPECT_EQ(_sim->output(0), 950);
	EXPECT_FALSE(setup(kavio::SETUP_ARMING) & kavio::ARMING_FMU_ARMED);
}

TEST_F(KavioTest, LockdownHeldIsSetOnceAndClearedOnce)
{
	start();
	publishArmed(false, true);
	kav_usleep(60000);
	ASSERT_TRUE(setup(kavio::SETUP_ARMING) & kavio::ARMING_LOCKDOWN);
	// the part drops the bit; the driver does not set it again while lockdown is held
	_sim->set_reg(kavio::PAGE_SETUP, kavio::SETUP_ARMING, setup(kavio::SETUP_ARMING) & ~kavio::ARMING_LOCKDOWN);

	// Repeats the same lockdown state for 300 ms; a driver that wrote the bit on every message
	// would set it again in this time.
	for (int i = 0; i < 10; i++) {
		publishArmed(false, true);
		kav_usleep(30000);
	}

	EXPECT_FALSE(setup(kavio::SETUP_ARMING) & kavio::ARMING_LOCKDOWN);
	// The bit is put back by hand, as otherwise it would already be 0 and the clearing at the end
	// of lockdown could not be seen.
	_sim->set_reg(kavio::PAGE_SETUP, kavio::SETUP_ARMING, setup(kavio::SETUP_ARMING) | kavio::ARMING_LOCKDOWN);
	publishArmed(false, false);
	kav_usleep(60000);
	EXPECT_FALSE(setup(kavio::SETUP_ARMING) & kavio::ARMING_LOCKDOWN) << "cleared when it ends";
}

TEST_F(KavioTest, SbusSticksArePublishedWithTheirRssi)
{
	// The parameter counts channels from 1, so channel 3 is values[2]. The expected results fit a
	// scale from 1000 to 2000: 1500 gives 50 and 1000 gives 0.
	const struct {
		int32_t channel;   // RC_RSSI_PWM_CHAN
		int32_t expected;
	} cases[] = {{0, 100}, {8, 50}, {3, 0}};   // the part's own; channel 8 centred; throttle low

	_sim->set_rc_protocol(SimKavio::RcProtocol::Sbus);

	for (const auto &c : cases) {
		// Set while the driver is stopped, so each start begins with the new channel.
		ASSERT_EQ(param_test::set_int("RC_RSSI_PWM_CHAN", c.channel), 0);
		start();
		vIDI::Subscription rc_sub{ORB_ID(input_rc)};
		kav_usleep(100000);
		input_rc_s rc{};
		ASSERT_TRUE(rc_sub.copy(&rc)) << c.channel;
		EXPECT_EQ(rc.input_source, input_rc_s::RC_INPUT_SOURCE_KAVIO_SBUS);
		EXPECT_EQ(rc.channel_count, 16);
		EXPECT_EQ(rc.values[0], 1500);
		EXPECT_EQ(rc.values[2], 1000) << "throttle low";
		// The first entry past the 16 channels has to stay empty.
		EXPECT_EQ(rc.values[16], 0);
		EXPECT_FALSE(rc.rc_lost);
		EXPECT_FALSE(rc.rc_failsafe);
		EXPECT_TRUE(std::isnan(rc.rssi_dbm));
		EXPECT_EQ(rc.link_quality, -1);
		EXPECT_EQ(rc.rssi, c.expected) << c.channel;
		run("stop");
		kav_usleep(20000);
	}

	// no new frame with the signal kept, then the transmitter switched off (no RC OK): nothing more
	start();
	vIDI::Subscription rc_sub{ORB_ID(input_rc)};
	input_rc_s last{};

	// The first round freezes the frames with the transmitter on, the second lets them go with the
	// transmitter off; in both the driver must stop publishing.
	for (bool held : {true, false}) {
		_sim->hold_rc_frames(held);
		_sim->set_transmitter_on(held);
		kav_usleep(100000);
		// Takes in whatever was still published during the first 100 ms, so updated() below
		// reports only messages from the following 200 ms.
		rc_sub.copy(&last);
		kav_usleep(200000);
		EXPECT_FALSE(rc_sub.updated()) << held;
		// RC OK stays set in the round with frozen frames, so the driver can't be going by that
		// flag alone when it falls silent.
		EXPECT_EQ(bool(_sim->reg(kavio::PAGE_STATUS, kavio::STATUS_FLAGS) & kavio::FLAG_RC_OK), held);
	}
}

TEST_F(KavioTest, DeviceControls)
{
	start();
	const struct {
		int cmd;
		long arg;
		int result;
		uint8_t offset;
		uint16_t value;
	} cases[] = {
		{KAVIO_HEATER_CONTROL, HEATER_MODE_ON, 0, kavio::SETUP_THERMAL, 10000},
		{KAVIO_HEATER_CONTROL, HEATER_MODE_OFF, 0, kavio::SETUP_THERMAL, 0},
		{KAVIO_HEATER_CONTROL, HEATER_MODE_DISABLED, 0, kavio::SETUP_THERMAL, 65535},
		{KAVIO_SBUS_CONTROL, 1, 0, kavio::SETUP_FEATURES, kavio::FEATURE_SBUS1_OUT},
		{KAVIO_SBUS_CONTROL, 2, 0, kavio::SETUP_FEATURES, kavio::FEATURE_SBUS1_OUT | kavio::FEATURE_SBUS2_OUT},
		{KAVIO_SBUS_CONTROL, 0, 0, kavio::SETUP_FEATURES, 0},
		{KAVIO_SET_DEBUG, 3, 0, kavio::SETUP_DEBUG, 3},
		{0x1234, 0, -ENOTTY, kavio::SETUP_DEBUG, 3},
	};

	// The rows build on each other: S.BUS2 is added to the S.BUS1 set before it, 0 then clears
	// both, and the unknown control must leave the debug level at the 3 of the row above.
	for (const auto &c : cases) {
		EXPECT_EQ(control(c.cmd, (unsigned long)c.arg), c.result) << std::hex << c.cmd << " " << c.arg;
		EXPECT_EQ(setup(c.offset), c.value) << std::hex << c.cmd << " " << c.arg;
	}

	const uint32_t crc = _sim->flash_crc();
	// The part's real flash CRC must pass and a value one higher must not, so a control that
	// accepted everything would be caught.
	EXPECT_EQ(control(KAVIO_CHECK_CRC, crc), 0);
	EXPECT_EQ(control(KAVIO_CHECK_CRC, crc + 1), -EINVAL);
}

TEST_F(KavioTest, CommandsNeedTheRightState)
{
	std::string out;
	driver_test::LogLines lines;
	// Sent before start(), where a command for a running driver has to fail, while "supported"
	// succeeds without one.
	EXPECT_NE(run("debug 2", &out), 0);
	EXPECT_TRUE(contains(lines.text() + out, "not running"));
	EXPECT_EQ(run("supported"), 0);

	start();
	EXPECT_NE(run("update", &out), 0);
	EXPECT_NE(run("checkcrc /fs/microsd/io.bin", &out), 0);
	EXPECT_TRUE(contains(lines.text() + out, "io must be stopped"));
	// No such command reached the part, so the refused update stopped before it talked to the boot
	// loader.
	EXPECT_EQ(_sim->boot_commands(0x21), 0u);
	EXPECT_EQ(run("debug 2", &out), 0);
	EXPECT_TRUE(contains(lines.text() + out, "SET_DEBUG 2 OK"));
	EXPECT_NE(run("bind", &out), 0);
	EXPECT_TRUE(contains(lines.text() + out, "needs argument, use dsm2, dsmx or dsmx8"));
	EXPECT_NE(run("bind dsm3", &out), 0);
	EXPECT_TRUE(contains(lines.text() + out, "unknown parameter dsm3, use dsm2, dsmx or dsmx8"));
	EXPECT_EQ(run("sbus2_out", &out), 0);
	// Also prepares the status check below, which expects features 0x0002.
	EXPECT_EQ(setup(kavio::SETUP_FEATURES), kavio::FEATURE_SBUS2_OUT);

	EXPECT_EQ(run("status", &out), 0);
	EXPECT_TRUE(contains(lines.text() + out, "protocol 5 hardware 2 bootloader 3 buffer 66B crc 0x")) << out;
	EXPECT_TRUE(contains(lines.text() + out, "8 controls 8 actuators 18 R/C inputs 2 analog inputs"));
	EXPECT_TRUE(contains(lines.text() + out, "features 0x0002 S.BUS2_OUT"));
}

// Binding and the reboot into the boot loader go by actuator_armed, whatever the part reports.
TEST_F(KavioTest, BindAndRebootAreRefusedWhileArmed)
{
	_sim->set_rc_protocol(SimKavio::RcProtocol::Dsm);
	start();
	publishArmed(true);
	// Leaves the driver time to take in the armed state before the refusals are tested.
	kav_usleep(60000);
	std::string out;
	driver_test::LogLines lines;
	EXPECT_NE(run("bind dsmx", &out), 0);
	EXPECT_TRUE(contains(lines.text() + out, "Not binding DSM, system is armed."));
	EXPECT_NE(control(KAVIO_REBOOT_BOOTLOADER, SimKavio::kRebootGuard), 0);
	// The wait gives a wrongly accepted reboot time to show, so the check after it is not made too
	// early.
	kav_usleep(10000);
	EXPECT_FALSE(_sim->in_bootloader());

	vIDI::Publication<vehicle_command_s> cmd_pub{ORB_ID(vehicle_command)};
	vIDI::Subscription ack_sub{ORB_ID(vehicle_command_ack)};
	// Subscribed before the command is published, so no answer can be missed.
	ack_sub.subscribe();
	vehicle_command_s cmd{};
	cmd.command = 500;
	cmd.param1 = 0;
	cmd.param2 = 1;
	// The answer must go back to the sender: 255 and 190 are expected as its target system and
	// component below.
	cmd.source_system = 255;
	cmd.source_component = 190;
	cmd.timestamp = hrt_absolute_time();
	cmd_pub.publish(cmd);
	kav_usleep(100000);
	// The command is neither carried out nor refused while armed: no answer at all may appear,
	// because it is kept until disarming.
	EXPECT_FALSE(ack_sub.updated()) << "commands wait for the disarmed vehicle";

	// disarmed with the part reporting RC OK: the command binds DSMX and is answered
	publishArmed(false);
	// Long enough for the bind to run through to its last step, which is then read back from
	// SETUP_DSM.
	kav_usleep(1000000);
	vehicle_command_ack_s ack{};
	ASSERT_TRUE(ack_sub.update(&ack));
	EXPECT_EQ(ack.command, 500u);
	EXPECT_EQ(ack.result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
	EXPECT_EQ(ack.target_system, 255);
	EXPECT_EQ(ack.target_component, 190);
	EXPECT_TRUE(contains(lines.text(), "Binding DSM-X RX"));
	EXPECT_EQ(setup(kavio::SETUP_DSM), kavio::DSM_BIND_REINIT_UART);

	// The same request that was refused above, so only the armed state can account for the
	// difference.
	EXPECT_EQ(control(KAVIO_REBOOT_BOOTLOADER, SimKavio::kRebootGuard), 0);
	kav_usleep(10000);
	EXPECT_TRUE(_sim->in_bootloader());
}

TEST_F(KavioTest, SafetyButtonIsPublishedAndAcknowledged)
{
	start();
	vIDI::Subscription button_sub{ORB_ID(safety_button)};
	button_sub.subscribe();
	_sim->press_safety_button();
	kav_usleep(60000);
	EXPECT_TRUE(button_sub.updated());
	// The button event must be gone from the part's status too, which shows that the driver
	// answered it as well as publishing it.
	EXPECT_FALSE(_sim->reg(kavio::PAGE_STATUS, kavio::STATUS_FLAGS) & kavio::FLAG_SAFETY_BUTTON_EVENT);
}

// A new part fails the check, is flashed and then passes; the update is refused while armed.
TEST_F(KavioTest, NewPartIsCheckedFlashedAndStarted)
{
	// The fixture's part is destroyed before the new one is created, so one part at a time is
	// attached to the port.
	_sim.reset();
	_sim = std::make_unique<SimKavio>(_dir + "/blank.bin");
	ASSERT_EQ(_sim->attach(), 0);
	// With a new flash file there is no firmware to run, so the part waits in its boot loader.
	ASSERT_TRUE(_sim->in_bootloader());
	const std::vector<uint8_t> fw = image(2032);
	// _dir is mounted as /fs/microsd, so this file is the /fs/microsd/io.bin of the commands
	// below.
	FILE *f = fopen((_dir + "/io.bin").c_str(), "wb");
	ASSERT_NE(f, nullptr);
	ASSERT_EQ(fwrite(fw.data(), 1, fw.size(), f), fw.size());
	fclose(f);

	std::string out;
	driver_test::LogLines lines;
	// The blank part can't confirm the CRC, and checkcrc turns that into exit code 1.
	EXPECT_EQ(run("checkcrc /fs/microsd/io.bin", &out), 1);
	EXPECT_TRUE(contains(lines.text() + out, "check CRC failed: "));

	publishArmed(true);
	EXPECT_NE(run("update /fs/microsd/io.bin", &out), 0);
	EXPECT_TRUE(contains(lines.text() + out, "not upgrading IO firmware, system is armed"));
	// Still zero, so the armed check came before any traffic with the boot loader.
	EXPECT_EQ(_sim->boot_commands(0x21), 0u);
	publishArmed(false);

	EXPECT_EQ(run("update /fs/microsd/io.bin", &out), 0) << lines.text();
	EXPECT_EQ(run("checkcrc /fs/microsd/io.bin", &out), 0);
	EXPECT_TRUE(contains(lines.text() + out, "IO FW CRC match"));
	// Beyond the matching CRC, the freshly flashed part has to pass a normal driver start.
	start();
}

} // namespace
