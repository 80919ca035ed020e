// The simulated CRSF transmitter against the crsf_rc driver: centred sticks and low throttle reach
// input_rc without a scenario, link statistics give the RSSI, and a stopped transmitter is lost; the
// keyboard source takes over the sticks and mode switch, bad datagrams change nothing, and a silent
// keyboard switches the transmitter off; on a noisy line the bad frames are counted and dropped and
// the good ones still arrive.

#include <gtest/gtest.h>

#include <kav_devices/sim_crsf_rc.h>

#include <drivers/drv_hrt.h>
#include <kav_chip/serial_model.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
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

TEST(SimCrsfRc, KeyboardDatagrams)
{
	using kav::devices::PilotInput;
	const struct {
		const char *text;
		bool ok;
	} cases[] = {
		{"sticks 0.5 -0.5 1 0.25 2\n", true},
		{"sticks -1 1 -1 1 3", true},
		{"sticks 0 0 0 0 1 \r\n", true},
		{"sticks 0 0 0 0", false},          // no mode switch
		{"sticks 0 0 0 0 4", false},        // no fourth position
		{"sticks 0 0 0 0 1.5", false},
		{"sticks 1.01 0 0 0 1", false},     // out of range
		{"sticks 0 0 0 -0.1 1", false},     // throttle is 0..1
		{"sticks nan 0 0 0 1", false},
		{"sticks 0 0 0 0 1 7", false},      // trailing number
		{"stick 0 0 0 0 1", false},
		{"", false},
	};

	for (const auto &c : cases) {
		PilotInput in;
		in.roll = 0.125;
		const bool ok = kav::devices::parse_pilot_datagram(c.text, strlen(c.text), &in);
		EXPECT_EQ(ok, c.ok) << c.text;

		if (!ok) {
			EXPECT_EQ(in.roll, 0.125) << c.text;   // unchanged
		}
	}

	PilotInput in;
	ASSERT_TRUE(kav::devices::parse_pilot_datagram("sticks 0.5 -0.5 1 0.25 2", 24, &in));
	EXPECT_EQ(in.roll, 0.5);
	EXPECT_EQ(in.pitch, -0.5);
	EXPECT_EQ(in.yaw, 1.0);
	EXPECT_EQ(in.throttle, 0.25);
	EXPECT_EQ(in.mode_switch, 2);
	const char nul[] = "sticks 0 0 0 0 1\0 junk";
	EXPECT_FALSE(kav::devices::parse_pilot_datagram(nul, sizeof(nul) - 1, &in));
	const std::string huge = "sticks 0 0 0 0 1" + std::string(200, ' ');
	EXPECT_FALSE(kav::devices::parse_pilot_datagram(huge.data(), huge.size(), &in));
}

// A free UDP port on the loopback address.
uint16_t free_port()
{
	const int s = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof(a);
	bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a));
	getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
	close(s);
	return ntohs(a.sin_port);
}

void send_keyboard(uint16_t port, const std::string &text)
{
	const int s = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_port = htons(port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	sendto(s, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof(a));
	close(s);
	std::this_thread::sleep_for(std::chrono::milliseconds(50));   // the link's thread takes it
}

TEST(SimCrsfRc, KeyboardTakesOverAndItsSilenceIsLoss)
{
	param_test::start();
	constexpr const char *port = "/dev/ttyS6";
	ASSERT_EQ(kav::chip::serial_register(port, kav::chip::SerialKind::Uart), 0);
	kav::devices::SimCrsfRc tx(port);
	ASSERT_EQ(tx.start(), 0);
	const uint16_t udp = free_port();
	ASSERT_EQ(tx.listen_keyboard(udp), 0);
	EXPECT_EQ(tx.listen_keyboard(udp), -EBUSY);
	ASSERT_EQ(crsf("start", "-d", port), 0);
	kav_usleep(300000);

	vIDI::Subscription sub{ORB_ID(input_rc)};
	input_rc_s rc{};
	ASSERT_TRUE(sub.copy(&rc));
	EXPECT_EQ(rc.values[5], 1000);   // the mode switch rests in its first position

	send_keyboard(udp, "sticks 1 -1 0 0.5 3\n");
	kav_usleep(100000);
	ASSERT_TRUE(sub.copy(&rc));
	EXPECT_FALSE(rc.rc_lost);
	EXPECT_EQ(rc.values[0], 2000);   // roll right
	EXPECT_EQ(rc.values[1], 1000);   // pitch back
	EXPECT_EQ(rc.values[2], 1500);   // half throttle
	EXPECT_EQ(rc.values[3], 1500);
	EXPECT_EQ(rc.values[5], 2000);   // third position

	send_keyboard(udp, "sticks 0 0 0 0 9\n");
	send_keyboard(udp, "garbage");
	kav_usleep(100000);
	ASSERT_TRUE(sub.copy(&rc));
	EXPECT_EQ(rc.values[0], 2000);
	EXPECT_EQ(rc.values[5], 2000);

	// the pilot stops sending: after the keyboard's timeout the transmitter is off, the link is lost
	std::this_thread::sleep_for(kav::devices::PilotSource::kKeyboardTimeout + std::chrono::milliseconds(100));
	kav_usleep(600000);
	ASSERT_TRUE(sub.copy(&rc));
	EXPECT_TRUE(rc.rc_lost);
	EXPECT_EQ(rc.values[0], 2000);   // the last values stay

	send_keyboard(udp, "sticks 0 0 0 0 1\n");
	kav_usleep(100000);
	ASSERT_TRUE(sub.copy(&rc));
	EXPECT_FALSE(rc.rc_lost);
	EXPECT_EQ(rc.values[0], 1500);

	tx.stop();
	crsf("stop");
	kav_usleep(50000);
}

TEST(SimCrsfRc, NoisyLineDropsBadFramesOnly)
{
	param_test::start();
	constexpr const char *port = "/dev/ttyS8";
	ASSERT_EQ(kav::chip::serial_register(port, kav::chip::SerialKind::Uart), 0);
	kav::devices::SimCrsfRc tx(port);
	ASSERT_EQ(tx.start(), 0);
	kav::chip::serial_set_noise(port, 0.002);   // about one frame in twenty gets a flipped bit
	ASSERT_EQ(crsf("start", "-d", port), 0);
	kav_usleep(3000000);

	vIDI::Subscription sub{ORB_ID(input_rc)};
	input_rc_s rc{};
	ASSERT_TRUE(sub.copy(&rc));
	EXPECT_FALSE(rc.rc_lost);
	const std::string status = param_test::capture([] { crsf("status"); });
	const auto counter = [&status](const char *name) {
		const size_t at = status.find(name);
		return at == std::string::npos ? -1L : std::stol(status.substr(at + strlen(name)));
	};
	EXPECT_GT(counter("Invalid CRCs: "), 0L) << status;
	EXPECT_GT(counter("Valid known packet CRCs: "), 400L) << status;   // of about 500 frames in 3 s

	// whatever a flipped bit made of them, the channels stayed in range
	for (int i = 0; i < 16; i++) {
		EXPECT_GE(rc.values[i], 1000) << i;
		EXPECT_LE(rc.values[i], 2000) << i;
	}

	kav::chip::serial_set_noise(port, 0.0);
	tx.stop();
	crsf("stop");
	kav_usleep(50000);
}

} // namespace
