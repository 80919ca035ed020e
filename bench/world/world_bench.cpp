// The world's step (the quad's, and the plane's with its wing: at most twice the quad's), and the
// whole image in lockstep: virtual seconds per wall second (the target: at least 20 with the full
// stack flying; the plane flying at least 0.8 times the quad's).

#include <benchmark/benchmark.h>

#include <world/flight_model.h>
#include <world/vehicle.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef KAV_IMAGE
#define KAV_IMAGE "kav_image"
#endif
#ifndef KAV_SCENARIOS
#define KAV_SCENARIOS "platforms/host/world/scenarios"
#endif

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

// The first flight in the wind (the flight test's: armed by the stick gesture at 20 s, climb, hover,
// landing, disarm), 85 virtual seconds of the whole image flying, each time a new instance, as fast
// as it runs.
// commands: the shell's input, as printf takes it
void image_in_lockstep(benchmark::State &state, const std::string &commands, const std::string &image_args)
{
	constexpr double kVirtualSeconds = 85.0;
	char root[] = "/tmp/kav_world_bench_XXXXXX";

	if (mkdtemp(root) == nullptr) {
		state.SkipWithError("no temporary folder");
		return;
	}

	const std::string command = "printf '" + commands + "' | " + KAV_IMAGE
				    + " --root " + root + "/i --pace 0 --vehicle-setup " + image_args + " > /dev/null 2>&1";
	double wall = 0.0;

	const std::string fresh = std::string("rm -rf ") + root + "/i";

	for (auto _ : state) {
		state.PauseTiming();
		std::system(fresh.c_str());
		state.ResumeTiming();
		const auto t0 = std::chrono::steady_clock::now();

		if (std::system(command.c_str()) != 0) {
			state.SkipWithError("the image failed");
			break;
		}

		wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	}

	state.counters["virtual_per_wall"] = wall > 0 ? kVirtualSeconds * double(state.iterations()) / wall : 0.0;
	std::system((std::string("rm -rf ") + root).c_str());
}

void BM_ImageInLockstep(benchmark::State &state)
{
	image_in_lockstep(state, "usleep 85000000\\n",
			  std::string("--airframe 4001 --scenario ") + KAV_SCENARIOS + "/first_flight_windy.scn");
}
BENCHMARK(BM_ImageInLockstep)->Iterations(2)->Unit(benchmark::kSecond);

// The standard plane carried at 100 m and 15 m/s, released at 30 s and flown in stabilized mode.
void BM_PlaneImageInLockstep(benchmark::State &state)
{
	image_in_lockstep(state, "usleep 20000000\\ncommander mode stabilized\\ncommander arm\\nusleep 65000000\\n",
			  std::string("--airframe 2100 --scenario ") + KAV_SCENARIOS + "/plane_stabilized.scn");
}
BENCHMARK(BM_PlaneImageInLockstep)->Iterations(2)->Unit(benchmark::kSecond);

} // namespace
