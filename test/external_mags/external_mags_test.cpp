// Every register-table magnetometer driver against its simulated unit, on both external buses: the
// field through a scripted rotation, a register disturbed behind the driver's back, bus faults, and
// no instance without the chip or with another identity.

#include <gtest/gtest.h>

#include <drivers/drv_hrt.h>
#include <kav_chip/i2c_model.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <mag_test_helpers.h>
#include <world/world.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int ak09916_main(int argc, char *argv[]);
extern "C" int ak8963_main(int argc, char *argv[]);
extern "C" int bmm150_main(int argc, char *argv[]);
extern "C" int bmm350_main(int argc, char *argv[]);
extern "C" int ist8308_main(int argc, char *argv[]);
extern "C" int ist8310_main(int argc, char *argv[]);
extern "C" int qmc5883l_main(int argc, char *argv[]);
extern "C" int qmc5883p_main(int argc, char *argv[]);

using driver_test::contains;
using driver_test::counter;
using kav::devices::MagPart;
using kav::devices::MagRegisterValue;
using kav::devices::SimRegisterMag;
using kav::world::World;
namespace parts = kav::devices::mag_parts;

namespace
{

struct Part {
	const char *name;
	driver_test::MainFunction main;
	const MagPart &part;
	uint8_t device_type;
	double resolution;            // gauss per count as published
	bool counts_resets;           // the driver counts its resets
	unsigned soft_resets;         // chip resets by the driver's reset (its command, and the BMM350's RESET step)
	MagRegisterValue disturbed;   // a table entry made wrong
	std::vector<MagRegisterValue> wrong_identity;
	// the counters of failed transfers and of wrong registers
	const char *bad_transfer{"bad transfer"};
	const char *bad_register{"bad register"};
	bool temperature{false};   // publishes the chip's temperature
};

const Part kParts[] = {
	{"ak09916", ak09916_main, parts::ak09916, 0x09, 0.0015, true, true, {0x31, 0x00}, {{0x00, 0x49}}},
	{"ak8963", ak8963_main, parts::ak8963, 0x04, 0.0015 * 1.2, false, true, {0x0A, 0x06}, {{0x00, 0x49}}},
	// a chip left powered reads its identity
	{"bmm150", bmm150_main, parts::bmm150, 0x43, 0.004, true, true, {0x51, 0x04}, {{0x4B, 0x01}, {0x40, 0x31}}},
	// one counter for both; its configuration check is of the rate register and the power mode
	{"bmm350", bmm350_main, parts::bmm350, 0xE5, 0.0001, true, 2, {0x04, 0x14}, {{0x00, 0x34}}, "bad read", "bad read", true},
	{"ist8308", ist8308_main, parts::ist8308, 0x0B, 1.0 / 1320, true, true, {0x41, 0x00}, {{0x00, 0x09}}},
	{"ist8310", ist8310_main, parts::ist8310, 0x06, 1.0 / 1320, true, true, {0x41, 0x00}, {{0x00, 0x11}}},
	{"qmc5883l", qmc5883l_main, parts::qmc5883l, 0x08, 1.0 / 12000, true, true, {0x0B, 0x00}, {{0x0D, 0xFE}}},
	// its reset command is a plain write of CNTL2
	{"qmc5883p", qmc5883p_main, parts::qmc5883p, 0x0F, 1.0 / 12000, true, false, {0x0B, 0x00}, {{0x00, 0x81}}},
};

using Case = mag_test::BusCase<Part>;

class ExternalMagTest : public mag_test::MagDriverTest, public testing::WithParamInterface<Case>
{
protected:
	const Part &part() const { return *GetParam().part; }
	std::string counter_name(const char *event) const { return std::string(part().name) + ": " + event; }

	int run(const std::string &line, std::string *out = nullptr)
	{
		return command(part().main, part().name, line, out);
	}

	SimRegisterMag &attach_unit()
	{
		return attach(part().part, GetParam().bus, 0, mounting(GetParam().rotation));
	}

	// Started on the case's bus, past its start-up.
	void start()
	{
		start_external(part().main, part().name, GetParam().bus, GetParam().rotation, part().part.i2c_address, 1000000);
	}

	// The driver's reset count, or the resets the chip saw where the driver counts none.
	uint64_t resets(SimRegisterMag &chip)
	{
		if (part().counts_resets) {
			return counter(counter_name("reset"));
		}

		uint64_t n = 0;
		with(chip, [&n](SimRegisterMag & c) { n = c.resets(); });
		return n;
	}
};

// The published field, turned back into the earth's frame with the world's attitude, is the world's
// field within a count and the part's noise, through holds between rotations about every axis.
TEST_P(ExternalMagTest, FieldInAScriptedRotationEqualsTheWorlds)
{
	attach_unit();
	start();

	const std::vector<sensor_mag_s> samples = mag_test::expect_field_in_scripted_rotation(part().resolution,
			part().part.noise_gauss);
	ASSERT_FALSE(samples.empty());
	EXPECT_EQ(samples.back().error_count, 0u);
	EXPECT_EQ(std::isfinite(samples.back().temperature), part().temperature);
	// I2C, the bus, the address, the driver's device type
	EXPECT_EQ(samples.back().device_id, 1u | uint32_t(GetParam().bus) << 3 | uint32_t(part().part.i2c_address) << 8 |
		  uint32_t(part().device_type) << 16);
	EXPECT_EQ(counter(counter_name(part().bad_register)), 0u);
	EXPECT_EQ(counter(counter_name(part().bad_transfer)), 0u);
}

// A table entry changed behind the driver's back is found by the next check of that entry; the chip
// is reset and configured again, and the field comes back.
TEST_P(ExternalMagTest, DisturbedRegisterIsFoundAndTheChipReset)
{
	SimRegisterMag &chip = attach_unit();
	start();
	ASSERT_FALSE(mag_test::collect_for(300000).empty());
	uint8_t good = 0;
	unsigned chip_resets = 0;
	with(chip, [&](SimRegisterMag & c) {
		good = c.peek(part().disturbed.reg);
		chip_resets = c.resets();
		c.disturb(part().disturbed.reg, part().disturbed.value);
	});
	const uint64_t resets_before = resets(chip);

	// one entry a check, a check each 100 ms at the most
	kav_usleep(1500000);
	EXPECT_EQ(counter(counter_name(part().bad_register)), 1u);
	EXPECT_EQ(resets(chip), resets_before + 1);
	with(chip, [&](SimRegisterMag & c) {
		EXPECT_EQ(c.peek(part().disturbed.reg), good);

		if (part().soft_resets != 0) {
			EXPECT_EQ(c.resets(), chip_resets + part().soft_resets);
		}
	});

	const std::vector<sensor_mag_s> after = mag_test::collect_for(500000);
	ASSERT_FALSE(after.empty());
	const Eigen::Vector3d b = mag_test::body_field_now();
	EXPECT_NEAR(after.back().x, b(0), part().resolution + 5.0 * part().part.noise_gauss);
	EXPECT_NEAR(after.back().z, b(2), part().resolution + 5.0 * part().part.noise_gauss);
}

// A unit that stops answering, answers garbage, or holds the bus: counted, the chip reset, nothing
// published while it lasts (but garbage, which may look like a sample), the field back after.
TEST_P(ExternalMagTest, BusFaultsAreCountedTheChipResetAndTheFieldComesBack)
{
	enum class Fault { Nack, Garbage, Stuck };
	const int bus = GetParam().bus;
	const uint16_t address = part().part.i2c_address;
	SimRegisterMag &chip = attach_unit();
	start();

	for (Fault fault : {Fault::Nack, Fault::Garbage, Fault::Stuck}) {
		SCOPED_TRACE(int(fault));
		ASSERT_FALSE(mag_test::collect_for(300000).empty());
		const uint64_t transfers = counter(counter_name(part().bad_transfer));
		const uint64_t registers = counter(counter_name(part().bad_register));
		const uint64_t resets_before = resets(chip);

		if (fault == Fault::Stuck) {
			kav::chip::i2c_stick(bus, 1000000);

		} else {
			kav::chip::i2c_inject(bus, address, fault == Fault::Nack ? kav::chip::I2cFault::Nack : kav::chip::I2cFault::Garbage);
		}

		kav_usleep(100000);
		const std::vector<sensor_mag_s> during = mag_test::collect_for(1400000);
		kav::chip::i2c_stick(bus, 0);
		kav::chip::i2c_inject(bus, address, kav::chip::I2cFault::None);

		if (fault == Fault::Garbage) {
			EXPECT_GT(counter(counter_name(part().bad_register)), registers);

		} else {
			EXPECT_TRUE(during.empty()) << during.size();
			EXPECT_GT(counter(counter_name(part().bad_transfer)), transfers);
		}

		kav_usleep(1500000);   // a reset under way completes

		// (the AK8963 counts none, and its chip misses the reset command sent while it does not answer)
		if (part().counts_resets) {
			EXPECT_GT(resets(chip), resets_before);
		}
		const std::vector<sensor_mag_s> after = mag_test::collect_for(500000);
		ASSERT_FALSE(after.empty());
		const Eigen::Vector3d b = mag_test::body_field_now();
		EXPECT_NEAR(after.back().y, b(1), part().resolution + 5.0 * part().part.noise_gauss);
		EXPECT_NEAR(after.back().z, b(2), part().resolution + 5.0 * part().part.noise_gauss);
	}
}

// No unit, or one with another identity: no instance; "-q" says nothing.
TEST_P(ExternalMagTest, NoInstanceWithoutTheChipOrWithAnotherIdentity)
{
	expect_no_instance(part().main, part().name, GetParam().bus, part().part, part().wrong_identity);
}

INSTANTIATE_TEST_SUITE_P(Parts, ExternalMagTest, testing::ValuesIn(mag_test::bus_cases(kParts)),
			 mag_test::bus_case_name<Part>);

} // namespace
