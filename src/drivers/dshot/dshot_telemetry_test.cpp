// dshot with the simulated ESCs on the serial telemetry line: polling, a silent and a noisy ESC,
// the settings block read, written and read back, extended bidirectional telemetry.

#include "dshot_test_fixture.h"

#include <vidi/topics/esc_eeprom_read.h>
#include <vidi/topics/esc_eeprom_write.h>
#include <vidi/topics/vehicle_command.h>
#include <kav_platform_common/log.h>
#include <world/world.h>

#include <functional>

#include <cstring>
#include <mutex>
#include <set>

namespace
{
std::mutex g_log_mutex;
std::string g_log;

void mirror(uint8_t, const char *text)
{
	std::lock_guard<std::mutex> lock(g_log_mutex);
	g_log += text;
	g_log += '\n';
}

// What every task logs while fn runs.
std::string logged(const std::function<void()> &fn)
{
	{
		std::lock_guard<std::mutex> lock(g_log_mutex);
		g_log.clear();
	}

	kav_log_set_mirror(mirror);
	fn();
	kav_log_set_mirror(nullptr);
	std::lock_guard<std::mutex> lock(g_log_mutex);
	return g_log;
}

constexpr hrt_abstime kTelemetryStart = 5000000;   // polling starts 5 s after boot

double air_temperature()
{
	return kav::world::World::instance().truth(hrt_absolute_time()).air_temperature_c;
}
} // namespace

class DShotTelemetryTest : public DShotDriverTest
{
protected:
	void startWithTelemetry(int32_t tim0)
	{
		_escs_ref = &attachEscs();
		quad(tim0);
		ASSERT_EQ(run("start"), 0);
		ASSERT_EQ(run_telemetry(kTelemetryPort), 0);
	}

	// Runs at the given motor value until well after the polling started.
	void settle(float motors)
	{
		const hrt_abstime now = hrt_absolute_time();
		fly(motors, now < kTelemetryStart ? kTelemetryStart - now + 1000000 : 1000000);
	}

	esc_status_s latest()
	{
		esc_status_s s{};
		EXPECT_TRUE(_esc_sub.update(&s));
		return s;
	}

	void write(uint8_t index, uint8_t firmware, uint16_t length, int byte, uint8_t value)
	{
		esc_eeprom_write_s w{};
		w.timestamp = hrt_absolute_time();
		w.index = index;
		w.firmware = firmware;
		w.length = length;
		w.data[byte] = value;
		w.write_mask[byte / 32] = 1u << (byte % 32);
		_write_pub.publish(w);
	}

	// The indices of the settings blocks read while running for the duration; the last block in *last.
	std::set<int> reads(hrt_abstime duration, esc_eeprom_read_s *last = nullptr)
	{
		std::set<int> indices;
		const hrt_abstime end = hrt_absolute_time() + duration;

		while (hrt_absolute_time() < end) {
			fly(0.f, 20000);
			esc_eeprom_read_s r;

			while (_read_sub.update(&r)) {
				indices.insert(r.index);
				EXPECT_EQ(r.length, 48);
				EXPECT_EQ(r.firmware, esc_eeprom_read_s::FIRMWARE_AM32);

				if (last != nullptr) { *last = r; }
			}
		}

		return indices;
	}

	kav::devices::SimDshotEscs *_escs_ref{nullptr};
	vIDI::Subscription _esc_sub{ORB_ID(esc_status)};
	vIDI::Subscription _read_sub{ORB_ID(esc_eeprom_read)};
	vIDI::Publication<esc_eeprom_write_s> _write_pub{ORB_ID(esc_eeprom_write)};
};

TEST_F(DShotTelemetryTest, PollsEveryEscAndSkipsASilentOne)
{
	startWithTelemetry(-3);   // plain DShot: the rpm comes from the serial frames
	kav::devices::SimDshotEscs &escs = *_escs_ref;
	publishArmed(true);
	settle(0.5f);
	esc_status_s s = latest();
	EXPECT_EQ(s.esc_online_flags, 0x0f);

	for (int m = 0; m < 4; m++) {
		const kav::devices::SimDshotEscs::Stats st = escs.stats(m);
		EXPECT_GT(st.telemetry_answers, 20u) << m;
		const double rpm = (double(st.last_value) - 48.0) / 1999.0 * escs.kFullThrottleErpm / 7.0;
		EXPECT_NEAR(double(s.esc[m].esc_rpm), rpm, 0.01 * rpm) << m;
		EXPECT_EQ(s.esc[m].esc_temperature, std::round(air_temperature())) << m;
		EXPECT_EQ(s.esc[m].esc_errorcount, 0u);
	}

	const std::string status = param_test::capture([] { run("status"); });
	EXPECT_NE(status.find("  Serial Telemetry:   Enabled"), std::string::npos) << status;
	EXPECT_NE(status.find("  2    3      -        Online   0            0"), std::string::npos) << status;

	// ESC 3 falls silent: ten time-outs in a row take it offline (rpm 0, no time) and out of the polling.
	escs.set_silent(2, true);
	fly(0.5f, 500000);
	s = latest();
	EXPECT_EQ(s.esc_online_flags, 0x0b);
	EXPECT_EQ(s.esc[2].esc_errorcount, 10u);
	EXPECT_EQ(s.esc[2].esc_rpm, 0);
	EXPECT_EQ(s.esc[2].timestamp, 0u);
	const uint32_t asked = escs.stats(2).telemetry_requests;
	fly(0.5f, 4000000);
	EXPECT_EQ(escs.stats(2).telemetry_requests, asked);   // skipped while the motors run

	// Stopped, it is asked again after 3 s; back, it is online once it answers for 100 ms.
	escs.set_silent(2, false);
	publishArmed(false);
	fly(0.f, 3500000);
	EXPECT_GT(escs.stats(2).telemetry_requests, asked);
	EXPECT_EQ(latest().esc_online_flags, 0x0f);
}

TEST_F(DShotTelemetryTest, AFrameWithABadChecksumIsCountedAndDelaysThePolling)
{
	startWithTelemetry(-3);
	kav::devices::SimDshotEscs &escs = *_escs_ref;
	publishArmed(true);
	settle(0.5f);
	escs.set_bad_crc(1, true);
	const std::string out = logged([&] { fly(0.5f, 1100000); });
	EXPECT_NE(out.find("Telem parse error, ESC 1"), std::string::npos) << out;
	const esc_status_s s = latest();
	EXPECT_EQ(s.esc_online_flags & 0x02, 0);
	EXPECT_EQ(s.esc[1].esc_rpm, 0);
	// one error a second: each one holds the requests back for 1 s
	EXPECT_GE(s.esc[1].esc_errorcount, 1u);
	EXPECT_LE(s.esc[1].esc_errorcount, 2u);
}

TEST_F(DShotTelemetryTest, SettingsAreReadWrittenAndReadBack)
{
	ASSERT_EQ(param_test::set_int("DSHOT_ESC_TYPE", 1), 0);
	startWithTelemetry(-3);
	kav::devices::SimDshotEscs &escs = *_escs_ref;
	publishArmed(false);
	settle(0.f);
	EXPECT_EQ(reads(1000000), (std::set<int> {0, 1, 2, 3}));

	// One byte of ESC 3: entered, addressed, written, left and saved; then the block is read back.
	uint8_t before[48], after[48];
	escs.settings(2, before);
	write(2, 1, 48, 30, 9);
	esc_eeprom_read_s back{};
	EXPECT_EQ(reads(2000000, &back), (std::set<int> {2}));
	EXPECT_EQ(back.data[30], 9);
	escs.settings(2, after);
	before[30] = 9;
	EXPECT_EQ(std::memcmp(before, after, 48), 0);

	// The ground station asks for ESC 2's block again.
	vehicle_command_s c{};
	c.command = vehicle_command_s::VEHICLE_CMD_ESC_REQUEST_EEPROM;
	c.param2 = 1;
	_command_pub.publish(c);
	EXPECT_EQ(reads(1000000), (std::set<int> {1}));

	// Refused: nothing is written.
	const struct {
		uint8_t index, firmware;
		uint16_t length;
		bool armed;
		const char *text;
	} refused[] = {
		{7, 1, 48, false, "esc_eeprom_write: invalid index 7"},
		{2, 2, 48, false, "esc_eeprom_write: firmware 2 is not DSHOT_ESC_TYPE 1"},
		{2, 1, 49, false, "esc_eeprom_write: invalid length 49"},
		{4, 1, 48, false, "esc_eeprom_write: no ESC 4"},
		{2, 1, 48, true, "esc_eeprom_write: rejected while armed"},
	};

	for (const auto &r : refused) {
		publishArmed(r.armed);
		const std::string out = logged([&] {
			write(r.index, r.firmware, r.length, 31, 3);
			fly(0.f, 100000);
		});
		EXPECT_NE(out.find(r.text), std::string::npos) << out;
	}

	publishArmed(false);
	fly(0.f, 1000000);

	for (int m = 0; m < 4; m++) {
		escs.settings(m, after);
		EXPECT_NE(after[31], 3) << m;
	}

	// Every ESC at once.
	write(esc_eeprom_write_s::INDEX_ALL, 1, 48, 31, 3);
	EXPECT_EQ(reads(2000000), (std::set<int> {0, 1, 2, 3}));

	for (int m = 0; m < 4; m++) {
		escs.settings(m, after);
		EXPECT_EQ(after[31], 3) << m;
	}
}

TEST_F(DShotTelemetryTest, ASettingsWriteNeedsTheBlockReadFirst)
{
	ASSERT_EQ(param_test::set_int("DSHOT_ESC_TYPE", 1), 0);
	startWithTelemetry(-3);
	publishArmed(false);
	fly(0.f, 100000);   // before the polling: nothing read yet
	const std::string out = logged([&] {
		write(1, 1, 48, 30, 9);
		fly(0.f, 100000);
	});
	EXPECT_NE(out.find("esc_eeprom_write: settings of ESC 1 not read"), std::string::npos) << out;
}

TEST_F(DShotTelemetryTest, ExtendedTelemetryIsAskedForOnceOnline)
{
	ASSERT_EQ(param_test::set_int("DSHOT_BIDIR_EDT", 1), 0);
	kav::devices::SimDshotEscs &escs = attachEscs();
	quad(-6);
	ASSERT_EQ(run("start"), 0);
	publishArmed(false);
	// asked once online for 1 s, then the answers bring the temperature
	const auto asked = [&] {
		for (int m = 0; m < 4; m++) {
			if (!escs.stats(m).edt) { return false; }
		}

		return true;
	};
	ASSERT_TRUE(flyUntil(0.f, 12000000, asked));
	fly(0.f, 500000);

	const esc_status_s s = latest();
	EXPECT_EQ(s.esc_online_flags, 0x0f);

	for (int m = 0; m < 4; m++) {
		EXPECT_EQ(s.esc[m].esc_temperature, std::round(air_temperature())) << m;
		EXPECT_EQ(s.esc[m].esc_rpm, 0) << m;   // stopped
	}

	const std::string status = param_test::capture([] { run("status"); });
	EXPECT_NE(status.find("  EDT Requested Mask (motor order): 0x0f"), std::string::npos) << status;
}

TEST_F(DShotTelemetryTest, MotorOrderDiffersFromChannelOrder)
{
	// Motor 4 on output 1 .. motor 1 on output 4, each at its own thrust: reports, polling and the
	// status go by motor.
	_escs_ref = &attachEscs();
	kav::devices::SimDshotEscs &escs = *_escs_ref;
	ASSERT_EQ(param_test::set_int("PWM_AUX_TIM0", -6), 0);

	for (int n = 1; n <= 4; n++) {
		ASSERT_EQ(param_test::set_int(("PWM_AUX_FUNC" + std::to_string(n)).c_str(), 105 - n), 0);
	}

	ASSERT_EQ(run("start"), 0);
	ASSERT_EQ(run_telemetry(kTelemetryPort), 0);
	publishArmed(true);
	const std::array<float, 4> thrust{0.2f, 0.4f, 0.6f, 0.8f};
	esc_status_s s{};
	ASSERT_TRUE(flyUntil(thrust, 12000000, [&] { return _esc_sub.update(&s) && s.esc_online_flags == 0x0f; }));
	fly(thrust, 500000);
	ASSERT_TRUE(_esc_sub.update(&s));

	for (int m = 0; m < 4; m++) {
		const kav::devices::SimDshotEscs::Stats st = escs.stats(3 - m);
		EXPECT_EQ(s.esc[m].actuator_function, 101 + m);
		EXPECT_GT(st.telemetry_answers, 0u) << m;
		const double rpm = (double(st.last_value) - 48.0) / 1999.0 * escs.kFullThrottleErpm / 7.0;
		EXPECT_NEAR(double(s.esc[m].esc_rpm), rpm, 0.01 * rpm) << m;

		if (m > 0) {
			EXPECT_GT(s.esc[m].esc_rpm, s.esc[m - 1].esc_rpm) << m;
		}
	}

	const std::string status = param_test::capture([] { run("status"); });
	EXPECT_NE(status.find("  0    4      Online   Online"), std::string::npos) << status;
	EXPECT_NE(status.find("  3    1      Online   Online"), std::string::npos) << status;
}

TEST_F(DShotTelemetryTest, APortThatDoesNotOpenLeavesSerialTelemetryOff)
{
	quad(-3);
	ASSERT_EQ(run("start"), 0);
	const std::string out = logged([] {
		ASSERT_EQ(run_telemetry("/dev/ttyS9x"), 0);
		kav_usleep(100000);
	});
	EXPECT_NE(out.find("Error configuring port /dev/ttyS9x"), std::string::npos) << out;
	EXPECT_NE(out.find("telemetry init failed"), std::string::npos) << out;
	EXPECT_NE(param_test::capture([] { run("status"); }).find("  Serial Telemetry:   Disabled"), std::string::npos);
}
