// Timer read, cross-queue wake-up and the lockstep clock's speed.

#include <benchmark/benchmark.h>

#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <kav_platform_common/kav_work_queue/WorkQueueManager.hpp>

#include <chrono>
#include <memory>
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

// Virtual seconds per wall second with eight 800 Hz items on four queues (target: at least 100).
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

	state.counters["virtual_s_per_wall_s"] = virtual_s / wall_s;
}
BENCHMARK(BM_lockstep_speed)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
