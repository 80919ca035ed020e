// One read-and-publish cycle of each of the board's other sensor drivers over its simulated bus:
// the ICM-20649 FIFO read at 800 Hz (count, burst of 12 records, processing, four publications), an
// MS5611 pressure collect with the next conversion command, and an RM3100 result read.
//
// The chips sample the world outside the timed section where they can (the virtual time passes there).

#include <benchmark/benchmark.h>

#include <board_bus/board_bus.h>
#include <chip/stm32_gpio.h>
#include <kav_chip/spi_model.h>
#include <kav_devices/sim_icm20649.h>
#include <kav_devices/sim_ms5611.h>
#include <kav_devices/sim_rm3100.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/sensor_baro.h>
#include <vidi/topics/sensor_gyro.h>
#include <vidi/topics/sensor_mag.h>

#include "../../src/drivers/barometer/ms5611/ms5611.h"
#include "../../src/drivers/imu/icm20649/ICM20649.hpp"
#include "../../src/drivers/magnetometer/rm3100/RM3100.hpp"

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

I2CSPIDriverConfig spi_config(const char *name, uint16_t type, int bus, int frequency, const kav::wq_config_t &wq)
{
	return I2CSPIDriverConfig{name, type, I2CSPIBusOption::SPIInternal, BOARD_SPI_BUS, bus, 0, frequency, 0,
				  SPIDEV_MODE3, KAV_SPIDEV_ID(KAV_SPIDEVTYPE_SENSOR, type), 0, ROTATION_NONE, false, false,
				  5611, 0, nullptr, wq};
}

// Lets virtual time pass until the chip holds one batch of 12 records (sampled now, not in the read).
void one_batch(kav::devices::SimIcm20649 &chip)
{
	kav_usleep(1333);

	for (;;) {
		{
			kav::host::BigLockGuard lk(kav::host::big_lock());
			chip.transfer({7000000, 3, 8}, nullptr, nullptr, 0);

			if (chip.fifo_bytes() >= 12 * 12) {
				return;
			}
		}

		kav_usleep(10);
	}
}

void BM_icm20649_fifo_cycle(benchmark::State &state)
{
	start_platform();
	static kav::devices::SimIcm20649 chip;
	static bool attached = kav::chip::spi_attach(1, GPIO_PORTC | GPIO_PIN2, &chip) == 0;

	if (!attached) {
		state.SkipWithError("chip not attached");
		return;
	}

	// driven by hand: its work queue is not started
	ICM20649 driver(spi_config("icm20649", 0x25, 1, 7000000, kav::wq_configurations::SPI1));

	if (driver.device::SPI::init() != 0) {
		state.SkipWithError("no chip");
		return;
	}

	for (int step = 0; step < 3; step++) {   // reset, wake-up, configuration
		kav_usleep(100000);
		driver.RunImpl();
		driver.ScheduleClear();
	}

	for (auto _ : state) {
		state.PauseTiming();
		one_batch(chip);
		state.ResumeTiming();
		driver.RunImpl();
	}

	driver.ScheduleClear();
	// every cycle must have been a full read and publication
	sensor_gyro_s last{};
	vIDI::Subscription sub{ORB_ID(sensor_gyro), 0};

	if (!sub.copy(&last) || last.samples != 12 || last.timestamp_sample != hrt_absolute_time()) {
		state.SkipWithError("the cycle did not publish");
	}
}
BENCHMARK(BM_icm20649_fifo_cycle);

void BM_ms5611_cycle(benchmark::State &state)
{
	start_platform();
	static kav::devices::SimMs5611 chip;
	static bool attached = kav::chip::spi_attach(4, GPIO_PORTC | GPIO_PIN14, &chip) == 0;
	// one driver for every run of the benchmark (a topic instance stays taken once advertised)
	static I2CSPIDriverBase *driver = attached ? MS5611::instantiate(spi_config("ms5611", 0x3d, 4, 16000000,
					  kav::wq_configurations::SPI4), 0) : nullptr;

	if (driver == nullptr) {
		state.SkipWithError("no chip");
		return;
	}

	auto *ms5611 = static_cast<MS5611 *>(driver);
	ms5611->ScheduleClear();

	// a whole sequence (temperature, three pressures) before the timed cycles
	for (int i = 0; i < 4; i++) {
		kav_usleep(10000);
		ms5611->RunImpl();
		ms5611->ScheduleClear();
	}

	for (auto _ : state) {
		state.PauseTiming();
		ms5611->ScheduleClear();   // each cycle schedules the next: only this loop runs it
		kav_usleep(10000);   // the conversion
		state.ResumeTiming();
		ms5611->RunImpl();
	}

	ms5611->ScheduleClear();
	// the latest pressure on whichever instance this driver has
	bool published = false;

	for (uint8_t i = 0; i < 4; i++) {
		sensor_baro_s last{};
		vIDI::Subscription sub{ORB_ID(sensor_baro), i};
		published = published || (sub.copy(&last) && last.pressure > 90000.f
					   && last.timestamp + 40000 >= hrt_absolute_time());
	}

	if (!published) {
		state.SkipWithError("no pressure published");
	}

}
BENCHMARK(BM_ms5611_cycle);

void BM_rm3100_cycle(benchmark::State &state)
{
	start_platform();
	static kav::devices::SimRm3100 chip;
	static bool attached = kav::chip::spi_attach(4, GPIO_PORTC | GPIO_PIN15, &chip) == 0;
	static I2CSPIDriverBase *driver = attached ? RM3100::instantiate(spi_config("rm3100", 0x07, 4, 1000000,
					  kav::wq_configurations::SPI4), 0) : nullptr;

	if (driver == nullptr) {
		state.SkipWithError("no chip");
		return;
	}

	auto *rm3100 = static_cast<RM3100 *>(driver);
	rm3100->ScheduleClear();

	for (auto _ : state) {
		state.PauseTiming();
		rm3100->ScheduleClear();
		kav_usleep(13334);   // a new measurement at 75 Hz
		state.ResumeTiming();
		rm3100->RunImpl();
	}

	rm3100->ScheduleClear();
	sensor_mag_s last{};
	vIDI::Subscription sub{ORB_ID(sensor_mag), 0};

	if (!sub.copy(&last) || last.timestamp + 20000 < hrt_absolute_time()) {
		state.SkipWithError("no field published");
	}

}
BENCHMARK(BM_rm3100_cycle);

} // namespace

BENCHMARK_MAIN();
