// The set-up's output functions sit where the world reads each output of its vehicle: a vehicle of
// more than the board's six outputs on PWM_MAIN first, the rest on AUX.

#include <gtest/gtest.h>

#include "output_wiring.h"
#include "vehicle_setup.h"

#include <world/vehicle.h>

#include <string>

namespace
{

int32_t function(const SeedParams &params, const std::string &name)
{
	const auto it = params.find(name);
	return it == params.end() ? 0 : it->second.i;
}

struct Case {
	const char *model;
	const char *functions;   // per pin, MAIN 1-8 then AUX 1-6: M motor, S servo, - none
	int unwired;             // outputs beyond the pins
};

TEST(VehicleSetup, EachOutputFunctionOnThePinTheWorldReads)
{
	const Case cases[] = {
		{"quad_x",              "--------" "MMMM--", 0},
		{"octo_x",              "--------" "MMMMMM", 2},
		{"vtol_tailsitter",     "--------" "MMSS--", 0},
		{"vtol_standard",       "MMMMMSSS" "S-----", 0},
		{"vtol_tiltrotor",      "MMMMSSSS" "SS----", 0},
		{"vtol_quad_tiltrotor", "MMMMSSSS" "SSSS--", 0},
	};

	for (const Case &c : cases) {
		const kav::world::VehicleModel &v = *kav::world::vehicle_model(c.model);
		SeedParams params;
		vehicle_setup_params(v, params);
		int motors = 0, servos = 0;

		for (int p = 0; p < kMainOutputs + kBoardOutputs; p++) {
			const bool main = p < kMainOutputs;
			const int n = main ? p + 1 : p - kMainOutputs + 1;
			const int32_t f = function(params, std::string(main ? "PWM_MAIN_FUNC" : "PWM_AUX_FUNC") + std::to_string(n));
			const char kind = c.functions[p];
			SCOPED_TRACE(std::string(c.model) + (main ? " MAIN " : " AUX ") + std::to_string(n));
			EXPECT_EQ(f, kind == 'M' ? 101 + motors : (kind == 'S' ? 201 + servos : 0));

			if (kind != '-') {
				// and the world reads this output from the same pin
				const OutputPin pin = output_pin(v, motors + servos);
				EXPECT_EQ(pin.main, main);
				EXPECT_EQ(pin.index, n - 1);
				(kind == 'M' ? motors : servos)++;
			}
		}

		EXPECT_EQ(motors + servos + c.unwired, kav::world::vehicle_output_count(v)) << c.model;
	}
}

} // namespace
