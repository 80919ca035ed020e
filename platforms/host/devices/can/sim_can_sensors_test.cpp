// The simulated CAN GNSS node takes RTCMStream corrections: whole transfers with a good CRC count,
// a broken CRC, a lost frame or another protocol do not.
#include <gtest/gtest.h>

#include <kav_devices/sim_can_sensors.h>

#include <vector>

using kav::chip::CanWireFrame;
using kav::devices::SimCanGnss;
namespace sim = kav::devices::dronecan_sim;

namespace
{

std::vector<CanWireFrame> rtcm(uint8_t tid, size_t len, uint8_t protocol = 3)
{
	std::vector<uint8_t> p{protocol};

	for (size_t i = 0; i < len; i++) {
		p.push_back(uint8_t(i));
	}

	return sim::message_frames(31, sim::kRtcmStreamId, 1, tid, sim::kRtcmStreamSignature, p);
}

} // namespace

TEST(SimCanGnss, TakesWholeRtcmTransfersOnly)
{
	SimCanGnss gnss(1000000);
	const struct {
		const char *what;
		size_t len;
		int fault;   // 0 none, 1 a flipped byte, 2 a lost middle frame, 3 protocol RTCM 2
		uint32_t taken, bytes;
	} cases[] = {
		{"one frame", 5, 0, 1, 5},
		{"128 bytes", 128, 0, 1, 128},
		{"bad CRC", 128, 1, 0, 0},
		{"a frame lost", 128, 2, 0, 0},
		{"another protocol", 20, 3, 0, 0},
	};
	uint32_t taken = 0, bytes = 0;
	uint8_t tid = 0;

	for (const auto &c : cases) {
		std::vector<CanWireFrame> frames = rtcm(tid++, c.len, c.fault == 3 ? 2 : 3);

		if (c.fault == 1) {
			frames[3].data[2] ^= 0x10;
		}

		if (c.fault == 2) {
			frames.erase(frames.begin() + 4);
		}

		for (const CanWireFrame &f : frames) {
			gnss.rx(f, true);
		}

		taken += c.taken;
		bytes += c.bytes;
		EXPECT_EQ(gnss.rtcm_messages(), taken) << c.what;
		EXPECT_EQ(gnss.rtcm_bytes(), bytes) << c.what;
	}

	EXPECT_GE(gnss.rtcm_bad(), 3u);
}
