// batmon against the simulated battery-monitor pack on the external bus measuring the world's
// battery: cells, readings, BATMON_DRIVER_EN and a missing pack.

#include <gtest/gtest.h>

#include <driver_test_helpers.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/i2c_model.h>
#include <kav_devices/sim_smart_battery.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/battery_info.h>
#include <vidi/topics/battery_status.h>
#include <world/world.h>

#include <memory>
#include <string>

extern "C" int batmon_main(int argc, char *argv[]);

using driver_test::contains;
using kav::chip::I2cFault;
using kav::devices::SimSmartBattery;

namespace
{

constexpr int kBus = 1;

int command(const std::string &line, std::string *out = nullptr)
{
	return driver_test::command(batmon_main, "batmon", line, out);
}

class BatmonTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	// The driver refuses to start while BATMON_DRIVER_EN is 0, so it is enabled before each test.
	void SetUp() override
	{
		kav::world::World::instance().set_at_rest();
		param_test::set_int("BATMON_DRIVER_EN", 1);
	}

	// Stops the driver while the pack is still attached, then removes the fault, the pack, the
	// topics and the parameters. Resetting _pack makes a second call harmless, which is needed
	// because one test calls this itself.
	void TearDown() override
	{
		command("stop");
		kav::chip::i2c_inject(kBus, SimSmartBattery::kAddress, I2cFault::None);

		if (_pack) {
			kav::chip::i2c_detach(_pack.get());
			_pack.reset();
		}

		driver_test::release_topics({ORB_ID(battery_status), ORB_ID(battery_info)});
		param_test::reset_store();
	}

	void place(int cells)
	{
		_pack = std::make_unique<SimSmartBattery>(SimSmartBattery::Gauge::Batmon, cells);
		ASSERT_EQ(kav::chip::i2c_attach(kBus, SimSmartBattery::kAddress, _pack.get()), 0);
	}

	// Returns an empty record if nothing has been published, so the checks on its fields then
	// fail.
	battery_status_s latest()
	{
		battery_status_s s{};
		vIDI::Subscription sub{ORB_ID(battery_status)};
		sub.copy(&s);
		return s;
	}

	std::unique_ptr<SimSmartBattery> _pack;
};

TEST_F(BatmonTest, CellsAndReadingsOfThePack)
{
	const int cell_counts[] = {4, 12, 14};

	for (int cells : cell_counts) {
		place(cells);
		std::string out;
		ASSERT_EQ(command("-X -b 1 start", &out), 0) << out;
		// Can be checked straight after start, because the driver writes the parameter during its
		// startup read and not in the cycle.
		EXPECT_EQ(param_test::get_int("BAT1_N_CELLS"), cells);
		// Leaves time for about five cycles of 100 ms.
		kav_usleep(500000);
		const battery_status_s s = latest();
		const kav::world::Truth t = kav::world::World::instance().truth(hrt_absolute_time());
		EXPECT_TRUE(s.connected);
		EXPECT_EQ(s.cell_count, cells);
		EXPECT_NEAR(s.voltage_v, t.battery_voltage_v, 0.001);
		EXPECT_NEAR(s.current_a, t.battery_current_a, 0.001);
		EXPECT_NEAR(s.remaining, t.battery_remaining, 0.01);
		// The last cell shows that the register order and the count fit; with 14 cells it is also
		// the last slot the record has.
		EXPECT_NEAR(s.voltage_cell_v[cells - 1], t.battery_voltage_v / cells, 0.001);
		// The driver leaves this field unset, so it keeps its initial zero.
		EXPECT_EQ(s.state_of_health, 0);
		EXPECT_EQ(s.warning, battery_status_s::WARNING_NONE);
		battery_info_s info{};
		vIDI::Subscription info_sub{ORB_ID(battery_info)};
		ASSERT_TRUE(info_sub.copy(&info));
		EXPECT_STREQ(info.serial_number, "4711");
		// Run by hand so that each cell count starts with fresh topics and parameters; the
		// framework calls TearDown() once more at the end.
		TearDown();
		SetUp();
	}
}

TEST_F(BatmonTest, ManufacturerInfo)
{
	place(4);
	ASSERT_EQ(command("-X -b 1 start"), 0);
	driver_test::LogLines lines;
	command("man_info");
	EXPECT_TRUE(contains(lines.text(), "The serial number: 4711")) << lines.text();
	EXPECT_FALSE(contains(lines.text(), "4711d")) << lines.text();
}

TEST_F(BatmonTest, DisabledOrMissingPackNoInstance)
{
	place(4);
	param_test::set_int("BATMON_DRIVER_EN", 0);
	EXPECT_NE(command("-X -b 1 start"), 0);
	EXPECT_NE(command("status"), 0);
	param_test::set_int("BATMON_DRIVER_EN", 1);
	// The driver is enabled again, so now it is the unanswered startup read that makes the start
	// fail.
	kav::chip::i2c_inject(kBus, SimSmartBattery::kAddress, I2cFault::Nack);
	EXPECT_NE(command("-X -b 1 -q start"), 0);
	EXPECT_NE(command("status"), 0);
}

} // namespace
