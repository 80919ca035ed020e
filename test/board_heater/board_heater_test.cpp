// The heater on the board: the ICM-20602 and its driver on SPI bus 4, the heater switching the world's
// IMU board heater through the /dev/kavio double, the board in 15 degC air. The accelerometer's
// temperature must reach 55 degC and hold it within 0.5 degC, and the heater's mean duty must be what
// the board loses to the air at that temperature (less its own dissipation) over the heater's power.

#include <gtest/gtest.h>

#include <board_bus/board_bus.h>
#include <chip/stm32_gpio.h>
#include <drivers/drv_hrt.h>
#include <driver_test_helpers.h>
#include <kav_chip/spi_model.h>
#include <kav_devices/kavio_heater_double.h>
#include <kav_devices/sim_icm20602.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/heater_status.h>
#include <vidi/topics/sensor_accel.h>
#include <world/board_thermal.h>
#include <world/world.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

extern "C" int icm20602_main(int argc, char *argv[]);
extern "C" int heater_main(int argc, char *argv[]);

using kav::world::World;

namespace
{

constexpr uint64_t kSampleUs = 100000;
constexpr double kTarget = 55.0;

struct Sample {
	uint64_t time_us;   // virtual time
	double temperature;
};

class BoardHeaterTest : public testing::Test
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
		ASSERT_EQ(param_test::set_int("IMU_GYRO_RATEMAX", 400), 0);
		World::instance().set_at_rest();
		_model.ambient_c = 15.0;
		World::instance().set_board_thermal(&_model);
		ASSERT_TRUE(_kavio.registered());
		ASSERT_EQ(kav::chip::spi_attach(4, GPIO_PORTC | GPIO_PIN13, _chip.get()), 0);
		std::string out;
		ASSERT_EQ(driver_test::command(icm20602_main, "icm20602", "-s -b 4 -R 0 start", &out), 0) << out;
		kav_usleep(200000);
	}

	void TearDown() override
	{
		driver_test::command(heater_main, "heater", "stop");
		driver_test::command(icm20602_main, "icm20602", "stop");
		kav_usleep(20000);
		kav::chip::spi_detach(_chip.get());
		World::instance().set_board_thermal(nullptr);
		driver_test::release_topics({ORB_ID(sensor_accel), ORB_ID(heater_status)});
	}

	// The accelerometer's temperature every 100 ms for the given time.
	std::vector<Sample> watch(uint64_t for_us)
	{
		std::vector<Sample> out;
		const uint64_t end = kav::host::now() + for_us;

		while (kav::host::now() < end) {
			kav_usleep(kSampleUs);
			sensor_accel_s a{};

			if (_accel_sub.copy(&a)) {
				out.push_back({kav::host::now(), double(a.temperature)});
				_accel_device_id = a.device_id;
			}
		}

		return out;
	}

	kav::world::BoardThermalModel _model;
	kav::devices::KavioHeaterDouble _kavio;
	std::unique_ptr<kav::devices::SimIcm20602> _chip{new kav::devices::SimIcm20602({}, kav::devices::SimIcm20602::board_mounting())};
	vIDI::Subscription _accel_sub{ORB_ID(sensor_accel)};
	uint32_t _accel_device_id{0};
};

TEST_F(BoardHeaterTest, HoldsTheImuAtItsTargetFromFifteenDegreeAir)
{
	const std::vector<Sample> cold = watch(500000);
	ASSERT_FALSE(cold.empty());
	EXPECT_NEAR(cold.back().temperature, 15.0, 0.1) << "the board starts in the air";

	std::string out;
	ASSERT_EQ(driver_test::command(heater_main, "heater", "start", &out), 0) << out;

	// warming at up to 4.4 W against 2 W lost at the target: about 75 s
	const std::vector<Sample> warming = watch(150000000);
	size_t reached = warming.size();

	for (size_t i = 0; i < warming.size(); i++) {
		if (warming[i].temperature >= kTarget - 0.5) {
			reached = i;
			break;
		}
	}

	ASSERT_LT(reached, warming.size()) << "last " << warming.back().temperature;
	const double reached_s = double(warming[reached].time_us - warming.front().time_us) * 1e-6;
	EXPECT_GT(reached_s, 40.0);
	EXPECT_LT(reached_s, 120.0);

	for (size_t i = reached; i < warming.size(); i++) {
		ASSERT_NEAR(warming[i].temperature, kTarget, 0.5) << "at " << i;
	}

	// held for two more minutes: within 0.5 degC, and the mean duty that the energy balance asks
	const uint64_t from = kav::host::now();
	const std::vector<Sample> held = watch(120000000);
	const uint64_t to = kav::host::now();
	double mean = 0.0;

	for (const Sample &s : held) {
		ASSERT_NEAR(s.temperature, kTarget, 0.5) << "at " << s.time_us;
		mean += s.temperature;
	}

	mean /= double(held.size());
	const double duty = double(_kavio.on_time(from, to)) / double(to - from);
	const double supply = World::instance().truth(to).battery_voltage_v;
	const double heater_w = supply * supply / _model.heater_ohm;
	const double loss_w = _model.loss_w_per_k * (mean - 15.0) - _model.own_power_w;
	EXPECT_NEAR(duty, loss_w / heater_w, 0.05 * loss_w / heater_w) << "mean " << mean << " supply " << supply;

	heater_status_s status{};
	vIDI::Subscription status_sub{ORB_ID(heater_status)};
	ASSERT_TRUE(status_sub.copy(&status));
	EXPECT_TRUE(status.temperature_target_met);
	EXPECT_EQ(status.device_id, _accel_device_id);
	EXPECT_NEAR(status.temperature_sensor, kTarget, 0.5);
}

} // namespace
