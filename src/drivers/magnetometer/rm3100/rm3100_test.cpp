// The RM3100 driver against the simulated chip: the command, the field against the world's in several
// attitudes, the self test's outcomes, stale data and the register rewrite, and bus faults.

#include "RM3100.hpp"

#include <gtest/gtest.h>

#include <chip/stm32_gpio.h>
#include <driver_test_helpers.h>
#include <kav_chip/i2c_model.h>
#include <kav_chip/spi_model.h>
#include <kav_devices/sim_rm3100.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <mag_test_helpers.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/sensor_mag.h>
#include <world/matrix_test.h>
#include <world/world.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" int rm3100_main(int argc, char *argv[]);

using driver_test::contains;
using driver_test::counter;
using kav::devices::SimRm3100;
using kav::world::World;
using mag_test::collect_for;

namespace
{

constexpr uint32_t kCs = GPIO_PORTC | GPIO_PIN15;
constexpr double kCount = 1.0 / 7500.0;   // gauss

int command(const std::string &line, std::string *out = nullptr)
{
	return driver_test::command(rm3100_main, "rm3100", line, out);
}

class Rm3100Test : public testing::Test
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
		World::instance().set_at_rest();
		_chip = std::make_unique<SimRm3100>();   // with its noise: a field at rest still changes a little
	}

	void TearDown() override
	{
		command("stop");
		kav::chip::spi_detach(_chip.get());
		kav::chip::i2c_detach(_chip.get());
	}

	void attach() { ASSERT_EQ(kav::chip::spi_attach(4, kCs, _chip.get()), 0); }

	void with_chip(const std::function<void(SimRm3100 &)> &fn)
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		fn(*_chip);
	}

	std::unique_ptr<SimRm3100> _chip;
};

TEST_F(Rm3100Test, StartedAsTheBoardScriptDoesPublishesTheFieldInBodyAxes)
{
	attach();
	std::string out;
	ASSERT_EQ(command("-s -b 4 -R 8 start", &out), 0) << out;
	EXPECT_TRUE(contains(out, "rm3100 #0 on SPI bus 4")) << out;
	EXPECT_FALSE(contains(out, "self test")) << out;

	// level, then turned: the field in body axes follows the attitude
	const matrix::Quaterniond attitudes[] = {
		matrix::Quaterniond(),
		matrix::Quaterniond(matrix::Eulerd(0.0, 0.0, M_PI / 2)),
		matrix::Quaterniond(matrix::Eulerd(0.4, -0.3, 2.5)),
		matrix::Quaterniond(matrix::Eulerd(M_PI, 0.0, 0.0)),
	};
	// a field of about half a gauss, mostly down at this latitude
	const matrix::Vector3d level = kav::world::to_matrix(World::instance().truth(0).magnetic_field_body);
	EXPECT_NEAR(level.norm(), 0.48, 0.03);
	EXPECT_GT(level(2), 0.35);

	for (const auto &q : attitudes) {
		World::instance().set_at_rest(kav::world::to_eigen(q));
		collect_for(30000);
		const std::vector<sensor_mag_s> r = collect_for(1000000);
		// 75 Hz; a read between two measurements publishes nothing
		EXPECT_NEAR(double(r.size()), 75.0, 2.0);
		ASSERT_FALSE(r.empty());
		const matrix::Vector3d b = kav::world::to_matrix(World::instance().truth(kav::host::now()).magnetic_field_body);
		// the mean of the noisy samples within a count
		matrix::Vector3d mean;

		for (const sensor_mag_s &m : r) {
			mean += matrix::Vector3d(m.x, m.y, m.z) / double(r.size());
			EXPECT_EQ(m.error_count, 0u);
			EXPECT_TRUE(std::isnan(m.temperature));
		}

		for (int axis = 0; axis < 3; axis++) {
			EXPECT_NEAR(mean(axis), b(axis), kCount) << axis;
		}
	}

	ASSERT_EQ(command("status", &out), 0);
	EXPECT_TRUE(contains(out, "Running on SPI Bus 4")) << out;
	EXPECT_TRUE(contains(out, "rm3100: reset: 1 events")) << out;
	EXPECT_TRUE(contains(out, "rm3100: range error: 0 events")) << out;
	EXPECT_TRUE(contains(out, "rm3100: bad transfer: 0 events")) << out;
}

TEST_F(Rm3100Test, NoInstanceWithoutTheChipOrWithAnotherRevision)
{
	std::string out;
	EXPECT_NE(command("-s -b 4 -R 8 start", &out), 0);
	EXPECT_TRUE(contains(out, "no instance started")) << out;

	attach();
	with_chip([](SimRm3100 &c) { c.set_fault(SimRm3100::Fault::WrongRevision); });
	EXPECT_NE(command("-s -b 4 -R 8 start", &out), 0);
	EXPECT_TRUE(contains(out, "no instance started")) << out;
	EXPECT_TRUE(collect_for(100000).empty());

	// quiet: nothing said
	EXPECT_NE(command("-s -b 4 -q start", &out), 0);
	EXPECT_FALSE(contains(out, "no instance")) << out;

	for (const char *line : {"-s -b 4 -a 0x20 start", "-s -b 4 run", ""}) {
		EXPECT_NE(command(line, &out), 0) << line;
		EXPECT_TRUE(contains(out, "Usage")) << out;
	}
}

TEST_F(Rm3100Test, FoundOnAnExternalI2cBus)
{
	ASSERT_EQ(kav::chip::i2c_attach(2, 0x20, _chip.get()), 0);
	std::string out;
	ASSERT_EQ(command("-X -q start", &out), 0) << out;
	const std::vector<sensor_mag_s> r = collect_for(300000);
	ASSERT_GT(r.size(), 15u);
	EXPECT_EQ(r.back().device_id & 0x7u, 1u);
	EXPECT_EQ((r.back().device_id >> 3) & 0x1fu, 2u);
	EXPECT_EQ((r.back().device_id >> 8) & 0xffu, 0x20u);
	EXPECT_EQ((r.back().device_id >> 16) & 0xffu, 0x07u);
}

// What the self test logs; the driver runs in every case.
TEST_F(Rm3100Test, SelfTestOutcomesAreLoggedAndTheDriverRunsAnyway)
{
	attach();
	const struct {
		SimRm3100::Fault fault;
		uint8_t pass;
		const char *log;
	} cases[] = {
		{SimRm3100::Fault::SelfTestIncomplete, 0x7, "built-in self test incomplete"},
		// 0x9F: bit 4 set (x passed), bits 5 and 6 clear (y and z failed)
		{SimRm3100::Fault::SelfTestFail, 0x1, "built-in self test failed: 0x9F x:Pass y:Fail z:Fail"},
		{SimRm3100::Fault::SelfTestFail, 0x5, "built-in self test failed: 0xDF x:Pass y:Fail z:Pass"},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.log);
		with_chip([&c](SimRm3100 & chip) {
			chip.set_fault(c.fault);
			chip.set_self_test_pass(c.pass);
		});
		std::string out;
		const hrt_abstime start = hrt_absolute_time();
		driver_test::LogLines log;
		ASSERT_EQ(command("-s -b 4 -R 8 start", &out), 0) << out;
		EXPECT_TRUE(contains(log.text(), c.log)) << log.text();
		EXPECT_TRUE(contains(log.text(), "self test failed")) << log.text();

		if (c.fault == SimRm3100::Fault::SelfTestIncomplete) {
			EXPECT_GE(hrt_absolute_time() - start, 26000u);
		}

		with_chip([](SimRm3100 & chip) { chip.set_fault(SimRm3100::Fault::None); });
		EXPECT_GT(collect_for(200000).size(), 10u);
		command("stop");
	}
}

// Stale data: nothing published, the registers rewritten after eleven failures, readings again after.
TEST_F(Rm3100Test, StaleDataIsNotPublishedAndLeadsToARewrite)
{
	attach();
	std::string out;
	ASSERT_EQ(command("-s -b 4 -R 8 start", &out), 0) << out;
	collect_for(100000);
	const uint64_t resets = counter("rm3100: reset");
	with_chip([](SimRm3100 &c) { c.set_fault(SimRm3100::Fault::Stale); });
	const std::vector<sensor_mag_s> during = collect_for(500000);
	EXPECT_LE(during.size(), 1u);   // one measurement may have been taken before the fault
	// eleven stale reads of 13 ms each, then a rewrite
	EXPECT_GE(counter("rm3100: reset"), resets + 2);

	with_chip([](SimRm3100 &c) { c.set_fault(SimRm3100::Fault::None); });
	const std::vector<sensor_mag_s> after = collect_for(500000);
	EXPECT_GT(after.size(), 30u);
	EXPECT_EQ(after.back().error_count, 0u);   // stale data is no bus error
}

// A silent chip and garbage on the bus.
TEST_F(Rm3100Test, BusFaultsAreCountedAndTheReadingsComeBack)
{
	attach();
	std::string out;
	ASSERT_EQ(command("-s -b 4 -R 8 start", &out), 0) << out;
	collect_for(100000);

	kav::chip::spi_inject(_chip.get(), kav::chip::SpiFault::Silent);
	EXPECT_TRUE(collect_for(300000).empty());
	EXPECT_GT(counter("rm3100: bad transfer"), 15u);
	kav::chip::spi_inject(_chip.get(), kav::chip::SpiFault::None);

	const std::vector<sensor_mag_s> after = collect_for(500000);
	ASSERT_GT(after.size(), 30u);
	EXPECT_EQ(after.back().error_count, uint32_t(counter("rm3100: bad transfer")));
	const matrix::Vector3d b = kav::world::to_matrix(World::instance().truth(kav::host::now()).magnetic_field_body);
	EXPECT_NEAR(double(after.back().x), b(0), 10 * kCount);
	ASSERT_EQ(command("status", &out), 0);
	EXPECT_TRUE(contains(out, "rm3100: bad transfer: " + std::to_string(counter("rm3100: bad transfer")))) << out;
}

} // namespace
