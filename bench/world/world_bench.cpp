// The world's step, and the whole image in lockstep: virtual seconds per wall second (the target:
// at least 20 with the full stack flying).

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

void BM_FlightModelStep(benchmark::State &state)
{
	kav::world::FlightModel f(*kav::world::vehicle_model("quad_x"), kav::world::StartPlace{});
	kav::world::BodyState s;
	s.position.z() = -1e6;   // high enough to stay airborne
	f.set_state(s);

	for (int i = 0; i < 4; i++) {
		f.set_command(i, 0.5);
	}

	for (auto _ : state) {
		f.step();
		benchmark::DoNotOptimize(f.state());
	}
}
BENCHMARK(BM_FlightModelStep);

// The first flight in the wind (the flight test's: armed by the stick gesture at 20 s, climb, hover,
// landing, disarm), 85 virtual seconds of the whole image flying, each time a new instance, as fast
// as it runs.
void BM_ImageInLockstep(benchmark::State &state)
{
	constexpr double kVirtualSeconds = 85.0;
	char root[] = "/tmp/kav_world_bench_XXXXXX";

	if (mkdtemp(root) == nullptr) {
		state.SkipWithError("no temporary folder");
		return;
	}

	const std::string command = std::string("echo 'usleep 85000000' | ") + KAV_IMAGE
				    + " --root " + root + "/i --pace 0 --airframe 4001 --vehicle-setup --scenario " + KAV_SCENARIOS
				    + "/first_flight_windy.scn > /dev/null 2>&1";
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
BENCHMARK(BM_ImageInLockstep)->Iterations(2)->Unit(benchmark::kSecond);

} // namespace
