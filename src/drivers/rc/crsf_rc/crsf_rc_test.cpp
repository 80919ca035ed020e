// crsf_rc on a simulated serial port: channels from injected frames reach input_rc, the link
// timeout marks the signal lost while the values stay, the bind command is refused while armed,
// and a port that does not exist ends the driver.

#include <gtest/gtest.h>

#include "crsf.hpp"

#include <drivers/drv_hrt.h>
#include <kav_chip/serial_model.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/input_rc.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>
#include <vidi/topics/vehicle_status.h>

#include <vector>

extern "C" int crsf_rc_main(int argc, char *argv[]);

namespace
{

constexpr const char *kPort = "/dev/ttyS4";

int run(std::vector<const char *> words)
{
	std::vector<char *> argv;
	std::vector<std::string> storage(words.begin(), words.end());

	for (auto &s : storage) { argv.push_back(&s[0]); }

	argv.push_back(nullptr);
	return crsf_rc_main(int(storage.size()), argv.data());
}

class Sink : public kav::chip::SerialPeer
{
public:
	void on_tx(const uint8_t *data, size_t len) override { bytes.insert(bytes.end(), data, data + len); }
	std::vector<uint8_t> bytes;
};

std::vector<uint8_t> channels_frame(uint16_t raw)
{
	std::vector<uint8_t> f{0xC8, 24, 0x16};
	std::vector<uint8_t> payload(22, 0);

	for (size_t ch = 0; ch < 16; ch++) {
		for (int b = 0; b < 11; b++) {
			if (raw & (1u << b)) {
				const size_t bit = ch * 11 + size_t(b);
				payload[bit / 8] |= uint8_t(1u << (bit % 8));
			}
		}
	}

	f.insert(f.end(), payload.begin(), payload.end());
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
		kav_usleep(50000);
		kav::chip::serial_unbind(kPort);
	}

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
	EXPECT_EQ(rc.values[0], 1500);
	EXPECT_EQ(rc.values[15], 1500);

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
	kav_usleep(20000);
	ASSERT_EQ(run({"crsf_rc", "bind"}), 0);
	kav_usleep(150000);
	vehicle_command_ack_s ack{};
	ASSERT_TRUE(ack_sub.update(&ack));
	EXPECT_EQ(ack.result, vehicle_command_ack_s::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED);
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
	EXPECT_EQ(_sink.bytes, bind);
}

TEST_F(CrsfRcTest, MissingPortEndsTheDriver)
{
	EXPECT_NE(run({"crsf_rc", "start"}), 0);
	ASSERT_EQ(run({"crsf_rc", "start", "-d", "/dev/ttyS9"}), 0);
	kav_usleep(100000);
	EXPECT_NE(run({"crsf_rc", "status"}), 0);
}

} // namespace
