// Every measure/collect magnetometer driver against its simulated unit, on both external buses: the
// field through a scripted rotation, bus faults counted with nothing stale published, and no instance
// without the chip or with another identity.

#include <gtest/gtest.h>

#include <kav_chip/i2c_model.h>
#include <kav_os/kav_os.h>
#include <mag_test_helpers.h>

#include <string>
#include <vector>

extern "C" int hmc5883_main(int argc, char *argv[]);
extern "C" int lis3mdl_main(int argc, char *argv[]);
extern "C" int iis2mdc_main(int argc, char *argv[]);
extern "C" int mmc5983ma_main(int argc, char *argv[]);
extern "C" int af9838_main(int argc, char *argv[]);

using driver_test::counter;
using kav::devices::MagPart;
using kav::devices::MagRegisterValue;
using kav::devices::SimRegisterMag;
namespace parts = kav::devices::mag_parts;

namespace
{

struct Part {
	const char *name;
	driver_test::MainFunction main;
	const MagPart &part;
	uint8_t device_type;
	double resolution;            // gauss per count as published
	const char *comms_errors;     // the counter of failed transfers (null: it has none)
	std::vector<MagRegisterValue> wrong_identity;   // empty: any answer is taken for the chip
	const char *options{""};      // of the start
};

const Part kParts[] = {
	{"hmc5883", hmc5883_main, parts::hmc5883, 0x01, 1.0 / 820, "hmc5883: com_err", {{0x0C, '4'}}},
	{"lis3mdl", lis3mdl_main, parts::lis3mdl, 0x05, 1.0 / 6842, "lis3mdl: comms_errors", {{0x0F, 0x33}}},
	{"iis2mdc", iis2mdc_main, parts::iis2mdc, 0x0E, 100.0 / 65535, "iis2mdc_comms_errors", {{0x4F, 0x41}}},
	// the half difference of two measurements
	{"mmc5983ma", mmc5983ma_main, parts::mmc5983ma, 0x0D, 1.0 / 16000, "mmc5983ma_comms_errors", {{0x2F, 0x31}}},
	// a 100 kHz part: the bus runs at the 400 kHz of the others
	{"af9838", af9838_main, parts::af9838, 0x10, 0.001, nullptr, {}, "-f 400 "},
};

using Case = mag_test::BusCase<Part>;

class MeasuredMagTest : public mag_test::MagDriverTest, public testing::WithParamInterface<Case>
{
protected:
	const Part &part() const { return *GetParam().part; }

	int run(const std::string &line, std::string *out = nullptr) { return command(part().main, part().name, line, out); }

	SimRegisterMag &attach_unit() { return attach(part().part, GetParam().bus, 0, mounting(GetParam().rotation)); }

	void start()
	{
		start_external(part().main, part().name, GetParam().bus, GetParam().rotation, part().part.i2c_address, 200000,
			       part().options);
	}

	uint64_t comms_errors() const { return part().comms_errors != nullptr ? counter(part().comms_errors) : 0; }

	void expect_field_now(const std::vector<sensor_mag_s> &samples)
	{
		ASSERT_FALSE(samples.empty());
		const Eigen::Vector3d b = mag_test::body_field_now();
		const double tolerance = part().resolution + 5.0 * part().part.noise_gauss;
		EXPECT_NEAR(samples.back().x, b(0), tolerance);
		EXPECT_NEAR(samples.back().y, b(1), tolerance);
		EXPECT_NEAR(samples.back().z, b(2), tolerance);
	}
};

TEST_P(MeasuredMagTest, FieldInAScriptedRotationEqualsTheWorlds)
{
	attach_unit();
	start();
	const std::vector<sensor_mag_s> samples = mag_test::expect_field_in_scripted_rotation(part().resolution,
			part().part.noise_gauss);
	ASSERT_FALSE(samples.empty());
	EXPECT_EQ(samples.back().error_count, 0u);
	// I2C, the bus, the address, the driver's device type
	EXPECT_EQ(samples.back().device_id, 1u | uint32_t(GetParam().bus) << 3 | uint32_t(part().part.i2c_address) << 8 |
		  uint32_t(part().device_type) << 16);
	EXPECT_EQ(comms_errors(), 0u);
}

// A unit that stops answering or holds the bus: counted, nothing published while it lasts; garbage
// may look like a sample. The field comes back after each.
TEST_P(MeasuredMagTest, BusFaultsAreCountedAndTheFieldComesBack)
{
	enum class Fault { Nack, Garbage, Stuck };
	const int bus = GetParam().bus;
	const uint16_t address = part().part.i2c_address;
	attach_unit();
	start();

	for (Fault fault : {Fault::Nack, Fault::Garbage, Fault::Stuck}) {
		SCOPED_TRACE(int(fault));
		ASSERT_FALSE(mag_test::collect_for(300000).empty());
		const uint64_t errors = comms_errors();

		if (fault == Fault::Stuck) {
			kav::chip::i2c_stick(bus, 1000000);

		} else {
			kav::chip::i2c_inject(bus, address, fault == Fault::Nack ? kav::chip::I2cFault::Nack : kav::chip::I2cFault::Garbage);
		}

		kav_usleep(100000);
		const std::vector<sensor_mag_s> during = mag_test::collect_for(1000000);
		kav::chip::i2c_stick(bus, 0);
		kav::chip::i2c_inject(bus, address, kav::chip::I2cFault::None);

		if (fault != Fault::Garbage) {
			EXPECT_TRUE(during.empty()) << during.size();

			if (part().comms_errors != nullptr) {
				EXPECT_GT(comms_errors(), errors);
			}
		}

		kav_usleep(500000);
		expect_field_now(mag_test::collect_for(300000));
	}
}

// No unit, or one with another identity: no instance; "-q" says nothing.
TEST_P(MeasuredMagTest, NoInstanceWithoutTheChipOrWithAnotherIdentity)
{
	expect_no_instance(part().main, part().name, GetParam().bus, part().part, part().wrong_identity);
}

INSTANTIATE_TEST_SUITE_P(Parts, MeasuredMagTest, testing::ValuesIn(mag_test::bus_cases(kParts)),
			 mag_test::bus_case_name<Part>);

} // namespace
