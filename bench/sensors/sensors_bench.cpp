// The angular-velocity filter chain per raw sample with every filter on (12 ESC notches, 3 spectrum
// notches, 2 static notches, the low-pass) against as many bare biquad steps; and, in virtual time,
// the delay from a gyro sample to its vehicle_angular_velocity on the simulated ICM-20602.

#include <benchmark/benchmark.h>

#include <board_bus/board_bus.h>
#include <chip/stm32_gpio.h>
#include <kav_chip/spi_model.h>
#include <kav_devices/sim_icm20602.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <modules/sensors/fake_imu_test_helper.hpp>
#include <modules/sensors/vehicle_angular_velocity/VehicleAngularVelocity.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/esc_status.h>
#include <vidi/topics/sensor_gyro_fft.h>
#include <vidi/topics/sensor_gyro_fifo.h>
#include <vidi/topics/vehicle_angular_velocity.h>
#include <vidi/topics/vehicle_imu_status.h>

#include <chrono>
#include <cmath>

// Times the filter chain by calling FilterAngularVelocity directly on blocks of 32 three-axis
// samples, after configure has fed the same object its topics and stopped it. Cascades of plain
// sections run over the same signal, once for a ratio and once as a benchmark of their own. The
// last benchmark instead starts the driver and the sensors module on a simulated chip and compares
// the two timestamps inside each published message. Set-up is held in statics because a benchmark
// body can run more than once in a process.
extern "C" int icm20602_main(int argc, char *argv[]);
extern "C" int sensors_main(int argc, char *argv[]);

namespace
{

constexpr int kEscs = 4;
constexpr int kHarmonics = 3;      // 12 ESC notches per axis
// Sections per axis: 4 * 3 ESC notches + 3 spectrum notches + 2 static notches + 1 low-pass = 18.
// Keep it in step with what configure switches on, or the ratio compares unequal work.
constexpr int kSections = kEscs * kHarmonics + 3 + 2 + 1;
// The status, FIFO and spectrum messages all carry this id, which marks them as coming from one
// gyro.
constexpr uint32_t kDeviceId = 0x2a0001;

void start_platform()
{
	static bool started = false;

	if (!started) {
		kav::host::current_thread();
		param_test::start();
		param_control_autosave(false);
		stm32_spiinitialize();
		started = true;
	}
}

void set(const char *name, float value)
{
	param_t p = param_find(name);

	// param_set takes an untyped pointer, so the value must have the parameter's own type: the
	// bits of 3.0f read as an integer would be 1077936128.
	if (param_type(p) == PARAM_TYPE_INT32) {
		const int32_t v = int32_t(value);
		param_set(p, &v);

	} else {
		param_set(p, &value);
	}
}

// Publishes what the filter object needs to switch every filter on, and lets it configure them.
void configure(sensors::VehicleAngularVelocity &vav)
{
	set("IMU_GYRO_DNF_EN", 3);
	set("IMU_GYRO_DNF_HMC", kHarmonics);
	set("IMU_GYRO_NF0_FRQ", 60);
	set("IMU_GYRO_NF1_FRQ", 90);
	set("IMU_GYRO_CUTOFF", 40);
	set("IMU_GYRO_RATEMAX", 800);

	// Static, so the publishers outlive this call, as does the filter object that reads their
	// topics.
	static vIDI::PublicationMulti<vehicle_imu_status_s> status_pub{ORB_ID(vehicle_imu_status)};
	static vIDI::PublicationMulti<sensor_gyro_fifo_s> fifo_pub{ORB_ID(sensor_gyro_fifo)};
	static vIDI::Publication<esc_status_s> esc_pub{ORB_ID(esc_status)};
	static vIDI::Publication<sensor_gyro_fft_s> fft_pub{ORB_ID(sensor_gyro_fft)};

	const hrt_abstime now = hrt_absolute_time();
	vehicle_imu_status_s status{};
	status.gyro_device_id = kDeviceId;
	status.gyro_rate_hz = 800.f;
	status.gyro_raw_rate_hz = 8000.f;
	status.timestamp = now;
	status_pub.publish(status);

	sensor_gyro_fifo_s fifo{};
	fifo.device_id = kDeviceId;
	// 125 us between samples is the 8000 Hz raw rate given in the status message; the two must
	// agree.
	fifo.dt = 125.f;
	fifo.scale = 1e-3f;
	fifo.samples = 1;
	fifo.timestamp = fifo.timestamp_sample = now;
	fifo_pub.publish(fifo);

	esc_status_s esc{};
	esc.esc_count = kEscs;
	// One bit per ESC: (1 << 4) - 1 = 15 marks ESCs 0 to 3 online.
	esc.esc_online_flags = (1u << kEscs) - 1;

	for (int i = 0; i < kEscs; i++) {
		// 6000, 6300, 6600 and 6900 rpm are 100, 105, 110 and 115 turns per second, so each ESC
		// gives a frequency of its own.
		esc.esc[i].esc_rpm = 6000 + 300 * i;
		esc.esc[i].timestamp = now;
	}

	esc.timestamp = now;
	esc_pub.publish(esc);

	sensor_gyro_fft_s fft{};
	fft.device_id = kDeviceId;
	fft.sensor_sample_rate_hz = 8000.f;
	fft.resolution_hz = 15.f;

	for (int i = 0; i < 3; i++) {
		// Peaks at 150, 220 and 290 Hz, the same on each axis.
		fft.peak_frequencies_x[i] = fft.peak_frequencies_y[i] = fft.peak_frequencies_z[i] = 150.f + 70.f * float(i);
	}

	fft.timestamp = now;
	fft_pub.publish(fft);

	// Started only after the first round of messages, so that there is data on the topics from the
	// beginning.
	vav.Start();

	// the ESC notches come up one per axis and update
	for (int i = 0; i < 40; i++) {
		// Each round carries a fresh time, so the ESC, status and spectrum data do not age over
		// the 40 rounds, 200 ms of virtual time.
		esc.timestamp = hrt_absolute_time();

		for (int e = 0; e < kEscs; e++) { esc.esc[e].timestamp = esc.timestamp; }

		esc_pub.publish(esc);
		status.timestamp = fft.timestamp = fifo.timestamp = fifo.timestamp_sample = esc.timestamp;
		status_pub.publish(status);
		fft_pub.publish(fft);
		fifo_pub.publish(fifo);   // runs the item
		kav_usleep(5000);
	}

	// From here on the benchmark calls the filter directly on its own thread, so the object is
	// taken off its topics first.
	vav.Stop();
}

// A plain Direct Form I section.
struct Biquad {
	// The poles have magnitude sqrt(0.81) = 0.9, so the output stays bounded however long the
	// state is carried on. The b terms sum to zero, which blocks a constant input.
	float b0{0.9f}, b1{-1.8f}, b2{0.9f}, a1{-1.79f}, a2{0.81f};
	float x1{0}, x2{0}, y1{0}, y2{0};

	float step(float x)
	{
		const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
		// The older value moves first; the other order would lose x1 before it reaches x2. From
		// rest, two inputs of 1 give 0.9 and then 0.711.
		x2 = x1;
		x1 = x;
		y2 = y1;
		y1 = y;
		return y;
	}
};

void fill(float (&data)[3][32], int offset)
{
	for (int a = 0; a < 3; a++) {
		for (int i = 0; i < 32; i++) {
			// A sine of amplitude 0.1, one radian apart between axes. Raising offset by one slides
			// the block by one sample.
			data[a][i] = 0.1f * std::sin(0.37f * float(offset + i) + float(a));
		}
	}
}

void BM_gyro_filter_chain(benchmark::State &state)
{
	start_platform();
	static sensors::VehicleAngularVelocity vav;
	static bool configured = false;

	if (!configured) {
		configure(vav);
		configured = true;
	}

	float data[3][32];
	int n = 0;

	for (auto _ : state) {
		// The refill is inside the timed loop here and in the bare loops, so its cost is on both
		// sides of the comparison.
		fill(data, n++);
		benchmark::DoNotOptimize(vav.FilterAngularVelocity(data, 32));
	}

	state.SetItemsProcessed(state.iterations() * 32);   // 3-axis samples
	// kIsRate divides by the measured time and kInvert turns that over, giving seconds per sample:
	// 20 million samples a second read as 50e-9.
	state.counters["ns_per_3axis_sample"] = benchmark::Counter(double(state.iterations()) * 32,
						 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);

	// the same number of bare sections over the same samples, timed here for the ratio
	Biquad sections[3][kSections];
	const int runs = 20000;
	const auto start = std::chrono::steady_clock::now();

	for (int r = 0; r < runs; r++) {
		fill(data, r);

		for (int axis = 0; axis < 3; axis++) {
			// Each section filters the whole block in place before the next one reads it, so the
			// 18 form a cascade. Their state carries over to the next block.
			for (Biquad &s : sections[axis]) {
				for (float &x : data[axis]) { x = s.step(x); }
			}

			benchmark::DoNotOptimize(data[axis][31]);
		}
	}

	const double bare_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count()
			       / (double(runs) * 32.0);
	// The chain is timed again with the same clock, run count and input as the bare sections, so
	// the ratio does not mix two ways of measuring.
	const auto chain_start = std::chrono::steady_clock::now();

	for (int r = 0; r < runs; r++) {
		fill(data, r);
		benchmark::DoNotOptimize(vav.FilterAngularVelocity(data, 32));
	}

	const double chain_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - chain_start).count()
				/ (double(runs) * 32.0);
	state.counters["ratio_to_bare_biquads"] = chain_ns / bare_ns;   // target: at most 1.5
}
BENCHMARK(BM_gyro_filter_chain);

void BM_bare_biquads(benchmark::State &state)
{
	Biquad sections[3][kSections];
	float data[3][32];
	int n = 0;

	for (auto _ : state) {
		fill(data, n++);

		for (int axis = 0; axis < 3; axis++) {
			for (Biquad &s : sections[axis]) {
				for (float &x : data[axis]) {
					x = s.step(x);
				}
			}

			// The last sample depends on the earlier ones through the filter state, so using it
			// keeps the compiler from dropping the work.
			benchmark::DoNotOptimize(data[axis][31]);
		}
	}

	state.SetItemsProcessed(state.iterations() * 32);
	state.counters["ns_per_3axis_sample"] = benchmark::Counter(double(state.iterations()) * 32,
						 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_bare_biquads);

// Virtual time from a gyro sample to the vehicle_angular_velocity that carries it, on the booted chain:
// the maximum over one second must stay inside the chip's 1250 us read cycle.
void BM_gyro_sample_to_publication(benchmark::State &state)
{
	start_platform();
	// Never deleted: the bus keeps the pointer for the driver, which goes on running after this
	// body returns.
	static kav::devices::SimIcm20602 *chip = nullptr;

	if (chip == nullptr) {
		set("IMU_GYRO_RATEMAX", 800);
		chip = new kav::devices::SimIcm20602();
		// The model must be on bus 4 before the driver starts with -b 4 and looks for its chip
		// there.
		kav::chip::spi_attach(4, GPIO_PORTC | GPIO_PIN13, chip);
		sensors_test::run(icm20602_main, "icm20602 -s -b 4 -R 0 start");
		sensors_test::run(sensors_main, "sensors start");
		kav_usleep(1000000);
	}

	vIDI::Subscription sub{ORB_ID(vehicle_angular_velocity)};
	uint64_t worst = 0;
	uint64_t published = 0;

	for (auto _ : state) {
		const hrt_abstime end = hrt_absolute_time() + 1000000;

		while (hrt_absolute_time() < end) {
			// Polling only decides when a message is seen. The delay comes from timestamps within
			// the message, so the 500 us step does not add to it.
			kav_usleep(500);
			vehicle_angular_velocity_s v{};

			while (sub.update(&v)) {
				// A sample taken at 10000 and published at 10400 gives 400 us.
				const uint64_t delay = v.timestamp - v.timestamp_sample;
				worst = delay > worst ? delay : worst;
				published++;
			}
		}
	}

	state.counters["max_delay_us"] = double(worst);
	// Each iteration spans one virtual second, so dividing by the iterations gives a rate.
	state.counters["publications_per_s"] = double(published) / double(state.iterations());

	// A delay of exactly 1250 us, one period at 800 Hz, already fails.
	if (worst >= 1250) {
		state.SkipWithError("a sample was published after its read cycle");
	}
}
BENCHMARK(BM_gyro_sample_to_publication)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
