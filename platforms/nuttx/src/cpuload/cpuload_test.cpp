// CPU accounting from the tasks' CPU clocks and the task list.

#include <gtest/gtest.h>

#include <cpuload/print_load.h>
#include <drivers/drv_hrt.h>
#include <kav_os/kav_os.h>

#include <atomic>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

namespace
{

kav_sem_t g_release;

int waiter_main(int, char **)
{
	kav_sem_wait(&g_release);
	return 0;
}

uint64_t thread_cpu_us()
{
	timespec ts{};
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
	return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

std::atomic<int> g_burn_ms{0};

// Uses the given CPU time without waiting in the stand-in, then sleeps until deleted.
int burner_main(int, char **)
{
	const uint64_t start = thread_cpu_us();
	volatile uint64_t x = 0;

	while (thread_cpu_us() - start < uint64_t(g_burn_ms.load()) * 1000u) {
		x = x + 1;
	}

	kav_sem_wait(&g_release);
	return 0;
}

int tracked_with_name(const system_load_s &t, const char *name)
{
	int n = 0;

	for (const auto &slot : t.tasks) {
		n += slot.valid && std::string(slot.tcb.name) == name ? 1 : 0;
	}

	return n;
}

void collect(void *user)
{
	auto *ctx = static_cast<std::pair<std::vector<std::string> *, char *> *>(user);
	ctx->first->push_back(ctx->second);
}

std::vector<std::string> task_list(print_load_s &state)
{
	std::vector<std::string> lines;
	char buffer[140];
	std::pair<std::vector<std::string> *, char *> ctx{&lines, buffer};
	print_load_buffer(buffer, sizeof(buffer), collect, &ctx, &state);
	return lines;
}

class CpuLoad : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		hrt_init();
		kav_sem_init(&g_release, 0, 0);
		cpuload_initialize_once();
	}
};

TEST_F(CpuLoad, TableHoldsSixtyFourTasksAndForgetsEndedOnes)
{
	system_load_s table{};
	cpuload_copy(&table);
	const int before = table.total_count;
	std::vector<int> pids;

	for (int i = 0; i < CPULOAD_MAX_TASKS + 1; i++) {
		char name[] = "waiter";
		const int pid = kav_task_create(name, 100, 2048, waiter_main, nullptr);
		ASSERT_GT(pid, 0);
		pids.push_back(pid);
	}

	kav_usleep(1000);
	cpuload_copy(&table);
	EXPECT_EQ(table.total_count, CPULOAD_MAX_TASKS);
	EXPECT_EQ(tracked_with_name(table, "waiter"), CPULOAD_MAX_TASKS - before);
	EXPECT_EQ(std::string(table.tasks[0].tcb.name), "Idle Task");

	// the last task created found no slot and is not in the list
	print_load_s state{};
	init_print_load(&state);
	kav_usleep(100000);
	const std::string last = " " + std::to_string(pids.back()) + " waiter";
	bool listed = false;

	for (const std::string &line : task_list(state)) {
		listed |= line.find(last) != std::string::npos;
	}

	EXPECT_FALSE(listed);
	cpuload_monitor_stop();

	for (size_t i = 0; i < pids.size(); i++) {
		kav_sem_post(&g_release);
	}

	for (int pid : pids) {
		kav_task_join(pid);
	}

	cpuload_copy(&table);
	EXPECT_EQ(tracked_with_name(table, "waiter"), 0);
	EXPECT_EQ(table.total_count, before);
}

TEST_F(CpuLoad, BusyTaskIsChargedAndTheRestIsIdle)
{
	print_load_s state{};
	init_print_load(&state);
	EXPECT_EQ(cpuload_monitor_count(), 1);
	uint64_t idle0 = 0, stamp0 = 0;
	cpuload_update();
	cpuload_idle_times(&idle0, &stamp0);

	g_burn_ms = 30;
	char name[] = "burner";
	const int pid = kav_task_create(name, 100, 2048, burner_main, nullptr);
	ASSERT_GT(pid, 0);
	kav_usleep(1000000);

	system_load_s table{};
	cpuload_copy(&table);
	const system_load_taskinfo_s *burner = nullptr;

	for (const auto &slot : table.tasks) {
		if (slot.valid && slot.tcb.pid == pid) {
			burner = &slot;
		}
	}

	ASSERT_NE(burner, nullptr);
	EXPECT_GE(burner->total_runtime, 30000u);
	EXPECT_LT(burner->total_runtime, 300000u);

	// idle got the virtual time the tasks did not use
	uint64_t idle1 = 0, stamp1 = 0;
	cpuload_idle_times(&idle1, &stamp1);
	const uint64_t elapsed = stamp1 - stamp0;
	EXPECT_GE(elapsed, 1000000u);
	EXPECT_LE(idle1 - idle0, elapsed - 30000u);
	EXPECT_GE(idle1 - idle0, elapsed / 2);

	// a second user does not restart the accounting; the last one to leave ends it
	cpuload_monitor_start();
	cpuload_copy(&table);
	EXPECT_GT(table.tasks[0].total_runtime, 0u);
	cpuload_monitor_stop();
	cpuload_monitor_stop();
	cpuload_monitor_stop();
	EXPECT_EQ(cpuload_monitor_count(), 0);

	kav_sem_post(&g_release);
	kav_task_join(pid);
}

TEST_F(CpuLoad, TaskListFormat)
{
	print_load_s state{};
	init_print_load(&state);
	kav_usleep(1000000);
	const std::vector<std::string> lines = task_list(state);
	cpuload_monitor_stop();
	ASSERT_GE(lines.size(), 6u);
	EXPECT_EQ(lines[0], " PID COMMAND                   CPU(ms) CPU(%)  USED/STACK PRIO(BASE) STATE FD");
	EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(   0 Idle Task                +\d+ +\d+\.\d{3} +0/  768   0 \(  0\)  READY  0)")))
			<< lines[1];
	const std::string *processes = nullptr, *usage = nullptr, *uptime = nullptr, *dma = nullptr;

	for (const std::string &l : lines) {
		if (l.rfind("Processes: ", 0) == 0) { processes = &l; }

		if (l.rfind("CPU usage: ", 0) == 0) { usage = &l; }

		if (l.rfind("Uptime: ", 0) == 0) { uptime = &l; }

		if (l.rfind("DMA Memory: ", 0) == 0) { dma = &l; }
	}

	ASSERT_NE(processes, nullptr);
	ASSERT_NE(usage, nullptr);
	ASSERT_NE(uptime, nullptr);
	ASSERT_NE(dma, nullptr);
	EXPECT_TRUE(std::regex_match(*processes, std::regex(R"(Processes: \d+ total, \d+ running, \d+ sleeping)")));
	EXPECT_TRUE(std::regex_match(*dma, std::regex(R"(DMA Memory: 5120 total, \d+ used \d+ peak)"))) << *dma;
	std::smatch m;
	ASSERT_TRUE(std::regex_match(*usage, m, std::regex(R"(CPU usage: (\d+\.\d\d)% tasks, (-?\d+\.\d\d)% sched, (\d+\.\d\d)% idle)")))
			<< *usage;
	EXPECT_GT(std::stod(m[3]), 90.0);   // nothing else runs
	EXPECT_NEAR(std::stod(m[1]) + std::stod(m[2]) + std::stod(m[3]), 100.0, 0.02);
	EXPECT_TRUE(std::regex_match(*uptime, std::regex(R"(Uptime: \d+\.\d{3}s total, \d+\.\d{3}s idle)")));
	EXPECT_EQ(lines[lines.size() - 5], "") << "an empty line before the summary";

	const char *names[] = {"init", "PEND", "READY", "RUN", "inact", "w:sem", "w:sig", "ERROR"};

	for (int i = 0; i < 8; i++) {
		EXPECT_STREQ(print_load_state_name(i), names[i]);
	}
}

const kav_file_operations kNoOps = {};

int files_main(int, char **)
{
	const int a = kav_open("/dev/cpuload_files", KAV_O_RDONLY);
	const int b = kav_open("/dev/cpuload_files", KAV_O_RDONLY);
	kav_sem_wait(&g_release);
	kav_close(a);
	kav_close(b);
	return 0;
}

TEST_F(CpuLoad, TaskLineShowsBasePriorityAndOpenFiles)
{
	ASSERT_EQ(kav_register_driver("/dev/cpuload_files", &kNoOps, 0666, nullptr), 0);
	print_load_s state{};
	init_print_load(&state);
	const int pid = kav_task_create("files", 123, 2048, files_main, nullptr);
	ASSERT_GT(pid, 0);
	kav_usleep(1000000);
	const std::vector<std::string> lines = task_list(state);
	cpuload_monitor_stop();
	kav_sem_post(&g_release);
	kav_task_join(pid);
	const std::string *line = nullptr;

	for (const std::string &l : lines) {
		if (l.find(" files ") != std::string::npos) { line = &l; }
	}

	ASSERT_NE(line, nullptr);
	EXPECT_TRUE(std::regex_search(*line, std::regex(R"( 123 \(123\)  w:sem  2$)"))) << *line;
	kav_unregister_driver("/dev/cpuload_files");
}

} // namespace
