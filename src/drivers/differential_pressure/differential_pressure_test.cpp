// The airspeed sensors' drivers against their simulated chips on the external bus, the world flying
// a plane carried at 15 m/s: each publishes the truth's dynamic pressure to its quantisation at its
// rate; faults are counted and not published; SENS_DPRES_REV reverses the sign at once.

#include <gtest/gtest.h>

#include <driver_test_helpers.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/i2c_model.h>
#include <kav_devices/sim_airspeed.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/differential_pressure.h>
#include <world/scenario.h>
#include <world/vehicle.h>
#include <world/world.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

extern "C" int ms4525do_main(int argc, char *argv[]);
extern "C" int ms5525dso_main(int argc, char *argv[]);
extern "C" int sdp3x_main(int argc, char *argv[]);
uint8_t sdp3x_crc(const uint8_t *data, size_t len);

using driver_test::contains;
using kav::devices::AirspeedFault;

namespace
{

constexpr int kBus = 1;

// What a test needs to start one driver and judge its samples: quantum_pa is the allowed error of
// a pressure, rate_hz the expected publication rate.
struct Driver {
	const char *name;
	int (*entry)(int, char **);
	uint16_t address;
	uint8_t device_type;
	double quantum_pa;   // one count
	double rate_hz;
};

// 2 psi spread over 13106.4 counts is about 1.05 Pa a count; a cycle of 2 ms conversion and 10 ms
// pause gives 83.3 Hz.
const Driver kMs4525do{"ms4525do", ms4525do_main, 0x28, 0x48, 2.0 / 13106.4 * 6894.757, 1e6 / 12000.0};
// 0.0001 psi, and the compensation's truncations; 10 of every 11 conversions of 10 ms
const Driver kMs5525dso{"ms5525dso", ms5525dso_main, 0x76, 0x49, 1.5e-4 * 6894.757, 100.0 * 10.0 / 11.0};
const Driver kSdp3x{"sdp3x", sdp3x_main, 0x21, 0x4A, 1.0 / 60.0, 100.0};
const Driver *const kDrivers[] = {&kMs4525do, &kMs5525dso, &kSdp3x};

int command(const Driver &d, const std::string &line, std::string *out = nullptr)
{
	return driver_test::command(d.entry, d.name, line, out);
}

// Sleeps in steps of 1 ms for the given microseconds and gathers each sample that arrives. With
// truth given, it gains one entry per sample, taken at the sample's own timestamp and not at its
// arrival, so both vectors match index by index.
std::vector<differential_pressure_s> collect_for(vIDI::Subscription &sub, uint64_t us,
		std::vector<double> *truth = nullptr)
{
	std::vector<differential_pressure_s> out;
	const hrt_abstime end = hrt_absolute_time() + us;

	while (hrt_absolute_time() < end) {
		kav_usleep(1000);
		differential_pressure_s r{};

		while (sub.update(&r)) {
			out.push_back(r);

			if (truth != nullptr) {
				truth->push_back(kav::world::World::instance().truth(r.timestamp_sample).dynamic_pressure_pa);
			}
		}
	}

	return out;
}

class DifferentialPressureTest : public testing::Test
{
protected:
	// Runs once for the whole suite; the values are put back after each test by reset_store.
	static void SetUpTestSuite() { param_test::start(); }

	// Every test gets a fresh flight, so the simulated sensors have a moving world to measure.
	void SetUp() override
	{
		kav::world::Scenario s;
		std::string error;
		ASSERT_EQ(kav::world::scenario_parse("vehicle plane\nair 100 15\n", s, error), 0) << error;
		ASSERT_EQ(kav::world::World::instance().start_flight(*kav::world::vehicle_model("plane"), s, nullptr), 0);
	}

	// Also runs after a failed assertion, so it stops all three drivers whether or not they were
	// started and ignores the results. Drivers stop before their chips leave the bus, and the
	// chips leave before the fixture that owns them is destroyed.
	void TearDown() override
	{
		for (const Driver *d : kDrivers) {
			command(*d, "stop");
		}

		kav::chip::i2c_detach(&_ms4525do);
		kav::chip::i2c_detach(&_ms5525dso);
		kav::chip::i2c_detach(&_sdp3x);
		kav::world::World::instance().stop_flight();
		param_test::reset_store();
	}

	// Tests change a chip's fault while its driver is running; holding the host's big lock keeps
	// the change from falling into the middle of other work done under that lock.
	void with_chip(const std::function<void()> &fn)
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		fn();
	}

	// Compares addresses, not contents: d must be one of the three constants above, as a copy of
	// any of them would yield the SDP3x. The casts give the conditional operator a common pointer
	// type.
	kav::chip::I2cDevice *chip_of(const Driver &d)
	{
		return &d == &kMs4525do ? static_cast<kav::chip::I2cDevice *>(&_ms4525do)
		       : (&d == &kMs5525dso ? static_cast<kav::chip::I2cDevice *>(&_ms5525dso) : &_sdp3x);
	}

	kav::devices::SimMs4525do _ms4525do;
	kav::devices::SimMs5525dso _ms5525dso;
	kav::devices::SimSdp3x _sdp3x;
};

// The truth's dynamic pressure at each sample, within a count (and the world's step).
void expect_on_truth(const Driver &d, vIDI::Subscription &sub)
{
	// Two seconds of samples, hence the division by 2 below. The count may be off by 5 %: for the
	// MS4525DO's 83.3 Hz that accepts about 159 to 174 samples.
	std::vector<double> truth;
	const std::vector<differential_pressure_s> r = collect_for(sub, 2000000, &truth);
	EXPECT_NEAR(double(r.size()) / 2.0, d.rate_hz, 0.05 * d.rate_hz) << d.name;
	ASSERT_FALSE(r.empty()) << d.name;

	// An assertion, so the first sample off the truth ends the check instead of filling the log
	// with hundreds of lines.
	for (size_t i = 0; i < r.size(); i++) {
		ASSERT_NEAR(r[i].differential_pressure_pa, truth[i], d.quantum_pa) << d.name << " sample " << i;
	}

	// Makes sure the comparison was not between zeros: at 15 m/s, 0.5 * 1.2 * 15 * 15 is about 135
	// Pa.
	EXPECT_GT(truth.back(), 100.0) << "15 m/s";
	EXPECT_NEAR(r.back().temperature, kav::world::World::instance().truth(hrt_absolute_time()).air_temperature_c, 0.2);
	// Bits 16 to 23 of the device id carry the device type.
	EXPECT_EQ((r.back().device_id >> 16) & 0xffu, d.device_type) << d.name;
	EXPECT_EQ(r.back().error_count, 0u);
}

// The drivers take turns, each stopped and its chip detached before the next starts: all publish
// the same topic, and a second one running would spoil both the rate and the device id.
TEST_F(DifferentialPressureTest, EachChipOnTheTruthAt83And91And100Hz)
{
	for (const Driver *d : kDrivers) {
		ASSERT_EQ(kav::chip::i2c_attach(kBus, d->address, chip_of(*d)), 0);
		std::string out;
		ASSERT_EQ(command(*d, "-X -b 1 start", &out), 0) << out;
		vIDI::Subscription sub{ORB_ID(differential_pressure)};
		collect_for(sub, 200000);   // the MS5525DSO's first temperature
		expect_on_truth(*d, sub);
		command(*d, "stop");
		kav::chip::i2c_detach(chip_of(*d));
	}
}

TEST_F(DifferentialPressureTest, Ms5525dsoPublishesNothingBeforeItsFirstTemperatureAndCountsNoError)
{
	ASSERT_EQ(kav::chip::i2c_attach(kBus, kMs5525dso.address, &_ms5525dso), 0);
	std::string out;
	ASSERT_EQ(command(kMs5525dso, "-X -b 1 start", &out), 0) << out;
	vIDI::Subscription sub{ORB_ID(differential_pressure)};
	// ten pressure conversions of 10 ms, then the temperature
	EXPECT_TRUE(collect_for(sub, 95000).empty());
	// The first sample needs a pressure after the first temperature, so it comes after about
	// twelve conversions, 120 ms from the start and well within this window.
	const std::vector<differential_pressure_s> r = collect_for(sub, 200000);
	ASSERT_FALSE(r.empty());
	EXPECT_EQ(r.front().error_count, 0u);
	ASSERT_EQ(command(kMs5525dso, "status", &out), 0);
	EXPECT_TRUE(contains(out, "ms5525dso: communication errors: 0 events")) << out;
}

TEST_F(DifferentialPressureTest, Ms5525dsoRefusesABadOrEmptyProm)
{
	driver_test::LogLines log;
	// Set before the start, because the PROM is read while the driver probes.
	_ms5525dso.set_fault(AirspeedFault::BadCrc);
	ASSERT_EQ(kav::chip::i2c_attach(kBus, kMs5525dso.address, &_ms5525dso), 0);
	std::string out;
	EXPECT_NE(command(kMs5525dso, "-X -b 1 start", &out), 0);
	// The message may land in the log or in the command's output, so both are searched.
	EXPECT_TRUE(contains(log.text() + out, "CRC mismatch")) << log.text() << out;

	// a chip answering zeros everywhere
	struct Zeros : kav::chip::I2cDevice {
		bool write(const uint8_t *, size_t) override { return true; }
		bool read(uint8_t *data, size_t len) override
		{
			// Each transfer succeeds, so only the contents of the PROM can make the start fail.
			for (size_t i = 0; i < len; i++) { data[i] = 0; }

			return true;
		}
	} zeros;
	kav::chip::i2c_detach(&_ms5525dso);
	ASSERT_EQ(kav::chip::i2c_attach(kBus, kMs5525dso.address, &zeros), 0);
	EXPECT_NE(command(kMs5525dso, "-X -b 1 start", &out), 0);
	// The bus must let go of this chip before the local object goes out of scope.
	kav::chip::i2c_detach(&zeros);
}

TEST_F(DifferentialPressureTest, Sdp3xDropsBadCrcsFindsItsPartAndKeepsRetrying)
{
	std::string out;
	// without the chip: no instance, unless -k
	EXPECT_NE(command(kSdp3x, "-X -b 1 start", &out), 0);
	// With -k the instance stays although no chip answers, which lets the chip be attached later,
	// while the driver runs.
	ASSERT_EQ(command(kSdp3x, "-X -b 1 -k start", &out), 0) << out;
	vIDI::Subscription sub{ORB_ID(differential_pressure)};
	EXPECT_TRUE(collect_for(sub, 400000).empty());
	kav::devices::SimSdp3x sdp32(240);
	ASSERT_EQ(kav::chip::i2c_attach(kBus, kSdp3x.address, &sdp32), 0);
	const std::vector<differential_pressure_s> r = collect_for(sub, 800000);
	ASSERT_FALSE(r.empty()) << "found within a retry";
	// Not the 0x4A of the table: the type follows the part found on the bus, here after the driver
	// had already started.
	EXPECT_EQ((r.back().device_id >> 16) & 0xffu, 0x4Bu) << "SDP32";

	with_chip([&sdp32] { sdp32.set_fault(AirspeedFault::BadCrc); });
	EXPECT_TRUE(collect_for(sub, 200000).empty());
	with_chip([&sdp32] { sdp32.set_fault(AirspeedFault::None); });
	const std::vector<differential_pressure_s> after = collect_for(sub, 200000);
	ASSERT_FALSE(after.empty());
	// 200 ms at 100 Hz are about 20 refused reads; 15 leaves room for the edges of the window.
	EXPECT_GE(after.back().error_count, 15u);
	// This chip is local and unknown to TearDown, so the driver is stopped and the chip detached
	// here.
	command(kSdp3x, "stop");
	kav::chip::i2c_detach(&sdp32);
}

TEST(Sdp3xCrc, TheDriversAndTheChipsCrc8AreCrcmods)
{
	// The reference values come from an outside Python module; without it the test is skipped, not
	// failed.
	if (std::system("/usr/bin/python3 -c 'import crcmod' 2>/dev/null") != 0) {
		GTEST_SKIP() << "python3-crcmod missing (tools/setup.sh installs it)";
	}

	// words of every kind: the data sheet's example (0xBEEF -> 0x92), edges and a spread
	std::vector<uint16_t> words{0xBEEF, 0x0000, 0xFFFF, 0x00FF, 0xFF00, 0x8000, 0x0001};

	// Adds eight words, 0x0123 up to 0xF806, to the seven above.
	for (uint32_t w = 0x0123; w < 0x10000; w += 0x2345) {
		words.push_back(uint16_t(w));
	}

	std::string list;

	for (uint16_t w : words) {
		list += std::to_string(w) + ",";
	}

	// crcmod wants the polynomial with its top bit written out, so 0x31 becomes 0x131. Each word
	// goes in high byte first, as in the bytes array below.
	const std::string script = "import crcmod; f = crcmod.mkCrcFun(0x131, initCrc=0xFF, rev=False, xorOut=0); "
				   "print(' '.join(str(f(bytes([w >> 8, w & 255]))) for w in [" + list + "]))";
	FILE *p = popen(("/usr/bin/python3 -c \"" + script + "\"").c_str(), "r");
	ASSERT_NE(p, nullptr);

	// The script prints its results in the order of the words, so one number is read for each.
	for (uint16_t w : words) {
		unsigned expected = 0;
		ASSERT_EQ(fscanf(p, "%u", &expected), 1);
		const uint8_t bytes[2] {uint8_t(w >> 8), uint8_t(w)};
		EXPECT_EQ(sdp3x_crc(bytes, 2), expected) << std::hex << w;
		EXPECT_EQ(kav::devices::sdp3x_crc8(bytes, 2), expected) << std::hex << w;
	}

	pclose(p);
	// Fixes one known value directly, independent of the script's output.
	const uint8_t example[2] {0xBE, 0xEF};
	EXPECT_EQ(sdp3x_crc(example, 2), 0x92);
}

// Frozen data is still published: the driver has no error to count, and the samples merely repeat.
TEST_F(DifferentialPressureTest, FrozenDataStaysTheSame)
{
	ASSERT_EQ(kav::chip::i2c_attach(kBus, kSdp3x.address, &_sdp3x), 0);
	std::string out;
	ASSERT_EQ(command(kSdp3x, "-X -b 1 start", &out), 0) << out;
	vIDI::Subscription sub{ORB_ID(differential_pressure)};
	collect_for(sub, 100000);
	with_chip([this] { _sdp3x.set_fault(AirspeedFault::Frozen); });
	const std::vector<differential_pressure_s> r = collect_for(sub, 300000);
	ASSERT_GT(r.size(), 10u);

	for (const differential_pressure_s &s : r) {
		// Exact equality is right for floats here, since the same raw counts go through the same
		// arithmetic.
		EXPECT_EQ(s.differential_pressure_pa, r.back().differential_pressure_pa);
	}
}

TEST_F(DifferentialPressureTest, Ms4525doFaultsAreCountedAndNotPublished)
{
	ASSERT_EQ(kav::chip::i2c_attach(kBus, kMs4525do.address, &_ms4525do), 0);
	std::string out;
	ASSERT_EQ(command(kMs4525do, "-X -b 1 start", &out), 0) << out;
	vIDI::Subscription sub{ORB_ID(differential_pressure)};
	collect_for(sub, 100000);

	// Two kinds of failure in turn, a fault reported in the status bits and then a transfer the
	// chip does not acknowledge. Neither may let a sample through, and each has its own counter.
	with_chip([this] { _ms4525do.set_fault(AirspeedFault::FaultStatus); });
	EXPECT_TRUE(collect_for(sub, 200000).empty());
	with_chip([this] { _ms4525do.set_fault(AirspeedFault::None); });
	kav::chip::i2c_inject(kBus, kMs4525do.address, kav::chip::I2cFault::Nack);
	EXPECT_TRUE(collect_for(sub, 200000).empty());
	kav::chip::i2c_inject(kBus, kMs4525do.address, kav::chip::I2cFault::None);
	const std::vector<differential_pressure_s> after = collect_for(sub, 200000);
	ASSERT_FALSE(after.empty());
	// error_count carries the communication errors only, so this comes from the refused transfers
	// and not from the fault status.
	EXPECT_GT(after.back().error_count, 0u);
	ASSERT_EQ(command(kMs4525do, "status", &out), 0);
	// The text must be absent: a counter still at 0 events would mean that the failure went
	// uncounted.
	EXPECT_FALSE(contains(out, "ms4525do: fault detected: 0 events")) << out;
	EXPECT_FALSE(contains(out, "ms4525do: communication errors: 0 events")) << out;

	// SENS_DPRES_REV: the sign at once
	ASSERT_EQ(param_test::set_int("SENS_DPRES_REV", 1), 0);
	const std::vector<differential_pressure_s> reversed = collect_for(sub, 100000);
	ASSERT_FALSE(reversed.empty());
	// The true pressure is above 100 Pa at this speed, so the reversed one lies below -100.
	EXPECT_LT(reversed.back().differential_pressure_pa, -100.f);
}

// Nothing is attached to the bus, so each probe fails and the command has to say so.
TEST_F(DifferentialPressureTest, NoInstanceWithoutTheChip)
{
	for (const Driver *d : kDrivers) {
		std::string out;
		EXPECT_NE(command(*d, "-X -b 1 start", &out), 0) << d->name;
		EXPECT_TRUE(contains(out, "no instance started")) << out;
	}
}

} // namespace
