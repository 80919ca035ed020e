// The sensors hub on the simulated ICM-20602: outputs against the world's truth over scripted
// rotations, the filters' gains on a vibrating world, and the IMU voting with a second IMU.

#include <gtest/gtest.h>

#include "fake_imu_test_helper.hpp"

#include <board_bus/board_bus.h>
#include <chip/stm32_gpio.h>
#include <driver_test_helpers.h>
#include <kav_chip/spi_model.h>
#include <kav_devices/sim_icm20602.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <kav_platform_common/events.h>
#include <lib/conversion/rotation.h>
#include <lib/drivers/device/Device.hpp>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/adc_report.h>
#include <vidi/topics/airspeed.h>
#include <vidi/topics/differential_pressure.h>
#include <vidi/topics/esc_status.h>
#include <vidi/topics/estimator_sensor_bias.h>
#include <vidi/topics/event.h>
#include <vidi/topics/sensor_combined.h>
#include <vidi/topics/sensor_gyro_fft.h>
#include <vidi/topics/sensor_selection.h>
#include <vidi/topics/sensors_status_imu.h>
#include <vidi/topics/vehicle_acceleration.h>
#include <vidi/topics/vehicle_air_data.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_angular_velocity.h>
#include <vidi/topics/vehicle_imu.h>
#include <world/matrix_test.h>
#include <world/world.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// The module entry points, called in this process through run() with a command line, as a shell
// would do.
extern "C" int icm20602_main(int argc, char *argv[]);
extern "C" int sensors_main(int argc, char *argv[]);

using kav::devices::SimIcm20602;
using kav::world::World;
using matrix::Quaterniond;
using matrix::Vector3d;
using matrix::Vector3f;

namespace
{

// The chip select under which the simulated sensor is attached to the bus.
constexpr uint32_t kCs = GPIO_PORTC | GPIO_PIN13;

using sensors_test::run;

// World time (the chip's clock) of an hrt time.
uint64_t world_time(hrt_abstime t)
{
	// The offset between the two clocks is taken at the moment of the call. The arithmetic is
	// signed because either clock may be ahead of the other.
	return uint64_t(int64_t(t) + int64_t(kav::host::now()) - int64_t(hrt_absolute_time()));
}

using sensors_test::Recorder;

// Gives each test a clean parameter set, a world at rest and helpers to start the chip, its driver
// and the hub. Tests advance virtual time through sleeps, and TearDown() takes everything apart in
// reverse order of dependence.
class SensorsTest : public testing::Test
{
public:
	static void SetUpTestSuite()
	{
		// Done once for the suite; autosave is off so that the tests' parameter changes aren't
		// saved in the background.
		param_test::start();
		param_control_autosave(false);
		stm32_spiinitialize();
	}

	void SetUp() override
	{
		// Parameters and world are shared by all tests in the process, so both are put into a
		// known state before each one.
		param_reset_all();
		ASSERT_EQ(param_test::set_int("IMU_GYRO_RATEMAX", 800), 0);
		World::instance().set_at_rest();
		World::instance().set_vibration(0, Eigen::Vector3d::Zero());
	}

	void TearDown() override
	{
		// The hub stops before the driver that feeds it, and the driver stops before its chip
		// disappears. Stopping a module that a test has already stopped or did not start is
		// expected here, so the results are ignored.
		run(sensors_main, "sensors stop");
		run(icm20602_main, "icm20602 stop");

		if (_chip != nullptr) {
			// Detached before the delete, since the bus refers to the chip by this pointer.
			kav::chip::spi_detach(_chip);
			delete _chip;
		}

		_fake.reset();
		kav_usleep(20000);   // the stopped hub's last cycles
		// Frees the sensor instances so that the next test's first sensor gets instance 0 again.
		driver_test::release_topics({ORB_ID(sensor_accel), ORB_ID(sensor_gyro), ORB_ID(sensor_gyro_fifo)});
		World::instance().set_at_rest();
		World::instance().set_vibration(0, Eigen::Vector3d::Zero());
		param_reset_all();
	}

	// The datasheet's noise (a noise-free sensor repeats its values and is voted stale).
	void start_icm(const kav::world::ImuErrorModel &errors = SimIcm20602::datasheet_errors())
	{
		_chip = new SimIcm20602(errors, SimIcm20602::board_mounting());
		// Bus 4 has to match the -b 4 option of the driver's start command.
		ASSERT_EQ(kav::chip::spi_attach(4, kCs, _chip), 0);
		std::string out;
		ASSERT_EQ(run(icm20602_main, "icm20602 -s -b 4 -R 0 start", &out), 0) << out;
		// Leaves the driver 100 ms to get its first samples out before a test starts the hub.
		kav_usleep(100000);
	}

	void start_sensors()
	{
		std::string out;
		ASSERT_EQ(run(sensors_main, "sensors start", &out), 0) << out;
	}

	// Lets virtual time pass, calling each() every millisecond.
	static void run_for(uint64_t us, const std::function<void()> &each)
	{
		// The end is fixed beforehand, so time spent inside the callback counts towards the
		// duration.
		const hrt_abstime end = hrt_absolute_time() + us;

		while (hrt_absolute_time() < end) {
			kav_usleep(1000);
			each();
		}
	}

	// Changes the chip's state under the big lock, so that the simulation can't be in the middle
	// of a transfer with it.
	void with_chip(const std::function<void(SimIcm20602 &)> &fn)
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		fn(*_chip);
	}

	// Owned by the fixture; TearDown() detaches and deletes it, and it stays null in tests that
	// use just the fake IMU.
	SimIcm20602 *_chip{nullptr};
	std::unique_ptr<sensors_test::FakeImu> _fake;
};

// The truth's body rate averaged over [t0, t1] (world time).
Vector3d mean_rate(uint64_t t0, uint64_t t1)
{
	Vector3d sum{};
	int n = 0;

	// Samples the middle of 25 us steps, so a 5 ms window averages 200 values. An empty window
	// returns the zero sum and avoids a division by zero.
	for (uint64_t t = t0; t < t1; t += 25) {
		sum += kav::world::to_matrix(World::instance().truth(t + 12).rate_body);
		n++;
	}

	return n > 0 ? Vector3d(sum / double(n)) : sum;
}

TEST_F(SensorsTest, OutputsFollowTheTruthOverScriptedRotations)
{
	// The whole chain is checked against the simulated motion: integrated angles, filtered rates,
	// the voted record and the acceleration.
	start_icm();
	start_sensors();
	// Half a second lets the voting settle before the motion starts.
	kav_usleep(500000);

	// segments of constant rate, 10 s
	const uint64_t t0 = world_time(hrt_absolute_time());
	const std::vector<kav::world::MotionSegment> script{
		{1000000, {0.5, 0.0, 0.0}}, {1000000, {0.0, -0.8, 0.3}}, {1000000, {0.2, 0.2, 1.0}}, {1000000, {-0.6, 0.4, -0.5}},
		{1000000, {0.0, 0.0, 0.0}}};
	World::instance().set_motion(Eigen::Quaterniond::Identity(), script, true, t0);
	// the time since the last rate change, in world time
	const auto settled = [&](uint64_t t, uint64_t margin) { return t > t0 && (t - t0) % 1000000 >= margin; };
	// [begin, end] inside one segment, margin after its start
	const auto within = [&](uint64_t begin, uint64_t end, uint64_t margin) {
		// Both ends must lie in one segment, past the margin. A window from 1.012 to 1.017 s
		// passes with a 10 ms margin; one from 0.998 to 1.003 s fails, since its end is 3 ms after
		// a change.
		return settled(begin, margin) && settled(end, margin) && (end - t0) / 1000000 == (begin - t0) / 1000000;
	};

	Recorder<vehicle_imu_s> imu{ORB_ID(vehicle_imu)};
	Recorder<vehicle_angular_velocity_s> rate{ORB_ID(vehicle_angular_velocity)};
	Recorder<sensor_combined_s> combined{ORB_ID(sensor_combined)};
	Recorder<vehicle_acceleration_s> accel{ORB_ID(vehicle_acceleration)};
	// All four recorders are polled every millisecond, faster than the quickest of the topics at
	// 800 Hz.
	run_for(10000000, [&] { imu.poll(); rate.poll(); combined.poll(); accel.poll(); });

	// Over 10 s, 2000 integrals mean 200 Hz and 8000 rates mean 800 Hz, the IMU_GYRO_RATEMAX set
	// by the fixture.
	EXPECT_NEAR(double(imu.records.size()), 2000.0, 10.0);
	EXPECT_NEAR(double(rate.records.size()), 8000.0, 40.0);
	// sensor_combined follows the integrals of the selected IMU and so has their rate.
	EXPECT_NEAR(double(combined.records.size()), 2000.0, 10.0);
	EXPECT_GT(accel.records.size(), 1900u);

	// Counted because the loops skip records near rate changes; without a minimum, a test that
	// skipped everything would pass.
	int checked = 0;

	for (const vehicle_imu_s &r : imu.records) {
		const uint64_t end = world_time(r.timestamp_sample);
		// The sample time marks the end of the integral, so its start lies delta_angle_dt
		// microseconds earlier.
		const uint64_t begin = end - r.delta_angle_dt;

		if (!within(begin, end, 10000)) {
			continue;
		}

		// The integral should equal the mean rate times the window's length in seconds, hence the
		// factor 1e-6.
		const Vector3d truth = mean_rate(begin, end) * (double(r.delta_angle_dt) * 1e-6);

		for (int i = 0; i < 3; i++) {
			ASSERT_NEAR(r.delta_angle[i], truth(i), 3e-5) << i << " at " << end - t0;
		}

		checked++;
	}

	EXPECT_GT(checked, 1500);
	checked = 0;

	for (const vehicle_angular_velocity_s &r : rate.records) {
		const uint64_t t = world_time(r.timestamp_sample);

		// Filtered rates need 150 ms after a step, far more than the 10 ms for the raw integrals,
		// because the low-pass filters lag behind.
		if (!settled(t, 150000)) {
			continue;
		}

		// The rate is constant within a settled segment, so a single truth value will do.
		const Vector3d truth = kav::world::to_matrix(World::instance().truth(t).rate_body);

		for (int i = 0; i < 3; i++) {
			ASSERT_NEAR(r.xyz[i], truth(i), 3e-3) << i << " at " << t - t0;
			// At a constant rate the derivative should be zero; the wide bound leaves room for
			// amplified noise.
			ASSERT_NEAR(r.xyz_derivative[i], 0.0, 1.0) << i << " at " << t - t0;
		}

		checked++;
	}

	// Skipping 150 ms of each second leaves about 6800 of the 8000 records.
	EXPECT_GT(checked, 6000);

	for (const sensor_combined_s &r : combined.records) {
		const uint64_t t = world_time(r.timestamp);

		// The voted rate is an average over gyro_integral_dt, so that whole interval has to stay
		// clear of a rate change.
		if (within(t - r.gyro_integral_dt, t, 10000)) {
			const Vector3d truth = kav::world::to_matrix(World::instance().truth(t).rate_body);

			for (int i = 0; i < 3; i++) {
				ASSERT_NEAR(r.gyro_rad[i], truth(i), 5e-3) << i << " at " << t - t0 << " ts " << r.timestamp << " dt " << r.gyro_integral_dt;
			}
		}
	}

	for (const vehicle_acceleration_s &r : accel.records) {
		const Vector3d truth = kav::world::to_matrix(World::instance().truth(world_time(r.timestamp_sample)).specific_force_body);

		for (int i = 0; i < 3; i++) {
			ASSERT_NEAR(r.xyz[i], truth(i), 0.25) << i;   // a 30 Hz low-pass on a turning gravity vector
		}
	}

	std::string out;
	// Asked while the hub still runs, as the status lines come from the live object.
	ASSERT_EQ(run(sensors_main, "sensors status", &out), 0);
	EXPECT_NE(out.find("[vehicle_imu] 0 - Accel: "), std::string::npos) << out;
	EXPECT_NE(out.find("rate: 8000.0 Hz FIFO"), std::string::npos) << out;
}

// Closed forms of the bilinear prototypes at f (sampling rate fs): the second-order Butterworth
// low-pass with a prewarped cutoff, and the notch of a bandwidth in Hz.
double low_pass_gain(double f, double fc, double fs)
{
	// The tangents undo the frequency warping of the bilinear transform. At f = fc the ratio is 1
	// and the gain 0.707; at 80 Hz with a 40 Hz cutoff it is about 2, which gives 0.24 or -12 dB.
	const double r = std::tan(M_PI * f / fs) / std::tan(M_PI * fc / fs);
	return 1.0 / std::sqrt(1.0 + r * r * r * r);
}

double notch_gain(double f, double f0, double bw, double fs)
{
	// At f0 the cosine difference d is zero and so is the gain. Far from f0, d outweighs the
	// bandwidth term a and the gain approaches 1.
	const double w = 2.0 * M_PI * f / fs;
	const double d = std::cos(w) - std::cos(2.0 * M_PI * f0 / fs);
	const double a = std::tan(M_PI * bw / fs) * std::sin(w);
	return std::fabs(d) / std::sqrt(d * d + a * a);
}

// A gain of 0.1 is -20 dB. A gain of zero gives minus infinity, which is why full suppression is
// tested with an upper bound.
double db(double gain) { return 20.0 * std::log10(gain); }

// Amplitude of the f component of x by least squares (whole periods).
double amplitude_at(const std::vector<vehicle_angular_velocity_s> &records, double f)
{
	// Fits a·sin + b·cos to the x axis by solving the two normal equations. The root of a² + b² is
	// the amplitude whatever the phase, so the filters' delay has no effect on it.
	double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;

	for (const vehicle_angular_velocity_s &r : records) {
		// Uses the world's clock in seconds, the time base in which the vibration is generated.
		const double ph = 2.0 * M_PI * f * double(world_time(r.timestamp_sample)) * 1e-6;
		const double sn = std::sin(ph), cs = std::cos(ph);
		ss += sn * sn; sc += sn * cs; cc += cs * cs;
		xs += r.xyz[0] * sn; xc += r.xyz[0] * cs;
	}

	const double det = ss * cc - sc * sc;
	const double a = (xs * cc - xc * sc) / det;
	const double b = (xc * ss - xs * sc) / det;
	return std::sqrt(a * a + b * b);
}

TEST_F(SensorsTest, FilterGainsOnAVibratingWorldMatchTheirPrototypes)
{
	// The filters see the chip's 8 kHz FIFO samples, so the expected gains use that rate and not
	// the 800 Hz of the output.
	constexpr double kFs = 8000.0;
	constexpr double kAmplitude = 1.0;   // rad/s on the body x axis
	// An error model without noise keeps the measured amplitude exact; the vibration itself keeps
	// the values from repeating.
	start_icm(kav::world::ImuErrorModel{});

	// One hub run: the vibration, the filter settings and the simulated sources that steer the
	// dynamic notches.
	struct Case {
		const char *name;
		double f;        // vibration
		// Zero marks a notch placed right on the vibration, for which just a deep suppression is
		// required.
		double expected; // gain
		std::vector<std::pair<const char *, float>> params;
		double esc_hz;   // ESC speed (Hz of its first harmonic), 0: none
		double fft_hz;   // spectrum peak, 0: none
	};
	const float off = 5000.f;   // a low-pass cutoff above half the rate passes samples unchanged
	std::vector<Case> cases;

	// The 200 Hz case is the deepest, at about -28 dB, which still lies above the -30 dB limit for
	// cases with an expected gain.
	for (double f : {20.0, 40.0, 80.0, 160.0, 200.0}) {
		cases.push_back({"low-pass 40 Hz", f, low_pass_gain(f, 40.0, kFs), {{"IMU_GYRO_CUTOFF", 40.f}}, 0, 0});
	}

	// Frequencies on both sides of the notch: 99 Hz is cut to about a tenth, while 80 Hz keeps
	// about 0.9.
	for (double f : {80.0, 95.0, 99.0, 105.0, 120.0}) {
		cases.push_back({"static notch 100/20 Hz", f, notch_gain(f, 100.0, 20.0, kFs),
			{{"IMU_GYRO_CUTOFF", off}, {"IMU_GYRO_NF0_FRQ", 100.f}, {"IMU_GYRO_NF0_BW", 20.f}}, 0, 0});
	}

	// Here the vibration stays at 100 Hz and the notch moves, which shows that its centre follows
	// the reported speed.
	for (double esc : {101.0, 103.0, 110.0}) {
		cases.push_back({"ESC notch, bandwidth 15 Hz", 100.0, notch_gain(100.0, esc, 15.0, kFs),
			{{"IMU_GYRO_CUTOFF", off}, {"IMU_GYRO_DNF_EN", 1.f}, {"IMU_GYRO_DNF_HMC", 1.f}}, esc, 0});
	}

	for (double peak : {102.0, 106.0, 115.0}) {
		cases.push_back({"spectrum notch, resolution 10 Hz", 100.0, notch_gain(100.0, peak, 10.0, kFs),
			{{"IMU_GYRO_CUTOFF", off}, {"IMU_GYRO_DNF_EN", 2.f}}, 0, peak});
	}

	// three harmonics: at 600 rpm the notches sit at max(10, 25) = 25, max(20, 32.5) = 32.5 and
	// max(30, 40) = 40 Hz; at 6000 rpm at 100, 200 and 300 Hz
	const auto harmonics = [](double f, std::initializer_list<double> notches) {
		// The notches run in series, so their gains multiply.
		double g = 1.0;

		for (double n : notches) { g *= notch_gain(f, n, 15.0, kFs); }

		return g;
	};
	cases.push_back({"ESC harmonics at 600 rpm", 55.0, harmonics(55.0, {25.0, 32.5, 40.0}),
		{{"IMU_GYRO_CUTOFF", off}, {"IMU_GYRO_DNF_EN", 1.f}, {"IMU_GYRO_DNF_HMC", 3.f}}, 10.0, 0});
	cases.push_back({"ESC harmonics at 6000 rpm", 150.0, harmonics(150.0, {100.0, 200.0, 300.0}),
		{{"IMU_GYRO_CUTOFF", off}, {"IMU_GYRO_DNF_EN", 1.f}, {"IMU_GYRO_DNF_HMC", 3.f}}, 100.0, 0});
	// Twice 10 Hz is raised to 32.5 Hz by the minimum spacing, so this vibration hits the second
	// notch exactly and proves where it sits.
	cases.push_back({"ESC second harmonic on the vibration", 32.5, 0.0,
		{{"IMU_GYRO_CUTOFF", off}, {"IMU_GYRO_DNF_EN", 1.f}, {"IMU_GYRO_DNF_HMC", 3.f}}, 10.0, 0});

	// rpm = 60 f and a spectrum peak at f: the vibration is gone
	cases.push_back({"ESC notch on the vibration", 150.0, 0.0,
		{{"IMU_GYRO_CUTOFF", off}, {"IMU_GYRO_DNF_EN", 1.f}}, 150.0, 0});
	cases.push_back({"spectrum notch on the vibration", 150.0, 0.0,
		{{"IMU_GYRO_CUTOFF", off}, {"IMU_GYRO_DNF_EN", 2.f}}, 0, 150.0});

	// Both publishers outlive the loop, so the hub finds the same topics in each case.
	vIDI::Publication<esc_status_s> esc_pub{ORB_ID(esc_status)};
	vIDI::Publication<sensor_gyro_fft_s> fft_pub{ORB_ID(sensor_gyro_fft)};

	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.f) + " Hz");
		// Clears the previous case's filter settings, and with them the output rate, which
		// therefore has to be set again.
		param_reset_all();
		ASSERT_EQ(param_test::set_int("IMU_GYRO_RATEMAX", 800), 0);

		for (const auto &p : c.params) {
			// The table holds floats for all parameters; integer ones such as the harmonic count
			// are cast back according to their stored type.
			if (param_type(param_find(p.first)) == PARAM_TYPE_INT32) {
				ASSERT_EQ(param_test::set_int(p.first, int32_t(p.second)), 0);

			} else {
				ASSERT_EQ(param_test::set_float(p.first, p.second), 0);
			}
		}

		World::instance().set_vibration(c.f, Eigen::Vector3d{kAmplitude, 0.0, 0.0});
		// The hub is started anew per case, after the parameters, so its filters begin without
		// state from the case before.
		start_sensors();

		// Gives access to the sensor's device id, which the simulated spectrum has to carry to be
		// matched to this gyroscope.
		vIDI::Subscription gyro_sub{ORB_ID(sensor_gyro), 0};
		const auto feed = [&] {
			sensor_gyro_s gyro{};
			gyro_sub.copy(&gyro);
			const hrt_abstime now = hrt_absolute_time();

			if (c.esc_hz > 0) {
				esc_status_s esc{};
				esc.esc_count = 1;
				esc.esc_online_flags = 1;
				// Speed is reported in revolutions per minute: 100 Hz becomes 6000.
				esc.esc[0].esc_rpm = int32_t(lround(60.0 * c.esc_hz));
				// Both the ESC's own time and the record's time are kept fresh, because an ESC
				// that stops reporting loses its notches after 3 s.
				esc.esc[0].timestamp = now;
				esc.timestamp = now;
				esc_pub.publish(esc);
			}

			if (c.fft_hz > 0) {
				sensor_gyro_fft_s fft{};
				fft.device_id = gyro.device_id;
				fft.sensor_sample_rate_hz = float(kFs);
				fft.resolution_hz = 10.f;
				fft.peak_frequencies_x[0] = float(c.fft_hz);
				fft.timestamp = now;
				fft_pub.publish(fft);
			}
		};

		Recorder<vehicle_angular_velocity_s> rate{ORB_ID(vehicle_angular_velocity)};
		hrt_abstime next_feed = 0;
		// This first half second lets the notches move into place and the filters settle; its
		// records are thrown away.
		run_for(500000, [&] {
			// The sources report every 50 ms, which is slower than the polling but well within
			// their timeouts.
			if (hrt_absolute_time() >= next_feed) { feed(); next_feed = hrt_absolute_time() + 50000; }

			rate.poll();
		});
		rate.records.clear();
		run_for(1000000, [&] {
			if (hrt_absolute_time() >= next_feed) { feed(); next_feed = hrt_absolute_time() + 50000; }

			rate.poll();
		});
		// At 800 Hz one second yields about 800 records; far fewer would make the fit unreliable.
		ASSERT_GT(rate.records.size(), 700u);

		const double gain = amplitude_at(rate.records, c.f) / kAmplitude;

		if (c.expected > 0.0) {
			// Guards the table itself: below -30 dB a tolerance of 0.5 dB would be asking too much
			// of the measurement.
			ASSERT_GT(db(c.expected), -30.0);
			EXPECT_NEAR(db(gain), db(c.expected), 0.5) << "expected " << c.expected << " measured " << gain;

		} else {
			EXPECT_LT(db(gain), -30.0) << "measured " << gain;
		}

		run(sensors_main, "sensors stop");
	}
}

// A second IMU with a little noise (a noise-free one repeats itself and is voted stale).
std::unique_ptr<sensors_test::FakeImu> second_imu(uint32_t device_id)
{
	// One sample every 1250 us, that is 800 Hz.
	auto imu = std::make_unique<sensors_test::FakeImu>(device_id, 1250);
	imu->truth = [](hrt_abstime t, Vector3f & g, Vector3f & a) {
		for (int i = 0; i < 3; i++) {
			// The factor 8 leaves room for the three axis numbers, so no two values share an
			// index. The first arguments 7 and 9 differ to keep rate and acceleration noise apart.
			g(i) = 1e-3f * float(kav::world::gaussian(7, t * 8 + uint64_t(i)));
			a(i) = 1e-2f * float(kav::world::gaussian(9, t * 8 + uint64_t(i)));
		}

		// Specific force at rest with the z axis down: gravity shows up as -9.8 on z.
		a(2) -= 9.80665f;
	};
	return imu;
}

// A made-up id on the simulation bus, by which the tests tell this IMU from the ICM-20602.
const uint32_t kSecondImu = device::Device::make_device_id(device::Device::DeviceBusType_SIMULATION, 0, 1, 0x77);

// The ICM-20602 and a second IMU under the hub (started with the options given); the device id of the
// selected (first) IMU.
uint32_t start_two_imus(SensorsTest &t, const char *start = "sensors start")
{
	// The order decides the instances: the chip advertises first and becomes IMU 0, the fake one
	// becomes IMU 1.
	t.start_icm();
	t._fake = second_imu(kSecondImu);
	t._fake->start();
	EXPECT_EQ(run(sensors_main, start), 0);
	// Gives the voting 1.5 s to see both IMUs and publish its selection.
	kav_usleep(1500000);
	vIDI::Subscription selection_sub{ORB_ID(sensor_selection)};
	sensor_selection_s selection{};
	EXPECT_TRUE(selection_sub.copy(&selection));
	EXPECT_NE(selection.gyro_device_id, kSecondImu);   // the first IMU is selected
	return selection.gyro_device_id;
}

TEST_F(SensorsTest, SilentImuFailsOverToTheSecondWithTextsEventsAndPriorityOne)
{
	const uint32_t first_imu = start_two_imus(*this);
	vIDI::Subscription selection_sub{ORB_ID(sensor_selection)};
	sensor_selection_s selection{};

	sensors_test::LogLines log;
	events::send(0x01000001, {events::LogLevel::Info, events::LogLevelInternal::Info}, "marker");   // advertises
	Recorder<sensor_combined_s> combined{ORB_ID(sensor_combined)};
	Recorder<event_s> events{ORB_ID(event)};
	// Polled once and cleared, so that records from before the fault don't count.
	combined.poll();
	events.poll();
	combined.records.clear();
	events.records.clear();
	with_chip([](SimIcm20602 &chip) { chip.set_fault(SimIcm20602::Fault::NotResponding); });
	// The reference for the reaction time, taken right after the chip goes silent.
	const hrt_abstime silent = hrt_absolute_time();
	hrt_abstime texts = 0;
	run_for(300000, [&] {
		combined.poll();
		events.poll();

		// Notes the first moment at which both texts are present, to within the 1 ms polling step.
		if (texts == 0 && log.count("Accel #0 fail:  TIMEOUT!") == 1 && log.count("Gyro #0 fail:  TIMEOUT!") == 1) {
			texts = hrt_absolute_time();
		}
	});

	ASSERT_NE(texts, 0u) << log.text();
	// The failure has to be reported within 50 ms of the chip falling silent.
	EXPECT_LE(texts - silent, 50000u);
	EXPECT_EQ(log.count("fail:"), 2u) << log.text();   // each once
	int failover_events = 0;

	for (const event_s &e : events.records) {
		failover_events += e.id == 0x01c4bf6a ? 1 : 0;
	}

	// Two failover events, as many as there are failure texts.
	EXPECT_EQ(failover_events, 2);

	ASSERT_TRUE(selection_sub.copy(&selection));
	EXPECT_EQ(selection.gyro_device_id, kSecondImu);
	EXPECT_EQ(selection.accel_device_id, kSecondImu);

	// the output goes on: one gap of the timeout, then every 5 ms again
	ASSERT_GT(combined.records.size(), 40u);
	int gaps = 0;

	for (size_t i = 1; i < combined.records.size(); i++) {
		const uint64_t dt = combined.records[i].timestamp - combined.records[i - 1].timestamp;
		// Records normally come 5 ms apart, so anything over 6 ms is a gap. The switch to the
		// other IMU may cause one, and it must stay below 50 ms.
		gaps += dt > 6000 ? 1 : 0;
		EXPECT_LT(dt, 50000u) << i;
	}

	EXPECT_LE(gaps, 1);

	// the first IMU comes back, with voting priority 1: the second stays selected
	with_chip([](SimIcm20602 &chip) { chip.set_fault(SimIcm20602::Fault::None); });
	// Time enough for the returned IMU to be voted again, if its priority allowed that.
	kav_usleep(1500000);
	vIDI::Subscription status_sub{ORB_ID(sensors_status_imu)};
	sensors_status_imu_s status{};
	ASSERT_TRUE(status_sub.copy(&status));
	EXPECT_EQ(status.gyro_device_ids[0], first_imu);
	// A failed IMU drops from the default 50 to 1. That keeps it in the voting as a last resort
	// but ranks it behind the healthy one.
	EXPECT_EQ(status.gyro_priority[0], 1);
	EXPECT_EQ(status.accel_priority[0], 1);
	EXPECT_EQ(status.gyro_priority[1], 50);
	EXPECT_EQ(status.gyro_device_id_primary, kSecondImu);
}

TEST_F(SensorsTest, ModeZeroFollowsThePublishedSelectionSilently)
{
	// In mode 0 the hub obeys a selection published by others, so the test itself plays the
	// estimator selector.
	ASSERT_EQ(param_test::set_int("SENS_IMU_MODE", 0), 0);
	start_icm();
	_fake = second_imu(kSecondImu);
	_fake->start();
	start_sensors();
	kav_usleep(1500000);

	// the estimator selector picks the second IMU
	vIDI::Publication<sensor_selection_s> selection_pub{ORB_ID(sensor_selection)};
	sensor_selection_s selection{};
	selection.accel_device_id = kSecondImu;
	selection.gyro_device_id = kSecondImu;
	selection.timestamp = hrt_absolute_time();
	selection_pub.publish(selection);

	sensors_test::LogLines log;
	Recorder<sensor_combined_s> combined{ORB_ID(sensor_combined)};
	// Waits until the hub has followed the new selection before the recording is cleared.
	kav_usleep(100000);
	combined.poll();
	combined.records.clear();
	// Silences the IMU that is not selected: the output must not notice, and no failure text may
	// appear.
	with_chip([](SimIcm20602 &chip) { chip.set_fault(SimIcm20602::Fault::NotResponding); });
	run_for(500000, [&] { combined.poll(); });

	EXPECT_EQ(log.count("fail:"), 0u) << log.text();
	// 0.5 s at 200 Hz gives about 100 records, so the output ran through without a longer break.
	ASSERT_GT(combined.records.size(), 90u);

	// the second IMU's small noise, not the ICM-20602's
	for (const sensor_combined_s &r : combined.records) {
		// A 5 ms window averages about four samples with a noise of 1e-3, leaving about 5e-4; the
		// limit is four times that.
		EXPECT_LT(std::fabs(r.gyro_rad[0]), 2e-3f);
		EXPECT_NEAR(r.accelerometer_m_s2[2], -9.80665f, 0.02f);
	}

	vIDI::Subscription selection_sub{ORB_ID(sensor_selection)};
	ASSERT_TRUE(selection_sub.copy(&selection));
	EXPECT_EQ(selection.gyro_device_id, kSecondImu);   // never published again by the hub
}

TEST_F(SensorsTest, DifferentialPressureBecomesAirspeedEvery50msAndTheAnalogInputPressure)
{
	// Sets 100 Pa per volt, which also switches the analog input on, as a scale of zero disables
	// it.
	ASSERT_EQ(param_test::set_float("SENS_DPRES_ANSC", 100.f), 0);
	start_sensors();
	vIDI::Publication<differential_pressure_s> dp_pub{ORB_ID(differential_pressure)};
	vIDI::Publication<vehicle_air_data_s> air_pub{ORB_ID(vehicle_air_data)};
	vIDI::Publication<adc_report_s> adc_pub{ORB_ID(adc_report)};
	Recorder<airspeed_s> airspeed{ORB_ID(airspeed)};

	// Standard sea level air has a density near 1.225 kg/m³, so 100 Pa gives sqrt(200 / 1.225) =
	// 12.78 m/s, and true and indicated airspeed agree.
	vehicle_air_data_s air{};
	air.baro_pressure_pa = 101325.f;
	air.ambient_temperature = 15.f;
	air.timestamp = hrt_absolute_time();
	air_pub.publish(air);
	kav_usleep(20000);
	airspeed.poll();
	airspeed.records.clear();

	// One hundred samples at 10 ms make one second of input.
	for (int i = 0; i < 100; i++) {
		kav_usleep(10000);
		differential_pressure_s dp{};
		dp.timestamp = dp.timestamp_sample = hrt_absolute_time();
		dp.device_id = 0x123;
		// Cycles through 99.5, 100 and 100.5 Pa, whose mean is the 100 Pa that the expected speed
		// is based on.
		dp.differential_pressure_pa = 100.f + ((i % 3) - 1) * 0.5f;   // a stuck value would be stale
		dp.temperature = NAN;
		dp_pub.publish(dp);
		airspeed.poll();
	}

	ASSERT_NEAR(double(airspeed.records.size()), 20.0, 2.0);   // 1 s at 20 Hz

	// Begins at 1 because the interval check needs a predecessor; the first record is also the
	// least typical, with fewer samples in its mean.
	for (size_t i = 1; i < airspeed.records.size(); i++) {
		const airspeed_s &a = airspeed.records[i];
		EXPECT_NEAR(a.indicated_airspeed_m_s, 12.78f, 0.03f);   // the mean of a few noisy samples
		EXPECT_NEAR(a.true_airspeed_m_s, 12.78f, 0.04f);
		EXPECT_NEAR(double(a.timestamp - airspeed.records[i - 1].timestamp), 50000.0, 10000.0);
		// Five samples at 10 to 50 ms have their mean at 30 ms, 20 ms before the publication.
		EXPECT_NEAR(double(a.timestamp - a.timestamp_sample), 20000.0, 10000.0);   // the mean of about 5
		EXPECT_GT(a.confidence, 0.9f);
	}

	// the analog input: 0.15 V (0.3 V after the divider) is no sensor, 1 V is 2 V x SENS_DPRES_ANSC
	// instance 1: this test's own publisher took instance 0
	Recorder<differential_pressure_s> dp{ORB_ID(differential_pressure), 1};
	// Drops what was published before this point, so that the count below covers just the two ADC
	// reports.
	dp.poll();
	dp.records.clear();

	for (float volts : {0.15f, 1.f}) {
		adc_report_s adc{};
		adc.resolution = 4096;
		adc.v_ref = 3.3f;

		// Marks the channels as unused; the one that matters sits at index 3 with id 8, so finding
		// it proves that the hub searches by id.
		for (int i = 0; i < 16; i++) { adc.channel_id[i] = -1; }

		adc.channel_id[3] = 8;
		// Turns volts into raw counts: 1 V becomes 1241, and 0.15 V becomes 186, which is 0.3 V
		// after the doubling and below the 0.4 V threshold.
		adc.raw_data[3] = int32_t(lroundf(volts / 3.3f * 4096.f));
		adc.timestamp = hrt_absolute_time();
		adc_pub.publish(adc);
		// No IMU runs here, so the hub wakes through its 10 ms timer; 30 ms cover several cycles.
		kav_usleep(30000);
		dp.poll();
	}

	// One record for two reports: the low voltage produced none.
	ASSERT_EQ(dp.records.size(), 1u);
	EXPECT_NEAR(dp.records[0].differential_pressure_pa, 200.f, 0.2f);
	EXPECT_TRUE(std::isnan(dp.records[0].temperature));
}

TEST_F(SensorsTest, UsageAndBadOptions)
{
	std::string out;
	// A bad option fails the start, whereas an unknown command prints the usage and returns 0. The
	// status query fails because no hub is running.
	EXPECT_NE(run(sensors_main, "sensors start -x", &out), 0);
	EXPECT_NE(out.find("unrecognized flag"), std::string::npos) << out;
	EXPECT_EQ(run(sensors_main, "sensors frobnicate", &out), 0);
	EXPECT_NE(out.find("unknown command"), std::string::npos) << out;
	EXPECT_NE(out.find("Start in HIL mode"), std::string::npos) << out;
	EXPECT_NE(run(sensors_main, "sensors status", &out), 0);
}

TEST_F(SensorsTest, AngularVelocityRateFollowsIMU_GYRO_RATEMAX)
{
	// The value written, the value the hub should leave in the parameter, the resulting output
	// rate and the expected log text, null when none is checked.
	const struct {
		int32_t set;
		int32_t stored;
		double rate_hz;
		const char *warning;
	} cases[] = {
		{800, 800, 800.0, nullptr},
		{400, 400, 400.0, nullptr},
		{0, 400, 400.0, "IMU_GYRO_RATEMAX invalid (0), resetting to default 400)"},
		{20000, 10000, 800.0, "IMU_GYRO_RATEMAX updated 20000 -> 10000"},
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.set);
		// Set before the hub starts, since the rate limits are applied as it comes up.
		ASSERT_EQ(param_test::set_int("IMU_GYRO_RATEMAX", c.set), 0);
		// The sensor's own 800 Hz caps the output: the setting of 20000 is stored as 10000 yet
		// still yields 800 records per second.
		_fake = second_imu(kSecondImu);   // single samples at 800 Hz
		_fake->start();
		sensors_test::LogLines log;
		start_sensors();
		kav_usleep(1000000);
		// Created after a second of running, so start-up effects stay out of the count.
		Recorder<vehicle_angular_velocity_s> rate{ORB_ID(vehicle_angular_velocity)};
		rate.poll();
		rate.records.clear();
		run_for(1000000, [&] { rate.poll(); });
		EXPECT_NEAR(double(rate.records.size()), c.rate_hz, c.rate_hz * 0.02);
		// The hub corrects an invalid setting in the parameter itself, so a later reader sees the
		// value in use.
		EXPECT_EQ(param_test::get_int("IMU_GYRO_RATEMAX"), c.stored);

		if (c.warning != nullptr) {
			EXPECT_GE(log.count(c.warning), 1u) << log.text();
		}

		// Hub, sensor and parameters all go, so that the next setting meets a fresh start.
		run(sensors_main, "sensors stop");
		_fake.reset();
		param_reset_all();
	}
}

TEST_F(SensorsTest, BadSamplesAreDroppedOrLoggedAndNothingNonFiniteComesOut)
{
	enum Fault { kNone, kNanGyro, kNanAccel, kNoSamples, kTooManySamples, kZeroDt, kBackwards };
	// Atomic because the hook reads it while the test body changes it.
	std::atomic<int> fault{kNone};
	_fake = second_imu(kSecondImu);
	// FIFO batches are switched on, since three of the faults concern the batch's sample count and
	// its time step.
	_fake->fifo = true;
	_fake->mutate = [&fault](sensor_accel_s & a, sensor_gyro_s & g, sensor_gyro_fifo_s & f) {
		switch (fault.load()) {
		case kNanGyro: g.y = NAN; break;

		case kNanAccel: a.z = INFINITY; break;

		case kNoSamples: f.samples = 0; break;

		case kTooManySamples: f.samples = 33; break;

		case kZeroDt: f.dt = 0.f; break;

		case kBackwards:
			// Moves the sample 20 ms back, many sample periods of 1.25 ms, so it lies clearly
			// before its predecessor.
			a.timestamp_sample -= 20000;
			g.timestamp_sample -= 20000;
			break;
		}
	};
	_fake->start();
	start_sensors();
	kav_usleep(1500000);

	Recorder<vehicle_imu_s> imu{ORB_ID(vehicle_imu)};
	Recorder<vehicle_angular_velocity_s> rate{ORB_ID(vehicle_angular_velocity)};
	Recorder<sensor_combined_s> combined{ORB_ID(sensor_combined)};
	Recorder<vehicle_acceleration_s> accel{ORB_ID(vehicle_acceleration)};
	const auto poll = [&] { imu.poll(); rate.poll(); combined.poll(); accel.poll(); };
	sensors_test::LogLines log;

	for (int f : {kNanGyro, kNanAccel, kNoSamples, kTooManySamples, kZeroDt, kBackwards}) {
		// Each fault lasts 100 ms and is followed by 200 ms of good samples, so recovery is tested
		// before the next fault. Six rounds take 1.8 s.
		fault = f;
		run_for(100000, poll);
		fault = kNone;
		run_for(200000, poll);
	}

	const auto finite = [](const float *v, int n) {
		for (int i = 0; i < n; i++) { if (!std::isfinite(v[i])) { return false; } }

		return true;
	};

	// Holds for all records, those published during the faults included, since a single NaN could
	// spread through integrators and filters.
	for (const auto &r : imu.records) { ASSERT_TRUE(finite(r.delta_angle, 3) && finite(r.delta_velocity, 3)); }

	for (const auto &r : rate.records) { ASSERT_TRUE(finite(r.xyz, 3) && finite(r.xyz_derivative, 3)); }

	for (const auto &r : combined.records) { ASSERT_TRUE(finite(r.gyro_rad, 3) && finite(r.accelerometer_m_s2, 3)); }

	for (const auto &r : accel.records) { ASSERT_TRUE(finite(r.xyz, 3)); }

	// the gyro path goes on after every fault: 1.8 s at 800 Hz less the dropped batches
	EXPECT_GT(rate.records.size(), 1000u);
	// 200 Hz over 1.8 s would give 360 integrals; the margin allows for the dropped samples.
	EXPECT_GT(imu.records.size(), 250u);
	// Samples that go backwards must be reported in the log by the gyroscope path and by the
	// accelerometer path.
	EXPECT_GE(log.count("gyro " + std::to_string(kSecondImu) + " timestamp error timestamp_sample"), 1u) << log.text();
	EXPECT_GE(log.count("accel " + std::to_string(kSecondImu) + " timestamp error timestamp_sample"), 1u);
}

TEST_F(SensorsTest, BiasedRotatedAndLevelledSensorMatchesTheTruthThroughItsCalibration)
{
	// the board turned 90 degrees right in the vehicle and levelled by 2 degrees of roll and -1 of pitch;
	// the chip reads the truth in its axes plus a bias
	const matrix::Dcmf level{matrix::Eulerf{2.f * 0.017453292f, -1.f * 0.017453292f, 0.f}};
	// Turns sensor axes into vehicle axes: first the 90 degree yaw, then the small levelling
	// rotation.
	const matrix::Dcmf board = level * get_rot_matrix(ROTATION_YAW_90);
	matrix::Dcmd board_d;

	for (int r = 0; r < 3; r++) {
		// Copied element by element into a double matrix, as the simulated mounting is computed in
		// double precision.
		for (int c = 0; c < 3; c++) { board_d(r, c) = double(board(r, c)); }
	}

	kav::world::ImuErrorModel errors = SimIcm20602::datasheet_errors();
	errors.self_heating = 0.0;
	errors.gyro_bias = Eigen::Vector3d{0.03, -0.01, 0.02};    // chip axes: x forward, y left, z up
	errors.accel_bias = Eigen::Vector3d{0.2, 0.1, -0.3};
	// The chip is mounted with the transposed rotation, so the hub has to apply the rotation
	// itself to get back to vehicle axes.
	_chip = new SimIcm20602(errors, kav::world::to_eigen(matrix::Dcmd(kav::world::to_matrix(SimIcm20602::board_mounting()) * board_d.transpose())));
	ASSERT_EQ(kav::chip::spi_attach(4, kCs, _chip), 0);
	ASSERT_EQ(run(icm20602_main, "icm20602 -s -b 4 -R 0 start"), 0);
	kav_usleep(100000);
	// The calibration slots are matched by device id, so the id is first read from what the driver
	// publishes.
	vIDI::Subscription gyro_sub{ORB_ID(sensor_gyro)};
	sensor_gyro_s gyro{};
	ASSERT_TRUE(gyro_sub.copy(&gyro));

	// the calibration a calibration procedure would have stored: the bias in the driver's axes
	ASSERT_EQ(param_test::set_int("SENS_BOARD_ROT", ROTATION_YAW_90), 0);
	// The same 2 and -1 degrees from which the levelling matrix was built.
	ASSERT_EQ(param_test::set_float("SENS_BOARD_X_OFF", 2.f), 0);
	ASSERT_EQ(param_test::set_float("SENS_BOARD_Y_OFF", -1.f), 0);
	ASSERT_EQ(param_test::set_int("CAL_GYRO0_ID", int32_t(gyro.device_id)), 0);
	// The gyroscope's id is used for the accelerometer too, as both sit in one chip.
	ASSERT_EQ(param_test::set_int("CAL_ACC0_ID", int32_t(gyro.device_id)), 0);
	const char *axes[3] {"X", "Y", "Z"};
	// From the chip's forward-left-up axes to the driver's forward-right-down, y and z change
	// sign: a gyro bias of -0.01 on y is stored as +0.01.
	const float sign[3] {1.f, -1.f, -1.f};

	for (int i = 0; i < 3; i++) {
		ASSERT_EQ(param_test::set_float((std::string("CAL_GYRO0_") + axes[i] + "OFF").c_str(),
						sign[i] * float(errors.gyro_bias(i))), 0);
		ASSERT_EQ(param_test::set_float((std::string("CAL_ACC0_") + axes[i] + "OFF").c_str(),
						sign[i] * float(errors.accel_bias(i))), 0);
	}

	start_sensors();
	kav_usleep(500000);
	const uint64_t t0 = world_time(hrt_absolute_time());
	// One second of turning followed by one of rest.
	World::instance().set_motion(Eigen::Quaterniond::Identity(), {{1000000, {0.4, -0.3, 0.6}}, {1000000, {0.0, 0.0, 0.0}}}, true, t0);

	Recorder<vehicle_imu_s> imu{ORB_ID(vehicle_imu)};
	Recorder<vehicle_acceleration_s> accel{ORB_ID(vehicle_acceleration)};
	run_for(4000000, [&] { imu.poll(); accel.poll(); });

	int checked = 0;

	for (const vehicle_imu_s &r : imu.records) {
		const uint64_t end = world_time(r.timestamp_sample);
		const uint64_t begin = end - r.delta_angle_dt;

		// Skips windows that start within 10 ms of a rate change or reach across one, where truth
		// and integral may differ.
		if (begin <= t0 || (begin - t0) % 1000000 < 10000 || (end - t0) / 1000000 != (begin - t0) / 1000000) {
			continue;
		}

		const Vector3d truth = mean_rate(begin, end) * (double(r.delta_angle_dt) * 1e-6);

		for (int i = 0; i < 3; i++) {
			// As tight as for the sensor without bias: an uncorrected 0.03 rad/s would add 1.5e-4
			// in 5 ms and fail.
			ASSERT_NEAR(r.delta_angle[i], truth(i), 3e-5) << i;
		}

		checked++;
	}

	// Four seconds at 200 Hz make about 800 windows, less those close to the changes.
	EXPECT_GT(checked, 700);
	checked = 0;
	Vector3d error_sum{};

	for (const vehicle_acceleration_s &r : accel.records) {
		const uint64_t t = world_time(r.timestamp_sample);

		// Picks the odd seconds, when the body is at rest, and skips their first 0.2 s while the
		// low-pass settles.
		if (t > t0 && (t - t0) / 1000000 % 2 == 1 && (t - t0) % 1000000 > 200000) {   // at rest again
			const Vector3d truth = kav::world::to_matrix(World::instance().truth(t).specific_force_body);

			for (int i = 0; i < 3; i++) {
				ASSERT_NEAR(r.xyz[i], truth(i), 0.05) << i;   // the filtered noise's peaks
				// Signed errors are added up, so the noise averages out and a constant offset
				// remains visible.
				error_sum(i) += double(r.xyz[i]) - truth(i);
			}

			checked++;
		}
	}

	EXPECT_GT(checked, 300);   // 2 x 0.8 s at 200 Hz
	// what is left of the bias and of the levelling, whatever the noise of the run
	for (int i = 0; i < 3; i++) { EXPECT_NEAR(error_sum(i) / checked, 0.0, 0.006) << i; }
}

TEST_F(SensorsTest, ThePrimaryEstimatorsBiasIsRemovedOnlyForItsOwnDevice)
{
	_fake = second_imu(kSecondImu);
	_fake->start();
	start_sensors();
	kav_usleep(1000000);
	vIDI::PublicationMulti<estimator_sensor_bias_s> bias_pub{ORB_ID(estimator_sensor_bias)};

	// The matching device comes first, so the second pass also shows that the correction
	// disappears once the bias names another device.
	for (uint32_t device : {kSecondImu, kSecondImu + 1}) {
		SCOPED_TRACE(device);
		estimator_sensor_bias_s bias{};
		bias.gyro_device_id = bias.accel_device_id = device;
		bias.gyro_bias[2] = 0.05f;
		bias.accel_bias[0] = 0.3f;
		bias.timestamp = hrt_absolute_time();
		bias_pub.publish(bias);
		const bool own = device == kSecondImu;
		Recorder<vehicle_angular_velocity_s> rate{ORB_ID(vehicle_angular_velocity)};
		Recorder<vehicle_acceleration_s> accel{ORB_ID(vehicle_acceleration)};
		// Leaves the filtered acceleration time to reach its new level; after that, just the
		// newest record is compared.
		kav_usleep(300000);
		rate.poll();
		accel.poll();
		ASSERT_FALSE(rate.records.empty());
		ASSERT_FALSE(accel.records.empty());
		// The sensor is at rest, so removing a bias of 0.05 shifts the output to -0.05. With a
		// foreign device id it stays at zero.
		EXPECT_NEAR(rate.records.back().xyz[2], own ? -0.05f : 0.f, 3e-3f);
		EXPECT_NEAR(accel.records.back().xyz[0], own ? -0.3f : 0.f, 0.03f);
	}
}

// Whether some vehicle_imu instance published for the device after the time.
bool vehicle_imu_of(uint32_t device_id, hrt_abstime after)
{
	for (uint8_t i = 0; i < 4; i++) {
		vIDI::Subscription sub{ORB_ID(vehicle_imu), i};
		vehicle_imu_s r{};

		// Checking the time excludes an old record left in the topic by an earlier pass.
		if (sub.copy(&r) && r.accel_device_id == device_id && r.timestamp > after) {
			return true;
		}
	}

	return false;
}

TEST_F(SensorsTest, ALateImuIsPickedUpWhileDisarmedOnly)
{
	vIDI::Publication<vehicle_control_mode_s> mode_pub{ORB_ID(vehicle_control_mode)};
	const uint32_t kLateImu = kSecondImu + 1;

	// The same sequence disarmed and then armed; the late IMU may appear by itself in the first
	// pass alone.
	for (bool armed : {false, true}) {
		SCOPED_TRACE(armed);
		_fake = second_imu(kSecondImu);   // the first IMU
		_fake->start();
		vehicle_control_mode_s mode{};
		mode.flag_armed = armed;
		mode.timestamp = hrt_absolute_time();
		// Published before the hub starts, so its first cycle already knows the arming state.
		mode_pub.publish(mode);
		start_sensors();
		// Gets past the scan of the first cycle, which runs even when armed and would otherwise
		// pick up the late IMU.
		kav_usleep(2000000);

		auto late = std::make_unique<sensors_test::FakeImu>(kLateImu, 1250);
		late->truth = _fake->truth;
		late->start();
		const hrt_abstime started = hrt_absolute_time();
		hrt_abstime seen = 0;
		// Three rescan intervals of 0.5 s, so a missing IMU in the armed pass is no matter of
		// timing.
		run_for(1500000, [&] {
			if (seen == 0 && vehicle_imu_of(kLateImu, started)) { seen = hrt_absolute_time(); }
		});

		if (armed) {
			EXPECT_EQ(seen, 0u);
			mode.flag_armed = false;
			mode.timestamp = hrt_absolute_time();
			mode_pub.publish(mode);
			const hrt_abstime disarmed = hrt_absolute_time();
			// Slightly longer than one rescan interval: after disarming, the next scan has to find
			// the IMU.
			kav_usleep(600000);
			EXPECT_TRUE(vehicle_imu_of(kLateImu, disarmed));

		} else {
			ASSERT_NE(seen, 0u);
			// One rescan interval of 500 ms plus 20 ms for the start and the first integral.
			EXPECT_LE(seen - started, 520000u);
		}

		// The hub stops before the fake sensors go, and the pause lets its last cycles run out
		// before the next pass.
		run(sensors_main, "sensors stop");
		late.reset();
		_fake.reset();
		kav_usleep(100000);
	}
}

TEST_F(SensorsTest, NotchesOfAnEscThatStopsReportingAreDisabledAfter3s)
{
	// A 150 Hz vibration with one notch on it: the amplitude shows directly whether the notch is
	// active.
	start_icm(kav::world::ImuErrorModel{});
	// Moves the low-pass out of the way, so that the notch is the sole filter acting on the
	// vibration.
	ASSERT_EQ(param_test::set_float("IMU_GYRO_CUTOFF", 5000.f), 0);
	ASSERT_EQ(param_test::set_int("IMU_GYRO_DNF_EN", 1), 0);
	ASSERT_EQ(param_test::set_int("IMU_GYRO_DNF_HMC", 1), 0);
	World::instance().set_vibration(150.0, Eigen::Vector3d{1.0, 0.0, 0.0});
	start_sensors();

	vIDI::Publication<esc_status_s> esc_pub{ORB_ID(esc_status)};
	esc_status_s esc{};
	esc.esc_count = 1;
	esc.esc[0].esc_rpm = 9000;   // 150 Hz
	hrt_abstime last_report = 0;
	bool reporting = true;
	Recorder<vehicle_angular_velocity_s> rate{ORB_ID(vehicle_angular_velocity)};
	const auto step = [&] {
		const hrt_abstime now = hrt_absolute_time();

		// The record's own timestamp paces the reports at 50 ms; it starts at zero, so the first
		// one goes out at once.
		if (now >= esc.timestamp + 50000) {
			if (reporting) { last_report = now; }

			// The record keeps being published with a current time while the ESC's own time stands
			// still; the 3 s have to be measured from the latter.
			esc.esc[0].timestamp = last_report;   // a silent ESC keeps its old report
			esc.esc_online_flags = reporting ? 1 : 0;
			esc.esc[0].esc_rpm = reporting ? 9000 : 0;
			esc.timestamp = now;
			esc_pub.publish(esc);
		}

		rate.poll();
	};

	run_for(1000000, step);
	// The first second is for settling and is discarded, the next one is measured.
	rate.records.clear();
	run_for(1000000, step);
	EXPECT_LT(db(amplitude_at(rate.records, 150.0)), -30.0);

	// the ESC stops: its notches stay for 3 s, then go
	reporting = false;
	run_for(2500000, step);
	rate.records.clear();
	// Measures from 2.5 to 2.9 s after the last report, just before the timeout.
	run_for(400000, step);
	EXPECT_LT(db(amplitude_at(rate.records, 150.0)), -30.0);
	// Moves on to 3.5 s, past the timeout, and gives the filter's removal time to settle.
	run_for(600000, step);
	rate.records.clear();
	run_for(1000000, step);
	// Within 0.1 dB means a gain between about 0.99 and 1.01: the vibration passes unchanged.
	EXPECT_NEAR(db(amplitude_at(rate.records, 150.0)), 0.0, 0.1);
}

TEST_F(SensorsTest, APriorityOfZeroTakesTheImuOutOfTheVoting)
{
	const uint32_t first_imu = start_two_imus(*this);
	vIDI::Subscription selection_sub{ORB_ID(sensor_selection)};
	sensor_selection_s selection{};

	// the first IMU's slots, then its priority 0 while running
	ASSERT_EQ(param_test::set_int("CAL_GYRO0_ID", int32_t(first_imu)), 0);
	ASSERT_EQ(param_test::set_int("CAL_ACC0_ID", int32_t(first_imu)), 0);
	// Parameter changes reach the hub at most once a second, so 1.5 s make sure that this one is
	// in effect before the next.
	kav_usleep(1500000);
	ASSERT_EQ(param_test::set_int("CAL_GYRO0_PRIO", 0), 0);
	kav_usleep(1500000);

	ASSERT_TRUE(selection_sub.copy(&selection));
	EXPECT_EQ(selection.gyro_device_id, kSecondImu);
	vIDI::Subscription status_sub{ORB_ID(sensors_status_imu)};
	sensors_status_imu_s status{};
	ASSERT_TRUE(status_sub.copy(&status));
	EXPECT_EQ(status.gyro_device_ids[0], 0u);   // not voted
	EXPECT_EQ(status.gyro_device_ids[1], kSecondImu);
	// The second IMU takes over without any fault in the first: the priority alone decides.
	EXPECT_EQ(status.gyro_device_id_primary, kSecondImu);
}

TEST_F(SensorsTest, InHilModeASilentImuTimesOutAfter500msWithoutTexts)
{
	start_two_imus(*this, "sensors start -h");

	sensors_test::LogLines log;
	vIDI::Subscription selection_sub{ORB_ID(sensor_selection)};
	sensor_selection_s selection{};
	with_chip([](SimIcm20602 &chip) { chip.set_fault(SimIcm20602::Fault::NotResponding); });
	// Read twice around the 500 ms limit: at 400 ms the silent IMU must still be selected, at 700
	// ms no longer.
	kav_usleep(400000);
	ASSERT_TRUE(selection_sub.copy(&selection));
	EXPECT_NE(selection.gyro_device_id, kSecondImu);   // still waiting
	kav_usleep(300000);
	ASSERT_TRUE(selection_sub.copy(&selection));
	EXPECT_EQ(selection.gyro_device_id, kSecondImu);
	EXPECT_EQ(log.count("fail:"), 0u) << log.text();
}

TEST_F(SensorsTest, AnImuWithoutDeviceIdIsNeverSelected)
{
	// The sensor publishes good data but has device id 0, the value that stands for no sensor.
	_fake = second_imu(0);
	_fake->start();
	start_sensors();
	for (int k=0;k<5;k++) { kav_usleep(100000);
	for (int i=0;i<4;i++){ vIDI::Subscription a{ORB_ID(vehicle_imu), uint8_t(i)}; vehicle_imu_s r{}; printf("DBG imu %d adv %d copy %d id %u %u\n", i, a.advertised(), a.copy(&r), r.accel_device_id, r.gyro_device_id);}
	{ vIDI::Subscription ss{ORB_ID(sensor_selection)}; sensor_selection_s x{}; printf("DBG sel: %d %u\n", ss.copy(&x), x.accel_device_id); } }
	Recorder<sensor_combined_s> combined{ORB_ID(sensor_combined)};
	Recorder<vehicle_angular_velocity_s> rate{ORB_ID(vehicle_angular_velocity)};
	Recorder<vehicle_acceleration_s> accel{ORB_ID(vehicle_acceleration)};
	run_for(1500000, [&] { combined.poll(); rate.poll(); accel.poll(); });
	// Without a selected IMU all three outputs stay silent; they must not fall back on the
	// unidentified sensor.
	EXPECT_TRUE(combined.records.empty());
	EXPECT_TRUE(rate.records.empty());
	EXPECT_TRUE(accel.records.empty());
	std::string out;
	ASSERT_EQ(run(sensors_main, "sensors status", &out), 0);
	EXPECT_NE(out.find("selected gyro: 0"), std::string::npos) << out;
}

} // namespace
