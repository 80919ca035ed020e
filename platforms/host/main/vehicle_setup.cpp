#include "vehicle_setup.h"
#include "output_wiring.h"

#include <kav_devices/planted_errors.h>
#include <lib/drivers/device/Device.hpp>
#include <world/scenario.h>
#include <world/vehicle.h>

#include <cmath>
#include <cstdio>

namespace
{

// The chips the board script starts, as their drivers name them in device ids (SPI, bus, device
// type; address 0 on SPI).
constexpr uint8_t kIcm20602Type = 0x38;   // SPI 4
constexpr uint8_t kIcm20649Type = 0x25;   // SPI 4 and SPI 1
constexpr uint8_t kRm3100Type = 0x07;     // SPI 4
constexpr uint8_t kMs5611Type = 0x3d;     // SPI 4 and SPI 1

constexpr int32_t kInternalPriority = 50;   // what a calibration saves for an internal sensor
constexpr int32_t kMotorMinUs = 1100;
constexpr int32_t kMotorMaxUs = 1900;
constexpr int32_t kServoMinUs = 1000;       // and a fixed-wing vehicle's motor
constexpr int32_t kServoCentreUs = 1500;
constexpr int32_t kServoMaxUs = 2000;
constexpr int32_t kMotor1 = 101;            // output functions
constexpr int32_t kServo1 = 201;
constexpr int32_t kLandingGearWheel = 440;
constexpr double kTailRange = double(kMotorMaxUs - kServoMinUs) / 1000.0;   // a helicopter's tail motor command

uint32_t spi_device_id(uint8_t bus, uint8_t type)
{
	return device::Device::make_device_id(device::Device::DeviceBusType_SPI, bus, 0, type);
}

std::string indexed(const char *format, int n)
{
	char name[24];   // room for any int; parameter names stay within 16
	snprintf(name, sizeof(name), format, n);
	return name;
}

// The parameter of the vehicle's output (from 0), as "FUNC", "MIN", ...
std::string output_param(const kav::world::VehicleModel &v, int output, const char *what)
{
	const OutputPin pin = output_pin(v, output);
	char name[24];
	snprintf(name, sizeof(name), "PWM_%s_%s%d", pin.main ? "MAIN" : "AUX", what, pin.index + 1);
	return name;
}

void set_vector(SeedParams &params, const char *format, int n, const char *what, const Eigen::Vector3d &v)
{
	const char axes[] = {'X', 'Y', 'Z'};

	for (int k = 0; k < 3; k++) {
		char name[24];
		snprintf(name, sizeof(name), format, n);
		params[std::string(name) + axes[k] + what] = float(v(k));
	}
}

// The calibration of the board's sensors that undoes their planted errors, as a calibration run
// would save it: the drivers publish in the board's axes, the slots correct
// (raw - offset) * scale for the accelerometers, raw - offset for the gyros and the barometers,
// S (raw - offset) for the magnetometer, and the level offsets undo the board's tilt.
void calibration_params(const kav::devices::PlantedErrors &e, SeedParams &params)
{
	constexpr double kRadToDeg = 180.0 / M_PI;
	const uint32_t imus[] = {spi_device_id(4, kIcm20602Type), spi_device_id(1, kIcm20649Type),
				 spi_device_id(4, kIcm20649Type)
				};

	for (int i = 0; i < kav::devices::PlantedErrors::kImus; i++) {
		params[indexed("CAL_ACC%d_ID", i)] = int32_t(imus[i]);
		params[indexed("CAL_ACC%d_PRIO", i)] = kInternalPriority;
		set_vector(params, "CAL_ACC%d_", i, "OFF", e.imu[i].accel_offset);
		set_vector(params, "CAL_ACC%d_", i, "SCALE", e.imu[i].accel_scale.cwiseInverse());
		params[indexed("CAL_GYRO%d_ID", i)] = int32_t(imus[i]);
		params[indexed("CAL_GYRO%d_PRIO", i)] = kInternalPriority;
		set_vector(params, "CAL_GYRO%d_", i, "OFF", e.imu[i].gyro_bias);
	}

	params["CAL_MAG0_ID"] = int32_t(spi_device_id(4, kRm3100Type));
	params["CAL_MAG0_PRIO"] = kInternalPriority;
	set_vector(params, "CAL_MAG%d_", 0, "OFF", e.mag.hard_iron);
	const Eigen::Matrix3d s = e.mag.soft_iron.inverse();
	set_vector(params, "CAL_MAG%d_", 0, "SCALE", s.diagonal());
	set_vector(params, "CAL_MAG%d_", 0, "ODIAG", Eigen::Vector3d(s(0, 1), s(0, 2), s(1, 2)));

	const uint8_t baro_bus[] = {4, 1};

	for (int i = 0; i < kav::devices::PlantedErrors::kBaros; i++) {
		params[indexed("CAL_BARO%d_ID", i)] = int32_t(spi_device_id(baro_bus[i], kMs5611Type));
		params[indexed("CAL_BARO%d_PRIO", i)] = kInternalPriority;
		params[indexed("CAL_BARO%d_OFF", i)] = float(e.baro_offset_pa[i]);
	}

	params["SENS_BOARD_X_OFF"] = float(e.tilt_roll * kRadToDeg);
	params["SENS_BOARD_Y_OFF"] = float(e.tilt_pitch * kRadToDeg);
}

} // namespace

const kav::world::VehicleModel &world_vehicle(const kav::world::Scenario &scenario, int airframe)
{
	const kav::world::VehicleModel *vehicle = !scenario.vehicle.empty() ?
			kav::world::vehicle_model(scenario.vehicle.c_str()) : kav::world::vehicle_model_for_airframe(airframe);
	return vehicle != nullptr ? *vehicle : *kav::world::vehicle_model("quad_x");
}

void vehicle_setup_params(const kav::world::VehicleModel &vehicle, const kav::devices::PlantedErrors &errors,
			  SeedParams &params)
{
	calibration_params(errors, params);

	const bool fixed_wing = vehicle.wing != nullptr;

	const int wired = main_outputs_first(vehicle) ? kMainOutputs + kBoardOutputs : kBoardOutputs;

	for (int i = 0; i < vehicle.rotor_count && i < wired; i++) {
		// a propeller from a stop; a VTOL's lift rotors as a multicopter's
		const bool propeller = fixed_wing && (vehicle.vtol == nullptr || i == vehicle.vtol->pusher);
		params[output_param(vehicle, i, "FUNC")] = kMotor1 + i;
		params[output_param(vehicle, i, "MIN")] = propeller ? kServoMinUs : kMotorMinUs;
		params[output_param(vehicle, i, "MAX")] = propeller ? kServoMaxUs : kMotorMaxUs;
	}

	// the control surfaces' or the swash plate's servos after the motors, centred at 1500 us, then the
	// steered nose wheel's or the tilt servos
	for (int s = 0; s < kav::world::vehicle_servo_count(vehicle) && vehicle.rotor_count + s < wired; s++) {
		const int out = vehicle.rotor_count + s;
		const bool wheel = vehicle.wheels != nullptr && s == vehicle.wing->surface_count;
		const bool tilt = vehicle.vtol != nullptr && s >= vehicle.wing->surface_count;
		params[output_param(vehicle, out, "FUNC")] = wheel ? kLandingGearWheel : kServo1 + s;
		params[output_param(vehicle, out, "MIN")] = kServoMinUs;
		params[output_param(vehicle, out, "CENT")] = kServoCentreUs;
		// centred while disarmed; a tilt servo upright
		params[output_param(vehicle, out, "DIS")] = tilt ? kServoMinUs : kServoCentreUs;
		params[output_param(vehicle, out, "MAX")] = kServoMaxUs;
	}

	if (fixed_wing) {
		params["SENS_EN_MS4525DO"] = int32_t(1);   // the plane's pitot
	}

	if (vehicle.heli != nullptr) {
		// the tail motor from a stop (1000 us) and its share of the main rotor's drag, as the builder
		// trims it: the drag grows with the collective's thrust, the tail's torque with its command
		const kav::world::HelicopterModel &h = *vehicle.heli;
		params["PWM_AUX_MIN2"] = kServoMinUs;
		params["CA_HELI_YAW_CP_S"] = float(h.drag_torque * h.thrust_per_collective / (h.tail_arm * h.tail_max_thrust)
						   / kTailRange);
	}

	const kav::world::BatteryModel &battery = vehicle.battery;
	params["BAT1_N_CELLS"] = int32_t(battery.cells);
	params["BAT1_CAPACITY"] = float(battery.capacity_ah * 1000.0);
	params["BAT1_R_INTERNAL"] = float(battery.resistance_ohm / battery.cells);
}
