// The simulated CAN bus: frame length with stuff bits, arbitration, time on the wire, a node at
// another rate, and the candump log as can-utils' log2asc reads it.
#include <gtest/gtest.h>

#include <kav_devices/can_bus.h>
#include <kav_devices/can_test_peer.h>
#include <kav_host/lockstep.h>
#include <kav_os/time.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

using kav::chip::CanWireFrame;
using kav::devices::CanBus;
using kav::devices::CanTestPeer;

namespace
{

CanWireFrame make(uint32_t id, bool ext, bool rtr, uint8_t dlc, uint8_t fill)
{
	CanWireFrame f;
	f.id = id;
	f.extended = ext;
	f.remote = rtr;
	f.dlc = dlc;

	for (int i = 0; i < 8; i++) {
		f.data[i] = uint8_t(fill + i);
	}

	return f;
}

} // namespace

TEST(CanBus, FrameBits)
{
	// All zeros up to the CRC (which is zero too): 34 bits with a stuff bit after every five, then
	// delimiter, ACK slot and delimiter, end of frame and interframe space.
	EXPECT_EQ(CanBus::frame_bits(make(0, false, false, 0, 0)), 34u + 6u + 13u);
	// Without stuffing an 8-byte standard frame has 108 + 3 bits and an extended one 128 + 3.
	const unsigned s8 = CanBus::frame_bits(make(0x555, false, false, 8, 0x55));
	EXPECT_GE(s8, 111u);
	EXPECT_LE(s8, 111u + 24u);
	const unsigned e8 = CanBus::frame_bits(make(0x1555555, true, false, 8, 0x55));
	EXPECT_GE(e8, 131u);
	EXPECT_LE(e8, 131u + 29u);
}

TEST(CanBus, ArbitrationOrder)
{
	struct Case {
		CanWireFrame winner, loser;
	};
	const Case cases[] = {
		{make(0x100, false, false, 0, 0), make(0x101, false, false, 0, 0)},
		{make(0x100, false, false, 0, 0), make(0x100 << 18, true, false, 0, 0)},   // same base: standard wins
		{make(0x100, false, true, 0, 0), make(0x100 << 18, true, false, 0, 0)},    // even a remote one
		{make(0x100, false, false, 0, 0), make(0x100, false, true, 0, 0)},         // data before remote
		{make(0x1000, true, false, 0, 0), make(0x1001, true, false, 0, 0)},
		{make(0x0ff << 18 | 0x3ffff, true, false, 0, 0), make(0x100, false, false, 0, 0)},
	};

	for (const Case &c : cases) {
		EXPECT_LT(CanBus::arbitration_key(c.winner), CanBus::arbitration_key(c.loser)) << std::hex << c.winner.id;
	}
}

TEST(CanBus, LowestIdFirstAtTheBitRate)
{
	CanBus bus("can0", 500000);
	CanTestPeer a(500000), b(500000), listener(500000);
	const CanWireFrame fa = make(0x200, false, false, 8, 1), fb = make(0x100, false, false, 8, 2);
	a.out.push_back(fa);
	b.out.push_back(fb);
	const uint64_t t0 = kav::host::now();
	bus.attach(&a);   // a starts alone: its frame goes first, b's waits for the bus
	bus.attach(&b);
	bus.attach(&listener);
	kav_usleep(2000);
	ASSERT_EQ(listener.heard.size(), 2u);
	EXPECT_EQ(listener.heard[0].id, 0x200u);
	EXPECT_EQ(listener.heard_at[0] - t0, (CanBus::frame_bits(fa) * 1000000u + 499999u) / 500000u);
	EXPECT_EQ(listener.heard_at[1] - listener.heard_at[0], (CanBus::frame_bits(fb) * 1000000u + 499999u) / 500000u);

	// Both waiting at once: the lower id wins.
	a.out.push_back(make(0x300, false, false, 1, 0));
	b.out.push_back(make(0x080, false, false, 1, 0));
	bus.detach(&b);
	bus.attach(&b);
	kav_usleep(2000);
	ASSERT_EQ(listener.heard.size(), 4u);
	EXPECT_EQ(bus.frames(), 4u);
}

TEST(CanBus, NodeAtAnotherRateDestroysFrames)
{
	CanBus bus("can0", 1000000);
	CanTestPeer sender(1000000), wrong(250000);
	sender.out.push_back(make(0x10, false, false, 2, 0));
	bus.attach(&wrong);
	bus.attach(&sender);
	kav_usleep(1000);
	EXPECT_TRUE(wrong.heard.empty());
	EXPECT_GT(wrong.errors, 0u);
	EXPECT_GT(bus.errors(), 0u);
	EXPECT_EQ(bus.frames(), 0u);
	bus.detach(&sender);   // stops its retries
}

TEST(CanBus, CandumpLogReadByLog2asc)
{
	const std::string dir = testing::TempDir();
	const std::string log = dir + "/can_bus_test.log";
	const std::string asc = dir + "/can_bus_test.asc";
	CanBus bus("can0", 1000000);
	ASSERT_EQ(bus.open_log(log), 0);
	CanTestPeer a(1000000), b(1000000);
	a.out.push_back(make(0x123, false, false, 2, 0x41));
	a.out.push_back(make(0x1abcdef, true, false, 8, 0xf0));
	a.out.push_back(make(0x7ff, false, false, 0, 0));
	bus.attach(&b);
	bus.attach(&a);
	kav_usleep(2000);
	ASSERT_EQ(b.heard.size(), 3u);

	const std::string cmd = "log2asc -I " + log + " can0 > " + asc + " 2>&1";
	ASSERT_EQ(std::system(cmd.c_str()), 0) << "can-utils' log2asc (tools/setup.sh installs it)";
	std::ifstream in(asc);
	std::stringstream ss;
	ss << in.rdbuf();
	const std::string text = ss.str();
	EXPECT_NE(text.find("1  123             Rx   d 2 41 42"), std::string::npos) << text;
	EXPECT_NE(text.find("1  1ABCDEFx        Rx   d 8 F0 F1 F2 F3 F4 F5 F6 F7"), std::string::npos) << text;
	EXPECT_NE(text.find("1  7FF             Rx   d 0"), std::string::npos) << text;
	std::remove(log.c_str());
	std::remove(asc.c_str());
}
