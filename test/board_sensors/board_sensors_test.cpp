// Every simulated sensor chip of the board with its driver, from one table: each chip states its
// resolution, the world turns through several attitudes (and the air through two temperatures) over
// 10 s, and each driver's published values must match the truth within that resolution.

#include <gtest/gtest.h>

#include <board_bus/board_bus.h>
#include <chip/stm32_gpio.h>
#include <drivers/drv_hrt.h>
#include <driver_test_helpers.h>
#include <kav_chip/spi_model.h>
#include <kav_devices/sim_icm20602.h>
#include <kav_devices/sim_icm20649.h>
#include <kav_devices/sim_ms5611.h>
#include <kav_devices/sim_rm3100.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/sensor_accel.h>
#include <vidi/topics/sensor_baro.h>
#include <vidi/topics/sensor_gyro.h>
#include <vidi/topics/sensor_mag.h>
#include <world/matrix_test.h>
#include <world/world.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" int icm20602_main(int argc, char *argv[]);
extern "C" int icm20649_main(int argc, char *argv[]);
extern "C" int ms5611_main(int argc, char *argv[]);
extern "C" int rm3100_main(int argc, char *argv[]);

using kav::world::World;
using matrix::Vector3d;

namespace
{

constexpr double kG = kav::world::kGravity;
constexpr uint64_t kPhaseUs = 2000000;    // one attitude
constexpr uint64_t kSettleUs = 100000;    // after a turn: batches and conversions begun before it

// What a driver published in a phase, as (time, values) against what the truth was.
struct Reading {
	// Time of the sample, not of its publication, so that readings can be sorted by whether they
	// were measured before or after a turn.
	hrt_abstime time;
	Vector3d value;
};

// One chip of the table.
struct Chip {
	const char *name;
	// Null, together with start and attach, in the gyro rows: the accelerometer row of the same
	// chip has already attached it and started its driver.
	driver_test::MainFunction main;
	const char *start;
	double resolution;      // in the unit of the values
	bool averaged;          // a noisy chip: the mean of the phase is compared
	std::function<int()> attach;
	// The readings of the phase so far (new ones appended).
	std::function<void(std::vector<Reading> &)> take;
	// What the chip should show at a time.
	std::function<Vector3d()> truth;
};

// Builds a function that empties a topic's instances 0 to 3 and appends the messages of one device
// type, converted to a vector by value. Looking at all four spares the table from knowing which
// instance a driver was given.
template<typename T>
std::function<void(std::vector<Reading> &)> reader(const orb_metadata *meta, uint32_t device_type,
		std::function<Vector3d(const T &)> value)
{
	// Shared ownership because std::function needs a callable that can be copied, and a vector of
	// unique_ptr cannot be. Copies of the reader therefore share one set of subscriptions and one
	// read position.
	auto subs = std::make_shared<std::vector<std::unique_ptr<vIDI::Subscription>>>();

	for (uint8_t i = 0; i < 4; i++) {
		subs->push_back(std::make_unique<vIDI::Subscription>(meta, i));
	}

	return [subs, device_type, value](std::vector<Reading> &out) {
		for (auto &sub : *subs) {
			T r{};

			while (sub->update(&r)) {
				// Bits 16 to 23 of the device ID hold the type. Both IMUs publish on sensor_accel
				// and sensor_gyro, so without this test the rows for 0x38 and 0x25 would mix their
				// readings.
				if (((r.device_id >> 16) & 0xff) == device_type) {
					out.push_back({r.timestamp_sample, value(r)});
				}
			}
		}
	};
}

// The truth is the specific force, which is what an accelerometer measures, turned into the body
// frame. It is evaluated at the moment of the call, as is body_rate().
Vector3d body_gravity()
{
	return kav::world::to_matrix(World::instance().truth(kav::host::now()).specific_force_body);
}

Vector3d body_rate()
{
	return kav::world::to_matrix(World::instance().truth(kav::host::now()).rate_body);
}

class BoardSensorsTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		param_control_autosave(false);
		stm32_spiinitialize();
	}

	void SetUp() override
	{
		// Set before the test body starts the drivers.
		ASSERT_EQ(param_test::set_int("IMU_GYRO_RATEMAX", 800), 0);
		World::instance().set_at_rest();
	}

	// The fixture owns the chip models and the bus gets plain pointers, so the models must be
	// detached before the fixture is destroyed.
	std::unique_ptr<kav::devices::SimIcm20602> _icm20602{new kav::devices::SimIcm20602({}, kav::devices::SimIcm20602::board_mounting())};
	std::unique_ptr<kav::devices::SimIcm20649> _icm20649{new kav::devices::SimIcm20649(kav::world::ImuErrorModel{})};
	std::unique_ptr<kav::devices::SimMs5611> _ms5611{new kav::devices::SimMs5611()};
	std::unique_ptr<kav::devices::SimRm3100> _rm3100{new kav::devices::SimRm3100()};
};

TEST_F(BoardSensorsTest, EveryDriverMatchesTheWorldWithinItsChipsResolution)
{
	// Without noise, every single pressure reading can be held to the chip's resolution and not
	// just the mean.
	_ms5611->set_pressure_noise(0.0);
	// One count of a 16-bit reading at a full scale of 2000 deg/s, in rad/s: 2000 / 32768 = 0.061
	// deg/s, or about 0.00107 rad/s. The other gyro spans 4000 deg/s, so its step is twice that.
	const double gyro20602 = 2000.0 / 32768.0 * M_PI / 180.0;
	const double gyro20649 = 4000.0 / 32768.0 * M_PI / 180.0;
	// One row for each measured quantity, so an IMU takes two rows. The accelerometer limits are
	// single counts too: 16 g / 32768 is g / 2048, and the other chip's step is g / 1024. The
	// subscriptions are created here, before any driver starts.
	const std::vector<Chip> chips = {
		{"icm20602 accel", icm20602_main, "-s -b 4 -R 0 start", 16.0 * kG / 32768.0, false,
		 [this] { return kav::chip::spi_attach(4, GPIO_PORTC | GPIO_PIN13, _icm20602.get()); },
		 reader<sensor_accel_s>(ORB_ID(sensor_accel), 0x38, [](const sensor_accel_s & r) { return Vector3d(r.x, r.y, r.z); }),
		 body_gravity},
		{"icm20602 gyro", nullptr, nullptr, gyro20602, false, nullptr,
		 reader<sensor_gyro_s>(ORB_ID(sensor_gyro), 0x38, [](const sensor_gyro_s & r) { return Vector3d(r.x, r.y, r.z); }),
		 body_rate},
		{"icm20649 accel", icm20649_main, "-s -b 1 -R 0 start", kG / 1024.0, false,
		 [this] { return kav::chip::spi_attach(1, GPIO_PORTC | GPIO_PIN2, _icm20649.get()); },
		 reader<sensor_accel_s>(ORB_ID(sensor_accel), 0x25, [](const sensor_accel_s & r) { return Vector3d(r.x, r.y, r.z); }),
		 body_gravity},
		{"icm20649 gyro", nullptr, nullptr, gyro20649, false, nullptr,
		 reader<sensor_gyro_s>(ORB_ID(sensor_gyro), 0x25, [](const sensor_gyro_s & r) { return Vector3d(r.x, r.y, r.z); }),
		 body_rate},
		{"ms5611", ms5611_main, "-s -b 4 start", kav::devices::SimMs5611::kResolutionPa, false,
		 [this] { return kav::chip::spi_attach(4, GPIO_PORTC | GPIO_PIN14, _ms5611.get()); },
		 reader<sensor_baro_s>(ORB_ID(sensor_baro), 0x3d, [](const sensor_baro_s & r) { return Vector3d(r.pressure, 0, 0); }),
		 [this] { return Vector3d(_ms5611->true_pressure(kav::host::now()), 0, 0); }},
		{"rm3100", rm3100_main, "-s -b 4 -R 8 start", 1.0 / 7500.0, true,
		 [this] { return kav::chip::spi_attach(4, GPIO_PORTC | GPIO_PIN15, _rm3100.get()); },
		 reader<sensor_mag_s>(ORB_ID(sensor_mag), 0x07, [](const sensor_mag_s & r) { return Vector3d(r.x, r.y, r.z); }),
		 [] { return kav::world::to_matrix(World::instance().truth(kav::host::now()).magnetic_field_body); }},
	};

	for (const Chip &c : chips) {
		// Skips the gyro rows, whose chip and driver come up with the row before them.
		if (c.attach) {
			ASSERT_EQ(c.attach(), 0) << c.name;
			std::string out;
			ASSERT_EQ(driver_test::command(c.main, c.name, c.start, &out), 0) << c.name << out;
		}
	}

	// Time for the drivers to configure their chips and begin publishing. Readings queued
	// meanwhile are dropped by the time check of the first phase.
	kav_usleep(300000);

	// five attitudes in 10 s; the air at 15 degC, then at -20 degC (the second-order terms)
	const matrix::Eulerd attitudes[] = {
		{0.0, 0.0, 0.0}, {0.3, -0.2, 1.0}, {-0.6, 0.4, -2.0}, {M_PI / 2, 0.0, 0.5}, {0.1, 1.2, 3.0},
	};

	for (size_t phase = 0; phase < 5; phase++) {
		World::instance().set_at_rest(kav::world::to_eigen(matrix::Quaterniond(attitudes[phase])));
		{
			// Held in a scope of its own, so the lock is released again before the sleeps below.
			kav::host::BigLockGuard lk(kav::host::big_lock());
			_ms5611->set_temperature(phase < 3 ? 15.0 : -20.0);
		}
		// Readings count from 100 ms after the turn. The loop below ends 2 s after the turn, which
		// leaves 1.9 s of each phase to be judged.
		const hrt_abstime begin = hrt_absolute_time() + kSettleUs;
		std::vector<std::vector<Reading>> readings(chips.size());

		while (hrt_absolute_time() < begin - kSettleUs + kPhaseUs) {
			// Emptying the topics every 5 ms, and not once at the end, means that their queues
			// need to hold only a few messages.
			kav_usleep(5000);

			for (size_t i = 0; i < chips.size(); i++) {
				chips[i].take(readings[i]);
			}
		}

		for (size_t i = 0; i < chips.size(); i++) {
			const Chip &c = chips[i];
			SCOPED_TRACE(std::string(c.name) + ", attitude " + std::to_string(phase));
			// One value serves for the whole phase, because attitude and air temperature stay
			// fixed between turns.
			const Vector3d want = c.truth();
			Vector3d mean;
			size_t n = 0;

			for (const Reading &r : readings[i]) {
				// Also drops readings of the previous attitude that were still queued when the
				// phase began.
				if (r.time < begin) {
					continue;
				}

				n++;
				mean += r.value;

				// A chip marked averaged may have single readings outside the limit, so it is
				// judged by the mean alone.
				if (!c.averaged) {
					for (int axis = 0; axis < 3; axis++) {
						ASSERT_NEAR(r.value(axis), want(axis), c.resolution) << axis;
					}
				}
			}

			// Guards the division below and catches a silent driver, which would otherwise pass
			// the loop above with nothing compared. More than 50 readings in 1.9 s asks for a rate
			// of about 27 per second.
			ASSERT_GT(n, 50u);
			mean /= double(n);

			for (int axis = 0; axis < 3; axis++) {
				// Applies to every row; for a noisy chip it is the real check.
				EXPECT_NEAR(mean(axis), want(axis), c.resolution) << axis;
			}
		}
	}

	// The drivers stop before their chips leave the bus, so none is still running against a
	// detached model. The null main of the gyro rows avoids stopping the same driver twice.
	for (const Chip &c : chips) {
		if (c.main) {
			driver_test::command(c.main, c.name, "stop");
		}
	}

	kav::chip::spi_detach(_icm20602.get());
	kav::chip::spi_detach(_icm20649.get());
	kav::chip::spi_detach(_ms5611.get());
	kav::chip::spi_detach(_rm3100.get());
}

} // namespace
