// batt_smbus against the simulated BQ40Z50 and BQ40Z80 packs on the external bus measuring the
// world's battery: the readings, cells, damaged packs, cell under-voltage protection, data-flash
// writes with the unseal key, and bad input.

#include <gtest/gtest.h>

#include <driver_test_helpers.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/i2c_model.h>
#include <kav_devices/sim_smart_battery.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/battery_info.h>
#include <vidi/topics/battery_status.h>
#include <world/world.h>

#include <cmath>
#include <memory>
#include <string>

extern "C" int batt_smbus_main(int argc, char *argv[]);

using driver_test::contains;
using kav::chip::I2cFault;
using kav::devices::SimSmartBattery;

namespace
{

constexpr int kBus = 1;
constexpr uint8_t kAddr = SimSmartBattery::kAddress;
// The first key word goes in the upper 16 bits and the second in the lower. The shift is done
// unsigned, so a first word of 0x8000 or more does not overflow a signed int.
constexpr int32_t kKey = int32_t((uint32_t(SimSmartBattery::kUnsealKey[0]) << 16) | SimSmartBattery::kUnsealKey[1]);

int command(const std::string &line, std::string *out = nullptr)
{
	return driver_test::command(batt_smbus_main, "batt_smbus", line, out);
}

// Starts each test with the world at rest and no pack on the bus. A test places a pack, sets its
// parameters and only then starts the driver; TearDown undoes all of it.
class BattSmbusTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override { kav::world::World::instance().set_at_rest(); }

	// Tests that start the driver several times also call this at the end of each pass, so it has
	// to leave things ready for another place() and start, and cope with being run twice in a row.
	void TearDown() override
	{
		// The driver stops before its pack leaves the bus. The result is ignored because a test
		// may have stopped it already or never got it started.
		command("stop");
		kav::chip::i2c_inject(kBus, kAddr, I2cFault::None);

		// A test without a pack never fills _pack. After the detach the pointer stays set; the
		// next place() frees the old pack, which must be off the bus by then.
		if (_pack) {
			kav::chip::i2c_detach(_pack.get());
		}

		driver_test::release_topics({ORB_ID(battery_status), ORB_ID(battery_info)});
		param_test::reset_store();
	}

	void place(SimSmartBattery::Gauge gauge, int cells)
	{
		_pack = std::make_unique<SimSmartBattery>(gauge, cells);
		// A failed ASSERT in a helper leaves only the helper, so the calling test would still go
		// on to its next line.
		ASSERT_EQ(kav::chip::i2c_attach(kBus, kAddr, _pack.get()), 0);
	}

	// Holds the host's big lock while f works on the pack and passes f's result on. Use this
	// instead of _pack itself while the driver is running.
	template<class F>
	auto with_pack(F f)
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		return f(*_pack);
	}

	// Subscribes anew on each call, so no update state is carried from one call to the next.
	battery_status_s latest()
	{
		battery_status_s s{};
		vIDI::Subscription sub{ORB_ID(battery_status)};
		sub.copy(&s);
		return s;
	}

	std::string run(const std::string &line, int *ret = nullptr)
	{
		std::string out;
		// Has to exist before the command runs to collect what it logs. Printed output and log
		// lines are then joined, so a check need not know which way a message went.
		driver_test::LogLines lines;
		const int r = command(line, &out);

		if (ret != nullptr) {
			*ret = r;
		}

		return out + lines.text();
	}

	std::unique_ptr<SimSmartBattery> _pack;
};

TEST_F(BattSmbusTest, PackReadingsEqualTheWorlds)
{
	place(SimSmartBattery::Gauge::Bq40z50, 4);
	param_test::set_int("BAT1_N_CELLS", 4);
	std::string out;
	ASSERT_EQ(command("-X -b 1 start", &out), 0) << out;
	// Starting the driver sets this parameter to 1, and the stop at the end of the test must bring
	// it back to 0.
	EXPECT_EQ(param_test::get_int("BAT1_SOURCE"), 1);
	// Leaves room for about five cycles of 100 ms.
	kav_usleep(500000);
	const battery_status_s s = latest();
	// The truth is read slightly later than the sample was taken; with the world at rest the two
	// still agree within the tolerances.
	const kav::world::Truth t = kav::world::World::instance().truth(hrt_absolute_time());
	EXPECT_TRUE(s.connected);
	EXPECT_EQ(s.id, 1);
	EXPECT_NEAR(s.voltage_v, t.battery_voltage_v, 0.001);
	EXPECT_NEAR(s.current_a, t.battery_current_a, 0.001);
	EXPECT_NEAR(s.remaining, t.battery_remaining, 0.01);
	EXPECT_NEAR(s.temperature, 298.2f - 273.15f, 0.001);   // 2982 in 0.1 K
	EXPECT_EQ(s.capacity, 5000);
	EXPECT_EQ(s.cell_count, 4);
	EXPECT_EQ(s.warning, battery_status_s::WARNING_NONE);
	EXPECT_NEAR(s.voltage_cell_v[3], t.battery_voltage_v / 4, 0.001);

	battery_info_s info{};
	vIDI::Subscription info_sub{ORB_ID(battery_info)};
	ASSERT_TRUE(info_sub.copy(&info));
	EXPECT_STREQ(info.serial_number, "4711");

	const std::string text = run("man_info");
	EXPECT_TRUE(contains(text, "The manufacturer name: KAV Sim Pack")) << text;
	// The "d" is part of the printed text; the topic carries the bare "4711".
	EXPECT_TRUE(contains(text, "The serial number: 4711d")) << text;

	ASSERT_EQ(command("stop"), 0);
	EXPECT_EQ(param_test::get_int("BAT1_SOURCE"), 0);
}

TEST_F(BattSmbusTest, CellsByGaugeAndCellCount)
{
	struct Case {
		SimSmartBattery::Gauge gauge;
		int32_t model;
		int pack_cells;
		int32_t n_cells;
		int cells_seen;   // and reported
	};

	// The BQ40Z50 reports its 4 cells even with 7 configured. The BQ40Z80 follows the parameter up
	// to 7, so 12 gives 7, and 4 reads only four cells of a 7-cell pack.
	const Case cases[] = {
		{SimSmartBattery::Gauge::Bq40z50, 0, 4, 7, 4},
		{SimSmartBattery::Gauge::Bq40z80, 2, 7, 7, 7},
		{SimSmartBattery::Gauge::Bq40z80, 2, 7, 12, 7},   // at most 7
		{SimSmartBattery::Gauge::Bq40z80, 2, 7, 4, 4},
	};

	for (const Case &c : cases) {
		place(c.gauge, c.pack_cells);
		param_test::set_int("BAT1_SMBUS_MODEL", c.model);
		param_test::set_int("BAT1_N_CELLS", c.n_cells);
		ASSERT_EQ(command("-X -b 1 start"), 0);
		kav_usleep(500000);
		const battery_status_s s = latest();
		// Divides by the cells in the pack, not the configured ones: with 4 of 7 cells read, each
		// still shows a seventh of the pack voltage.
		const double cell = kav::world::World::instance().truth(hrt_absolute_time()).battery_voltage_v / c.pack_cells;
		int seen = 0;

		// Goes through all 14 slots, so a voltage in a slot past the expected cells raises the
		// count and fails the test.
		for (int i = 0; i < 14; i++) {
			seen += s.voltage_cell_v[i] > 0.f;
		}

		EXPECT_EQ(seen, c.cells_seen) << c.model << " " << c.n_cells;
		EXPECT_NEAR(s.voltage_cell_v[c.cells_seen - 1], cell, 0.001);
		EXPECT_EQ(s.cell_count, c.cells_seen);
		EXPECT_LT(s.max_cell_voltage_delta, 0.01f);
		// Stops the driver and resets the parameters, so the next case starts from the defaults.
		TearDown();
	}
}

TEST_F(BattSmbusTest, DamagedPackIsCriticalWhateverItsCharge)
{
	const SimSmartBattery::Gauge gauges[] = {SimSmartBattery::Gauge::Bq40z50, SimSmartBattery::Gauge::Bq40z80};

	for (SimSmartBattery::Gauge g : gauges) {
		place(g, g == SimSmartBattery::Gauge::Bq40z80 ? 7 : 4);
		param_test::set_int("BAT1_SMBUS_MODEL", g == SimSmartBattery::Gauge::Bq40z80 ? 2 : 0);
		// Set before the start because the warning is expected in the output of the start command
		// itself; 1600 mV appears there as 1.60.
		with_pack([](SimSmartBattery &p) { p.set_lifetime_max_delta_mv(1600); return 0; });
		const std::string text = run("-X -b 1 start");
		EXPECT_TRUE(contains(text, "Battery Damaged Will Not Fly. Lifetime max voltage difference: 1.60")) << text;
		kav_usleep(300000);
		// With more than 90 % charge left, the critical warning cannot be put down to a low
		// battery.
		EXPECT_GT(latest().remaining, 0.9f);
		EXPECT_EQ(latest().warning, battery_status_s::WARNING_CRITICAL);
		TearDown();
	}
}

TEST_F(BattSmbusTest, UnderVoltageProtectionFollowsTheLoadAtMostEvery10s)
{
	place(SimSmartBattery::Gauge::Bq40z50, 4);
	param_test::set_int("BAT1_N_CELLS", 4);
	param_test::set_int("BAT1_SMBUS_KEY", kKey);
	ASSERT_EQ(command("-X -b 1 start"), 0);
	kav_usleep(300000);
	// The current at rest must not cause a write, so the counts further down begin at 0.
	EXPECT_EQ(with_pack([](SimSmartBattery &p) { return p.flash_writes(); }), 0u);

	driver_test::LogLines lines;
	with_pack([](SimSmartBattery &p) { p.set_current_a(6.0); return 0; });
	kav_usleep(300000);
	EXPECT_TRUE(contains(lines.text(), "Disabled CUV")) << lines.text();
	// Protection off is 0xCE and on is 0xCF; only the lowest bit differs.
	EXPECT_EQ(with_pack([](SimSmartBattery &p) { return p.flash(SimSmartBattery::kCuvAddress); }), 0xCE);
	// The driver had to unseal the gauge for this write, so this shows that it sealed it again.
	EXPECT_TRUE(with_pack([](SimSmartBattery &p) { return p.sealed(); }));

	// the load drops at once: not written again before 10 s
	with_pack([](SimSmartBattery &p) { p.set_current_a(1.0); return 0; });
	// The first write fell within the 300 ms wait, so the count below is taken 5.0 to 5.3 s after
	// it, inside the 10 s limit.
	kav_usleep(5000000);
	EXPECT_EQ(with_pack([](SimSmartBattery &p) { return p.flash_writes(); }), 1u);
	// Brings the time since the first write to between 10.5 and 10.8 s, enough for one cycle past
	// the limit to write again.
	kav_usleep(5500000);
	EXPECT_TRUE(contains(lines.text(), "Enabled CUV")) << lines.text();
	EXPECT_EQ(with_pack([](SimSmartBattery &p) { return p.flash(SimSmartBattery::kCuvAddress); }), 0xCF);
	EXPECT_EQ(with_pack([](SimSmartBattery &p) { return p.flash_writes(); }), 2u);
}

TEST_F(BattSmbusTest, WriteFlashUnsealsWritesAndSealsAgain)
{
	place(SimSmartBattery::Gauge::Bq40z50, 4);
	ASSERT_EQ(command("-X -b 1 start"), 0);

	// without a key the gauge stays sealed and nothing is written
	std::string text = run("write_flash 0x4100 2 0x12 34");
	// 16640 is 0x4100 in decimal.
	EXPECT_TRUE(contains(text, "Dataflash write failed: 16640")) << text;
	EXPECT_EQ(with_pack([](SimSmartBattery &p) { return p.flash_writes(); }), 0u);
	EXPECT_TRUE(with_pack([](SimSmartBattery &p) { return p.sealed(); }));

	// The driver is already running, so the key has to take effect without a restart.
	param_test::set_int("BAT1_SMBUS_KEY", kKey);
	int ret = -1;
	text = run("write_flash 0x4100 2 0x12 34", &ret);
	EXPECT_EQ(ret, 0) << text;
	EXPECT_EQ(with_pack([](SimSmartBattery &p) { return p.flash(0x4100); }), 0x12);
	// The second byte was given without a prefix and so is decimal 34, while the first was
	// hexadecimal.
	EXPECT_EQ(with_pack([](SimSmartBattery &p) { return p.flash(0x4101); }), 34);
	EXPECT_TRUE(with_pack([](SimSmartBattery &p) { return p.sealed(); }));

	// the unseal verb with the key, seal again
	command("unseal");
	// Unlike write_flash, the unseal verb leaves the gauge open until seal is called.
	EXPECT_FALSE(with_pack([](SimSmartBattery &p) { return p.sealed(); }));
	command("seal");
	EXPECT_TRUE(with_pack([](SimSmartBattery &p) { return p.sealed(); }));
}

TEST_F(BattSmbusTest, BadVerbsAndFlashWritesAreRefused)
{
	place(SimSmartBattery::Gauge::Bq40z50, 4);
	// With a valid key in place, a write that got past the checks would reach the flash and show
	// in the count at the end.
	param_test::set_int("BAT1_SMBUS_KEY", kKey);
	ASSERT_EQ(command("-X -b 1 start"), 0);

	std::string bytes33;

	// Gives as many bytes as the command announces, so the 32-byte limit is the only rule broken.
	for (int i = 0; i < 33; i++) {
		bytes33 += " 1";
	}

	struct Case {
		std::string line;
		const char *said;
	};

	// Cases answered with the usage text look for a verb named in it. The address cases sit on the
	// edges: 0x3FFF is one below the start, and 2 bytes from 0x5FFF run one past the end.
	const Case cases[] = {
		{"write_flash 0x4100 33" + bytes33, "Data length out of range: Max 32 bytes"},
		{"write_flash 0x4100", "write_flash"},   // the usage
		{"write_flash", "write_flash"},
		{"write_flash x 1 1", "write_flash"},
		{"write_flash 0x4100 2 1 zz", "not a byte: zz"},
		{"write_flash 0x4100 2 1 256", "not a byte: 256"},
		{"write_flash 0x4100 2 1", "2 bytes announced, 1 given"},
		{"write_flash 0x3FFF 1 1", "not inside the data flash"},
		{"write_flash 0x5FFF 2 1 1", "not inside the data flash"},
		{"write_flash 0x4100 0", "not inside the data flash"},
		{"fly", "man_info"},
	};

	for (const Case &c : cases) {
		int ret = 0;
		const std::string text = run(c.line, &ret);
		EXPECT_NE(ret, 0) << c.line;
		EXPECT_TRUE(contains(text, c.said)) << c.line << ": " << text;
	}

	EXPECT_EQ(with_pack([](SimSmartBattery &p) { return p.flash_writes(); }), 0u);
}

TEST_F(BattSmbusTest, SuspendStopsTheCycleAndResumeRestartsIt)
{
	place(SimSmartBattery::Gauge::Bq40z50, 4);
	ASSERT_EQ(command("-X -b 1 start"), 0);
	kav_usleep(300000);
	command("suspend");
	// Lets a cycle that was already under way finish, so that its sample is older than the time
	// taken next.
	kav_usleep(50000);
	const hrt_abstime since = hrt_absolute_time();
	kav_usleep(500000);
	// Five intervals pass without a newer sample.
	EXPECT_LT(latest().timestamp, since);
	command("resume");
	kav_usleep(300000);
	EXPECT_GE(latest().timestamp, since);
}

TEST_F(BattSmbusTest, BadBusNothingStaleAndErrorsCounted)
{
	place(SimSmartBattery::Gauge::Bq40z50, 4);
	ASSERT_EQ(command("-X -b 1 start"), 0);
	kav_usleep(300000);
	EXPECT_EQ(latest().interface_error, 0);
	const I2cFault faults[] = {I2cFault::Nack, I2cFault::Garbage};

	for (I2cFault f : faults) {
		kav::chip::i2c_inject(kBus, kAddr, f);
		kav_usleep(50000);
		const hrt_abstime since = hrt_absolute_time();
		kav_usleep(500000);
		// While the fault lasts nothing may be published, neither old values with a new timestamp
		// nor garbage.
		EXPECT_LT(latest().timestamp, since) << int(f);
		kav::chip::i2c_inject(kBus, kAddr, I2cFault::None);
		kav_usleep(300000);
		EXPECT_GE(latest().timestamp, since) << int(f);
		// Read after the bus has recovered: the errors must still show in the samples that follow.
		EXPECT_GT(latest().interface_error, 0) << int(f);
	}
}

TEST_F(BattSmbusTest, NoPackNoInstance)
{
	// Nothing is attached at the address, so the start must fail and leave neither an instance nor
	// a changed source parameter.
	EXPECT_NE(command("-X -b 1 -q start"), 0);
	EXPECT_NE(command("status"), 0);
	EXPECT_EQ(param_test::get_int("BAT1_SOURCE"), 0);
}

} // namespace
