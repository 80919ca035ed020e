#pragma once
// The whole image flying in lockstep, each time on a copy of one set-up instance, as fast as it runs on
// one core: the virtual seconds per wall second in the counter "virtual_per_wall".

#include <benchmark/benchmark.h>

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

namespace image_lockstep
{

// commands: the shell's input, as printf takes it; seconds: the virtual time they last. The instance is
// set up once (--vehicle-setup runs a new board's calibrations, which are not the flight) and each run
// flies a copy of it, pinned to one core.
inline void fly(benchmark::State &state, const std::string &commands, const std::string &image_args,
		double seconds = 85.0)
{
	char root[] = "/tmp/kav_world_bench_XXXXXX";

	if (mkdtemp(root) == nullptr) {
		state.SkipWithError("no temporary folder");
		return;
	}

	const std::string folder = root;
	const std::string image = std::string(KAV_IMAGE) + " --pace 0 --vehicle-setup " + image_args;
	const std::string setup = "printf 'usleep 1000000\\n' | " + image + " --root " + folder + "/setup > /dev/null 2>&1";
	const std::string command = "printf '" + commands + "' | taskset -c 0 " + image + " --root " + folder
				    + "/i > /dev/null 2>&1";
	const std::string fresh = "rm -rf " + folder + "/i && cp -a " + folder + "/setup " + folder + "/i";
	double wall = 0.0;

	if (std::system(setup.c_str()) != 0) {
		state.SkipWithError("the vehicle set-up failed");
	}

	for (auto _ : state) {
		state.PauseTiming();

		if (std::system(fresh.c_str()) != 0) {
			state.SkipWithError("cannot copy the set-up instance");
			break;
		}

		state.ResumeTiming();
		const auto t0 = std::chrono::steady_clock::now();

		if (std::system(command.c_str()) != 0) {
			state.SkipWithError("the image failed");
			break;
		}

		wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	}

	state.counters["virtual_per_wall"] = wall > 0 ? seconds * double(state.iterations()) / wall : 0.0;
	std::system(("rm -rf " + folder).c_str());
}

// The quad's first flight in the wind (the flight test's: armed by the stick gesture at 20 s, climb,
// hover, landing, disarm), 85 virtual seconds.
inline void fly_quad_first_flight(benchmark::State &state)
{
	fly(state, "usleep 85000000\\n", std::string("--airframe 4001 --scenario ") + KAV_SCENARIOS + "/first_flight_windy.scn");
}

} // namespace image_lockstep
