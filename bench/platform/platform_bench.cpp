// Timer read, cross-queue wake-up, the lockstep clock's speed and the idle image's.

#include <benchmark/benchmark.h>

#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <kav_platform_common/kav_work_queue/WorkQueueManager.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace
{

void start_platform()
{
	static bool started = false;

	if (!started) {
		kav::host::current_thread();
		hrt_init();
		kav::WorkQueueManagerStart();
		started = true;
	}
}

void BM_hrt_absolute_time(benchmark::State &state)
{
	start_platform();

	for (auto _ : state) {
		benchmark::DoNotOptimize(hrt_absolute_time());
	}
}
BENCHMARK(BM_hrt_absolute_time);

class Ping : public kav::ScheduledWorkItem
{
public:
	explicit Ping(const kav::wq_config_t &config) : ScheduledWorkItem("ping", config) { kav_sem_init(&ran, 0, 0); }
	kav_sem_t ran;
	void Run() override { kav_sem_post(&ran); }
};

// From ScheduleNow on the caller's thread until Run has started on the queue's thread and said so.
void BM_schedule_now_wakeup(benchmark::State &state)
{
	start_platform();
	// Kept for the whole run: the benchmark body runs several times, and a queue whose last item
	// left refuses new items until its thread has ended.
	static Ping ping(kav::wq_configurations::rate_ctrl);

	for (auto _ : state) {
		ping.ScheduleNow();
		kav_sem_wait(&ping.ran);
	}
}
BENCHMARK(BM_schedule_now_wakeup)->UseRealTime();

class Tick : public kav::ScheduledWorkItem
{
public:
	explicit Tick(const kav::wq_config_t &config) : ScheduledWorkItem("tick", config) {}
	volatile uint32_t runs{0};
	void Run() override { runs = runs + 1; }
};

// Keeps every core but the first busy while it lives.
class Burners
{
public:
	Burners()
	{
		const unsigned n = std::thread::hardware_concurrency();

		for (unsigned cpu = 1; cpu < n; ++cpu) {
			_threads.emplace_back([this, cpu] {
				pin_to(cpu);
				volatile uint64_t sink = 0;

				while (!_stop.load(std::memory_order_relaxed)) { sink = sink + 1; }
			});
		}
	}

	~Burners()
	{
		_stop = true;

		for (std::thread &t : _threads) { t.join(); }
	}

	static void pin_to(unsigned cpu)
	{
		cpu_set_t set;
		CPU_ZERO(&set);
		CPU_SET(cpu, &set);
		pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
	}

private:
	std::atomic<bool> _stop{false};
	std::vector<std::thread> _threads;
};

// Virtual seconds per wall second with eight 800 Hz items on four queues (target: at least 300), free,
// pinned to one core (as taskset -c 0), and pinned with every other core busy.
void BM_lockstep_speed(benchmark::State &state)
{
	start_platform();
	const kav::wq_config_t *queues[4] = {&kav::wq_configurations::rate_ctrl, &kav::wq_configurations::INS0,
					     &kav::wq_configurations::INS1, &kav::wq_configurations::nav_and_controllers
					    };
	static std::vector<std::unique_ptr<Tick>> items;

	if (items.empty()) {
		for (int i = 0; i < 8; ++i) {
			items.push_back(std::make_unique<Tick>(*queues[i % 4]));
		}
	}

	cpu_set_t all;
	pthread_getaffinity_np(pthread_self(), sizeof(all), &all);

	if (state.range(0) > 0) {
		Burners::pin_to(0);   // the image's tasks are fibers on this thread
	}

	std::unique_ptr<Burners> load(state.range(0) == 2 ? new Burners() : nullptr);

	for (auto &it : items) {
		it->ScheduleOnInterval(1250);
	}

	double virtual_s = 0, wall_s = 0;

	for (auto _ : state) {
		const auto w0 = std::chrono::steady_clock::now();
		const uint64_t v0 = kav_monotonic_us();
		kav_usleep(1000000);
		wall_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
		virtual_s += double(kav_monotonic_us() - v0) * 1e-6;
	}

	for (auto &it : items) {
		it->ScheduleClear();
	}

	load.reset();
	pthread_setaffinity_np(pthread_self(), sizeof(all), &all);
	state.counters["virtual_s_per_wall_s"] = virtual_s / wall_s;
}
BENCHMARK(BM_lockstep_speed)->ArgName("pinned_loaded")->Arg(0)->Arg(1)->Arg(2)->Iterations(5)->UseRealTime()
->Unit(benchmark::kMillisecond);

// The booted idle image (a quadrotor, airframe 4001, on the ground) pinned to one core, as fast as it goes:
// virtual seconds per wall second between two readings of its uptime 100 virtual seconds apart (target: at
// least 100). The uptime, not the calendar time: the receiver's first fix sets the clock in between. The
// image of this build, or the one KAV_IMAGE names.
void BM_idle_image_speed(benchmark::State &state)
{
	char root[] = "/tmp/kav_bench_root_XXXXXX";
	char input[] = "/tmp/kav_bench_in_XXXXXX";

	if (mkdtemp(root) == nullptr || mkstemp(input) < 0) {
		state.SkipWithError("no temporary folder");
		return;
	}

	if (FILE *f = fopen(input, "w")) {
		fprintf(f, "usleep 1000000\nsystem_time get\n");

		for (int i = 0; i < 10; ++i) { fprintf(f, "usleep 10000000\n"); }

		fprintf(f, "system_time get\n");
		fclose(f);
	}

	double ratio = 0;

	for (auto _ : state) {
		const char *image = getenv("KAV_IMAGE") ? getenv("KAV_IMAGE") : KAV_IMAGE_PATH;
		const std::string cmd = std::string("taskset -c 0 ") + image + " --root " + root
					+ " --pace 0 --airframe 4001 < " + input + " 2>/dev/null";
		FILE *p = popen(cmd.c_str(), "r");

		if (p == nullptr) {
			state.SkipWithError("cannot start the image");
			return;
		}

		char line[512];
		int n = 0;
		long long virt[2] {};
		std::chrono::steady_clock::time_point wall[2];

		while (fgets(line, sizeof(line), p)) {
			const char *at = strstr(line, "Uptime (since boot): ");

			if (at && n < 2) {
				wall[n] = std::chrono::steady_clock::now();
				virt[n++] = atoll(at + 21);
			}
		}

		pclose(p);

		if (n < 2) {
			state.SkipWithError("the image did not print its uptime twice");
			return;
		}

		ratio = double(virt[1] - virt[0]) / std::chrono::duration<double>(wall[1] - wall[0]).count();
	}

	std::string rm = std::string("rm -rf ") + root + " " + input;
	(void)!system(rm.c_str());
	state.counters["virtual_s_per_wall_s"] = ratio;
}
BENCHMARK(BM_idle_image_speed)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
