// Logger costs: records written into the file writer's ring (bytes per second) beside a memcpy of the
// same bytes, and the CPU the logger task and its writer thread use per second of flight while the
// default topic set is published at its logged rates.
// Target: the default set costs under 5 % of one core of this host per second of flight.

#include "Logger.h"
#include "log_writer_file.h"
#include "logged_topics.h"
#include "record_builder.h"

#include <benchmark/benchmark.h>

#include <kav_host/lockstep.h>
#include <kav_os/fs.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int logger_main(int argc, char *argv[]);

namespace
{

std::string g_card;

void start_platform()
{
	static bool started = false;

	if (!started) {
		kav::host::current_thread();
		param_test::start();
		char dir[] = "/tmp/kav_logger_bench_XXXXXX";

		if (mkdtemp(dir)) {
			g_card = dir;
			(void)!system(("mkdir -p " + g_card + "/microsd").c_str());
			kav_mount(dir, "/fs", 0);
		}

		started = true;
	}
}

constexpr size_t kRecord = 64;   // a typical DATA record
constexpr size_t kBatch = 100;   // records per logger cycle

void BM_memcpy_records(benchmark::State &state)
{
	alignas(32) static uint8_t src[kRecord], ring[kRecord * kBatch];

	for (auto _ : state) {
		for (size_t i = 0; i < kBatch; i++) {
			benchmark::DoNotOptimize(src);
			memcpy(ring + i * kRecord, src, kRecord);
		}

		benchmark::ClobberMemory();
	}

	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRecord * kBatch));
}
BENCHMARK(BM_memcpy_records);

// The logger's path for one cycle's records: the writer mutex, then each record into the ring.
void BM_ring_write_records(benchmark::State &state)
{
	start_platform();
	kav::logger::LogFileBuffer buffer(64 * 1024, 4396, 4096, "bench_write", "bench_fsync");
	kav_unlink("/fs/microsd/bench.ulg");

	if (buffer.start_log("/fs/microsd/bench.ulg") != 0) {
		state.SkipWithError("cannot open the log file");
		return;
	}

	uint8_t sample[kRecord - 5] {};
	uint8_t record[kRecord];
	const int len = kav::logger::build_data(record, sizeof(record), 1, sample, sizeof(sample));
	kav_mutex_t mutex;
	kav_mutex_init(&mutex, 0);

	for (auto _ : state) {
		kav_mutex_lock(&mutex);

		for (size_t i = 0; i < kBatch; i++) {
			if (buffer.write(record, size_t(len), 0) != 0) {   // the writer thread's part: drained, not written
				buffer.mark_read(buffer.count());
				buffer.write(record, size_t(len), 0);
			}
		}

		kav_mutex_unlock(&mutex);
	}

	kav_mutex_destroy(&mutex);
	buffer.close_file();
	kav_unlink("/fs/microsd/bench.ulg");
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size_t(len) * kBatch));
}
BENCHMARK(BM_ring_write_records);

struct Publisher {
	const orb_metadata *meta;
	uint8_t instance;
	hrt_abstime interval_us;
	hrt_abstime next;
	orb_advert_t handle;
};

// Every topic of the default set published at its logged rate (interval 0: 250 Hz), one instance each as
// a flying quad has them; the logger logs from boot. Counter cpu_percent: the logger's and its writer's
// host CPU time per second of flight, in percent of one core.
void BM_default_set_cpu_per_flight_second(benchmark::State &state)
{
	start_platform();
	kav::logger::LoggedTopics topics;
	topics.initialize_logged_topics(1, "/fs/microsd/none.txt");
	const kav::logger::RequestedSubscriptionArray &req = topics.subscriptions();
	std::vector<Publisher> pubs;
	std::vector<uint8_t> zero(4096);

	for (int i = 0; i < req.count; i++) {
		if (req.sub[i].instance != 0) { continue; }

		const orb_metadata *meta = vidi_topics_list[req.sub[i].id];

		if (meta->o_size > zero.size()) { continue; }

		const hrt_abstime interval = req.sub[i].interval_ms ? hrt_abstime(req.sub[i].interval_ms) * 1000 : 4000;
		pubs.push_back({meta, 0, interval, 0, orb_advertise(meta, zero.data())});
	}

	char a0[] = "logger", a1[] = "start", a2[] = "-f", a3[] = "-m", a4[] = "file", a5[] = "-b", a6[] = "64";
	char *argv[] = {a0, a1, a2, a3, a4, a5, a6, nullptr};
	logger_main(7, argv);
	kav_usleep(500000);

	const auto logger_cpu_us = []() {
		uint64_t us = 0;
		kav_task_info_t tasks[128];
		const int n = kav_task_list(tasks, 128);

		for (int i = 0; i < n; i++) {
			if (strcmp(tasks[i].name, "logger") == 0 || strcmp(tasks[i].name, "log_writer_file") == 0) {
				us += tasks[i].cpu_time_us;
			}
		}

		return us;
	};

	uint64_t cpu_us = 0;
	uint64_t flight_us = 0;

	for (auto _ : state) {
		const uint64_t cpu0 = logger_cpu_us();
		const hrt_abstime t0 = hrt_absolute_time();

		// One second of flight in 1 ms steps.
		for (hrt_abstime t = hrt_absolute_time(); t < t0 + 1000000; t = hrt_absolute_time()) {
			for (Publisher &p : pubs) {
				if (t >= p.next) {
					orb_publish(p.meta, p.handle, zero.data());
					p.next = t + p.interval_us;
				}
			}

			kav_usleep(1000);
		}

		cpu_us += logger_cpu_us() - cpu0;
		flight_us += hrt_absolute_time() - t0;
	}

	char b1[] = "stop";
	char *stop_argv[] = {a0, b1, nullptr};
	logger_main(2, stop_argv);
	kav_usleep(200000);
	state.counters["cpu_percent"] = flight_us ? 100.0 * double(cpu_us) / double(flight_us) : 0.0;
	state.counters["topics"] = double(pubs.size());
	(void)!system(("rm -rf " + g_card + "/microsd/log").c_str());
}
BENCHMARK(BM_default_set_cpu_per_flight_second)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
