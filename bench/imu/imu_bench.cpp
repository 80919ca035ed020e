// One FIFO cycle of the ICM-20602 driver at 800 Hz: the count, the burst of 10 records over the
// simulated SPI bus, temperature, gyro and accelerometer processing and the four publications; and
// the publishers' part of it alone.
//
// The chip takes its samples outside the timed section, so the simulation of the world is not counted.

#include <benchmark/benchmark.h>

#include <board_bus/board_bus.h>
#include <chip/stm32_gpio.h>
#include <kav_chip/spi_model.h>
#include <kav_devices/sim_icm20602.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>

#include "../../src/drivers/imu/icm20602/ICM20602.hpp"

namespace
{

void start_platform()
{
	static bool started = false;

	if (!started) {
		kav::host::current_thread();
		param_test::start();
		param_control_autosave(false);
		stm32_spiinitialize();
		param_t rate = param_find("IMU_GYRO_RATEMAX");
		const int32_t hz = 800;
		param_set(rate, &hz);
		started = true;
	}
}

I2CSPIDriverConfig board_config()
{
	return I2CSPIDriverConfig{"icm20602", 0x38, I2CSPIBusOption::SPIInternal, BOARD_SPI_BUS, 4, 0,
				  int(InvenSense_ICM20602::SPI_SPEED), 0, SPIDEV_MODE3,
				  KAV_SPIDEV_ID(KAV_SPIDEVTYPE_SENSOR, 0x38), 0, ROTATION_NONE, false, false, 0, 0, nullptr,
				  kav::wq_configurations::SPI4};
}


// Lets the chip fill its FIFO with one batch, sampled now rather than in the timed read.
void one_batch(kav::devices::SimIcm20602 &chip)
{
	kav_usleep(1250);
	kav::host::BigLockGuard lk(kav::host::big_lock());
	chip.select(true);
	chip.select(false);
}

void BM_icm20602_fifo_cycle(benchmark::State &state)
{
	start_platform();
	static kav::devices::SimIcm20602 chip{kav::devices::SimIcm20602::datasheet_errors()};
	static bool attached = kav::chip::spi_attach(4, GPIO_PORTC | GPIO_PIN13, &chip) == 0;

	if (!attached) {
		state.SkipWithError("chip not attached");
		return;
	}

	// Driven by hand: the bus and the probe, then the reset and configuration steps. Its work queue is
	// not started (the log says so once); nothing but this loop runs the driver.
	ICM20602 driver(board_config());

	if (driver.device::SPI::init() != 0) {
		state.SkipWithError("no chip");
		return;
	}

	for (int step = 0; step < 3; step++) {
		driver.RunImpl();
		driver.ScheduleClear();
	}

	one_batch(chip);
	driver.RunImpl();   // the first read after the FIFO reset
	driver.ScheduleClear();

	for (auto _ : state) {
		state.PauseTiming();
		one_batch(chip);
		state.ResumeTiming();
		driver.RunImpl();
	}

	driver.ScheduleClear();

	// every cycle must have been a full read and publication
	sensor_gyro_s last{};
	vIDI::Subscription sub{ORB_ID(sensor_gyro), 0};   // the only instance in this process

	if (!sub.copy(&last) || last.samples != 10 || last.timestamp_sample != hrt_absolute_time()) {
		state.SkipWithError("the cycle did not publish");
	}
}
BENCHMARK(BM_icm20602_fifo_cycle);

// The publishers alone: 10 gyro and 5 accelerometer samples into their FIFO and per-sample topics.
void BM_publish_imu_batch(benchmark::State &state)
{
	start_platform();
	KAVGyroscope gyro{0x380022};
	KAVAccelerometer accel{0x380022};
	gyro.set_scale(1e-3f);
	accel.set_scale(5e-3f);
	sensor_gyro_fifo_s g{};
	sensor_accel_fifo_s a{};

	for (auto _ : state) {
		g.samples = 10;
		a.samples = 5;

		for (int i = 0; i < 10; i++) {
			g.x[i] = int16_t(i);
			g.y[i] = int16_t(-i);
			g.z[i] = int16_t(2 * i);
		}

		benchmark::DoNotOptimize(gyro.updateFIFO(g));
		benchmark::DoNotOptimize(accel.updateFIFO(a));
	}
}
BENCHMARK(BM_publish_imu_batch);

} // namespace

BENCHMARK_MAIN();
