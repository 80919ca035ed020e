// The bus-driver framework with a small test driver on the simulated buses, started from the shell
// with the board script's options.

#include <gtest/gtest.h>

#include <board_bus/board_bus.h>
#include <chip/stm32_gpio.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/i2c_model.h>
#include <kav_chip/spi_model.h>
#include <kav_devices/register_chip.h>
#include <kav_os/kav_os.h>
#include <kav_platform_common/kav_work_queue/WorkQueueManager.hpp>
#include <kav_platform_common/module_usage.h>
#include <lib/drivers/device/I2C.hpp>
#include <lib/drivers/device/SPI.hpp>
#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>
#include <nshlib/nshlib.h>

#include <capture_test.h>

#include <cstring>
#include <string>
#include <vector>

using kav::test::capture;

namespace
{

// SetUp() stores this value in every simulated chip, so a probe succeeds wherever a chip is
// attached and answers.
constexpr uint8_t kWhoAmI = 0x75;
constexpr uint8_t kIdentity = 0x12;

// Reads its identity register at start and then every 10 ms.
class TestSpiSensor : public device::SPI, public I2CSPIDriver<TestSpiSensor>
{
public:
	explicit TestSpiSensor(const I2CSPIDriverConfig &config) : SPI(config), I2CSPIDriver(config) {}
	static void print_usage() {}

	// Scheduling starts only once the bus is open and the probe has passed, so an instance that
	// fails here was never queued and can be deleted at once. The interval is in microseconds.
	int init() override
	{
		const int ret = SPI::init();

		if (ret == 0) {
			ScheduleOnInterval(10000);
		}

		return ret;
	}

	void RunImpl()
	{
		// Setting bit 7 turns register 0x75 into the read command 0xf5. The answer arrives while
		// the second byte is clocked out and replaces it in the same buffer.
		uint8_t buf[2] = {kWhoAmI | 0x80, 0};
		transfer(buf, buf, 2);
		_reads += buf[1] == kIdentity;
	}

	void print_status() override
	{
		// The base class prints first, because the tests expect the "Running on" line directly
		// before the "good reads" line.
		I2CSPIDriverBase::print_status();
		// Prints yes or no instead of the count, so the expected text does not depend on how many
		// periods have passed.
		KAV_INFO_RAW("good reads: %s\n", _reads > 0 ? "yes" : "no");
	}

protected:
	// Decides whether a start succeeds: any other value in the identity register becomes -EIO,
	// init() fails and instantiate_default() deletes the instance.
	int probe() override
	{
		uint8_t buf[2] = {kWhoAmI | 0x80, 0};
		transfer(buf, buf, 2);
		return buf[1] == kIdentity ? 0 : -EIO;
	}

private:
	unsigned _reads{0};
};

// The I2C twin of TestSpiSensor. It sends the register number and reads one byte back; no read bit
// is needed, as the direction is part of the I2C transfer.
class TestI2cSensor : public device::I2C, public I2CSPIDriver<TestI2cSensor>
{
public:
	explicit TestI2cSensor(const I2CSPIDriverConfig &config) : I2C(config), I2CSPIDriver(config) {}
	static void print_usage() {}

	int init() override
	{
		const int ret = I2C::init();

		if (ret == 0) {
			ScheduleOnInterval(10000);
		}

		return ret;
	}

	void RunImpl()
	{
		uint8_t value = 0;
		// The value is looked at only when the transfer succeeded, and the result adds 1 or 0.
		_reads += transfer(&kWhoAmI, 1, &value, 1) == 0 && value == kIdentity;
	}

	void print_status() override
	{
		I2CSPIDriverBase::print_status();
		KAV_INFO_RAW("good reads: %s\n", _reads > 0 ? "yes" : "no");
	}

protected:
	int probe() override
	{
		uint8_t value = 0;
		return transfer(&kWhoAmI, 1, &value, 1) == 0 && value == kIdentity ? 0 : -EIO;
	}

private:
	unsigned _reads{0};
};

// One command serves both buses, so the class is chosen by the bus type of the candidate. Both
// branches return the common base, or null when allocation or init() fails.
I2CSPIDriverBase *instantiate_sensor(const I2CSPIDriverConfig &config, int runtime_instance)
{
	if (config.bus_type == BOARD_I2C_BUS) {
		return TestI2cSensor::instantiate_default(config, runtime_instance);
	}

	return TestSpiSensor::instantiate_default(config, runtime_instance);
}

void print_usage()
{
	PRINT_MODULE_USAGE_NAME("test_sensor", "driver");
}

// The command of the test driver for a device type (the devid driver index of its table slots).
int sensor_main(const char *name, uint16_t devtype, int argc, char *argv[])
{
	// These settings have to be in place before the first getOpt(), which checks the frequencies
	// and builds the option string once. The nonzero address also enables -a.
	BusCLIArguments cli{true, true};
	cli.default_i2c_frequency = 400000;
	cli.default_spi_frequency = 8000000;
	cli.i2c_address = 0x1e;
	int ch;

	while ((ch = cli.getOpt(argc, argv, "R:")) != -1) {
		if (ch == 'R') {
			cli.rotation = Rotation(atoi(cli.optArg()));
		}
	}

	const char *verb = cli.optArg();

	// Null stands for a missing verb as well as for a failed parse, so an unknown option ends in
	// the usage text and a nonzero status too.
	if (verb == nullptr) {
		print_usage();
		return -1;
	}

	// Made after the parse, since it copies the bus option, bus, chip select and address. It holds
	// the instance-list lock until this function returns, so the whole verb runs under it.
	BusInstanceIterator iterator(name, cli, devtype);

	if (strcmp(verb, "start") == 0) {
		return I2CSPIDriverBase::module_start(cli, iterator, print_usage, instantiate_sensor);
	}

	if (strcmp(verb, "stop") == 0) {
		return I2CSPIDriverBase::module_stop(iterator);
	}

	if (strcmp(verb, "status") == 0) {
		return I2CSPIDriverBase::module_status(iterator);
	}

	print_usage();
	return -1;
}

} // namespace

// The test driver takes the place of two commands of the builtin table (whose entries are weak).
extern "C" int icm20602_main(int argc, char *argv[])
{
	// The name keys the running instances and the type selects the table slots, so the two
	// commands number and stop their instances independently.
	return sensor_main("icm20602", 0x38, argc, argv);
}

extern "C" int ms5611_main(int argc, char *argv[])
{
	return sensor_main("ms5611", 0x3d, argc, argv);
}

namespace
{

class BusDriverTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		// The suite setup runs again when the tests are repeated in one process, while these
		// services are to be started once per process.
		static bool started = false;

		if (!started) {
			hrt_init();
			ASSERT_EQ(kav::WorkQueueManagerStart(), 0);
			stm32_spiinitialize();
			started = true;
		}
	}

	void SetUp() override
	{
		for (auto *c : {&imu4, &baro4, &baro1}) {
			c->regs[kWhoAmI] = kIdentity;
		}

		mag.regs[kWhoAmI] = kIdentity;
		// Two chips on bus 4 behind different chip selects and one on bus 1, so the cases can tell
		// selection by bus from selection by slot.
		ASSERT_EQ(kav::chip::spi_attach(4, GPIO_PORTC | GPIO_PIN13, &imu4), 0);
		ASSERT_EQ(kav::chip::spi_attach(4, GPIO_PORTC | GPIO_PIN14, &baro4), 0);
		ASSERT_EQ(kav::chip::spi_attach(1, GPIO_PORTD | GPIO_PIN7, &baro1), 0);
		ASSERT_EQ(kav::chip::i2c_attach(1, 0x1e, &mag), 0);
	}

	void TearDown() override
	{
		// The instances stop before the chips are detached, because their periodic reads go to
		// these models. The status is ignored, as a test may have left nothing running.
		run("icm20602 stop");
		run("ms5611 stop");

		for (auto *c : {&imu4, &baro4, &baro1}) {
			kav::chip::spi_detach(c);
		}

		kav::chip::i2c_detach(&mag);
	}

	// Runs one command line through the shell; its output, and its status in *status.
	static std::string run(const std::string &line, int *status = nullptr)
	{
		// The process id and the counter keep the names unique among parallel runs and successive
		// calls. The counter moves on between the two names, so the first call pairs host file 0
		// with /bustest1.
		static int n = 0;
		const std::string host = "/tmp/kav_bus_test_" + std::to_string(getpid()) + "_" + std::to_string(n++);
		FILE *f = fopen(host.c_str(), "w");
		fprintf(f, "%s\n", line.c_str());
		fclose(f);
		const std::string target = "/bustest" + std::to_string(n);
		// The command line becomes a one-line script: the host file is mounted at the target path,
		// and the shell is given that path to run.
		kav_mount(host.c_str(), target.c_str(), 0);
		char sh[] = "sh";
		// The shell takes non-const char pointers, so the path is copied into a writable buffer
		// with its own terminator.
		std::vector<char> path(target.begin(), target.end());
		path.push_back('\0');
		char *argv[] = {sh, path.data(), nullptr};
		int ret = 0;
		const std::string out = capture([&] { ret = sh_main(2, argv); });
		kav_umount(target.c_str());
		unlink(host.c_str());

		if (status) {
			*status = ret;
		}

		return out;
	}

	kav::devices::SpiRegisterChip imu4, baro4, baro1;
	kav::devices::I2cRegisterChip mag;
};

bool contains(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

TEST_F(BusDriverTest, StartsFromTheShellReportsAndStops)
{
	// Starts at -1, so a 0 below was really stored by run().
	int status = -1;
	std::string out = run("icm20602 -s -b 4 -c 13 -R 8 start", &status);
	EXPECT_EQ(status, 0);
	EXPECT_TRUE(contains(out, "icm20602 #0 on SPI bus 4 rotation 8\n")) << out;

	// Number 1 although it is the first on I2C: the numbering goes on across bus kinds for one
	// module name.
	out = run("icm20602 -X -b 1 -a 0x1e start", &status);
	EXPECT_EQ(status, 0);
	EXPECT_TRUE(contains(out, "icm20602 #1 on I2C bus 1 (external) address 0x1E\n")) << out;

	// Both I2C buses of this board are external: -I finds no bus.
	out = run("icm20602 -I -b 1 -a 0x1e start", &status);
	EXPECT_NE(status, 0);
	EXPECT_TRUE(contains(out, "no instance started (no device on bus?)")) << out;

	// Five periods of 10 ms, enough for both instances to have made a good read before the status
	// is asked for.
	kav_usleep(50000);
	out = run("icm20602 status", &status);
	EXPECT_EQ(status, 0);
	EXPECT_TRUE(contains(out, "Running on SPI Bus 4\ngood reads: yes\n")) << out;
	EXPECT_TRUE(contains(out, "Running on I2C Bus 1, Address 0x1E\ngood reads: yes\n")) << out;

	out = run("icm20602 stop", &status);
	EXPECT_EQ(status, 0);
	out = run("icm20602 status", &status);
	EXPECT_NE(status, 0);
	EXPECT_TRUE(contains(out, "Not running")) << out;
	out = run("icm20602 stop", &status);
	EXPECT_NE(status, 0);
	EXPECT_TRUE(contains(out, "Not running")) << out;

	// A device that does not answer is not started.
	kav::chip::spi_inject(&imu4, kav::chip::SpiFault::Silent);
	// The table still offers the slot, but the probe does not see the identity value, so no
	// instance is left and the command reports failure.
	out = run("icm20602 -s -b 4 start", &status);
	EXPECT_NE(status, 0);
	EXPECT_TRUE(contains(out, "no instance started")) << out;
	kav::chip::spi_inject(&imu4, kav::chip::SpiFault::None);
}

// One start script: each line's expected status and output.
struct ScriptCase {
	const char *name;
	std::vector<std::pair<const char *, int>> lines;   // command, expected status (0 or nonzero 1)
	std::vector<const char *> expected;                // in the output of all lines, in order
	std::vector<const char *> absent;
};

TEST_F(BusDriverTest, NumberingAndOptionCases)
{
	const ScriptCase cases[] = {
		{"two buses, one command each", {{"ms5611 -s -b 4 start", 0}, {"ms5611 -s -b 1 start", 0}},
			{"ms5611 #0 on SPI bus 4\n", "ms5611 #1 on SPI bus 1\n"}, {}},
		{"without -b bus 1 comes first", {{"ms5611 -s start", 0}},
			{"ms5611 #0 on SPI bus 1\n", "ms5611 #1 on SPI bus 4\n"}, {}},
		{"repeated start", {{"ms5611 -s start", 0}, {"ms5611 -s start", 1}},
			{"Already running on bus 1", "Already running on bus 4"}, {"#2"}},
		{"-c 13 selects the icm20602 slot", {{"icm20602 -s -c 13 start", 0}}, {"icm20602 #0 on SPI bus 4\n"}, {}},
		{"-c 14 belongs to another type", {{"icm20602 -s -c 14 start", 1}}, {"no instance started"}, {"#0"}},
		{"quiet start", {{"icm20602 -s -c 14 -q start", 1}}, {}, {"no instance started"}},
		{"no bus option", {{"ms5611 start", 1}}, {"need to specify a bus type", "Usage: test_sensor"}, {}},
		{"no external SPI bus on this board", {{"ms5611 -S start", 1}}, {"WARN", "no instance started"}, {}},
		{"stop without a bus option stops all", {{"ms5611 -s start", 0}, {"ms5611 stop", 0}, {"ms5611 status", 1}},
			{"Not running"}, {}},
		{"stop on one bus only", {{"ms5611 -s start", 0}, {"ms5611 -s -b 1 stop", 0}, {"ms5611 status", 0}},
			{"Running on SPI Bus 4"}, {"Running on SPI Bus 1"}},
		{"unknown option", {{"ms5611 -s -Z start", 1}}, {"Usage: test_sensor"}, {"#0"}},
	};

	// Each row starts with nothing running, so its numbering begins at #0. The outputs of its
	// lines are joined, which lets one row check text from several commands.
	for (const ScriptCase &c : cases) {
		std::string out;

		for (const auto &line : c.lines) {
			int status = 0;
			out += run(line.first, &status);
			// Only zero against nonzero is compared, so a row does not depend on the exact error
			// code.
			EXPECT_EQ(status != 0, line.second != 0) << c.name << ": " << line.first;
		}

		// The search goes on from the start of the last match, which checks the order of the
		// texts. After a miss the position stays, so the remaining texts are still looked for.
		size_t pos = 0;

		for (const char *e : c.expected) {
			const size_t at = out.find(e, pos);
			EXPECT_NE(at, std::string::npos) << c.name << ": missing '" << e << "' in\n" << out;
			pos = at == std::string::npos ? pos : at;
		}

		for (const char *a : c.absent) {
			EXPECT_FALSE(contains(out, a)) << c.name << ": unexpected '" << a << "' in\n" << out;
		}

		// Without these stops the next row would find its buses already running.
		run("ms5611 stop");
		run("icm20602 stop");
	}
}

TEST_F(BusDriverTest, BusFrequencyReachesTheTransfers)
{
	const struct {
		const char *line;
		uint32_t frequency;
	} cases[] = {{"icm20602 -s -b 4 -f 400 start", 400000}, {"icm20602 -s -b 4 start", 8000000}};

	for (const auto &c : cases) {
		int status = -1;
		run(c.line, &status);
		ASSERT_EQ(status, 0) << c.line;
		// Cleared after the start, so the exchanges of the probe do not count and only the
		// periodic reads are checked.
		kav::chip::spi_log_clear();
		// About three periods of 10 ms; asking for two exchanges leaves room for a late one, and
		// keeps the test from passing on an empty log.
		kav_usleep(30000);
		int exchanges = 0;

		for (const auto &e : kav::chip::spi_log()) {
			if (e.kind == kav::chip::SpiLogEntry::Exchange) {
				EXPECT_EQ(e.settings.frequency, c.frequency) << c.line;
				exchanges++;
			}
		}

		EXPECT_GE(exchanges, 2) << c.line;
		run("icm20602 stop");
	}
}

// Option parsing on its own: what getOpt returns and leaves in the arguments.
struct OptCase {
	std::vector<const char *> words;   // after the command name
	bool i2c, spi;
	const char *driver_options;
	int default_address;
	std::vector<int> returns;          // getOpt results up to the first -1
	I2CSPIBusOption option;
	int bus;
	int frequency;
	int chipselect;
	int address;
	const char *verb;                  // null: none
	const char *error;                 // expected log text, or null
};

TEST(BusCLIArgumentsTest, Options)
{
	using O = I2CSPIBusOption;
	// Options after the verb are still parsed, as the "start -X -f 400" row shows. In the rows
	// with a refused letter even the options before it leave no trace: "-b 2 -k" expects bus -1,
	// not 2.
	const OptCase cases[] = {
		{{"-s", "-b", "4", "-c", "13", "start"}, true, true, "", 0x1e, {-1}, O::SPIInternal, 4, 8000000, 13, 0x1e, "start", nullptr},
		{{"-I", "-b", "1", "-a", "0x1e", "start"}, true, true, "", 0x10, {-1}, O::I2CInternal, 1, 400000, -1, 0x1e, "start", nullptr},
		{{"start", "-X", "-f", "400"}, true, true, "", 0x1e, {-1}, O::I2CExternal, -1, 400000, -1, 0x1e, "start", nullptr},
		{{"-s", "-f", "400", "start"}, true, true, "", 0, {-1}, O::SPIInternal, -1, 400000, -1, 0, "start", nullptr},
		{{"-s", "start"}, true, true, "", 0, {-1}, O::SPIInternal, -1, 8000000, -1, 0, "start", nullptr},
		{{"status"}, true, true, "", 0, {-1}, O::All, -1, 0, -1, 0, "status", nullptr},
		{{"-s", "-R", "8", "-M", "start"}, false, true, "R:M", 0, {'R', 'M', -1}, O::SPIInternal, -1, 8000000, -1, 0, "start", nullptr},
		// the board script's icm20649 line: -M is not an option of that driver, which ends the parse at once
		{{"-s", "-b", "4", "-R", "0", "-M", "start"}, false, true, "R:", 0, {-1}, O::All, -1, 0, -1, 0, nullptr, nullptr},
		{{"-a", "0x30", "start"}, true, false, "", 0, {-1}, O::All, -1, 0, -1, 0, nullptr, nullptr},   // -a only with a default address
		{{"-s", "start"}, false, true, "b", 0, {-1}, O::All, -1, 0, -1, 0, nullptr, "conflicting option: b"},
		{{"-s", "start"}, false, true, "ABCDEFGHJKLMNOPQRTUVWYZ", 0, {-1}, O::All, -1, 0, -1, 0, nullptr, "too many options"},
		{{"-b", "2", "-k", "start"}, true, false, "", 0x28, {-1}, O::All, -1, 0, -1, 0x28, nullptr, nullptr},   // -k not supported
	};

	for (const OptCase &c : cases) {
		BusCLIArguments cli{c.i2c, c.spi};

		// Only the supported buses get a default, since those are the ones the check in getOpt()
		// asks for.
		if (c.i2c) {
			cli.default_i2c_frequency = 400000;
		}

		if (c.spi) {
			cli.default_spi_frequency = 8000000;
		}

		cli.i2c_address = uint8_t(c.default_address);
		// Writable copies of the words behind a command name. The pointers are taken only after
		// the vector is complete, because growing it could move the strings.
		std::vector<std::string> storage = {"drv"};
		storage.insert(storage.end(), c.words.begin(), c.words.end());
		std::vector<char *> argv;

		for (std::string &s : storage) {
			argv.push_back(s.data());
		}

		// Ends the array as for main(); the count passed below comes from storage and leaves it
		// out.
		argv.push_back(nullptr);
		std::vector<int> returns;
		const std::string out = capture([&] {
			int ch;

			// Keeps every result including the final -1. The limit of 10 ends the loop should -1
			// never come.
			do {
				ch = cli.getOpt(int(storage.size()), argv.data(), c.driver_options);
				returns.push_back(ch);
			} while (ch != -1 && returns.size() < 10);
		});

		const std::string what = std::string(c.words[0]) + " ... with '" + c.driver_options + "'";
		EXPECT_EQ(returns, c.returns) << what;
		EXPECT_EQ(cli.bus_option, c.option) << what;
		EXPECT_EQ(cli.requested_bus, c.bus) << what;

		// Frequency, chip select and address are compared only in rows that reach a verb; in the
		// others their columns are just placeholders, and the null verb is what counts.
		if (c.verb) {
			EXPECT_EQ(cli.bus_frequency, c.frequency) << what;
			EXPECT_EQ(cli.chipselect, c.chipselect) << what;
			EXPECT_EQ(cli.i2c_address, c.address) << what;
			ASSERT_NE(cli.optArg(), nullptr) << what;
			EXPECT_STREQ(cli.optArg(), c.verb) << what;

		} else {
			EXPECT_EQ(cli.optArg(), nullptr) << what;
		}

		if (c.error) {
			EXPECT_TRUE(contains(out, c.error)) << what << ": " << out;
		}
	}
}

TEST(BusCLIArgumentsTest, DriverMustSetItsDefaultFrequencies)
{
	// Supports both buses but sets only the SPI default, so the I2C one is still -1 when the
	// options are first parsed.
	BusCLIArguments cli{true, true};
	cli.default_spi_frequency = 1000000;
	std::string w[] = {"drv", "-s", "start"};
	char *argv[] = {w[0].data(), w[1].data(), w[2].data(), nullptr};
	// Starts as a non-null text, so the null below must come from parseDefaultArguments().
	const char *verb = "x";
	const std::string out = capture([&] { verb = cli.parseDefaultArguments(3, argv); });
	EXPECT_EQ(verb, nullptr);
	EXPECT_TRUE(contains(out, "does not set default_i2c_frequency")) << out;
	// The default that was set must not be reported along with the missing one.
	EXPECT_FALSE(contains(out, "default_spi_frequency")) << out;
}

} // namespace
