// The ICM-20649 driver against the simulated chip on SPI bus 1: the command, the read interval, the
// published data against the world's truth at 30 g and 4000 deg/s, and the faults of chip and bus.

#include "ICM20649.hpp"

#include <gtest/gtest.h>

#include <chip/stm32_gpio.h>
#include <driver_test_helpers.h>
#include <kav_chip/spi_model.h>
#include <kav_devices/sim_icm20649.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/sensor_accel.h>
#include <vidi/topics/sensor_accel_fifo.h>
#include <vidi/topics/sensor_gyro.h>
#include <vidi/topics/sensor_gyro_fifo.h>
#include <world/matrix_test.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" int icm20649_main(int argc, char *argv[]);

using driver_test::contains;
using driver_test::counter;
using kav::devices::SimIcm20649;
using kav::world::World;

namespace
{

constexpr uint32_t kCsBus1 = GPIO_PORTC | GPIO_PIN2;
constexpr double kAccelCount = kav::world::kGravity / 1024.0;        // m/s^2 at 30 g
constexpr double kGyroCount = 4000.0 / 32768.0 * M_PI / 180.0;       // rad/s at 4000 deg/s

int command(const std::string &line, std::string *out = nullptr)
{
	return driver_test::command(icm20649_main, "icm20649", line, out);
}

template<typename T>
void take(vIDI::Subscription &sub, std::vector<T> &out)
{
	T r{};

	while (sub.update(&r)) {
		out.push_back(r);
	}
}

// What the driver publishes on instance 0 for a time.
struct Published {
	vIDI::Subscription gyro_fifo_sub{ORB_ID(sensor_gyro_fifo), 0};
	vIDI::Subscription accel_fifo_sub{ORB_ID(sensor_accel_fifo), 0};
	vIDI::Subscription gyro_sub{ORB_ID(sensor_gyro), 0};
	vIDI::Subscription accel_sub{ORB_ID(sensor_accel), 0};
	std::vector<sensor_gyro_fifo_s> gyro_fifo;
	std::vector<sensor_accel_fifo_s> accel_fifo;
	std::vector<sensor_gyro_s> gyro;
	std::vector<sensor_accel_s> accel;

	void run_for(uint64_t us)
	{
		gyro_fifo.clear();
		accel_fifo.clear();
		gyro.clear();
		accel.clear();
		const hrt_abstime end = hrt_absolute_time() + us;

		while (hrt_absolute_time() < end) {
			kav_usleep(1000);
			take(gyro_fifo_sub, gyro_fifo);
			take(accel_fifo_sub, accel_fifo);
			take(gyro_sub, gyro);
			take(accel_sub, accel);
		}
	}
};

class Icm20649Test : public testing::Test
{
public:   // the fault table reaches the chip through the fixture
	static void SetUpTestSuite()
	{
		param_test::start();
		param_control_autosave(false);
		stm32_spiinitialize();
	}

	void SetUp() override
	{
		ASSERT_EQ(param_test::set_int("IMU_GYRO_RATEMAX", 800), 0);
		World::instance().set_at_rest();
		_chip = std::make_unique<SimIcm20649>(kav::world::ImuErrorModel{});   // no noise, 25 degC
		ASSERT_EQ(kav::chip::spi_attach(1, kCsBus1, _chip.get()), 0);
	}

	void TearDown() override
	{
		command("stop");
		kav::chip::spi_detach(_chip.get());
	}

	void with_chip(const std::function<void(SimIcm20649 &)> &fn)
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		fn(*_chip);
	}

	void start()
	{
		std::string out;
		ASSERT_EQ(command("-s -b 1 -R 0 start", &out), 0) << out;
		EXPECT_TRUE(contains(out, "icm20649 #0 on SPI bus 1")) << out;
		kav_usleep(300000);   // reset, wake-up and configuration
	}

	std::unique_ptr<SimIcm20649> _chip;
};

TEST_F(Icm20649Test, StartedAsTheBoardScriptDoesReadsOnTheInterval)
{
	start();
	Published p;
	p.run_for(1000000);
	// 1333 us per read: 12 gyro and 6 accelerometer samples
	EXPECT_NEAR(double(p.gyro_fifo.size()), 750.0, 3.0);

	for (const auto &g : p.gyro_fifo) {
		ASSERT_EQ(g.samples, 12);
		ASSERT_FLOAT_EQ(g.dt, 111.111115f);
	}

	for (const auto &a : p.accel_fifo) {
		ASSERT_EQ(a.samples, 6);
		ASSERT_FLOAT_EQ(a.dt, 222.22223f);
	}

	std::string out;
	ASSERT_EQ(command("status", &out), 0);
	EXPECT_TRUE(contains(out, "Running on SPI Bus 1")) << out;
	EXPECT_TRUE(contains(out, "FIFO empty interval: 1333 us")) << out;

	for (const char *c : {"bad register", "bad transfer", "FIFO empty", "FIFO overflow", "DRDY missed"}) {
		EXPECT_TRUE(contains(out, std::string("icm20649: ") + c + ": 0 events")) << out;
	}

	// SPI, bus 1, device type 0x25; temperature from the chip once a second
	const sensor_gyro_s &g = p.gyro.back();
	EXPECT_EQ(g.device_id & 0x7u, 2u);
	EXPECT_EQ((g.device_id >> 3) & 0x1fu, 1u);
	EXPECT_EQ((g.device_id >> 16) & 0xffu, 0x25u);
	EXPECT_NEAR(double(g.temperature), 25.0, 0.01);
	// a normal cycle selects no bank: the count and the burst are both in bank 0
	const unsigned selects = _chip->bank_selects();
	p.run_for(50000);
	EXPECT_LE(_chip->bank_selects() - selects, 2u);   // at most the register check's trip to bank 2
}

// Every published sample against the truth in counts: gravity at 30 g (1024 counts per g) and a
// turn at 4000 deg/s full scale.
TEST_F(Icm20649Test, SamplesWithinOneCountOfTheTruth)
{
	// a turn about the vertical: gravity stays on z
	World::instance().set_motion(Eigen::Quaterniond::Identity(), {{2000000, {0.0, 0.0, 2.5}}}, true);
	start();
	Published p;
	p.run_for(500000);
	ASSERT_GT(p.accel_fifo.size(), 300u);

	for (const auto &a : p.accel_fifo) {
		for (int i = 0; i < a.samples; i++) {
			ASSERT_NEAR(a.z[i] * kAccelCount, -kav::world::kGravity, kAccelCount);
		}
	}

	for (const auto &g : p.gyro_fifo) {
		for (int i = 0; i < g.samples; i++) {
			ASSERT_NEAR(g.x[i] * kGyroCount, 0.0, kGyroCount);
			ASSERT_NEAR(g.y[i] * kGyroCount, 0.0, kGyroCount);
			ASSERT_NEAR(g.z[i] * kGyroCount, 2.5, kGyroCount);
		}
	}

	// the published scale: 1024 counts per g
	EXPECT_NEAR(double(p.accel.back().z), -kav::world::kGravity, kAccelCount);
}

TEST_F(Icm20649Test, NoInstanceForAWrongIdentityOrAnUnknownOption)
{
	with_chip([](SimIcm20649 &c) { c.set_fault(SimIcm20649::Fault::WrongIdentity); });
	std::string out;
	EXPECT_NE(command("-s -b 1 -R 0 start", &out), 0);
	EXPECT_TRUE(contains(out, "no instance started")) << out;

	with_chip([](SimIcm20649 &c) { c.set_fault(SimIcm20649::Fault::None); });
	EXPECT_NE(command("-s -b 1 -R 0 -Z start", &out), 0);
	EXPECT_TRUE(contains(out, "Usage")) << out;
	EXPECT_NE(command("status", &out), 0);
}

// The board script's line for the second part carries -M: it starts as any other.
TEST_F(Icm20649Test, TheBoardScriptsMFlagStartsTheDriver)
{
	std::string out;
	ASSERT_EQ(command("-s -b 1 -R 0 -M start", &out), 0) << out;
	EXPECT_TRUE(contains(out, "icm20649 #0 on SPI bus 1")) << out;
}

// Faults are counted, the chip is reset, and the data comes back as it was.
TEST_F(Icm20649Test, FaultsResetTheChipAndTheDataComesBack)
{
	start();
	const struct {
		const char *name;
		std::function<void(Icm20649Test &, bool)> set;
		const char *counter;
	} faults[] = {
		{"overflow", [](Icm20649Test &t, bool on) { t.with_chip([on](SimIcm20649 & c) { c.set_fault(on ? SimIcm20649::Fault::FifoOverflow : SimIcm20649::Fault::None); }); }, "icm20649: FIFO overflow"},
		{"silent bus", [](Icm20649Test &t, bool on) { kav::chip::spi_inject(t._chip.get(), on ? kav::chip::SpiFault::Silent : kav::chip::SpiFault::None); }, "icm20649: FIFO overflow"},
		{"range changed", [](Icm20649Test &t, bool on) { if (on) { t.with_chip([](SimIcm20649 & c) { c.poke(2, 0x14, 0x01); }); } }, "icm20649: bad register"},
	};

	for (const auto &f : faults) {
		SCOPED_TRACE(f.name);
		const unsigned resets = _chip->device_resets();
		const uint64_t before = counter(f.counter);
		f.set(*this, true);
		Published p;
		p.run_for(300000);

		// a changed range shows in the data until the re-check reaches the register (at most 200 ms)
		for (const auto &a : std::string(f.name) == "range changed" ? std::vector<sensor_accel_fifo_s>() : p.accel_fifo) {
			for (int i = 0; i < a.samples; i++) {
				ASSERT_NEAR(a.z[i] * kAccelCount, -kav::world::kGravity, kAccelCount);
			}
		}

		f.set(*this, false);
		EXPECT_GT(counter(f.counter), before);
		p.run_for(2000000);   // a reset that was not heard waits a second before the next
		EXPECT_GT(_chip->device_resets(), resets);
		ASSERT_GT(p.accel_fifo.size(), 100u);
		EXPECT_NEAR(p.accel_fifo.back().z[0] * kAccelCount, -kav::world::kGravity, kAccelCount);
		EXPECT_EQ(_chip->peek(2, 0x14) & 0x07, 0x06);
	}
}

} // namespace
