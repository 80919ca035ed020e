// hott_telemetry against the simulated HoTT receiver and hott_sensors against the simulated GAM
// sensor on a single-wire line: a reader of the 45-byte messages (start, id, stop, checksum and the
// fields at their places in the layouts) decodes the replies to the topics' values, the echo of
// the shared wire is not taken for requests, failures reopen the port only when they follow each
// other, and only new, whole, correct GAM replies become esc_status.

#include <gtest/gtest.h>

#include <bus_reset_test.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/serial_model.h>
#include <kav_devices/sim_hott.h>
#include <kav_os/kav_os.h>
#include <kav_os/termios.h>
#include <lib/drivers/test_support/driver_test_helpers.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/airspeed.h>
#include <vidi/topics/battery_status.h>
#include <vidi/topics/esc_status.h>
#include <vidi/topics/home_position.h>
#include <vidi/topics/sensor_gps.h>
#include <vidi/topics/vehicle_air_data.h>
#include <world/world.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

extern "C" int hott_telemetry_main(int argc, char *argv[]);
extern "C" int hott_sensors_main(int argc, char *argv[]);

namespace
{

constexpr const char *kPort = "/dev/ttyS6";

// The messages in a byte stream: 0x7C, the sensor id, ..., 0x7D at byte 43 and the sum of bytes 0
// to 43 at byte 44; by sensor id.
struct Messages {
	std::map<uint8_t, std::vector<std::vector<uint8_t>>> by_id;
	int bad{0};
	size_t bytes{0};
};

Messages read_messages(const std::vector<uint8_t> &wire)
{
	Messages r;
	r.bytes = wire.size();

	for (size_t i = 0; i + 45 <= wire.size();) {
		if (wire[i] != 0x7C) {
			i++;
			continue;
		}

		std::vector<uint8_t> m(wire.begin() + long(i), wire.begin() + long(i) + 45);
		unsigned sum = 0;

		for (int k = 0; k < 44; k++) { sum += m[k]; }

		if (m[43] != 0x7D || (sum & 0xFF) != m[44]) {
			r.bad++;
			i++;
			continue;
		}

		r.by_id[m[1]].push_back(m);
		i += 45;
	}

	return r;
}

unsigned u16(const std::vector<uint8_t> &m, size_t lo)
{
	return unsigned(m[lo] | m[lo + 1] << 8);
}

int telemetry(const std::string &line, std::string *out = nullptr)
{
	return driver_test::command(hott_telemetry_main, "hott_telemetry", line, out);
}

int sensors(const std::string &line, std::string *out = nullptr)
{
	return driver_test::command(hott_sensors_main, "hott_sensors", line, out);
}

std::string telemetry_status()
{
	std::string out;
	driver_test::LogLines lines;
	telemetry("status", &out);
	return out + lines.text();
}

class Hott : public ::testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override
	{
		param_test::reset_store();
		vidi_test::reset_bus();
		kav::world::World::instance().set_at_rest();
		ASSERT_EQ(kav::chip::serial_register(kPort, kav::chip::SerialKind::Uart), 0);
		kav::chip::serial_set_noise(kPort, 0.0);
	}

	void TearDown() override
	{
		telemetry("stop");
		sensors("stop");
		kav_usleep(4000000);   // the tasks see the stop within their poll timeout
		kav::chip::serial_unbind(kPort);
		kav::chip::serial_set_noise(kPort, 0.0);
		// the requests that came after the stop are not the next case's
		const int fd = kav_open(kPort, KAV_O_RDWR);
		kav_ioctl(fd, KAV_TCFLSH, KAV_TCIFLUSH);
		kav_close(fd);
		driver_test::release_topics({ORB_ID(esc_status)});
	}

	void publish_vehicle(const sensor_gps_s &gps)
	{
		const hrt_abstime now = hrt_absolute_time();
		esc_status_s esc{};
		esc.timestamp = now;
		esc.esc_count = 1;
		esc.esc[0].esc_temperature = 41.7f;
		esc.esc[0].esc_voltage = 15.2f;
		esc.esc[0].esc_current = -3.f;    // regenerating: below the unsigned field
		esc.esc[0].esc_rpm = 12345;
		vehicle_air_data_s air{};
		air.timestamp = now;
		air.ambient_temperature = 2.f;    // 22: the EAM's second temperature 17
		air.baro_alt_meter = 123.4f;
		battery_status_s bat{};
		bat.timestamp = now;
		bat.voltage_v = 30.f;
		airspeed_s aspd{};
		aspd.timestamp = now;
		aspd.indicated_airspeed_m_s = 12.5f;
		home_position_s home{};
		home.timestamp = now;
		home.lat = -47.501;
		home.lon = -8.25;
		home.valid_hpos = true;
		_esc.publish(esc);
		_air.publish(air);
		_bat.publish(bat);
		_aspd.publish(aspd);
		_home.publish(home);
		_gps.publish(gps);
	}

	vIDI::Publication<esc_status_s> _esc{ORB_ID(esc_status)};
	vIDI::Publication<vehicle_air_data_s> _air{ORB_ID(vehicle_air_data)};
	vIDI::Publication<battery_status_s> _bat{ORB_ID(battery_status)};
	vIDI::Publication<airspeed_s> _aspd{ORB_ID(airspeed)};
	vIDI::Publication<home_position_s> _home{ORB_ID(home_position)};
	vIDI::Publication<sensor_gps_s> _gps{ORB_ID(vehicle_gps_position)};
};

sensor_gps_s fix_at(double lat, double lon)
{
	sensor_gps_s gps{};
	gps.timestamp = hrt_absolute_time();
	gps.fix_type = 3;
	gps.satellites_used = 14;
	gps.latitude_deg = lat;
	gps.longitude_deg = lon;
	gps.altitude_msl_m = 487.6;
	gps.vel_m_s = 10.f;
	gps.cog_rad = -0.5f;   // west of north
	return gps;
}

TEST_F(Hott, RepliesCarryTheVehicle)
{
	kav::devices::SimHottRx rx(kPort);
	ASSERT_EQ(rx.start(), 0);
	publish_vehicle(fix_at(-47.5, -8.25));
	ASSERT_EQ(telemetry("start -d /dev/ttyS6"), 0);
	kav_usleep(3100000);   // twelve requests, three of each id

	const Messages r = read_messages(rx.received());
	EXPECT_EQ(r.bad, 0);
	EXPECT_EQ(r.bytes % 45, 0u);   // nothing but whole replies
	ASSERT_GE(r.by_id.count(0x8D), 1u);
	ASSERT_GE(r.by_id.count(0x8E), 1u);
	ASSERT_GE(r.by_id.count(0x8A), 1u);
	EXPECT_EQ(r.by_id.count(0x89), 0u);   // the vario is not answered

	const std::vector<uint8_t> &gam = r.by_id.at(0x8D).front();
	EXPECT_EQ(gam[3], 0xD0);
	EXPECT_EQ(gam[16], 61);             // 41.7 + 20, truncated
	EXPECT_EQ(gam[17], 20);
	EXPECT_EQ(u16(gam, 21), 1234u);     // rpm / 10
	EXPECT_EQ(u16(gam, 28), 0u);        // a negative current as 0
	EXPECT_EQ(u16(gam, 30), 151u);      // 15.2 V (15.1999998) x 10, truncated

	const std::vector<uint8_t> &eam = r.by_id.at(0x8E).front();
	EXPECT_EQ(eam[3], 0xE0);
	EXPECT_EQ(eam[24], 22);
	EXPECT_EQ(eam[25], 17);
	EXPECT_EQ(u16(eam, 26), 623u);      // 123.4 m + 500
	EXPECT_EQ(eam[30], 0x2C);           // 30.0 V as 300
	EXPECT_EQ(eam[31], 0x01);
	EXPECT_EQ(u16(eam, 41), 45u);       // 12.5 m/s in km/h

	const std::vector<uint8_t> &gps = r.by_id.at(0x8A).front();
	EXPECT_EQ(gps[3], 0xA0);
	EXPECT_EQ(gps[6], 331 % 256);       // -28.6 degrees as 331 in whole degrees: its low byte
	EXPECT_EQ(u16(gps, 7), 36u);
	EXPECT_EQ(gps[9], 1);               // south
	EXPECT_EQ(u16(gps, 10), 4730u);
	EXPECT_EQ(u16(gps, 12), 0u);
	EXPECT_EQ(gps[14], 1);              // west
	EXPECT_EQ(u16(gps, 15), 815u);
	EXPECT_EQ(u16(gps, 17), 0u);
	EXPECT_NEAR(double(u16(gps, 19)), 111.2, 1.0);   // 0.001 degrees north of home
	EXPECT_EQ(u16(gps, 21), 988u);      // 487.6 m rounded + 500
	EXPECT_EQ(gps[26], 14);
	EXPECT_EQ(gps[27], '3');
	EXPECT_EQ(gps[28], 0);              // due north of home
	EXPECT_EQ(gps[41], '3');

	// the echo of the shared wire is read back, not taken for requests
	const std::string status = telemetry_status();
	EXPECT_TRUE(driver_test::contains(status, "is running")) << status;
	EXPECT_TRUE(driver_test::contains(status, "requests        : 12 events")) << status;
	EXPECT_TRUE(driver_test::contains(status, "bin replies     : 9 events")) << status;
	EXPECT_TRUE(driver_test::contains(status, "unknown replies : 3 events")) << status;
	EXPECT_TRUE(driver_test::contains(status, "poll timeout     : 3500 ms")) << status;
	EXPECT_TRUE(driver_test::contains(status, "80 80 80 80 80 80 80 80 80 80 80 80 ")) << status;
}

TEST_F(Hott, GpsReplyBeforeAFix)
{
	kav::devices::SimHottRx rx(kPort);
	ASSERT_EQ(rx.start(), 0);
	sensor_gps_s gps = fix_at(-47.5, -8.25);
	gps.fix_type = 2;
	publish_vehicle(gps);
	ASSERT_EQ(telemetry("start -d /dev/ttyS6"), 0);
	kav_usleep(1100000);
	const Messages r = read_messages(rx.received());
	ASSERT_EQ(r.by_id.count(0x8A), 1u);
	const std::vector<uint8_t> &m = r.by_id.at(0x8A).front();

	for (size_t i = 0; i < 43; i++) {
		const bool set = i == 0 || i == 1 || i == 3 || i == 26 || i == 27 || i == 41;
		EXPECT_EQ(m[i] != 0, set) << "byte " << i;
	}

	EXPECT_EQ(m[27], '2');
}

TEST_F(Hott, FailuresReopenThePortOnlyInARow)
{
	ASSERT_EQ(telemetry("start -d /dev/ttyS6 -t 100"), 0);
	kav_usleep(10000);

	auto inject = [](std::vector<uint8_t> bytes) {
		for (uint8_t b : bytes) {
			kav::chip::serial_inject(kPort, &b, 1);
			kav_usleep(2000);
		}
	};

	// text-mode requests and noise fail; an unknown id between them is a good reply
	inject(std::vector<uint8_t>(80, 0x7F));
	inject({0x80, 0x89});
	inject(std::vector<uint8_t>(80, 0x7F));
	std::string status = telemetry_status();
	EXPECT_EQ(driver_test::counter("reopen port      "), 0u) << status;
	EXPECT_EQ(driver_test::counter("unknown replies "), 1u) << status;
	EXPECT_TRUE(driver_test::contains(status, "7f 7f 7f ")) << status;

	inject(std::vector<uint8_t>(30, 0x7F));
	EXPECT_EQ(driver_test::counter("reopen port      "), 1u);
	EXPECT_EQ(driver_test::counter("requests        "), 8u);   // counted again after the reopen
}

TEST_F(Hott, SettingsAndUsage)
{
	const struct {
		const char *line;
		int status;
		const char *says;
	} cases[] = {
		{"", 1, "missing command"},
		{"jump", 1, "unrecognized command"},
		{"status -t", 1, "missing parameter to -t"},
		{"status -w", 1, "missing parameter to -w"},
		{"status -r x", 1, "invalid parameter to -r"},
		{"status --timeout 200 -r 100 --write-delay 50", 0, "not started"},
	};

	for (const auto &c : cases) {
		std::string out;
		driver_test::LogLines lines;
		EXPECT_EQ(telemetry(c.line, &out), c.status) << c.line;
		out += lines.text();
		EXPECT_TRUE(driver_test::contains(out, c.says)) << c.line << "\n" << out;
	}

	ASSERT_EQ(telemetry("start -d /dev/ttyS6"), 0);
	kav_usleep(10000);
	const std::string status = telemetry_status();
	EXPECT_TRUE(driver_test::contains(status, "poll timeout     : 200 ms")) << status;
	EXPECT_TRUE(driver_test::contains(status, "post write delay : 50 us")) << status;
	EXPECT_TRUE(driver_test::contains(status, "post read delay  : 100 us")) << status;
	telemetry("stop -t 3500 -r 4000 -w 3000");
}

TEST_F(Hott, SensorRepliesBecomeEscStatus)
{
	kav::devices::SimHottGam gam(kPort);
	gam.set_rpm(5430);
	ASSERT_EQ(gam.start(), 0);
	ASSERT_EQ(sensors("start -d /dev/ttyS6"), 0);
	kav_usleep(1000000);

	vIDI::Subscription sub{ORB_ID(esc_status)};
	esc_status_s esc{};
	ASSERT_TRUE(sub.update(&esc));
	const kav::world::Truth t = kav::world::World::instance().truth(hrt_absolute_time());
	EXPECT_EQ(esc.esc_count, 1);
	EXPECT_EQ(esc.esc[0].esc_rpm, 5430);
	EXPECT_NEAR(esc.esc[0].esc_voltage, t.battery_voltage_v, 0.1);
	EXPECT_NEAR(esc.esc[0].esc_current, t.battery_current_a, 0.1);
	EXPECT_NEAR(esc.esc[0].esc_temperature, t.air_temperature_c, 1.0);
	EXPECT_EQ(esc.esc[0].actuator_function, 101);

	// about ten replies a second: request, echo, reply of 45 bytes 2 ms apart
	int published = 0;

	for (int i = 0; i < 100; i++) {
		kav_usleep(10000);
		published += sub.update(&esc) ? 1 : 0;
	}

	EXPECT_NEAR(published, 10, 2);

	// cut or noisy replies are counted and not published; a silent sensor publishes nothing
	const struct {
		size_t cut_after;
		double noise;
	} faults[] = {{20, 0.0}, {0, 0.05}};

	for (const auto &f : faults) {
		gam.set_cut_after(f.cut_after);
		kav::chip::serial_set_noise(kPort, f.noise);
		kav_usleep(200000);
		const uint64_t bad = driver_test::counter("hott_sensors: bad reply");
		sub.update(&esc);
		kav_usleep(1000000);
		EXPECT_GT(driver_test::counter("hott_sensors: bad reply"), bad + 5);

		if (f.noise == 0.0) {
			EXPECT_FALSE(sub.updated());
		}
	}

	gam.set_cut_after(0);
	kav::chip::serial_set_noise(kPort, 0.0);
	kav_usleep(500000);
	EXPECT_TRUE(sub.update(&esc));
	gam.stop();
	kav_usleep(1500000);
	sub.update(&esc);
	kav_usleep(3000000);
	EXPECT_FALSE(sub.updated());
}

} // namespace
