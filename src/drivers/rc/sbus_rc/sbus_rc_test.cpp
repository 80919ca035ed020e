// sbus_rc against the simulated S.BUS receiver: the inverted 100000 baud 8E2 line, lock, channels
// and flags in input_rc, the RSSI channel (1-based, every channel up to the count), loss of the
// signal and the scan that reopens the port every 3 s.

#include <gtest/gtest.h>

#include "SbusRc.hpp"

#include <kav_chip/serial_model.h>
#include <kav_devices/sim_sbus_rc.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/input_rc.h>

#include <string>
#include <vector>

extern "C" int sbus_rc_main(int argc, char *argv[]);

namespace
{

constexpr const char *kPort = "/dev/ttyS7";

int run(std::vector<const char *> words)
{
	std::vector<std::string> storage(words.begin(), words.end());
	std::vector<char *> argv;

	for (auto &s : storage) { argv.push_back(&s[0]); }

	argv.push_back(nullptr);
	return sbus_rc_main(int(storage.size()), argv.data());
}

TEST(SbusRc, RssiChannel)
{
	uint16_t values[18];

	for (int i = 0; i < 18; i++) { values[i] = uint16_t(1000 + 50 * i); }

	const struct {
		int32_t channel, min, max;
		uint16_t count;
		int32_t rssi;
	} cases[] = {
		{0, 1000, 2000, 18, -1},      // none
		{1, 1000, 2000, 18, 0},       // 1000 us
		{6, 1000, 2000, 18, 25},      // 1250 us
		{18, 1000, 2000, 18, 85},     // the last channel counts too (1850 us)
		{19, 1000, 2000, 18, -1},     // beyond the count
		{16, 1000, 2000, 16, 75},
		{17, 1000, 2000, 16, -1},
		{6, 1500, 1500, 18, 0},       // an empty range is not divided by
		{6, 1100, 1200, 18, 100},     // limited to 100
		{6, 1300, 1400, 18, 0},       // and to 0
		{6, 2000, 1000, 18, 75},      // a reversed range
		{6, 1000, 2000, 0, 0},        // no channels
	};

	for (const auto &c : cases) {
		const input_rc_s rc = SbusRc::make_input_rc(values, c.count, false, 0, c.channel, c.min, c.max, 123);
		EXPECT_EQ(rc.rssi, c.rssi) << c.channel << " " << c.min << ".." << c.max << " of " << c.count;
		EXPECT_EQ(rc.rc_lost, c.count == 0);
	}

	uint16_t unused[18];

	for (uint16_t &u : unused) { u = UINT16_MAX; }

	unused[0] = 1500;
	const input_rc_s rc = SbusRc::make_input_rc(unused, 18, true, 70000, 0, 1000, 2000, 123);
	EXPECT_EQ(rc.channel_count, 1);
	EXPECT_TRUE(rc.rc_failsafe);
	EXPECT_EQ(rc.rc_lost_frame_count, UINT16_MAX);
	EXPECT_EQ(rc.input_source, input_rc_s::RC_INPUT_SOURCE_KAVFMU_SBUS);
	EXPECT_EQ(rc.timestamp_last_signal, 123u);
}

TEST(SbusRc, LocksDecodesAndRescans)
{
	param_test::start();
	ASSERT_EQ(kav::chip::serial_register(kPort, kav::chip::SerialKind::Uart), 0);
	EXPECT_NE(run({"sbus_rc", "start"}), 0);
	EXPECT_NE(run({"sbus_rc", "start", "-d", "/dev/ttyS8"}), 0);   // no such port

	kav::devices::SimSbusRc tx(kPort);
	ASSERT_EQ(tx.start(), 0);
	ASSERT_EQ(run({"sbus_rc", "start", "-d", kPort}), 0);
	kav_usleep(300000);
	const std::string locked = param_test::capture([] { run({"sbus_rc", "status"}); });
	EXPECT_NE(locked.find("RC state: found"), std::string::npos) << locked;

	kav::chip::SerialLine line{};
	ASSERT_TRUE(kav::chip::serial_line(kPort, &line));
	EXPECT_EQ(line.baudrate, 100000u);
	EXPECT_EQ(line.parity, 2);
	EXPECT_EQ(line.stop_bits, 2);
	EXPECT_TRUE(line.inverted_rx);
	EXPECT_TRUE(line.inverted_tx);

	vIDI::Subscription sub{ORB_ID(input_rc)};
	input_rc_s rc{};
	ASSERT_TRUE(sub.copy(&rc));
	EXPECT_EQ(rc.input_source, input_rc_s::RC_INPUT_SOURCE_KAVFMU_SBUS);
	EXPECT_EQ(rc.channel_count, 18);
	EXPECT_FALSE(rc.rc_lost);
	EXPECT_FALSE(rc.rc_failsafe);
	EXPECT_EQ(rc.rssi, -1);
	EXPECT_EQ(rc.values[0], 1500);   // roll centred
	EXPECT_EQ(rc.values[2], 1000);   // throttle low
	EXPECT_EQ(rc.values[5], 1000);   // the mode switch in its first position
	EXPECT_EQ(rc.values[16], 998);

	// the receiver lost its transmitter: failsafe frames are published with their values
	tx.set_flags(0x08);
	kav_usleep(50000);
	ASSERT_TRUE(sub.copy(&rc));
	EXPECT_TRUE(rc.rc_failsafe);
	EXPECT_EQ(rc.values[0], 1500);
	tx.set_flags(0x04);   // frame lost alone is no failsafe
	kav_usleep(50000);
	ASSERT_TRUE(sub.copy(&rc));
	EXPECT_FALSE(rc.rc_failsafe);

	// bad end bytes: nothing is published, the drops are counted
	tx.set_flags(0x00, 0x55);
	kav_usleep(100000);
	tx.set_flags(0x00, 0x00);
	kav_usleep(50000);
	ASSERT_TRUE(sub.copy(&rc));
	EXPECT_GE(rc.rc_lost_frame_count, 10);

	// silence: unlocked after a second, then a new scan every 3 s
	tx.stop();
	kav_usleep(1200000);
	std::string status = param_test::capture([] { run({"sbus_rc", "status"}); });
	EXPECT_NE(status.find("RC state: searching for signal"), std::string::npos) << status;
	EXPECT_NE(status.find("UART device: /dev/ttyS7"), std::string::npos) << status;
	const hrt_abstime silent_since = rc.timestamp;
	kav_usleep(3500000);
	ASSERT_TRUE(sub.copy(&rc));
	EXPECT_EQ(rc.timestamp, silent_since);   // nothing published without frames

	ASSERT_EQ(tx.start(), 0);
	kav_usleep(3500000);   // found again in the next scan window
	status = param_test::capture([] { run({"sbus_rc", "status"}); });
	EXPECT_NE(status.find("RC state: found"), std::string::npos) << status;
	EXPECT_NE(status.find("Max update rate: 250 Hz"), std::string::npos) << status;

	tx.stop();
	run({"sbus_rc", "stop"});
	kav_usleep(50000);
}

} // namespace
