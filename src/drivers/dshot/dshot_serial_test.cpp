// DShotTelemetry on a serial port fed by the test: the telemetry frame's waiting, decoding, time-out and
// checksum results, and the ESC-info answer: complete, short, too long, with a bad checksum.

#include <gtest/gtest.h>

#include "AM32Settings.hpp"
#include "DShotTelemetry.hpp"

#include <drivers/drv_hrt.h>
#include <kav_chip/serial_model.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <bus_reset_test.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/esc_eeprom_read.h>

#include <string>
#include <vector>

namespace
{
constexpr const char *kPort = "/dev/ttyS4";

std::vector<uint8_t> frame(uint8_t temperature, uint16_t centivolts, uint16_t centiamps, uint16_t erpm_100)
{
	std::vector<uint8_t> f{temperature, uint8_t(centivolts >> 8), uint8_t(centivolts), uint8_t(centiamps >> 8),
			       uint8_t(centiamps), 0, 0, uint8_t(erpm_100 >> 8), uint8_t(erpm_100)};
	f.push_back(dshot_crc8(f.data(), int(f.size())));
	return f;
}

std::vector<uint8_t> settings_block(bool good_crc)
{
	std::vector<uint8_t> b(AM32Settings::kEepromSize);

	for (size_t i = 0; i < b.size(); i++) {
		b[i] = uint8_t(i * 7 + 1);
	}

	b.push_back(uint8_t(dshot_crc8(b.data(), int(b.size())) ^ (good_crc ? 0 : 0xff)));
	return b;
}
} // namespace

class DShotSerialTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		hrt_init();
		param_test::start();
		kav::chip::serial_register(kPort, kav::chip::SerialKind::Uart);
	}

	void SetUp() override
	{
		vidi_test::reset_bus();
		ASSERT_EQ(_telemetry.init(kPort, false), 0);
		_telemetry.initSettingsHandlers(ESCType::AM32, 0x05);   // motors 1 and 3
	}

	void inject(const std::vector<uint8_t> &bytes)
	{
		kav::chip::serial_inject(kPort, bytes.data(), bytes.size());
		kav_usleep(2000);   // on the line at 115200 baud
	}

	DShotTelemetry _telemetry;
};

TEST_F(DShotSerialTest, TelemetryFrameResults)
{
	using S = DShotTelemetry::TelemetryStatus;
	EscData d{};
	EXPECT_EQ(_telemetry.parseTelemetryPacket(&d), S::NotStarted);

	// a good frame: 25 C, 16.8 V, 1.23 A, 50000 eRPM
	_telemetry.startTelemetryRequest();
	EXPECT_EQ(_telemetry.parseTelemetryPacket(&d), S::NotReady);   // the ESC's 800 us
	inject(frame(25, 1680, 123, 500));
	EXPECT_EQ(_telemetry.parseTelemetryPacket(&d), S::Ready);
	EXPECT_EQ(d.temperature, 25.f);
	EXPECT_NEAR(d.voltage, 16.8f, 1e-4f);
	EXPECT_NEAR(d.current, 1.23f, 1e-5f);
	EXPECT_EQ(d.erpm, 50000);
	EXPECT_TRUE(_telemetry.telemetryResponseFinished());

	// half a frame waits, then times out 5 ms after the request
	_telemetry.startTelemetryRequest();
	std::vector<uint8_t> f = frame(30, 1500, 0, 0);
	inject(std::vector<uint8_t>(f.begin(), f.begin() + 5));
	EXPECT_EQ(_telemetry.parseTelemetryPacket(&d), S::NotReady);
	EXPECT_EQ(_telemetry.parseTelemetryPacket(&d), S::NotReady);
	kav_usleep(4000);
	EXPECT_EQ(_telemetry.parseTelemetryPacket(&d), S::Timeout);
	EXPECT_TRUE(_telemetry.telemetryResponseFinished());

	// a bad checksum; the late rest of an earlier frame is dropped by the next request
	inject(std::vector<uint8_t>(f.begin() + 5, f.end()));
	_telemetry.startTelemetryRequest();
	f[3] ^= 0x10;
	inject(f);
	EXPECT_EQ(_telemetry.parseTelemetryPacket(&d), S::ParseError);
	EXPECT_EQ(_telemetry.numSuccessfulResponses(), 1);
	EXPECT_EQ(_telemetry.numTimeouts(), 1);
	EXPECT_EQ(_telemetry.numChecksumErrors(), 1);
}

TEST_F(DShotSerialTest, SettingsAnswers)
{
	vIDI::Subscription read_sub{ORB_ID(esc_eeprom_read)};
	esc_eeprom_read_s r{};

	// complete: published for its motor
	_telemetry.setExpectCommandResponse(2, DShotTelemetry::kCmdEscInfo);
	inject(settings_block(true));
	_telemetry.parseCommandResponse();
	EXPECT_TRUE(_telemetry.commandResponseFinished());
	ASSERT_TRUE(read_sub.update(&r));
	EXPECT_EQ(r.index, 2);
	EXPECT_EQ(r.length, 48);
	EXPECT_EQ(r.firmware, esc_eeprom_read_s::FIRMWARE_AM32);
	EXPECT_EQ(r.data[47], uint8_t(47 * 7 + 1));
	EXPECT_TRUE(_telemetry.settingsRead(2));
	EXPECT_FALSE(_telemetry.settingsRead(0));

	// 48 bytes wait; 1 s after the request the answer times out with its byte count
	_telemetry.setExpectCommandResponse(0, DShotTelemetry::kCmdEscInfo);
	std::vector<uint8_t> b = settings_block(true);
	inject(std::vector<uint8_t>(b.begin(), b.end() - 1));
	_telemetry.parseCommandResponse();
	EXPECT_FALSE(_telemetry.commandResponseFinished());
	kav_usleep(1000000);
	const std::string timeout = param_test::capture([&] { _telemetry.parseCommandResponse(); });
	EXPECT_NE(timeout.find("Command response timed out: 48 bytes received"), std::string::npos) << timeout;
	EXPECT_NE(timeout.find("At time "), std::string::npos) << timeout;
	EXPECT_TRUE(_telemetry.commandResponseFinished());

	// a bad checksum is dropped with its warning; more than 49 bytes overflow
	_telemetry.setExpectCommandResponse(0, DShotTelemetry::kCmdEscInfo);
	inject(settings_block(false));
	const std::string bad = param_test::capture([&] { _telemetry.parseCommandResponse(); });
	EXPECT_NE(bad.find("Command Response checksum failed!"), std::string::npos) << bad;
	EXPECT_TRUE(_telemetry.commandResponseFinished());
	EXPECT_FALSE(_telemetry.settingsRead(0));

	_telemetry.setExpectCommandResponse(0, DShotTelemetry::kCmdEscInfo);
	inject(std::vector<uint8_t>(b.begin(), b.begin() + 10));
	_telemetry.parseCommandResponse();
	inject(std::vector<uint8_t>(b.begin(), b.begin() + 40));
	const std::string overflow = param_test::capture([&] { _telemetry.parseCommandResponse(); });
	EXPECT_NE(overflow.find("command response overflow"), std::string::npos) << overflow;
	EXPECT_TRUE(_telemetry.commandResponseFinished());

	// no handler for the motor: reset at the first bytes
	_telemetry.setExpectCommandResponse(1, DShotTelemetry::kCmdEscInfo);
	inject(settings_block(true));
	_telemetry.parseCommandResponse();
	EXPECT_TRUE(_telemetry.commandResponseFinished());
	EXPECT_FALSE(read_sub.update(&r));
}
