// crsf_rc on a simulated serial port: channels from injected frames reach input_rc, the link
// timeout marks the signal lost while the values stay, the bind command is refused while armed,
// a port that does not exist ends the driver, and telemetry frames go out in their slots.

#include <gtest/gtest.h>

#include "crsf.hpp"

#include <drivers/drv_hrt.h>
#include <kav_chip/serial_model.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/battery_status.h>
#include <vidi/topics/input_rc.h>
#include <vidi/topics/sensor_gps.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>
#include <vidi/topics/vehicle_status.h>

#include <vector>

extern "C" int crsf_rc_main(int argc, char *argv[]);

namespace
{

constexpr const char *kPort = "/dev/ttyS4";

// The strings are copied because argv must be writable. All copies exist before pointers to them
// are taken, as a growing vector would move them. The closing null is not part of argc.
int run(std::vector<const char *> words)
{
	std::vector<char *> argv;
	std::vector<std::string> storage(words.begin(), words.end());

	for (auto &s : storage) { argv.push_back(&s[0]); }

	argv.push_back(nullptr);
	return crsf_rc_main(int(storage.size()), argv.data());
}

// Stands at the far end of the simulated line and collects what the driver transmits.
class Sink : public kav::chip::SerialPeer
{
public:
	void on_tx(const uint8_t *data, size_t len) override { bytes.insert(bytes.end(), data, data + len); }
	std::vector<uint8_t> bytes;
};

// Builds a valid frame with the same raw value in all 16 channels. The length byte 24 covers the
// type, 22 payload bytes and the CRC.
std::vector<uint8_t> channels_frame(uint16_t raw)
{
	std::vector<uint8_t> f{0xC8, 24, 0x16};
	std::vector<uint8_t> payload(22, 0);

	for (size_t ch = 0; ch < 16; ch++) {
		for (int b = 0; b < 11; b++) {
			if (raw & (1u << b)) {
				// Lowest bit first, mirroring the decoder: bit 3 of channel 1 is bit 14 overall,
				// so bit 6 of payload byte 1.
				const size_t bit = ch * 11 + size_t(b);
				payload[bit / 8] |= uint8_t(1u << (bit % 8));
			}
		}
	}

	f.insert(f.end(), payload.begin(), payload.end());
	// Filled here as well because a frame may be built before the driver has opened its port.
	Crc8Init(0xD5);
	f.push_back(Crc8Calc(&f[2], 23));
	return f;
}

class CrsfRcTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		kav::chip::serial_register(kPort, kav::chip::SerialKind::Uart);
	}

	void SetUp() override { kav::chip::serial_bind_peer(kPort, &_sink); }

	void TearDown() override
	{
		run({"crsf_rc", "stop"});
		// Stopping happens on the driver's queue, so it gets time to close the port before the
		// port is unbound.
		kav_usleep(50000);
		kav::chip::serial_unbind(kPort);
	}

	// Injects a frame about every 10 ms, far inside the 500 ms timeout, and blocks for the whole
	// duration.
	void feed(hrt_abstime duration_us, uint16_t raw)
	{
		const hrt_abstime end = hrt_absolute_time() + duration_us;
		const std::vector<uint8_t> f = channels_frame(raw);

		while (hrt_absolute_time() < end) {
			kav::chip::serial_inject(kPort, f.data(), f.size());
			kav_usleep(10000);
		}
	}

	Sink _sink;
	vIDI::Subscription _input_rc_sub{ORB_ID(input_rc)};
};

TEST_F(CrsfRcTest, ChannelsThenLinkLoss)
{
	ASSERT_EQ(run({"crsf_rc", "start", "-d", kPort}), 0);
	feed(200000, 992);
	kav::chip::SerialLine line{};
	ASSERT_TRUE(kav::chip::serial_line(kPort, &line));
	EXPECT_EQ(line.baudrate, 420000u);

	input_rc_s rc{};
	ASSERT_TRUE(_input_rc_sub.copy(&rc));
	EXPECT_FALSE(rc.rc_lost);
	EXPECT_EQ(rc.channel_count, 16);
	EXPECT_EQ(rc.input_source, input_rc_s::RC_INPUT_SOURCE_KAVFMU_CRSF);
	// Raw 992 maps to about 1500.3, and the fraction is dropped.
	EXPECT_EQ(rc.values[0], 1500);
	EXPECT_EQ(rc.values[15], 1500);

	// Longer than the 500 ms link timeout, so the loss must have been published by now.
	kav_usleep(600000);
	ASSERT_TRUE(_input_rc_sub.copy(&rc));
	EXPECT_TRUE(rc.rc_lost);
	EXPECT_TRUE(rc.rc_failsafe);
	EXPECT_EQ(rc.values[0], 1500);
	EXPECT_EQ(rc.rssi, -1);
}

TEST_F(CrsfRcTest, BindRefusedWhileArmedAndSentWhenDisarmed)
{
	ASSERT_EQ(run({"crsf_rc", "start", "-d", kPort}), 0);
	vIDI::Publication<vehicle_status_s> status_pub{ORB_ID(vehicle_status)};
	vIDI::Subscription ack_sub{ORB_ID(vehicle_command_ack)};
	vehicle_status_s status{};
	status.arming_state = 2;
	status_pub.publish(status);
	// Spans several 4 ms cycles, so the driver knows the arming state before the bind command
	// comes.
	kav_usleep(20000);
	ASSERT_EQ(run({"crsf_rc", "bind"}), 0);
	kav_usleep(150000);
	vehicle_command_ack_s ack{};
	ASSERT_TRUE(ack_sub.update(&ack));
	EXPECT_EQ(ack.result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED);
	// The refusal must not only be acknowledged but also leave the line silent.
	EXPECT_TRUE(_sink.bytes.empty());

	status.arming_state = 1;
	status_pub.publish(status);
	kav_usleep(20000);
	ASSERT_EQ(run({"crsf_rc", "bind"}), 0);
	kav_usleep(150000);
	ASSERT_TRUE(ack_sub.update(&ack));
	EXPECT_EQ(ack.result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
	kav_usleep(50000);
	const std::vector<uint8_t> bind{0xC8, 0x07, 0x32, 0xEC, 0xC8, 0x10, 0x01, 0x9E, 0xE8};
	// No frames are injected in this test, so no telemetry slot runs and the bind frame is the
	// only output.
	EXPECT_EQ(_sink.bytes, bind);
}

// The frames in a byte stream: (type, payload).
std::vector<std::pair<uint8_t, std::vector<uint8_t>>> frames_of(const std::vector<uint8_t> &bytes)
{
	std::vector<std::pair<uint8_t, std::vector<uint8_t>>> out;

	// Stops at the first byte that is not a sync byte or at a frame that is cut off, so trailing
	// rubbish shows up as missing frames. A whole frame is its length byte plus 2.
	for (size_t i = 0; i + 4 <= bytes.size() && bytes[i] == 0xC8 && i + 2 + bytes[i + 1] <= bytes.size();
	     i += 2 + bytes[i + 1]) {
		// The end pointer is the position of the CRC, which is thereby left out: a length of 10
		// yields 8 payload bytes.
		out.push_back({bytes[i + 2], std::vector<uint8_t>(&bytes[i + 3], &bytes[i + 1 + bytes[i + 1]])});
	}

	return out;
}

TEST_F(CrsfRcTest, TelemetryInItsSlots)
{
	ASSERT_EQ(param_test::set_int("RC_CRSF_TEL_EN", 1), 0);
	vIDI::Publication<battery_status_s> battery_pub{ORB_ID(battery_status)};
	vIDI::Publication<sensor_gps_s> gps_pub{ORB_ID(vehicle_gps_position)};
	vIDI::Publication<vehicle_attitude_s> attitude_pub{ORB_ID(vehicle_attitude)};
	vIDI::Publication<vehicle_status_s> status_pub{ORB_ID(vehicle_status)};
	battery_status_s battery{};
	battery.voltage_v = 15.5f;
	battery.current_a = -2.f;   // charging: limited to 0
	battery.remaining = 0.75f;
	sensor_gps_s gps{};
	gps.latitude_deg = 47.397742;
	gps.satellites_used = 9;
	vehicle_attitude_s attitude{};
	// The identity rotation, so all three angles are zero and the attitude payload is six zero
	// bytes.
	attitude.q[0] = 1.f;
	vehicle_status_s status{};
	status.nav_state = 15;
	battery_pub.publish(battery);
	gps_pub.publish(gps);
	attitude_pub.publish(attitude);
	status_pub.publish(status);
	kav_usleep(20000);
	_sink.bytes.clear();
	// Started after publishing, so each topic has exactly one sample waiting for its first slot.
	ASSERT_EQ(run({"crsf_rc", "start", "-d", kPort}), 0);

	// about a second of frames: slots 100 ms apart, battery, GPS, attitude, flight mode, then
	// nothing new to send but the mode, again on its fourth slot
	feed(950000, 992);
	const auto frames = frames_of(_sink.bytes);
	std::vector<uint8_t> types;

	for (const auto &f : frames) { types.push_back(f.first); }

	// About nine slots fit into 950 ms. The second round has no new battery, GPS or attitude
	// sample and stays silent, while the mode goes out in slots four and eight.
	const std::vector<uint8_t> expected{0x08, 0x02, 0x1E, 0x21, 0x21};
	ASSERT_EQ(types, expected);
	// 0x009B is 155, the 15.5 V in tenths; the negative current appears as 0, and 0x4B is 75
	// percent.
	EXPECT_EQ(frames[0].second, (std::vector<uint8_t> {0x00, 0x9B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4B}));
	EXPECT_EQ(frames[1].second[14], 9);
	EXPECT_EQ(frames[2].second, (std::vector<uint8_t>(6, 0)));
	// The length of 11 includes the terminating zero that is sent after the ten letters.
	EXPECT_EQ(std::string(frames[3].second.begin(), frames[3].second.end()), std::string("Stabilized", 11));
	// The parameter outlives the test, so it is switched off for those that follow.
	param_test::set_int("RC_CRSF_TEL_EN", 0);
}

TEST_F(CrsfRcTest, MissingPortEndsTheDriver)
{
	// Without -d there is no device and the start itself fails. With a path that does not exist it
	// succeeds, because the port is opened later in Run(); only the failing status shows that the
	// driver has ended.
	EXPECT_NE(run({"crsf_rc", "start"}), 0);
	ASSERT_EQ(run({"crsf_rc", "start", "-d", "/dev/ttyS9"}), 0);
	kav_usleep(100000);
	EXPECT_NE(run({"crsf_rc", "status"}), 0);
}

} // namespace
