// The scans of the first bytes a USB host sends: reboot command, heartbeat, three carriage returns.

#include <gtest/gtest.h>

#include "cdcacm_autostart.h"

#include <mavlink_channel.h>
#include <mavlink_messages.h>

#include <cstring>
#include <vector>

namespace
{

// A MAVLink 1 COMMAND_LONG frame.
std::vector<uint8_t> reboot_v1(float param1, uint8_t target_system)
{
	// The frame comes from the MAVLink encoder, so the fixed offsets in scan_reboot are checked
	// against an independent layout. It is always 41 bytes long: 6 header, 33 payload and 2
	// checksum.
	mav::command_long_s c{};
	c.command = 246;
	c.param1 = param1;
	c.target_system = target_system;
	c.target_component = 1;
	mav::Channel ch;
	ch.status().flags |= mav::STATUS_FLAG_OUT_MAVLINK1;
	uint8_t frame[mav::MAX_FRAME_LEN];
	const size_t n = ch.encode(255, 190, c, frame);
	return std::vector<uint8_t>(frame, frame + n);
}

TEST(CdcAcmScans, RebootNeedsAValidFrameForThisSystem)
{
	// Ten bytes of noise put the frame at offset 10, so the scan has to slide to find it.
	std::vector<uint8_t> buf(10, 0x55);
	const auto frame = reboot_v1(3.f, 1);
	buf.insert(buf.end(), frame.begin(), frame.end());
	EXPECT_EQ(cdcacm::scan_reboot(buf.data(), int(buf.size()), 1), 3) << "into the boot loader";
	EXPECT_EQ(cdcacm::scan_reboot(buf.data(), int(buf.size()), 2), 0) << "for another system";

	const auto all = reboot_v1(1.f, 0);
	EXPECT_EQ(cdcacm::scan_reboot(all.data(), int(all.size()), 1), 1) << "for every system";

	const auto other = reboot_v1(2.f, 1);
	EXPECT_EQ(cdcacm::scan_reboot(other.data(), int(other.size()), 1), 0) << "param1 2 asks nothing";

	auto bad = frame;
	// Flips the second checksum byte and leaves the rest intact, so only the checksum comparison
	// can refuse the frame.
	bad[bad.size() - 1] ^= 0xff;
	EXPECT_EQ(cdcacm::scan_reboot(bad.data(), int(bad.size()), 1), 0) << "a wrong checksum";
	// One byte short of 41, which the length bound rejects before any byte is compared.
	EXPECT_EQ(cdcacm::scan_reboot(frame.data(), int(frame.size()) - 1, 1), 0) << "a cut frame";
}

TEST(CdcAcmScans, HeartbeatAndCarriageReturns)
{
	mav::heartbeat_s hb{};
	hb.type = 6;
	hb.mavlink_version = 3;   // a station's heartbeat is never cut short
	mav::Channel ch;
	uint8_t frame[mav::MAX_FRAME_LEN];
	size_t n = ch.encode(255, 190, hb, frame);
	std::vector<uint8_t> v2(frame, frame + n);
	v2.insert(v2.end(), 4, 0);   // the scan looks at positions up to length - 10
	EXPECT_TRUE(cdcacm::scan_heartbeat(v2.data(), int(v2.size())));
	ch.status().flags |= mav::STATUS_FLAG_OUT_MAVLINK1;
	n = ch.encode(255, 190, hb, frame);
	std::vector<uint8_t> v1(frame, frame + n);
	EXPECT_TRUE(cdcacm::scan_heartbeat(v1.data(), int(v1.size())));
	// Start byte and message id fit a version 1 heartbeat; only the length, 8 instead of 9, rules
	// it out.
	const uint8_t noise[12] {0xFE, 8, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6};
	EXPECT_FALSE(cdcacm::scan_heartbeat(noise, sizeof(noise)));

	const uint8_t crs[] {'a', '\r', '\r', '\r'};
	EXPECT_TRUE(cdcacm::scan_carriage_returns(crs, sizeof(crs)));
	// Three carriage returns in all, but not adjacent.
	const uint8_t two[] {'\r', '\r', 'x', '\r'};
	EXPECT_FALSE(cdcacm::scan_carriage_returns(two, sizeof(two)));
}

} // namespace
