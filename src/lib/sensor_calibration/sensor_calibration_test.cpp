// Calibration slots and objects: slot search and choice, priorities, rotations, corrections, saving.

#include <gtest/gtest.h>

#include "Accelerometer.hpp"
#include "Barometer.hpp"
#include "Gyroscope.hpp"
#include "Magnetometer.hpp"

#include <lib/drivers/device/Device.hpp>
#include <lib/parameters/test_support/param_test_helpers.h>

#include <cmath>
#include <string>

using namespace calibration;
using device::Device;
using matrix::Vector3f;

namespace
{

// The device address is fixed at 0, so two SPI ids made here differ only by bus and type.
uint32_t spi_id(uint8_t bus, uint8_t type) { return Device::make_device_id(Device::DeviceBusType_SPI, bus, 0, type); }
uint32_t i2c_id(uint8_t bus) { return Device::make_device_id(Device::DeviceBusType_I2C, bus, 0x1e, 0x12); }

// Both devices sit on bus 4, which counts as internal, and differ only in type. A slot that holds
// one must therefore not match the other.
const uint32_t kInternal = spi_id(4, 0x38);
const uint32_t kOther = spi_id(4, 0x39);

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class CalibrationTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		// With autosave off, the many parameter writes below do not start a save in the
		// background.
		param_control_autosave(false);
	}

	// The parameter store is shared by all tests in the process. Without a reset, a CAL slot set
	// by one test would be found by the next.
	void SetUp() override { param_reset_all(); }
	void TearDown() override { param_reset_all(); }
};

TEST_F(CalibrationTest, SlotsAreFoundAndChosenByDeviceAndPreference)
{
	// Ids are unsigned but the parameter is a signed 32-bit integer, hence the cast here and the
	// cast back where an id is read.
	ASSERT_EQ(param_test::set_int("CAL_GYRO1_ID", int32_t(kInternal)), 0);
	EXPECT_EQ(FindCurrentCalibrationIndex("GYRO", kInternal), 1);
	EXPECT_EQ(FindCurrentCalibrationIndex("GYRO", 0), -1);
	EXPECT_EQ(FindCurrentCalibrationIndex("GYRO", kOther), -1);

	// a new device: the preferred slot when free, else the first free one
	EXPECT_EQ(FindAvailableCalibrationIndex("GYRO", kOther, 1), 0);
	// Slot 0 is free as well, so the result 2 shows that a free preferred slot goes before the
	// first free one.
	EXPECT_EQ(FindAvailableCalibrationIndex("GYRO", kOther, 2), 2);
	// This device already holds slot 1, so the preference for slot 3 is ignored even though that
	// slot is free.
	EXPECT_EQ(FindAvailableCalibrationIndex("GYRO", kInternal, 3), 1);

	// Ids 100 to 103 fill all four slots with foreign devices, which leaves the accelerometer
	// below no slot of its own and no free one.
	for (int i = 0; i < 4; ++i) {
		ASSERT_EQ(param_test::set_int(("CAL_ACC" + std::to_string(i) + "_ID").c_str(), 100 + i), 0);
	}

	Accelerometer accel{kInternal};
	// Starts as true so that the false checked below must come from ParametersSave().
	bool saved = true;
	const std::string out = param_test::capture([&] { saved = accel.ParametersSave(); });
	EXPECT_FALSE(saved);
	EXPECT_TRUE(contains(out, "no ACC calibration slots available")) << out;
}

TEST_F(CalibrationTest, InvalidPriorityIsLoggedRewrittenAndDefaulted)
{
	ASSERT_EQ(param_test::set_int("CAL_ACC0_ID", int32_t(kInternal)), 0);
	ASSERT_EQ(param_test::set_int("CAL_ACC0_PRIO", 150), 0);
	// Built without an id, so that the slot is first read by set_device_id() inside the capture
	// and its log line ends up in the text.
	Accelerometer accel;
	const std::string out = param_test::capture([&] { accel.set_device_id(kInternal); });
	EXPECT_TRUE(contains(out, "invalid priority 150, resetting")) << out;
	EXPECT_EQ(param_test::get_int("CAL_ACC0_PRIO"), -1);
	// The rewritten -1 stands for the default, which is 50 for an internal device.
	EXPECT_EQ(accel.priority(), 50);

	// Zero lies inside the valid range 0..100, so it is kept and not replaced by the default; it
	// switches the sensor off.
	ASSERT_EQ(param_test::set_int("CAL_ACC0_PRIO", 0), 0);
	accel.ParametersUpdate();
	EXPECT_FALSE(accel.enabled());
}

TEST_F(CalibrationTest, ExternalDependsOnTheBus)
{
	// The bus type alone does not decide: SPI appears with both results, depending on the bus
	// number. A simulated device counts as internal, a UAVCAN one as external.
	const struct {
		uint32_t id;
		bool external;
	} cases[] = {
		{kInternal, false},
		{spi_id(9, 0x38), true},   // a bus the board does not list
		{i2c_id(1), true},
		{Device::make_device_id(Device::DeviceBusType_SIMULATION, 0, 0, 1), false},
		{Device::make_device_id(Device::DeviceBusType_UAVCAN, 0, 12, 1), true},
	};

	for (const auto &c : cases) {
		EXPECT_EQ(DeviceExternal(c.id), c.external) << c.id;
		// No gyroscope slot is set here, so the priority is the plain default for the device and
		// shows which way the bus was judged.
		EXPECT_EQ(Gyroscope{c.id}.priority(), c.external ? 75 : 50) << c.id;
	}
}

TEST_F(CalibrationTest, BiasedScaledRotatedAccelerometerIsCorrected)
{
	// external on slot 2, rotated yaw 90, offsets and scales; the board levels 2 degrees of roll
	const uint32_t id = spi_id(9, 0x38);
	// The slot must hold the id before the object is built, because the constructor looks the slot
	// up by device id. Fields left unset keep offset 0 and scale 1.
	ASSERT_EQ(param_test::set_int("CAL_ACC2_ID", int32_t(id)), 0);
	ASSERT_EQ(param_test::set_int("CAL_ACC2_ROT", ROTATION_YAW_90), 0);
	ASSERT_EQ(param_test::set_float("CAL_ACC2_XOFF", 0.5f), 0);
	ASSERT_EQ(param_test::set_float("CAL_ACC2_YSCALE", 1.1f), 0);
	ASSERT_EQ(param_test::set_float("SENS_BOARD_X_OFF", 2.f), 0);
	Accelerometer accel{id};
	EXPECT_EQ(accel.calibration_index(), 2);
	EXPECT_TRUE(accel.calibrated());
	EXPECT_EQ(accel.calibration_count(), 2);   // offset and scale

	// truth in the body frame; what the sensor reports for it
	const Vector3f truth{1.f, -2.f, -9.8f};
	// Sensor to body: the mounting rotation acts first and the level adjustment second, so the
	// level matrix stands on the left. Swapping them would tilt about the wrong axis.
	const matrix::Dcmf r = matrix::Dcmf{matrix::Eulerf{2.f * 0.017453292f, 0.f, 0.f}} * get_rot_matrix(ROTATION_YAW_90);
	// The transpose of a rotation is its inverse, so this takes the body vector back into the
	// sensor frame.
	const Vector3f scaled = r.transpose() * truth;
	// Undoes the correction backwards: divide by the scale, then add the offset. Without the 2
	// degrees of roll, scaled would be (-2, -1, -9.8) and raw (-1.5, -0.909, -9.8).
	const Vector3f raw{scaled(0) / 1.f + 0.5f, scaled(1) / 1.1f, scaled(2)};
	const Vector3f corrected = accel.Correct(raw);

	for (int i = 0; i < 3; ++i) {
		EXPECT_NEAR(corrected(i), truth(i), 1e-5f) << i;
	}

	// the offset that also removes a body bias: correcting with it takes the bias out
	const Vector3f bias{0.1f, 0.2f, -0.3f};
	// The bias is given in the body frame, the offset in raw sensor units. The same raw reading
	// must now give truth minus bias, (0.9, -2.2, -9.5).
	ASSERT_TRUE(accel.set_offset(accel.BiasCorrectedSensorOffset(bias)));
	const Vector3f unbiased = accel.Correct(raw);

	for (int i = 0; i < 3; ++i) {
		EXPECT_NEAR(unbiased(i), truth(i) - bias(i), 1e-5f) << i;
	}
}

TEST_F(CalibrationTest, GyroscopeCorrectsAndUncorrectsAndCountsItsFirstLoad)
{
	ASSERT_EQ(param_test::set_int("CAL_GYRO0_ID", int32_t(kInternal)), 0);
	ASSERT_EQ(param_test::set_int("SENS_BOARD_ROT", ROTATION_ROLL_180), 0);
	Gyroscope gyro{kInternal};
	EXPECT_EQ(gyro.calibration_count(), 1);   // zero offsets in the slot still count once
	EXPECT_EQ(gyro.rotation_enum(), ROTATION_ROLL_180);

	ASSERT_EQ(param_test::set_int("CAL_ACC0_ID", int32_t(kInternal)), 0);
	// In the same situation an accelerometer starts at 0: loading default values does not count
	// there.
	EXPECT_EQ(Accelerometer{kInternal}.calibration_count(), 0);

	ASSERT_TRUE(gyro.set_offset(Vector3f{0.02f, -0.02f, 0.01f}));
	// Only x changes, by 0.001. The refused call must leave the offset at 0.02, and so must the
	// NaN one, since the numbers below rest on it.
	EXPECT_FALSE(gyro.set_offset(Vector3f{0.021f, -0.02f, 0.01f}));   // too small a change
	EXPECT_FALSE(gyro.set_offset(Vector3f{NAN, 0.f, 0.f}));
	const Vector3f raw{0.3f, 0.1f, -0.2f};
	// Raw minus offset is (0.28, 0.12, -0.21); the 180 degree roll then flips the signs of y and
	// z.
	const Vector3f y = gyro.Correct(raw);
	EXPECT_NEAR(y(0), 0.28f, 1e-6f);
	EXPECT_NEAR(y(1), -0.12f, 1e-6f);
	EXPECT_NEAR(y(2), 0.21f, 1e-6f);
	// Goes the other way, rotating back first and adding the offset last.
	const Vector3f back = gyro.Uncorrect(y);

	for (int i = 0; i < 3; ++i) {
		EXPECT_NEAR(back(i), raw(i), 1e-6f);
	}
}

TEST_F(CalibrationTest, SaveWritesTheSlotWithoutNotifying)
{
	Gyroscope gyro{kOther};
	ASSERT_TRUE(gyro.set_offset(Vector3f{0.01f, 0.02f, 0.03f}));
	// The count is taken after set_offset() and just before the save, so a difference could only
	// come from the save.
	const uint32_t before = param_test::published();
	ASSERT_TRUE(gyro.ParametersSave(1));
	EXPECT_EQ(gyro.calibration_index(), 1);
	EXPECT_EQ(uint32_t(param_test::get_int("CAL_GYRO1_ID")), kOther);
	EXPECT_EQ(param_test::get_int("CAL_GYRO1_PRIO"), 50);
	// An internal device follows the board rotation, so its slot stores -1 instead of a rotation
	// of its own.
	EXPECT_EQ(param_test::get_int("CAL_GYRO1_ROT"), -1);
	EXPECT_FLOAT_EQ(param_test::get_float("CAL_GYRO1_ZOFF"), 0.03f);
	EXPECT_EQ(param_test::published(), before);

	// a forced save to another slot moves it
	ASSERT_TRUE(gyro.ParametersSave(3, true));
	EXPECT_EQ(uint32_t(param_test::get_int("CAL_GYRO3_ID")), kOther);
}

TEST_F(CalibrationTest, BadBoardRotationIsIgnored)
{
	ASSERT_EQ(param_test::set_int("SENS_BOARD_ROT", 45), 0);
	// Starts at a value the function must not return here, so ROTATION_NONE cannot be a leftover.
	Rotation r = ROTATION_MAX;
	const std::string out = param_test::capture([&] { r = GetBoardRotation(); });
	EXPECT_EQ(r, ROTATION_NONE);
	EXPECT_TRUE(contains(out, "invalid SENS_BOARD_ROT: 45")) << out;
}

TEST_F(CalibrationTest, ExternalMagnetometerWithAnglesUsesTheCustomRotation)
{
	const uint32_t id = i2c_id(1);
	ASSERT_EQ(param_test::set_int("CAL_MAG0_ID", int32_t(id)), 0);
	ASSERT_EQ(param_test::set_int("CAL_MAG0_ROT", 6), 0);
	ASSERT_EQ(param_test::set_float("CAL_MAG0_ROLL", 0.5f), 0);
	Magnetometer mag{id};
	// The non-zero roll angle wins over the stored rotation 6, and building the object already
	// rewrites the parameter to 100.
	EXPECT_EQ(param_test::get_int("CAL_MAG0_ROT"), 100);
	EXPECT_EQ(mag.rotation_enum(), ROTATION_CUSTOM);
	const matrix::Dcmf expected{matrix::Eulerf{0.5f * 0.017453292f, 0.f, 0.f}};

	for (int i = 0; i < 3; ++i) {
		for (int j = 0; j < 3; ++j) {
			EXPECT_NEAR(mag.rotation()(i, j), expected(i, j), 1e-6f);
		}
	}

	// scale and cross terms are inverted by the bias-corrected offset
	ASSERT_TRUE(mag.set_scale(Vector3f{1.2f, 0.9f, 1.1f}));
	// Cross terms mix the axes, so turning a bias into an offset needs the inverse of the whole
	// matrix; dividing each axis by its scale would miss them.
	ASSERT_TRUE(mag.set_offdiagonal(Vector3f{0.05f, 0.f, -0.02f}));
	const Vector3f raw{0.2f, 0.1f, 0.4f};
	const Vector3f bias{0.01f, -0.02f, 0.03f};
	ASSERT_TRUE(mag.set_offset(mag.BiasCorrectedSensorOffset(bias)));
	const Vector3f y = mag.Correct(raw);
	// With a zero offset and the same scale and rotation, the second reading serves as the
	// reference, and the two differ by the bias alone.
	mag.set_offset(Vector3f{});
	const Vector3f y0 = mag.Correct(raw);

	for (int i = 0; i < 3; ++i) {
		EXPECT_NEAR(y(i), y0(i) - bias(i), 1e-5f) << i;
	}
}

// A fit's scale a fraction of a percent from 1 is what the sensor needs: it is loaded, not dropped.
TEST_F(CalibrationTest, SmallScalesAndCrossTermsLoad)
{
	ASSERT_EQ(param_test::set_int("CAL_ACC0_ID", int32_t(kInternal)), 0);
	ASSERT_EQ(param_test::set_float("CAL_ACC0_XSCALE", 1.004f), 0);
	ASSERT_EQ(param_test::set_float("CAL_ACC0_ZSCALE", 0.997f), 0);
	Accelerometer accel{kInternal};
	EXPECT_FLOAT_EQ(accel.scale()(0), 1.004f);
	EXPECT_FLOAT_EQ(accel.scale()(1), 1.f);
	EXPECT_FLOAT_EQ(accel.scale()(2), 0.997f);

	const uint32_t mag_id = spi_id(4, 0x07);
	ASSERT_EQ(param_test::set_int("CAL_MAG0_ID", int32_t(mag_id)), 0);
	ASSERT_EQ(param_test::set_float("CAL_MAG0_YSCALE", 0.995f), 0);
	ASSERT_EQ(param_test::set_float("CAL_MAG0_XODIAG", 0.006f), 0);
	Magnetometer mag{mag_id};
	EXPECT_FLOAT_EQ(mag.scale_matrix()(1, 1), 0.995f);
	// One cross term parameter fills both mirrored cells, which keeps the matrix symmetric.
	EXPECT_FLOAT_EQ(mag.scale_matrix()(0, 1), 0.006f);
	EXPECT_FLOAT_EQ(mag.scale_matrix()(1, 0), 0.006f);
	// the same values again are no new calibration
	const uint8_t count = mag.calibration_count();
	// Unchanged values are accepted with true, yet the count stays, so true does not mean that
	// something changed.
	EXPECT_TRUE(mag.set_scale(mag.scale()));
	EXPECT_EQ(mag.calibration_count(), count);
	// A negative scale would flip an axis and is refused.
	EXPECT_FALSE(accel.set_scale(Vector3f{1.f, -1.f, 1.f}));
}

TEST_F(CalibrationTest, BarometerOffset)
{
	const uint32_t id = i2c_id(2);
	ASSERT_EQ(param_test::set_int("CAL_BARO1_ID", int32_t(id)), 0);
	ASSERT_EQ(param_test::set_float("CAL_BARO1_OFF", 12.5f), 0);
	Barometer baro{id};
	EXPECT_EQ(baro.calibration_index(), 1);
	EXPECT_FLOAT_EQ(baro.Correct(101325.f), 101312.5f);
	// 12.505 is only 0.005 away from the loaded 12.5, too small a change to be taken.
	EXPECT_FALSE(baro.set_offset(12.505f));
	EXPECT_EQ(baro.priority(), 75);
}

TEST(CalibrationParamName, AsSnprintfFormatsIt)
{
	struct Case {
		const char *type, *cal;
		uint8_t instance;
		char axis;
	};
	// Instances 10 and 255 test numbers of two and three digits, and the empty strings give the
	// shortest name, CAL_0_.
	const Case cases[] = {
		{"ACC", "ID", 0, 0}, {"GYRO", "PRIO", 3, 0}, {"MAG", "OFF", 1, 'X'}, {"BARO", "SCALE", 2, 'Z'},
		{"MAG", "ROT", 10, 0}, {"ACC", "OFF", 255, 'Y'}, {"", "", 0, 0},
	};

	for (const Case &c : cases) {
		// Length 1 leaves room for the terminator only. CAL_ACC0_ID is cut to CAL_ACC at length 8
		// and to CAL_ACC0 at 9, while 20 holds every name in full.
		for (size_t len : {size_t(1), size_t(5), size_t(8), size_t(9), size_t(20)}) {
			char want[20];
			char got[20];
			// The same filler in both buffers lets memcmp over all 20 bytes also catch a write
			// behind the terminator.
			memset(want, '#', sizeof(want));
			memset(got, '#', sizeof(got));

			if (c.axis != 0) {
				snprintf(want, len, "CAL_%s%u_%c%s", c.type, unsigned(c.instance), c.axis, c.cal);

			} else {
				snprintf(want, len, "CAL_%s%u_%s", c.type, unsigned(c.instance), c.cal);
			}

			CalibrationParamName(got, len, c.type, c.cal, c.instance, c.axis);
			EXPECT_EQ(memcmp(want, got, sizeof(want)), 0) << c.type << c.cal << unsigned(c.instance) << " in " << len;
		}
	}
}

} // namespace
