// The world's step (the quad's, and the plane's with its wing: at most twice the quad's), and the
// whole image in lockstep: virtual seconds per wall second (the target: at least 20 with the full
// stack flying; the plane flying at least 0.8 times the quad's).

#include <benchmark/benchmark.h>

#include "image_lockstep.hpp"

#include <world/flight_model.h>
#include <world/vehicle.h>

#include <string>

namespace
{

void BM_FlightModelStep(benchmark::State &state, const char *vehicle)
{
	const kav::world::VehicleModel &v = *kav::world::vehicle_model(vehicle);
	kav::world::FlightModel f(v, kav::world::StartPlace{});
	kav::world::BodyState s;
	s.position.z() = -1e6;   // high enough to stay airborne
	s.velocity.x() = v.wing != nullptr ? 15.0 : 0.0;
	f.set_state(s);

	for (int i = 0; i < v.rotor_count; i++) {
		f.set_command(i, 0.5);
	}

	for (auto _ : state) {
		f.step();
		benchmark::DoNotOptimize(f.state());
	}
}
BENCHMARK_CAPTURE(BM_FlightModelStep, quad_x, "quad_x");
BENCHMARK_CAPTURE(BM_FlightModelStep, plane, "plane");

void BM_ImageInLockstep(benchmark::State &state)
{
	image_lockstep::fly_quad_first_flight(state);
}
BENCHMARK(BM_ImageInLockstep)->Iterations(2)->Unit(benchmark::kSecond);

// The standard plane carried at 100 m and 15 m/s, released at 30 s and flown in stabilized mode.
void BM_PlaneImageInLockstep(benchmark::State &state)
{
	image_lockstep::fly(state, "usleep 20000000\\ncommander mode stabilized\\ncommander arm\\nusleep 65000000\\n",
			 std::string("--airframe 2100 --scenario ") + KAV_SCENARIOS + "/plane_stabilized.scn");
}
BENCHMARK(BM_PlaneImageInLockstep)->Iterations(2)->Unit(benchmark::kSecond);

} // namespace
