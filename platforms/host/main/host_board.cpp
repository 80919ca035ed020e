#include "external_parts.h"
#include "host_board.h"
#include "motor_outputs.h"
#include "scenario_fault_chip.h"
#include "vehicle_setup.h"

#include <chip/sim_adc.h>
#include <chip/stm32_gpio.h>
#include <kav_chip/gpio_model.h>
#include <kav_chip/serial_model.h>
#include <kav_chip/spi_model.h>
#include <kav_chip/i2c_model.h>
#include <kav_devices/sim_dshot_esc.h>
#include <kav_devices/sim_airspeed.h>
#include <kav_devices/sim_crsf_rc.h>
#include <kav_devices/sim_fram.h>
#include <kav_devices/sim_sbus_rc.h>
#include <kav_devices/sim_icm20602.h>
#include <kav_devices/sim_icm20649.h>
#include <kav_devices/sim_kavio.h>
#include <kav_devices/sim_ms5611.h>
#include <kav_devices/planted_errors.h>
#include <kav_devices/sim_analog_pitot.h>
#include <kav_devices/sim_pwm_source.h>
#include <kav_devices/sim_rgbled.h>
#include <kav_devices/sim_rm3100.h>
#include <kav_devices/sim_ublox.h>
#include <kav_host/lockstep.h>
#include <world/scenario.h>
#include <world/vehicle.h>
#include <world/world.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <vector>

namespace
{
constexpr int kFramBus = 2;
constexpr uint32_t kFramCs = GPIO_PORTD | GPIO_PIN10;
constexpr int kImuBus = 4;
constexpr uint32_t kIcm20602Cs = GPIO_PORTC | GPIO_PIN13;

kav::devices::PlantedErrors g_planted;   // none until plant_sensor_errors

// A chip's axes from the vehicle's body axes: its mounting on the board, the board's tilt in the frame.
Eigen::Matrix3d chip_from_body(const Eigen::Matrix3d &mounting)
{
	return mounting * g_planted.board_from_body();
}

int attach_imu()
{
	using kav::devices::SimIcm20602;
	auto *icm20602 = new (std::nothrow) SimIcm20602(
		kav::devices::with_planted(SimIcm20602::datasheet_errors(), g_planted.imu[0], SimIcm20602::board_mounting()),
		chip_from_body(SimIcm20602::board_mounting()));

	if (icm20602 == nullptr) {
		return -1;
	}

	// the vehicle stands level on the ground (a steady turn would look like a gyro bias)
	kav::world::World::instance().set_at_rest();
	return spi_attach_named(kImuBus, kIcm20602Cs, "icm20602_spi4", icm20602);
}

// The two barometers: "ms5611 -s -b 4 start" and "ms5611 -s -b 1 start".
int attach_barometers()
{
	const struct {
		int bus;
		uint32_t cs;
		const char *name;   // of a scenario's sensor fault
	} baros[] = {{4, GPIO_PORTC | GPIO_PIN14, "ms5611_spi4"}, {1, GPIO_PORTD | GPIO_PIN7, "ms5611_spi1"}};

	for (int i = 0; i < kav::devices::PlantedErrors::kBaros; i++) {
		const auto &b = baros[i];
		auto *ms5611 = new (std::nothrow) kav::devices::SimMs5611();

		if (ms5611 == nullptr) {
			return -1;
		}

		ms5611->set_pressure_offset(g_planted.baro_offset_pa[i]);

		// the board warms up a few degrees after power-up
		ms5611->set_warming(4.0, 180.0);
		const int ret = spi_attach_named(b.bus, b.cs, b.name, ms5611);

		if (ret != 0) {
			return ret;
		}
	}

	return 0;
}

// The magnetometer: "rm3100 -s -b 4 -R 8 start" (mounted rolled 180 degrees).
int attach_magnetometer()
{
	using kav::devices::SimRm3100;
	const Eigen::Matrix3d mounting = SimRm3100::board_mounting();
	auto *rm3100 = new (std::nothrow) SimRm3100(chip_from_body(mounting));

	if (rm3100 == nullptr) {
		return -1;
	}

	rm3100->set_iron(mounting * g_planted.mag.hard_iron, kav::devices::chip_matrix(mounting, g_planted.mag.soft_iron));
	return spi_attach_named(4, GPIO_PORTC | GPIO_PIN15, "rm3100_spi4", rm3100);
}

// The two wide-range IMUs on SPI 1 (PC2) and SPI 4 (PE4); the board script starts both.
int attach_wide_range_imus()
{
	const struct {
		int bus;
		uint32_t cs;
		const char *name;
		uint64_t noise_seed;   // each part its own noise
		int planted;           // its planted errors
	} imus[] = {{1, GPIO_PORTC | GPIO_PIN2, "icm20649_spi1", 2, 1}, {4, GPIO_PORTE | GPIO_PIN4, "icm20649_spi4", 3, 2}};

	for (const auto &i : imus) {
		using kav::devices::SimIcm20649;
		const Eigen::Matrix3d mounting = SimIcm20649::board_mounting();
		auto *icm20649 = new (std::nothrow) SimIcm20649(
			kav::devices::with_planted(SimIcm20649::datasheet_errors(i.noise_seed), g_planted.imu[i.planted], mounting),
			chip_from_body(mounting));
		const int ret = spi_attach_named(i.bus, i.cs, i.name, icm20649);

		if (ret != 0) {
			return ret;
		}
	}

	return 0;
}

// The airspeed sensors on the external I2C bus 1, measuring the world's dynamic pressure: each
// driver starts by its SENS_EN_* in rc.sensors ("ms4525do start -X", "ms5525dso start -X",
// "sdp3x start -X").
int attach_airspeed_sensors()
{
	constexpr int kBus = 1;
	auto *ms4525do = new (std::nothrow) kav::devices::SimMs4525do();
	auto *ms5525dso = new (std::nothrow) kav::devices::SimMs5525dso();
	auto *sdp3x = new (std::nothrow) kav::devices::SimSdp3x();

	if (ms4525do == nullptr || ms5525dso == nullptr || sdp3x == nullptr) {
		delete ms4525do;
		delete ms5525dso;
		delete sdp3x;
		return -1;
	}

	// about a count of the MS4525DO: a real pitot never reads the same pressure for long
	constexpr double kPressureNoisePa = 1.0;
	ms4525do->set_pressure_noise(kPressureNoisePa, 4525);
	ms5525dso->set_pressure_noise(kPressureNoisePa, 5525);
	sdp3x->set_pressure_noise(kPressureNoisePa, 3100);

	int ret = kav::chip::i2c_attach(kBus, kav::devices::SimMs4525do::kAddress, ms4525do);
	ret = ret == 0 ? kav::chip::i2c_attach(kBus, kav::devices::SimMs5525dso::kAddress, ms5525dso) : ret;
	return ret == 0 ? kav::chip::i2c_attach(kBus, 0x21, sdp3x) : ret;
}

// The status LED on the external I2C bus 1 (rcS tries each LED driver with "start -X -q").
std::string g_status_led = "tca62724";

template<typename Chip>
int attach_led(uint8_t address)
{
	auto *led = new (std::nothrow) Chip();
	return led == nullptr ? -1 : kav::chip::i2c_attach(1, address, led);
}

int attach_status_led()
{
	if (g_status_led == "ncp5623c") { return attach_led<kav::devices::SimNcp5623c>(kav::devices::SimNcp5623c::kAddress); }

	if (g_status_led == "lp5562") { return attach_led<kav::devices::SimLp5562>(kav::devices::SimLp5562::kAddress); }

	if (g_status_led == "is31fl3195") { return attach_led<kav::devices::SimIs31fl3195>(kav::devices::SimIs31fl3195::kAddress); }

	if (g_status_led == "aw2023") { return attach_led<kav::devices::SimAw2023>(kav::devices::SimAw2023::kAddress); }

	return attach_led<kav::devices::SimTca62724>(kav::devices::SimTca62724::kAddress);
}

// The GNSS receiver on the main GPS port: "gps start -d /dev/ttyS2 ...".
bool g_gnss_ublox = true;

int attach_gnss()
{
	if (!g_gnss_ublox) {
		return 0;
	}

	auto *receiver = new (std::nothrow) kav::devices::SimUblox(kGps1Port);

	if (receiver == nullptr || kav::chip::serial_bind_peer(kGps1Port, receiver) != 0) {
		return -1;
	}

	receiver->power_on();
	return 0;
}

// The pilot's receiver on TELEM 2, with its transmitter sending the scenario's sticks: CRSF
// (RC_CRSF_PRT_CFG 102 of the board defaults: "crsf_rc start -d /dev/ttyS1"), or S.BUS for
// RC_SBUS_PRT_CFG 102.
constexpr const char *kRcPort = "/dev/ttyS1";
RcReceiver g_rc_kind = RcReceiver::Crsf;
kav::devices::RcTransmitter *g_rc_receiver = nullptr;

// The I/O co-processor on USART6 and its boot loader's port /dev/ttyS3; its firmware area is kept in
// the instance folder. A new instance's part comes programmed with the build's image, as from the
// factory, or blank (kavio_blank) so that the start script finds no firmware and flashes it.
kav::devices::SimKavio *g_kavio = nullptr;
bool g_kavio_blank = false;

std::vector<uint8_t> factory_image()
{
	std::ifstream f(std::string(KAV_ROMFS_DIR) + "/extras/velunoria_io-v2_default.bin", std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

int attach_kavio(const std::string &root)
{
	const std::string flash = root + "/kavio_flash.bin";
	const bool new_part = !std::ifstream(flash).good();
	g_kavio = new (std::nothrow) kav::devices::SimKavio(flash);

	if (g_kavio == nullptr) {
		return -ENOMEM;
	}

	set_main_outputs(g_kavio);
	const int ret = g_kavio->attach();
	const std::vector<uint8_t> image = new_part && !g_kavio_blank ? factory_image() : std::vector<uint8_t>();

	if (ret == 0 && !image.empty()) {
		g_kavio->load_firmware(image);
	}

	return ret;
}

int attach_rc_receiver()
{
	if (g_rc_kind == RcReceiver::KavioSbus) {
		g_kavio->set_rc_protocol(kav::devices::SimKavio::RcProtocol::Sbus);
		return 0;
	}

	if (g_rc_kind == RcReceiver::Sbus) {
		g_rc_receiver = new (std::nothrow) kav::devices::SimSbusRc(kRcPort);

	} else {
		g_rc_receiver = new (std::nothrow) kav::devices::SimCrsfRc(kRcPort);
	}

	return g_rc_receiver != nullptr ? g_rc_receiver->start() : -1;
}

// The scenario's PWM source ("at T pwm ...") on AUX 5, TIM4 channel 2's pin ("pwm_input start").
int attach_pwm_source()
{
	auto *source = new (std::nothrow) kav::devices::SimPwmSource(GPIO_PORTD | GPIO_PIN13);
	return source != nullptr ? source->attach() : -ENOMEM;
}

int attach_sensors()
{
	int ret = attach_imu();
	ret = ret == 0 ? attach_wide_range_imus() : ret;
	ret = ret == 0 ? attach_barometers() : ret;
	ret = ret == 0 ? attach_magnetometer() : ret;
	ret = ret == 0 ? attach_gnss() : ret;
	ret = ret == 0 ? attach_airspeed_sensors() : ret;
	ret = ret == 0 ? attach_status_led() : ret;
	ret = ret == 0 ? kav::devices::SimDshotEscs::instance().attach() : ret;
	// the ESCs' serial telemetry on the GPS 2 port (DSHOT_TEL_CFG 202)
	ret = ret == 0 ? kav::devices::SimDshotEscs::instance().attach_telemetry("/dev/ttyS5") : ret;
	ret = ret == 0 ? attach_external_parts() : ret;
	ret = ret == 0 ? attach_pwm_source() : ret;
	return ret == 0 ? attach_rc_receiver() : ret;
}

// The power module of battery 1 on its converter channels (voltage 14, current 15) through the
// board's dividers (BAT1_V_DIV 12.02, BAT1_A_PER_V 39.877 of the board defaults), from the world's
// battery every 10 ms, with the power-valid lines; and the analog pitot on channel 8.
constexpr uint64_t kBatteryFeedUs = 10000;
kav::host::ClockEvent g_battery_feed;

uint16_t adc_counts(double volts)
{
	const double counts = volts / 3.3 * 65536.0 + 0.5;
	return uint16_t(counts < 0.0 ? 0.0 : (counts > 65535.0 ? 65535.0 : counts));
}

void feed_battery(void *)
{
	const uint64_t now = kav::host::now();
	const kav::world::Truth t = kav::world::World::instance().truth(now);
	kav::chip::set_adc_channel(1, 14, adc_counts(t.battery_voltage_v / 12.02));
	kav::chip::set_adc_channel(1, 15, adc_counts(t.battery_current_a / 39.877));
	// unplugged, the board runs on USB and the power modules let their lines go high
	const bool plugged = kav::world::World::instance().battery_supplying();
	kav::chip::gpio_drive_locked(GPIO_PORTB | GPIO_PIN5, !plugged);
	kav::chip::gpio_drive_locked(GPIO_PORTB | GPIO_PIN7, !plugged);
	kav::devices::AnalogPitot pitot;
	pitot.zero_v += g_planted.pitot_zero_offset_v;
	kav::chip::set_adc_channel(1, 8, adc_counts(pitot.pin(t.dynamic_pressure_pa)));
	kav::host::event_schedule_locked(&g_battery_feed, now + kBatteryFeedUs);
}
} // namespace

int start_world(const kav::world::Scenario &scenario, int airframe, const std::string &truth_path)
{
	int ret = kav::world::World::instance().start_flight(world_vehicle(scenario, airframe), scenario, motor_output_pulses);

	if (ret == 0) {
		kav::host::BigLockGuard lk(kav::host::big_lock());
		g_battery_feed.callback = feed_battery;
		kav::host::event_schedule_locked(&g_battery_feed, kav::host::now() + kBatteryFeedUs);
	}

	if (ret == 0 && !truth_path.empty()) {
		ret = kav::world::World::instance().open_truth_log(truth_path.c_str());

		if (ret < 0) {
			fprintf(stderr, "%s: %s\n", truth_path.c_str(), strerror(-ret));
		}
	}

	return ret;
}

int choose_status_led(const std::string &name)
{
	for (const char *known : {"tca62724", "ncp5623c", "lp5562", "is31fl3195", "aw2023"}) {
		if (name == known) {
			g_status_led = name;
			return 0;
		}
	}

	return -EINVAL;
}

void choose_gnss_ublox(bool ublox)
{
	g_gnss_ublox = ublox;
}

void choose_kavio_blank(bool blank)
{
	g_kavio_blank = blank;
}

void choose_rc_receiver(RcReceiver kind)
{
	g_rc_kind = kind;
}

int listen_rc_keyboard(uint16_t port)
{
	return g_rc_receiver != nullptr ? g_rc_receiver->listen_keyboard(port) : -ENODEV;
}

void plant_sensor_errors(const kav::devices::PlantedErrors &errors)
{
	g_planted = errors;
}

int attach_simulated_board(const std::string &root)
{
	// The status LED and its resistor pull the open-drain pin up while it is released.
	kav::chip::gpio_drive(GPIO_PORTE | GPIO_PIN12, true);
	// USB power: the USB port is bound to the ground-station link of the host.
	kav::chip::gpio_drive(GPIO_PORTA | GPIO_PIN9, true);
	// The 5 V rail at 5.0 V through its divide-by-two on channel 18 of the first converter.
	kav::chip::set_adc_channel(1, 18, uint16_t(2.5 / 3.3 * 65536.0 + 0.5));
	// The battery is plugged in: both power modules pull their active-low power-valid lines down.
	kav::chip::gpio_drive(GPIO_PORTB | GPIO_PIN5, false);
	kav::chip::gpio_drive(GPIO_PORTB | GPIO_PIN7, false);

	// The parameter FRAM keeps its contents in the instance folder (a fixed-size file).
	auto *fram = new (std::nothrow) kav::devices::SimFram(root + "/fs/mtd_params");

	if (fram == nullptr) {
		return -1;
	}

	int ret = kav::chip::spi_attach(kFramBus, kFramCs, fram);
	ret = ret == 0 ? attach_kavio(root) : ret;
	return ret == 0 ? attach_sensors() : ret;
}
