// The ICM-20602 driver against the simulated chip on SPI bus 4: the command, the read interval, the
// published data against the world's truth, clock drift, and every fault the chip can show.

#include <gtest/gtest.h>

#include <board_bus/board_bus.h>
#include <chip/stm32_gpio.h>
#include <driver_test_helpers.h>
#include <kav_chip/spi_model.h>
#include <kav_devices/sim_icm20602.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <lib/conversion/rotation.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <perf/perf_counter.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/sensor_accel.h>
#include <vidi/topics/sensor_accel_fifo.h>
#include <vidi/topics/sensor_gyro.h>
#include <vidi/topics/sensor_gyro_fifo.h>
#include <world/matrix_test.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" int icm20602_main(int argc, char *argv[]);

using kav::devices::SimIcm20602;
using kav::world::World;
using matrix::Dcmd;
using matrix::Quaterniond;
using matrix::Vector3d;

namespace
{

constexpr uint32_t kCs = GPIO_PORTC | GPIO_PIN13;
constexpr uint8_t kI2cIf = 0x70;
constexpr double kGyroScale = 2000.0 / 32768.0 * M_PI / 180.0;   // rad/s per count
constexpr double kAccelScale = 16.0 * kav::world::kGravity / 32768.0;

using driver_test::contains;
using driver_test::counter;

// World time (the chip's clock) of an hrt time.
double world_time(hrt_abstime t)
{
	return double(t) + double(kav::host::now() - hrt_absolute_time());
}

// Everything the driver publishes, read as it comes.
struct Published {
	vIDI::Subscription gyro_fifo_sub{ORB_ID(sensor_gyro_fifo), 0};
	vIDI::Subscription gyro_sub{ORB_ID(sensor_gyro), 0};
	vIDI::Subscription accel_fifo_sub{ORB_ID(sensor_accel_fifo), 0};
	vIDI::Subscription accel_sub{ORB_ID(sensor_accel), 0};
	std::vector<sensor_gyro_fifo_s> gyro_fifo;
	std::vector<sensor_gyro_s> gyro;
	std::vector<sensor_accel_fifo_s> accel_fifo;
	std::vector<sensor_accel_s> accel;

	void poll()
	{
		take(gyro_fifo_sub, gyro_fifo);
		take(gyro_sub, gyro);
		take(accel_fifo_sub, accel_fifo);
		take(accel_sub, accel);
	}

	template<typename T>
	static void take(vIDI::Subscription &sub, std::vector<T> &out)
	{
		T r{};

		while (sub.update(&r)) {
			out.push_back(r);
		}
	}

	size_t count() const { return gyro.size(); }
};

// Between the bus and the chip: rewrites the temperature of every record of the next burst reads, half of
// them to one value and half to another.
class TemperatureTamper : public kav::chip::SpiDevice
{
public:
	explicit TemperatureTamper(SimIcm20602 &chip) : _chip(chip) {}

	void select(bool active) override { _chip.select(active); }

	void transfer(const kav::chip::SpiSettings &settings, const uint8_t *tx, uint8_t *rx, size_t len) override
	{
		// a burst from FIFO_COUNTH (0x72 | read) with records after the 3 bytes of command and count
		const bool burst = len >= 3 + 14 && tx[0] == 0xf2;
		_chip.transfer(settings, tx, rx, len);

		if (burst && remaining > 0) {
			const size_t records = (len - 3) / 14;

			for (size_t i = 0; i < records; i++) {
				const uint16_t t = uint16_t((i < records / 2) ? low : high);
				rx[3 + i * 14 + 6] = uint8_t(t >> 8);
				rx[3 + i * 14 + 7] = uint8_t(t & 0xff);
			}

			remaining--;
		}
	}

	int16_t low{0};
	int16_t high{0};
	int remaining{0};   // bursts still to rewrite

private:
	SimIcm20602 &_chip;
};

class Icm20602Test : public testing::Test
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
		ASSERT_EQ(param_test::set_int("IMU_GYRO_RATEMAX", 800), 0);
		World::instance().set_at_rest();
	}

	void TearDown() override
	{
		command("stop");

		if (_attached) {
			kav::chip::spi_detach(_chip);
		}

		if (_tamper) {
			kav::chip::spi_detach(_tamper.get());
			_tamper.reset();
		}

		delete _chip;
	}

	// A chip without noise or bias (exact comparisons), mounted for the given rotation option.
	void attach(enum Rotation rotation = ROTATION_NONE, const kav::world::ImuErrorModel &errors = {})
	{
		const matrix::Dcmf r = get_rot_matrix(rotation);
		Dcmd r_d;

		for (int i = 0; i < 3; i++) {
			for (int j = 0; j < 3; j++) {
				r_d(i, j) = double(r(i, j));
			}
		}

		_chip = new SimIcm20602(errors, kav::world::to_eigen(Dcmd(kav::world::to_matrix(SimIcm20602::board_mounting()) * r_d.transpose())));
		ASSERT_EQ(kav::chip::spi_attach(4, kCs, _chip), 0);
		_attached = true;
	}

	// Runs the command with the words given; its status, the output in *out.
	static int command(const std::string &line, std::string *out = nullptr)
	{
		return driver_test::command(icm20602_main, "icm20602", line, out);
	}

	// Runs fn with the chip's lock (the bus calls the chip with it).
	void with_chip(const std::function<void(SimIcm20602 &)> &fn)
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		fn(*_chip);
	}

	// Lets virtual time pass while collecting publications; each() runs after every poll.
	static void run_for(Published &p, uint64_t us, const std::function<void()> &each = nullptr)
	{
		const hrt_abstime end = hrt_absolute_time() + us;

		while (hrt_absolute_time() < end) {
			kav_usleep(500);
			p.poll();

			if (each) {
				each();
			}
		}
	}

	void start_running(const std::string &options = "-s -b 4 -R 0")
	{
		std::string out;
		ASSERT_EQ(command(options + " start", &out), 0) << out;
		kav_usleep(100000);   // reset, start-up and configuration
	}

	// The chip behind a temperature tamper on the bus.
	void attach_tampered()
	{
		_chip = new SimIcm20602({}, SimIcm20602::board_mounting());
		_tamper = std::make_unique<TemperatureTamper>(*_chip);
		ASSERT_EQ(kav::chip::spi_attach(4, kCs, _tamper.get()), 0);
	}

	SimIcm20602 *_chip{nullptr};
	bool _attached{false};
	std::unique_ptr<TemperatureTamper> _tamper;
};

TEST_F(Icm20602Test, StartedAsTheBoardScriptDoesAndReportsItsStatus)
{
	attach();
	std::string out;
	ASSERT_EQ(command("-s -b 4 -R 0 start", &out), 0) << out;
	EXPECT_TRUE(contains(out, "icm20602 #0 on SPI bus 4")) << out;

	Published p;
	run_for(p, 500000);
	EXPECT_GT(p.count(), 300u);

	ASSERT_EQ(command("status", &out), 0);
	EXPECT_TRUE(contains(out, "Running on SPI Bus 4")) << out;
	EXPECT_TRUE(contains(out, "FIFO empty interval: 1250 us (800.0 Hz)")) << out;

	for (const char *c : {"bad register", "bad transfer", "FIFO empty", "FIFO overflow"}) {
		EXPECT_TRUE(contains(out, std::string("icm20602: ") + c + ": 0 events")) << out;
	}

	EXPECT_TRUE(contains(out, "icm20602: FIFO reset: 1 events")) << out;
	EXPECT_FALSE(contains(out, "DRDY")) << out;   // no data-ready line on this board

	// SPI, bus 4, the chip select's slot, device type 0x38
	const sensor_gyro_s &g = p.gyro.back();
	EXPECT_EQ(g.device_id & 0x7u, 2u);
	EXPECT_EQ((g.device_id >> 3) & 0x1fu, 4u);
	EXPECT_EQ((g.device_id >> 16) & 0xffu, 0x38u);
	EXPECT_EQ(p.accel.back().device_id, g.device_id);

	ASSERT_EQ(command("stop", &out), 0);
	EXPECT_NE(command("status", &out), 0);
	EXPECT_TRUE(contains(out, "Not running")) << out;
}

TEST_F(Icm20602Test, UnknownOptionOrVerbPrintsTheUsageAndStartsNothing)
{
	attach();

	for (const char *line : {"-s -b 4 -Z start", "-s -b 4 run", ""}) {
		std::string out;
		EXPECT_NE(command(line, &out), 0) << line;
		EXPECT_TRUE(contains(out, "icm20602")) << out;
		EXPECT_FALSE(contains(out, "#0 on SPI")) << out;
	}

	std::string out;
	EXPECT_NE(command("status", &out), 0);
}

TEST_F(Icm20602Test, NoInstanceForAWrongIdentity)
{
	attach();
	with_chip([](SimIcm20602 &c) { c.set_fault(SimIcm20602::Fault::WrongIdentity); });
	std::string out;
	EXPECT_NE(command("-s -b 4 -R 0 start", &out), 0);
	EXPECT_TRUE(contains(out, "no instance started")) << out;
}

TEST_F(Icm20602Test, ReadIntervalFollowsTheRateParameter)
{
	attach();
	const struct {
		int rate;
		const char *status;
		uint8_t samples;
	} cases[] = {
		{800, "1250 us (800.0 Hz)", 10},
		{400, "2500 us (400.0 Hz)", 20},
		{4000, "250 us (4000.0 Hz)", 2},
		{100, "4000 us (250.0 Hz)", 32},   // a read takes at most 32 samples
		{20000, "250 us (4000.0 Hz)", 2},
	};

	for (const auto &c : cases) {
		ASSERT_EQ(param_test::set_int("IMU_GYRO_RATEMAX", c.rate), 0);
		start_running();
		Published p;
		run_for(p, 100000);
		std::string out;
		command("status", &out);
		EXPECT_TRUE(contains(out, std::string("FIFO empty interval: ") + c.status)) << c.rate << "\n" << out;
		ASSERT_FALSE(p.gyro_fifo.empty()) << c.rate;
		EXPECT_EQ(p.gyro_fifo.back().samples, c.samples) << c.rate;
		EXPECT_EQ(p.accel_fifo.back().samples, c.samples / 2) << c.rate;
		EXPECT_EQ(counter("icm20602: FIFO empty") + counter("icm20602: FIFO overflow"), 0u) << c.rate;
		command("stop");
	}
}

// Compares each published batch, as it arrives, with the truth of the world script in effect (the
// chip takes its samples when the driver reads them, so the script is the same for both).
class TruthChecker
{
public:
	TruthChecker(Published &p, const std::function<double()> &origin) : _p(p), _origin(origin) {}

	// The next batch was partly sampled under the script before.
	void script_changed() { _first_after_switch = _p.gyro.size(); }

	void check()
	{
		const double origin = _origin();

		for (; !testing::Test::HasFailure() && _checked < std::min({_p.gyro_fifo.size(), _p.accel_fifo.size(),
				_p.gyro.size(), _p.accel.size()}); _checked++) {
			SCOPED_TRACE("batch " + std::to_string(_checked));
			check_batch(origin);
		}
	}

	size_t clipped_batches{0};
	size_t phases[2] {};   // batches starting with the first / the second record of a pair

private:
	void check_batch(double origin)
	{
		World &world = World::instance();
		const sensor_gyro_fifo_s &gf = _p.gyro_fifo[_checked];
		const sensor_accel_fifo_s &af = _p.accel_fifo[_checked];
		const sensor_gyro_s &g = _p.gyro[_checked];
		const sensor_accel_s &a = _p.accel[_checked];

		ASSERT_EQ(gf.samples, 10);
		ASSERT_EQ(af.samples, 5);
		ASSERT_EQ(gf.timestamp_sample, g.timestamp_sample);
		ASSERT_EQ(af.timestamp_sample, gf.timestamp_sample);
		ASSERT_EQ(a.timestamp_sample, gf.timestamp_sample);
		EXPECT_EQ(gf.dt, 125.f);
		EXPECT_EQ(af.dt, 250.f);
		EXPECT_GE(g.timestamp, g.timestamp_sample);

		// the newest sample read was taken in the last 125 us before the stamp
		const double stamp = world_time(gf.timestamp_sample);
		const int64_t last = int64_t(std::floor((stamp - origin) / 125.0));
		EXPECT_LT(stamp - (origin + double(last) * 125.0), 125.0);
		const bool continues = _checked > _first_after_switch && _checked > 0
				       && gf.timestamp_sample - _p.gyro_fifo[_checked - 1].timestamp_sample == 1250;

		uint8_t clips[3] {};
		double lo[3] {1e9, 1e9, 1e9}, hi[3] {-1e9, -1e9, -1e9};

		for (int i = -1; i < 10; i++) {   // -1: the last sample of the batch before
			const double t = origin + double(last - 9 + i) * 125.0;
			const Vector3d rate = kav::world::to_matrix(world.truth(uint64_t(std::llround(t))).rate_body);

			for (int axis = 0; axis < 3; axis++) {
				const double counts = std::clamp(std::round(rate(axis) / kGyroScale), -32767.0, 32767.0);
				lo[axis] = std::min(lo[axis], counts);
				hi[axis] = std::max(hi[axis], counts);

				if (i >= 0) {
					const int16_t got[3] {gf.x[i], gf.y[i], gf.z[i]};
					EXPECT_NEAR(got[axis], counts, 1.0) << "gyro sample " << i << " axis " << axis;
					clips[axis] += std::fabs(counts) >= 32766;
				}
			}
		}

		const float mean[3] {g.x, g.y, g.z};

		for (int axis = 0; axis < 3; axis++) {
			EXPECT_EQ(g.clip_counter[axis], clips[axis]) << "axis " << axis;

			// the block mean lies within what the batch and the sample before it saw
			if (continues) {
				EXPECT_GE(mean[axis], (lo[axis] - 1.5) * kGyroScale) << "axis " << axis;
				EXPECT_LE(mean[axis], (hi[axis] + 1.5) * kGyroScale) << "axis " << axis;
			}
		}

		clipped_batches += clips[0] == 10 && clips[1] == 10 && clips[2] == 10;

		// accelerometer: one value per pair of records; where the pairs start follows from the data
		// (equal neighbours), as the truth has them
		const int64_t k0 = last - 9;
		auto accel_counts = [&](int64_t record) {
			const Vector3d f = kav::world::to_matrix(world.truth(uint64_t(std::llround(origin + double(record / 2) * 250.0))).specific_force_body);
			return Vector3d(std::round(f(0) / kAccelScale), std::round(f(1) / kAccelScale), std::round(f(2) / kAccelScale));
		};
		auto same = [&](int64_t r0, int64_t r1) { return (accel_counts(k0 + r0) - accel_counts(k0 + r1)).norm() == 0.0; };
		const int first = (same(0, 1) && same(2, 3)) ? 1 : (same(1, 2) ? 0 : -1);
		ASSERT_GE(first, 0);
		phases[k0 % 2]++;

		for (int m = 0; m < 5 && _checked != _first_after_switch; m++) {
			const Vector3d expected = accel_counts(k0 + first + 2 * m);
			const int16_t got[3] {af.x[m], af.y[m], af.z[m]};

			for (int axis = 0; axis < 3; axis++) {
				EXPECT_NEAR(got[axis], expected(axis), 1.0) << "accel sample " << m << " axis " << axis;
			}
		}

		EXPECT_NEAR(a.temperature, 25.f, 0.01f);
		EXPECT_NEAR(g.temperature, 25.f, 0.01f);
		EXPECT_EQ(a.clip_counter[0] + a.clip_counter[1] + a.clip_counter[2], 0);
	}

	Published &_p;
	std::function<double()> _origin;
	size_t _checked{0};
	size_t _first_after_switch{0};
};

// Rate changes every few milliseconds, so that a sample taken at the wrong instant shows.
void set_rotation_sequence(uint64_t now)
{
	World::instance().set_motion(Eigen::Quaterniond::Identity(), {{3300, {6, -2, 1}}, {2900, {-4, 5, -3}}, {4100, {2, 8, 0}},
		{3700, {-7, -1, 4}}, {2500, {0, -6, -5}}
	}, true, now);
}

struct TruthCase {
	enum Rotation rotation;
	double first_sample_us;   // sets which record of a pair a batch starts with
};

void PrintTo(const TruthCase &c, std::ostream *os)
{
	*os << "rotation " << int(c.rotation) << ", first sample after " << c.first_sample_us << " us";
}

class Icm20602TruthTest : public Icm20602Test, public testing::WithParamInterface<TruthCase>
{
};

// The rotation sequence, then rates beyond the gyroscope's range, then a tilted rest.
TEST_P(Icm20602TruthTest, PublishedDataMatchTheWorldOverTenSeconds)
{
	const enum Rotation rotation = GetParam().rotation;
	attach(rotation);
	with_chip([](SimIcm20602 &c) { c.set_first_sample_delay_us(GetParam().first_sample_us); });
	World &world = World::instance();
	set_rotation_sequence(kav::host::now());
	start_running("-s -b 4 -R " + std::to_string(int(rotation)));

	struct Script {
		uint64_t start_us;
		std::function<void(uint64_t now)> apply;
	};
	const hrt_abstime t0 = hrt_absolute_time();
	const std::vector<Script> scripts = {
		{5000000, [&](uint64_t now) { world.set_motion(kav::world::to_eigen(Quaterniond(matrix::Eulerd(0.2, 0.1, 0))), {{2000000, {40, 40, -40}}}, false, now); }},
		{7000000, [&](uint64_t) { world.set_at_rest(kav::world::to_eigen(Quaterniond(matrix::Eulerd(0.3, -0.2, 1.0)))); }},
	};
	size_t next_script = 0;

	Published p;
	TruthChecker checker(p, [&] { double o = 0; with_chip([&](SimIcm20602 &c) { o = c.sample_time(0); }); return o; });
	uint32_t resets = 0;
	with_chip([&](SimIcm20602 &c) { resets = c.device_resets(); });

	run_for(p, 10000000, [&]() {
		checker.check();

		if (next_script < scripts.size() && hrt_absolute_time() - t0 >= scripts[next_script].start_us) {
			scripts[next_script].apply(kav::host::now());
			next_script++;
			checker.script_changed();
		}
	});

	checker.check();
	EXPECT_EQ(p.gyro_fifo.size(), p.gyro.size());
	EXPECT_EQ(p.accel_fifo.size(), p.accel.size());
	EXPECT_EQ(p.gyro.size(), p.accel.size());
	EXPECT_NEAR(double(p.count()), 8000.0, 2.0);   // 800 Hz for 10 s

	for (size_t i = 1; i < p.gyro.size(); i++) {
		ASSERT_EQ(p.gyro[i].timestamp_sample - p.gyro[i - 1].timestamp_sample, 1250u) << i;
	}

	EXPECT_GT(checker.clipped_batches, 1500u);
	EXPECT_GT(checker.phases[GetParam().first_sample_us > 125 ? 1 : 0], 7000u);
	EXPECT_EQ(p.gyro.back().error_count, 0u);
	with_chip([&](SimIcm20602 &c) { EXPECT_EQ(c.device_resets(), resets); });

	// the tilted rest at the end: gravity in the body frame
	const Vector3d f = kav::world::to_matrix(world.truth(kav::host::now()).specific_force_body);
	const sensor_accel_s &a = p.accel.back();
	EXPECT_NEAR(a.x, f(0), 2 * kAccelScale);
	EXPECT_NEAR(a.y, f(1), 2 * kAccelScale);
	EXPECT_NEAR(a.z, f(2), 2 * kAccelScale);
	EXPECT_NEAR(p.gyro.back().x, 0.f, 1e-6f);
}

// The board's rotation with both phases of the accelerometer pairs, and a rotation that moves every axis.
INSTANTIATE_TEST_SUITE_P(Rotations, Icm20602TruthTest,
			 testing::Values(TruthCase{ROTATION_NONE, 67.0}, TruthCase{ROTATION_NONE, 192.0},
					 TruthCase{ROTATION_PITCH_90, 67.0}),
			 [](const testing::TestParamInfo<TruthCase> &info) {
				 return "R" + std::to_string(int(info.param.rotation)) + "_first_sample_"
					+ std::to_string(int(info.param.first_sample_us)) + "us";
			 });

// A chip whose oscillator is off: the reads re-phase to it and no sample is lost or read twice.
TEST_F(Icm20602Test, ReadsFollowAChipClockThatRunsFastOrSlow)
{
	const struct {
		double ppm;
		uint64_t rephased_interval;   // the interval between two stamps when the timer moves
	} cases[] = {{1000, 1125}, {-1000, 1375}};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.ppm);
		attach();
		with_chip([&](SimIcm20602 &chip) { chip.set_clock_error_ppm(c.ppm); });
		start_running();
		Published p;
		uint64_t taken0 = 0, taken1 = 0;
		run_for(p, 2000);
		p.gyro_fifo.clear();
		with_chip([&](SimIcm20602 &chip) { taken0 = chip.samples_taken(); });
		run_for(p, 3000000);
		with_chip([&](SimIcm20602 &chip) { taken1 = chip.samples_taken(); });

		uint64_t published = 0;
		size_t rephased = 0;

		for (size_t i = 0; i < p.gyro_fifo.size(); i++) {
			ASSERT_EQ(p.gyro_fifo[i].samples, 10);
			published += p.gyro_fifo[i].samples;

			if (i > 0) {
				const uint64_t d = p.gyro_fifo[i].timestamp_sample - p.gyro_fifo[i - 1].timestamp_sample;
				EXPECT_TRUE(d == 1250 || d == c.rephased_interval) << d;
				rephased += d == c.rephased_interval;
			}
		}

		// every sample the chip took was published once (give or take what is in the FIFO at both ends)
		EXPECT_NEAR(double(published), double(taken1 - taken0), 20.0);
		EXPECT_NEAR(double(rephased), 3.0 * 8000 * 1e-3, 3.0);   // once per sample of drift
		EXPECT_EQ(counter("icm20602: FIFO overflow"), 0u);
		EXPECT_EQ(counter("icm20602: FIFO empty"), 0u);
		with_chip([](SimIcm20602 &chip) { EXPECT_EQ(chip.device_resets(), 1u); });

		command("stop");
		kav::chip::spi_detach(_chip);
		delete _chip;
		_chip = nullptr;
		_attached = false;
	}
}

// What each fault must leave behind: a counter that rose, shown by status; no data that is wrong or
// old; a chip reset; and data again once the fault is gone.
struct FaultCase {
	const char *name;
	std::function<void(SimIcm20602 &)> inject;
	std::function<void(SimIcm20602 &)> clear;
	std::vector<std::pair<const char *, uint64_t>> counters;   // at least this many events
	uint64_t duration_us;
	bool publishes_during_fault;   // until the driver notices
};

TEST_F(Icm20602Test, EachFaultIsCountedAndEndsInAResetAndFreshData)
{
	using F = SimIcm20602::Fault;
	kav::world::ImuErrorModel hot{};
	hot.ambient_temperature = 90.0;
	const FaultCase cases[] = {
		{"chip stops answering", [](SimIcm20602 &c) { c.set_fault(F::NotResponding); },
		 [](SimIcm20602 &c) { c.set_fault(F::None); }, {{"bad register", 1}, {"FIFO overflow", 1}}, 600000, false},
		{"garbage in the FIFO", [](SimIcm20602 &c) { c.set_fault(F::FifoGarbage); },
		 [](SimIcm20602 &c) { c.set_fault(F::None); }, {{"bad transfer", 11}}, 600000, false},
		{"FIFO overflow", [](SimIcm20602 &c) { c.set_fault(F::FifoOverflow); },
		 [](SimIcm20602 &c) { c.set_fault(F::None); }, {{"FIFO overflow", 11}, {"FIFO reset", 12}}, 600000, false},
		{"temperature of 90 degC", [hot](SimIcm20602 &c) { c.set_errors(hot); },
		 [](SimIcm20602 &c) { c.set_errors({}); }, {{"bad transfer", 11}}, 600000, false},
		{"factory trim changed", [](SimIcm20602 &c) { c.poke(SimIcm20602::XG_OFFS_TC_H, uint8_t(~c.peek(SimIcm20602::XG_OFFS_TC_H))); },
		 [](SimIcm20602 &) {}, {{"bad register", 1}}, 3000000, true},
		// a register the data does not depend on, so that only the re-check finds it
		{"wrong identity after a reset", [](SimIcm20602 &c) { c.set_fault(F::WrongIdentity); c.poke(kI2cIf, 0); },
		 [](SimIcm20602 &c) { c.set_fault(F::None); }, {{"bad register", 1}}, 3000000, true},
	};

	for (const FaultCase &c : cases) {
		SCOPED_TRACE(c.name);
		attach();
		set_rotation_sequence(kav::host::now());
		start_running();
		Published p;
		TruthChecker checker(p, [&] { double o = 0; with_chip([&](SimIcm20602 &chip) { o = chip.sample_time(0); }); return o; });
		std::vector<uint64_t> before;

		for (const auto &k : c.counters) {
			before.push_back(counter(std::string("icm20602: ") + k.first));
		}

		run_for(p, 300000, [&] { checker.check(); });
		const size_t good = p.count();
		ASSERT_GT(good, 200u);

		with_chip(c.inject);
		run_for(p, c.duration_us, [&] { checker.check(); });
		const size_t during = p.count() - good;
		std::string status;
		command("status", &status);
		with_chip(c.clear);
		run_for(p, 2500000, [&] { checker.check(); });

		if (!c.publishes_during_fault) {
			EXPECT_EQ(during, 0u);
		}

		for (size_t i = 0; i < c.counters.size(); i++) {
			const std::string name = std::string("icm20602: ") + c.counters[i].first;
			const uint64_t events = counter(name) - before[i];
			EXPECT_GE(events, c.counters[i].second) << name;
			EXPECT_TRUE(contains(status, name + ": ")) << status;
		}

		EXPECT_FALSE(contains(status, "bad transfer: 0 events") && contains(status, "bad register: 0 events")
			     && contains(status, "FIFO overflow: 0 events")) << status;

		// the chip was reset, and data flows again at the full rate
		with_chip([](SimIcm20602 &chip) { EXPECT_GE(chip.device_resets(), 2u); });
		size_t recent = 0;

		for (size_t i = 0; i < p.gyro.size(); i++) {
			recent += p.gyro[i].timestamp_sample > hrt_absolute_time() - 500000;

			if (i > 0) {
				EXPECT_GT(p.gyro[i].timestamp_sample, p.gyro[i - 1].timestamp_sample);   // nothing old comes again
			}
		}

		EXPECT_NEAR(double(recent), 400.0, 2.0);
		EXPECT_EQ(p.gyro.back().error_count, uint32_t(counter("icm20602: bad register") + counter("icm20602: bad transfer")
				+ counter("icm20602: FIFO empty") + counter("icm20602: FIFO overflow")));

		command("stop");
		kav::chip::spi_detach(_chip);
		delete _chip;
		_chip = nullptr;
		_attached = false;
	}
}

// The limits of the batch checks at their edges: the temperature spread within a batch (1000 counts from
// the mean), the plausible temperature (-40..85 degC, 326.8 counts per degC from 25 degC), and the number of
// bad batches in a row that the driver takes before it resets the chip (more than 10).
TEST_F(Icm20602Test, BatchLimitsAtTheirEdges)
{
	const struct {
		const char *name;
		int16_t low;
		int16_t high;
		int batches;
		bool published;
		bool chip_reset;
		float temperature;   // published when accepted
	} cases[] = {
		{"spread of 1000 counts", 3268 - 1000, 3268 + 1000, 5, true, false, 35.f},
		{"spread of 1001 counts", 3268 - 1001, 3268 + 1001, 5, false, false, 0.f},
		{"just below 85 degC", 19607, 19607, 5, true, false, 84.99694f},
		{"just above 85 degC", 19609, 19609, 5, false, false, 0.f},
		{"just above -40 degC", -21241, -21241, 5, true, false, -39.99694f},
		{"just below -40 degC", -21243, -21243, 5, false, false, 0.f},
		{"ten bad batches in a row", 19609, 19609, 10, false, false, 0.f},
		{"eleven bad batches in a row", 19609, 19609, 11, false, true, 0.f},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		attach_tampered();
		start_running();
		Published p;
		run_for(p, 300000);
		ASSERT_GT(p.count(), 200u);
		const size_t before = p.count();
		const uint64_t bad_transfers = counter("icm20602: bad transfer");
		unsigned resets = 0;
		with_chip([&](SimIcm20602 &chip) { resets = chip.device_resets(); });

		{
			kav::host::BigLockGuard lk(kav::host::big_lock());
			_tamper->low = c.low;
			_tamper->high = c.high;
			_tamper->remaining = c.batches;
		}

		run_for(p, 100000);
		{
			kav::host::BigLockGuard lk(kav::host::big_lock());
			ASSERT_EQ(_tamper->remaining, 0);
		}

		size_t tampered_published = 0;

		for (size_t i = before; i < p.gyro.size(); i++) {
			if (fabsf(p.gyro[i].temperature - 25.f) > 0.01f) {
				EXPECT_NEAR(p.gyro[i].temperature, c.temperature, 1e-3f);
				EXPECT_EQ(p.accel[i].temperature, p.gyro[i].temperature);
				tampered_published++;
			}
		}

		EXPECT_EQ(tampered_published, c.published ? size_t(c.batches) : 0u);
		EXPECT_EQ(counter("icm20602: bad transfer") - bad_transfers, c.published ? 0u : uint64_t(c.batches));
		with_chip([&](SimIcm20602 &chip) { EXPECT_EQ(chip.device_resets(), resets + (c.chip_reset ? 1u : 0u)); });

		// and data again after all of them
		const size_t after = p.count();
		run_for(p, 200000);
		EXPECT_GT(p.count() - after, 140u);

		command("stop");
		kav::chip::spi_detach(_tamper.get());
		_tamper.reset();
		delete _chip;
		_chip = nullptr;
	}
}

// A FIFO found full once (a reader that stalled) is emptied by a FIFO reset: the next batches are fresh and
// complete, without a chip reset.
TEST_F(Icm20602Test, FifoResetEmptiesAFullFifo)
{
	attach();
	set_rotation_sequence(kav::host::now());
	start_running();
	Published p;
	TruthChecker checker(p, [&] { double o = 0; with_chip([&](SimIcm20602 &chip) { o = chip.sample_time(0); }); return o; });
	run_for(p, 300000, [&] { checker.check(); });
	ASSERT_GT(p.count(), 200u);

	const uint64_t overflows = counter("icm20602: FIFO overflow");
	const uint64_t fifo_resets = counter("icm20602: FIFO reset");
	unsigned resets = 0;
	unsigned chip_fifo_resets = 0;
	with_chip([&](SimIcm20602 &chip) {
		resets = chip.device_resets();
		chip_fifo_resets = chip.fifo_resets();
		chip.fill_fifo();
	});

	const size_t before = p.count();
	run_for(p, 500000, [&] { checker.check(); });

	EXPECT_EQ(counter("icm20602: FIFO overflow") - overflows, 1u);
	EXPECT_EQ(counter("icm20602: FIFO reset") - fifo_resets, 1u);
	with_chip([&](SimIcm20602 &chip) {
		EXPECT_EQ(chip.fifo_resets(), chip_fifo_resets + 1);
		EXPECT_EQ(chip.device_resets(), resets);
		EXPECT_LT(chip.fifo_bytes(), 20u * 14u);
	});

	// at most a few batches lost, then the full rate with new samples only
	EXPECT_GT(p.count() - before, 395u);

	for (size_t i = before; i < p.gyro.size(); i++) {
		EXPECT_GT(p.gyro[i].timestamp_sample, p.gyro[i - 1].timestamp_sample);
	}
}

} // namespace
