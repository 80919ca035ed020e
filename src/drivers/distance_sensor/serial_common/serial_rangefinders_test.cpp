// The serial rangefinders: their parsers on the wire formats, and each driver against its simulated
// part on a port (reading, device id, baud rate, wrong models and missing ports).

#include <gtest/gtest.h>

#include "../lightware_laser_serial/LightwareLaserSerial.hpp"
#include "../lightware_laser_serial/lightware_parser.h"
#include "../tfmini/tfmini_parser.h"
#include "../ulanding_radar/AerotennaULanding.hpp"
#include "serial_rangefinder.h"

#include <driver_test_helpers.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/serial_model.h>
#include <kav_devices/sim_serial_rangefinder.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <lib/drivers/device/Device.hpp>
#include <lib/parameters/param.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/distance_sensor.h>

#include <cmath>
#include <string>
#include <vector>

extern "C" int lightware_laser_serial_main(int argc, char *argv[]);
extern "C" int tfmini_main(int argc, char *argv[]);
extern "C" int ulanding_radar_main(int argc, char *argv[]);

namespace
{

using kav::devices::SimSerialRangefinder;

constexpr const char *kPort = "/dev/ttyS3";

float lightware_line(const std::string &bytes, int *completed)
{
	char buf[10] {};
	unsigned index = 0;
	LW_PARSE_STATE state = LW_PARSE_STATE0_UNSYNC;
	float d = NAN;
	*completed = 0;

	for (char c : bytes) {
		float v = NAN;

		if (lightware_parser(c, buf, &index, &state, &v) == 0) {
			d = v;
			(*completed)++;
		}
	}

	return d;
}

TEST(LightwareParser, Lines)
{
	struct Case {
		const char *bytes;
		int values;
		float last;
	} cases[] = {
		{"\n12.34\r\n", 1, 12.34f},
		{"\n12.3\r\n", 0, NAN},            // one decimal: discarded
		{"12.34\r\n", 0, NAN},             // not yet in step: needs a line feed first
		{"\n0.05\r\n7.00\r\n", 2, 7.f},    // in step after a value
		{"\n12.34\n", 0, NAN},             // no carriage return
		{"\n123456789.01\r\n", 0, NAN},    // longer than the buffer
		{"\n1x.00\r\n2.50\r\n", 1, 2.5f},  // a bad line: in step again at its line feed
		{"\n1x.00\r\n\n2.50\r\n", 0, NAN},  // an empty line is no reading and loses the step
	};

	for (const Case &c : cases) {
		int n = 0;
		const float d = lightware_line(c.bytes, &n);
		EXPECT_EQ(n, c.values) << c.bytes;

		if (c.values > 0) {
			EXPECT_FLOAT_EQ(d, c.last) << c.bytes;
		}
	}
}

TEST(LightwareParser, Binary)
{
	int high = -1;
	float d = NAN;
	EXPECT_EQ(LightwareLaserSerial::binary_parser(0x05, &high, &d), -1);   // low byte without its high one
	EXPECT_EQ(LightwareLaserSerial::binary_parser(0x81, &high, &d), -1);
	EXPECT_EQ(LightwareLaserSerial::binary_parser(0x05, &high, &d), 0);
	EXPECT_NEAR(d, 1.33f, 1e-5f);
	EXPECT_EQ(LightwareLaserSerial::binary_parser(0x05, &high, &d), -1);   // each high byte once
	EXPECT_EQ(LightwareLaserSerial::binary_parser(0x90, &high, &d), -1);
	EXPECT_EQ(LightwareLaserSerial::binary_parser(0xFF, &high, &d), -1);   // a newer high byte wins
	EXPECT_EQ(LightwareLaserSerial::binary_parser(0x7F, &high, &d), 0);
	EXPECT_NEAR(d, 127 * 1.28f + 1.27f, 1e-3f);
}

TEST(TfminiParser, Frames)
{
	struct Case {
		std::vector<uint8_t> bytes;
		int values;
		float last;
	} cases[] = {
		{{0x59, 0x59, 0x2C, 0x01, 0, 0, 0, 0, 0xDF}, 1, 3.f},
		{{0x59, 0x59, 0xFF, 0xFF, 0, 0, 0, 0, 0xB0}, 0, NAN},        // no reading
		{{0x59, 0x59, 0x2C, 0x01, 0, 0, 0, 0, 0xDE}, 0, NAN},        // checksum
		{{0x59, 0x2C, 0x59, 0x59, 0x2C, 0x01, 0, 0, 0, 0, 0xDF}, 1, 3.f},   // resync on the header
		{{0x59, 0x59, 0x2C, 0x01, 0, 0, 0, 0, 0xDF, 0x59, 0x59, 0x64, 0, 0, 0, 0, 0, 0x16}, 2, 1.f},
		{{0x59, 0x59, 0x2C, 0x01, 0, 0, 0, 0, 0xDF, 0x00, 0x59, 0x59, 0x64, 0, 0, 0, 0, 0, 0x16}, 2, 1.f},
	};

	for (const Case &c : cases) {
		char buf[10] {};
		unsigned index = 0;
		TFMINI_PARSE_STATE state = STATE0_UNSYNC;
		int n = 0;
		float d = NAN;

		for (uint8_t b : c.bytes) {
			float v = NAN;

			if (tfmini_parse(char(b), buf, &index, &state, &v) == 0) {
				d = v;
				n++;
			}
		}

		EXPECT_EQ(n, c.values);

		if (c.values > 0) {
			EXPECT_FLOAT_EQ(d, c.last);
		}
	}
}

TEST(UlandingFrames, LatestWholeFrame)
{
	const uint8_t two[] {0xFE, 0x02, 0x2C, 0x01, 0x64, 0x93, 0xFE, 0x02, 0xC8, 0x00, 0x64, 0x2E, 0xFE, 0x02};
	float d = NAN;
	ASSERT_EQ(AerotennaULanding::latest_frame(two, sizeof(two), &d), 0);
	EXPECT_FLOAT_EQ(d, 2.f);   // the later of the two

	const uint8_t bad[] {0xFE, 0x02, 0x2C, 0x01, 0x64, 0x94, 0x00};
	EXPECT_EQ(AerotennaULanding::latest_frame(bad, sizeof(bad), &d), -1);
	EXPECT_EQ(AerotennaULanding::latest_frame(two, 5, &d), -1);
}

TEST(SerialRangefinder, DeviceId)
{
	device::Device::DeviceId id{};
	id.devid = serial_rangefinder::device_id("/dev/ttyS3", 0x97);
	EXPECT_EQ(id.devid_s.bus_type, device::Device::DeviceBusType_SERIAL);
	EXPECT_EQ(id.devid_s.bus, 3);
	EXPECT_EQ(id.devid_s.address, 0);
	EXPECT_EQ(id.devid_s.devtype, 0x97);
	id.devid = serial_rangefinder::device_id("/dev/ttyACM", 0x73);
	EXPECT_EQ(id.devid_s.bus, 0);
}

// Each driver against its part on the port.
class SerialRangefinderTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		kav::chip::serial_register(kPort, kav::chip::SerialKind::Uart);
	}

	void TearDown() override
	{
		for (const char *name : {"lightware_laser_serial", "tfmini", "ulanding_radar"}) {
			command(name, "stop");
		}

		_sim.reset();
		driver_test::release_topics({ORB_ID(distance_sensor)});
	}

	static driver_test::MainFunction main_of(const char *name)
	{
		if (strcmp(name, "tfmini") == 0) { return tfmini_main; }

		if (strcmp(name, "ulanding_radar") == 0) { return ulanding_radar_main; }

		return lightware_laser_serial_main;
	}

	static int command(const char *name, const std::string &line, std::string *out = nullptr)
	{
		return driver_test::command(main_of(name), name, line, out);
	}

	void place(const char *part, double distance)
	{
		_sim.reset(new SimSerialRangefinder(kPort, *SimSerialRangefinder::find(part)));
		ASSERT_EQ(_sim->start(), 0);
		kav::host::BigLockGuard lk(kav::host::big_lock());
		_sim->set_distance(distance);
	}

	static bool latest(distance_sensor_s *d)
	{
		vIDI::Subscription sub{ORB_ID(distance_sensor)};
		return sub.copy(d) && d->timestamp > 0;
	}

	std::unique_ptr<SimSerialRangefinder> _sim;
};

TEST_F(SerialRangefinderTest, EachDriverReadsItsPart)
{
	struct Case {
		const char *part;
		const char *driver;
		const char *param;
		int32_t model;
		uint8_t devtype;
		uint8_t type;
		float min_m, max_m;
	} cases[] = {
		{"sf02", "lightware_laser_serial", "SENS_EN_SF0X", 1, 0x73, distance_sensor_s::MAV_DISTANCE_SENSOR_LASER, 0.3f, 40.f},
		{"sf11", "lightware_laser_serial", "SENS_EN_SF0X", 5, 0x73, distance_sensor_s::MAV_DISTANCE_SENSOR_LASER, 0.2f, 120.f},
		{"lw20", "lightware_laser_serial", "SENS_EN_SF0X", 8, 0x73, distance_sensor_s::MAV_DISTANCE_SENSOR_LASER, 0.2f, 100.f},
		{"sf30", "lightware_laser_serial", "SENS_EN_SF0X", 7, 0x73, distance_sensor_s::MAV_DISTANCE_SENSOR_LASER, 0.2f, 100.f},
		{"tfmini", "tfmini", "SENS_TFMINI_HW", 1, 0x97, distance_sensor_s::MAV_DISTANCE_SENSOR_LASER, 0.4f, 12.f},
		{"ulanding", "ulanding_radar", "SENS_TFMINI_HW", 1, 0x98, distance_sensor_s::MAV_DISTANCE_SENSOR_RADAR, 0.315f, 50.f},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.part);
		param_test::set_int(c.param, c.model);
		place(c.part, 3.21);
		ASSERT_EQ(command(c.driver, std::string("start -d ") + kPort), 0);
		kav_usleep(400000);

		distance_sensor_s d{};
		ASSERT_TRUE(latest(&d));
		EXPECT_NEAR(d.current_distance, 3.21f, 0.0051f);
		EXPECT_FLOAT_EQ(d.min_distance, c.min_m);
		EXPECT_FLOAT_EQ(d.max_distance, c.max_m);
		EXPECT_EQ(d.type, c.type);
		EXPECT_EQ(d.orientation, distance_sensor_s::ROTATION_DOWNWARD_FACING);
		EXPECT_EQ(d.device_id, serial_rangefinder::device_id(kPort, c.devtype));
		EXPECT_LT(hrt_elapsed_time(&d.timestamp), 100000u);

		// the reading follows the distance
		{
			kav::host::BigLockGuard lk(kav::host::big_lock());
			_sim->set_distance(7.5);
		}

		kav_usleep(300000);
		ASSERT_TRUE(latest(&d));
		EXPECT_NEAR(d.current_distance, 7.5f, 0.0051f);
		TearDown();
	}
}

TEST_F(SerialRangefinderTest, WrongBaudRateReadsNothing)
{
	// an SF02 talks at 9600 baud; model 5 sets 115200
	param_test::set_int("SENS_EN_SF0X", 5);
	place("sf02", 3.0);
	ASSERT_EQ(command("lightware_laser_serial", std::string("start -d ") + kPort), 0);
	kav_usleep(500000);
	distance_sensor_s d{};
	EXPECT_FALSE(latest(&d));
	EXPECT_GT(_sim->requests(), 3u);
}

TEST_F(SerialRangefinderTest, CorruptFramesPublishNothingStale)
{
	param_test::set_int("SENS_TFMINI_HW", 1);
	place("tfmini", 2.0);
	ASSERT_EQ(command("tfmini", std::string("start -d ") + kPort), 0);
	kav_usleep(200000);
	distance_sensor_s d{};
	ASSERT_TRUE(latest(&d));

	// every frame corrupt for half a second: no record, and none with a new distance
	const hrt_abstime start = hrt_absolute_time();

	while (hrt_elapsed_time(&start) < 500000) {
		{
			kav::host::BigLockGuard lk(kav::host::big_lock());
			_sim->set_distance(9.0);
			_sim->corrupt_next();
		}

		kav_usleep(2000);
	}

	ASSERT_TRUE(latest(&d));
	EXPECT_NEAR(d.current_distance, 2.f, 0.0051f);
	EXPECT_GT(hrt_elapsed_time(&d.timestamp), 400000u);
}

TEST_F(SerialRangefinderTest, CommandTexts)
{
	struct Case {
		const char *driver;
		const char *line;
		int status;
		const char *text;
	} cases[] = {
		{"ulanding_radar", "start", -1, "serial port required"},
		{"lightware_laser_serial", "start", -1, "no device specified"},
		{"tfmini", "-x start", -1, "Unknown option!"},
		{"tfmini", "", -1, "unrecognized command"},
		{"tfmini", "status", -1, "driver not running"},
		{"tfmini", "stop", -1, "driver not running"},
		{"ulanding_radar", "status", -1, "driver not running"},
		{"lightware_laser_serial", "status", -1, "driver not running"},
		{"lightware_laser_serial", "-R 26 start -d /dev/ttyS3", -1, "Sensor rotation"},
	};

	for (const Case &c : cases) {
		driver_test::LogLines log;
		std::string out;
		EXPECT_EQ(command(c.driver, c.line, &out), c.status) << c.driver << " " << c.line;
		EXPECT_TRUE(driver_test::contains(out + log.text(), c.text)) << c.driver << " " << c.line << ": " << out
				<< log.text();
	}
}

TEST_F(SerialRangefinderTest, TfminiWithAnEmptyPath)
{
	char name[] = "tfmini", d[] = "-d", empty[] = "", start[] = "start";
	char *argv[] = {name, d, empty, start, nullptr};
	driver_test::LogLines log;
	EXPECT_EQ(tfmini_main(4, argv), -1);
	EXPECT_TRUE(driver_test::contains(log.text(), "Please specify device path!")) << log.text();
}

TEST_F(SerialRangefinderTest, StartStopAndModels)
{
	place("tfmini", 2.0);

	for (int32_t model : {0, 9}) {
		param_test::set_int("SENS_EN_SF0X", model);
		driver_test::LogLines log;
		EXPECT_EQ(command("lightware_laser_serial", "start -d /dev/ttyS3"), -1);
		EXPECT_TRUE(driver_test::contains(log.text(), "invalid HW model " + std::to_string(model) + ".")) << log.text();
	}

	param_test::set_int("SENS_TFMINI_HW", 4);
	{
		driver_test::LogLines log;
		EXPECT_EQ(command("tfmini", "start -d /dev/ttyS3"), -1);
		EXPECT_TRUE(driver_test::contains(log.text(), "invalid HW model 4.")) << log.text();
		EXPECT_TRUE(driver_test::contains(log.text(), "driver start failed")) << log.text();
	}

	param_test::set_int("SENS_TFMINI_HW", 1);
	EXPECT_EQ(command("tfmini", "start -d /dev/ttyS3"), 0);
	{
		driver_test::LogLines log;
		EXPECT_EQ(command("tfmini", "start -d /dev/ttyS3"), -1);
		EXPECT_TRUE(driver_test::contains(log.text(), "already started")) << log.text();
	}
	std::string out;
	EXPECT_EQ(command("tfmini", "status", &out), 0);
	EXPECT_TRUE(driver_test::contains(out, "Using port '/dev/ttyS3'")) << out;
	EXPECT_TRUE(driver_test::contains(out, "tfmini: com_err")) << out;
	EXPECT_EQ(command("tfmini", "stop"), 0);
	EXPECT_EQ(command("tfmini", "status"), -1);

	{
		driver_test::LogLines log;
		EXPECT_EQ(command("tfmini", "start -d /dev/ttyS77"), -1);
		EXPECT_TRUE(driver_test::contains(log.text(), "Error opening fd")) << log.text();
	}
}

} // namespace
