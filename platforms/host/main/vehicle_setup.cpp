#include "vehicle_setup.h"
#include "output_wiring.h"

#include <world/scenario.h>
#include <world/vehicle.h>

#include <cmath>
#include <cstdio>

namespace
{

constexpr int32_t kMotorMinUs = 1100;
constexpr int32_t kMotorMaxUs = 1900;
constexpr int32_t kServoMinUs = 1000;       // and a fixed-wing vehicle's motor
constexpr int32_t kServoCentreUs = 1500;
constexpr int32_t kServoMaxUs = 2000;
constexpr int32_t kMotor1 = 101;            // output functions
constexpr int32_t kServo1 = 201;
constexpr int32_t kLandingGearWheel = 440;
constexpr double kTailRange = double(kMotorMaxUs - kServoMinUs) / 1000.0;   // a helicopter's tail motor command

// The parameter of the vehicle's output (from 0), as "FUNC", "MIN", ...
std::string output_param(const kav::world::VehicleModel &v, int output, const char *what)
{
	const OutputPin pin = output_pin(v, output);
	char name[24];
	snprintf(name, sizeof(name), "PWM_%s_%s%d", pin.main ? "MAIN" : "AUX", what, pin.index + 1);
	return name;
}

} // namespace

const kav::world::VehicleModel &world_vehicle(const kav::world::Scenario &scenario, int airframe)
{
	const kav::world::VehicleModel *vehicle = !scenario.vehicle.empty() ?
			kav::world::vehicle_model(scenario.vehicle.c_str()) : kav::world::vehicle_model_for_airframe(airframe);
	return vehicle != nullptr ? *vehicle : *kav::world::vehicle_model("quad_x");
}

void vehicle_setup_params(const kav::world::VehicleModel &vehicle, SeedParams &params)
{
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
