// The simulated CRSF transmitter against the crsf_rc driver: centred sticks and low throttle reach
// input_rc without a scenario, link statistics give the RSSI, and a stopped transmitter is lost.

#include <gtest/gtest.h>

#include <kav_devices/sim_crsf_rc.h>

#include <drivers/drv_hrt.h>
#include <kav_chip/serial_model.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/param_test_helpers.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/input_rc.h>

extern "C" int crsf_rc_main(int argc, char *argv[]);

namespace
{

constexpr const char *kPort = "/dev/ttyS4";

int crsf(const char *a, const char *b = nullptr, const char *c = nullptr)
{
	char name[] = "crsf_rc";
	char w1[16] {}, w2[16] {}, w3[16] {};
	snprintf(w1, sizeof(w1), "%s", a);
	char *argv[] {name, w1, nullptr, nullptr, nullptr};
	int argc = 2;

	if (b != nullptr) { snprintf(w2, sizeof(w2), "%s", b); argv[argc++] = w2; }

	if (c != nullptr) { snprintf(w3, sizeof(w3), "%s", c); argv[argc++] = w3; }

	return crsf_rc_main(argc, argv);
}

TEST(SimCrsfRc, SticksReachTheDriverAndLossIsSeen)
{
	param_test::start();
	ASSERT_EQ(kav::chip::serial_register(kPort, kav::chip::SerialKind::Uart), 0);
	kav::devices::SimCrsfRc tx(kPort);
	ASSERT_EQ(tx.start(), 0);
	ASSERT_EQ(crsf("start", "-d", kPort), 0);
	kav_usleep(300000);

	vIDI::Subscription sub{ORB_ID(input_rc)};
	input_rc_s rc{};
	ASSERT_TRUE(sub.copy(&rc));
	EXPECT_FALSE(rc.rc_lost);
	EXPECT_EQ(rc.values[0], 1500);   // roll centred
	EXPECT_EQ(rc.values[2], 1000);   // throttle low
	EXPECT_EQ(rc.values[3], 1500);   // yaw centred
	EXPECT_NEAR(rc.rssi_dbm, -60.f, 1e-3f);
	EXPECT_EQ(kav::devices::SimCrsfRc::stick_to_raw(1.0), 1811);
	EXPECT_EQ(kav::devices::SimCrsfRc::stick_to_raw(-1.0), 172);
	EXPECT_EQ(kav::devices::SimCrsfRc::stick_to_raw(0.0), 992);

	tx.stop();
	kav::chip::serial_bind_peer(kPort, nullptr);
	kav_usleep(600000);
	ASSERT_TRUE(sub.copy(&rc));
	EXPECT_TRUE(rc.rc_lost);
	crsf("stop");
	kav_usleep(50000);
}

} // namespace
