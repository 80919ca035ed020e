// The MS5611 driver against the simulated chip: the command, the cadence, the compensation against the
// world's pressure at several temperatures and both chip kinds, and the faults of the chip and the bus.

#include "ms5611.h"

#include <gtest/gtest.h>

#include <chip/stm32_gpio.h>
#include <driver_test_helpers.h>
#include <kav_chip/i2c_model.h>
#include <kav_chip/spi_model.h>
#include <kav_devices/sim_ms5611.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <perf/perf_counter.h>
#include <vidi/Subscription.hpp>
#include <world/world.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" int ms5611_main(int argc, char *argv[]);

using kav::devices::SimMs5611;

namespace
{

constexpr uint32_t kCsBus4 = GPIO_PORTC | GPIO_PIN14;

using driver_test::contains;

int command(const std::string &line, std::string *out = nullptr)
{
	return driver_test::command(ms5611_main, "ms5611", line, out);
}

// What the drivers publish from now on, on any instance, for the given time.
std::vector<sensor_baro_s> collect_for(uint64_t us)
{
	std::vector<sensor_baro_s> out;
	const hrt_abstime start = hrt_absolute_time();
	std::vector<std::unique_ptr<vIDI::Subscription>> subs;

	// The driver may publish on any of several instances, since an instance stays taken once
	// advertised, so four are watched at once.
	for (uint8_t i = 0; i < 4; i++) {
		subs.push_back(std::make_unique<vIDI::Subscription>(ORB_ID(sensor_baro), i));
	}

	while (hrt_absolute_time() < start + us) {
		kav_usleep(5000);

		for (auto &sub : subs) {
			sensor_baro_s r{};

			// Drains each subscription before sleeping again: the driver publishes three pressures
			// in 40 ms, so more than one record can be waiting.
			while (sub->update(&r)) {
				// A fresh subscription can still deliver a record published before the call, from
				// an earlier temperature or fault; the start time filters it out.
				if (r.timestamp >= start) {
					out.push_back(r);
				}
			}
		}
	}

	return out;
}

class Ms5611Test : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		param_control_autosave(false);
		stm32_spiinitialize();
	}

	void SetUp() override { kav::world::World::instance().set_at_rest(); }

	// The driver stops before its chip is detached, so no cycle runs against a chip that is gone.
	// The flags are false when a test has already detached the chip itself, which keeps it from
	// being detached twice.
	void TearDown() override
	{
		stop();

		if (_spi) {
			kav::chip::spi_detach(_chip.get());
		}

		if (_i2c) {
			kav::chip::i2c_detach(_chip.get());
		}
	}

	// Every driver stopped, their instances of sensor_baro released.
	static void stop()
	{
		command("stop");
		driver_test::release_topics({ORB_ID(sensor_baro)});
	}

	// The flag is set only after a successful attach, because a failed ASSERT returns from this
	// helper at once and TearDown() must then not detach.
	void attach_spi(SimMs5611::Variant variant = SimMs5611::Variant::Ms5611)
	{
		make(variant);
		ASSERT_EQ(kav::chip::spi_attach(4, kCsBus4, _chip.get()), 0);
		_spi = true;
	}

	void attach_i2c(uint16_t address)
	{
		make(SimMs5611::Variant::Ms5611);
		ASSERT_EQ(kav::chip::i2c_attach(1, address, _chip.get()), 0);
		_i2c = true;
	}

	// Replaces the chip object and destroys the one before it, so an earlier chip has to be
	// detached first. Noise is switched off so that the readings can be held to the sensor's
	// resolution alone.
	void make(SimMs5611::Variant variant)
	{
		_chip = std::make_unique<SimMs5611>(variant);
		_chip->set_pressure_noise(0.0);
	}

	// Runs fn on the chip while holding the host's big lock, so a change of fault or temperature
	// is made under the lock and not beside it.
	void with_chip(const std::function<void(SimMs5611 &)> &fn)
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		fn(*_chip);
	}

	std::unique_ptr<SimMs5611> _chip;
	bool _spi{false};
	bool _i2c{false};
};

TEST_F(Ms5611Test, StartedAsTheBoardScriptDoesPublishesTheWorldsPressure)
{
	attach_spi();
	std::string out;
	ASSERT_EQ(command("-s -b 4 start", &out), 0) << out;
	EXPECT_TRUE(contains(out, "ms5611 #0 on SPI bus 4")) << out;

	const std::vector<sensor_baro_s> r = collect_for(2000000);
	// three pressures every 40 ms
	EXPECT_NEAR(double(r.size()), 150.0, 4.0);
	ASSERT_FALSE(r.empty());
	// One reference value serves all records because SetUp() puts the world at rest, so the
	// pressure does not change during the two seconds.
	const double truth = _chip->true_pressure(kav::host::now());
	EXPECT_NEAR(truth, 95598.3, 0.5);   // 488 m in the standard atmosphere

	for (const sensor_baro_s &b : r) {
		EXPECT_NEAR(double(b.pressure), truth, SimMs5611::kResolutionPa);
		EXPECT_NEAR(double(b.temperature), _chip->true_temperature(kav::host::now()), 0.02);
		EXPECT_EQ(b.timestamp - b.timestamp_sample, 8860u);
		EXPECT_EQ(b.error_count, 0u);
	}

	// SPI, bus 4, device type 0x3d
	EXPECT_EQ(r.back().device_id & 0x7u, 2u);
	// Bits 0 to 2 of the id hold the bus type, bits 3 to 7 the bus number and bits 16 to 23 the
	// device type. For SPI bus 4 the low byte is (4 << 3) | 2 = 0x22.
	EXPECT_EQ((r.back().device_id >> 3) & 0x1fu, 4u);
	EXPECT_EQ((r.back().device_id >> 16) & 0xffu, 0x3du);

	ASSERT_EQ(command("status", &out), 0);
	EXPECT_TRUE(contains(out, "Running on SPI Bus 4")) << out;
	EXPECT_TRUE(contains(out, "ms5611: com_err: 0 events")) << out;
	EXPECT_TRUE(contains(out, "ms5611: read: ")) << out;
	EXPECT_TRUE(contains(out, "device:         ms5611")) << out;

	ASSERT_EQ(command("stop", &out), 0);
	// With the instance stopped, status finds nothing to report on and returns an error.
	EXPECT_NE(command("status", &out), 0);
}

// The compensation with its low-temperature terms against the inverse in the chip, for both kinds
// (one start each: a topic instance stays taken once advertised).
TEST_F(Ms5611Test, PressureWithinTheResolutionAcrossTemperatures)
{
	const struct {
		SimMs5611::Variant variant;
		const char *option;
		uint32_t device_type;
	} kinds[] = {
		{SimMs5611::Variant::Ms5611, "", 0x3d},
		{SimMs5611::Variant::Ms5607, "-T 5607", 0x3e},
	};
	// 15 degC: second order; -20 degC: and its terms below -15 degC
	const double temperatures[] = {25.0, 15.0, -20.0, 40.0};

	for (const auto &k : kinds) {
		attach_spi(k.variant);
		std::string out;
		ASSERT_EQ(command(std::string("-s -b 4 ") + k.option + " start", &out), 0) << out;

		for (double celsius : temperatures) {
			SCOPED_TRACE(std::string(k.option) + " at " + std::to_string(celsius));
			with_chip([celsius](SimMs5611 & c) { c.set_temperature(celsius); });
			collect_for(50000);   // a temperature conversion in between
			const std::vector<sensor_baro_s> r = collect_for(500000);
			// 500 ms at three pressures per 40 ms gives about 37 records; 30 leaves room for the
			// edges of the window.
			ASSERT_GT(r.size(), 30u);

			for (const sensor_baro_s &b : r) {
				// Each record is compared with the truth at its own sample time, not at the time
				// the test reads it.
				EXPECT_NEAR(double(b.pressure), _chip->true_pressure(b.timestamp_sample), SimMs5611::kResolutionPa);
				EXPECT_NEAR(double(b.temperature), celsius, 0.02);
			}

			EXPECT_EQ((r.back().device_id >> 16) & 0xffu, k.device_type);
		}

		stop();
		// Detached here because the next attach_spi() destroys this chip object. Clearing _spi
		// tells TearDown() that nothing is left to detach.
		kav::chip::spi_detach(_chip.get());
		_spi = false;
	}
}

TEST_F(Ms5611Test, RefusedWithoutAChipWithABadPromOrOfTheOtherKind)
{
	std::string out;
	// Nothing is attached yet, so the reset and PROM read in the interface's init() cannot succeed
	// and no instance comes up.
	EXPECT_NE(command("-s -b 4 start", &out), 0);
	EXPECT_TRUE(contains(out, "no instance started")) << out;

	attach_spi();
	// The words read back are not all zero, but crc4() rejects them on each of the three attempts
	// in init(), which then returns an error.
	with_chip([](SimMs5611 &c) { c.set_fault(SimMs5611::Fault::BadPromCrc); });
	EXPECT_NE(command("-s -b 4 start", &out), 0);
	EXPECT_TRUE(contains(out, "no instance started")) << out;

	// an MS5611 taken for an MS5607 reads twice the pressure
	with_chip([](SimMs5611 &c) { c.set_fault(SimMs5611::Fault::None); });
	EXPECT_NE(command("-s -b 4 -T 5607 start", &out), 0);
	EXPECT_TRUE(contains(out, "no instance started")) << out;

	// An unknown option, an unknown verb and a missing verb: all three end in the usage text and a
	// non-zero result.
	for (const char *line : {"-s -b 4 -Z start", "-s -b 4 run", ""}) {
		EXPECT_NE(command(line, &out), 0) << line;
		EXPECT_TRUE(contains(out, "Usage")) << out;
	}
}

TEST_F(Ms5611Test, FoundOnI2cAtEitherAddress)
{
	// The command names no address, so the second pass passes only if probe() moves on from 0x76,
	// where nothing answers, to 0x77.
	for (uint16_t address : {0x76, 0x77}) {
		attach_i2c(address);
		std::string out;
		ASSERT_EQ(command("-X -b 1 start", &out), 0) << out;
		const std::vector<sensor_baro_s> r = collect_for(300000);
		ASSERT_FALSE(r.empty());
		EXPECT_NEAR(double(r.back().pressure), _chip->true_pressure(kav::host::now()), SimMs5611::kResolutionPa);
		EXPECT_EQ(r.back().device_id & 0x7u, 1u);
		// On I2C, bits 8 to 15 of the id carry the address, so this shows which one probe()
		// settled on.
		EXPECT_EQ((r.back().device_id >> 8) & 0xffu, address);
		stop();
		kav::chip::i2c_detach(_chip.get());
		_i2c = false;
	}

	std::string out;
	// Both chips are detached by now, so probe() fails at either address.
	EXPECT_NE(command("-X -b 1 start", &out), 0);
}

// Faults in operation are counted, nothing wrong is published, and the readings come back after.
TEST_F(Ms5611Test, FaultsAreCountedAndPublishNothingWrong)
{
	attach_spi();
	std::string out;
	ASSERT_EQ(command("-s -b 4 start", &out), 0) << out;
	// 200 ms of normal running first, so that each fault strikes a driver that is already
	// measuring.
	collect_for(200000);

	const std::vector<std::pair<const char *, std::function<void(bool)>>> faults = {
		{"zero result", [this](bool on) { with_chip([on](SimMs5611 & c) { c.set_fault(on ? SimMs5611::Fault::ZeroResult : SimMs5611::Fault::None); }); }},
		{"silent", [this](bool on) { kav::chip::spi_inject(_chip.get(), on ? kav::chip::SpiFault::Silent : kav::chip::SpiFault::None); }},
		{"garbage", [this](bool on) { kav::chip::spi_inject(_chip.get(), on ? kav::chip::SpiFault::Garbage : kav::chip::SpiFault::None); }},
	};
	// Carries the error count from one fault to the next, so each fault has to add at least one
	// error of its own.
	uint32_t errors = 0;

	for (const auto &f : faults) {
		SCOPED_TRACE(f.first);
		f.second(true);
		const std::vector<sensor_baro_s> during = collect_for(500000);

		// Garbage may by chance form a plausible result, so records are allowed here as long as
		// the pressure lies within 1000 to 120000 Pa and the temperature is finite.
		for (const sensor_baro_s &b : during) {
			EXPECT_GE(b.pressure, 1000.f);
			EXPECT_LE(b.pressure, 120000.f);
			EXPECT_TRUE(std::isfinite(b.temperature));
		}

		if (f.first != std::string("garbage")) {
			EXPECT_LE(during.size(), 1u);   // one may have been read before the fault
		}

		f.second(false);
		const std::vector<sensor_baro_s> after = collect_for(500000);
		ASSERT_GT(after.size(), 10u);
		EXPECT_NEAR(double(after.back().pressure), _chip->true_pressure(kav::host::now()), SimMs5611::kResolutionPa);
		EXPECT_GT(after.back().error_count, errors);
		errors = after.back().error_count;
	}

	ASSERT_EQ(command("status", &out), 0);
	// The perf counter and the error_count in the last record must agree, which also shows that no
	// error was added after recovery.
	EXPECT_TRUE(contains(out, "ms5611: com_err: " + std::to_string(errors) + " events")) << out;
}

} // namespace
