// Module framework: verb dispatch, start/stop/status, the stop timeout and forced stops.

#include <gtest/gtest.h>

#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <kav_platform_common/kav_work_queue/WorkItemSingleShot.hpp>
#include <kav_platform_common/kav_work_queue/WorkQueueManager.hpp>
#include <kav_platform_common/module.h>
#include <kav_platform_common/tasks.h>

#include <kav_os/kav_os.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture_test.h"

using kav::test::capture;

namespace
{

int run_main(ModuleBase::Descriptor &desc, std::vector<std::string> words)
{
	std::vector<char *> argv;

	for (std::string &w : words) {
		argv.push_back(w.data());
	}

	argv.push_back(nullptr);
	return ModuleBase::main(desc, int(argv.size() - 1), argv.data());
}

// A task module; its run() loop honours should_exit() unless told otherwise.
class TaskModule : public ModuleBase
{
public:
	static Descriptor desc;
	static std::atomic<bool> ignore_exit;
	static std::atomic<bool> fail_instantiate;
	static std::atomic<int> destroyed;
	static std::atomic<bool> destroyed_while_task_alive;
	static std::atomic<int> usage_calls;
	static std::vector<std::string> custom_args;
	static bool mutex_held_in_custom;
	static std::vector<std::string> instantiate_args;

	static void reset()
	{
		ignore_exit = false;
		fail_instantiate = false;
		destroyed = 0;
		destroyed_while_task_alive = false;
		usage_calls = 0;
		custom_args.clear();
		instantiate_args.clear();
	}

	static int task_spawn(int argc, char *argv[])
	{
		// argv[0] is "start"; the task gets the words after it.
		(void)argc;
		const int id = kav_task_spawn_cmd("task_module", SCHED_DEFAULT, SCHED_PRIORITY_DEFAULT, 2048, run_trampoline,
						  argv + 1);

		if (id < 0) {
			return id;
		}

		desc.task_id.store(id);
		return 0;
	}

	static int run_trampoline(int argc, char *argv[]) { return run_trampoline_impl(desc, instantiate, argc, argv); }

	static ModuleBase *instantiate(int argc, char *argv[])
	{
		for (int i = 0; i < argc; ++i) {
			instantiate_args.emplace_back(argv[i]);
		}

		return fail_instantiate ? nullptr : new TaskModule();
	}

	static int custom_command(int argc, char *argv[])
	{
		for (int i = 0; i < argc; ++i) {
			custom_args.emplace_back(argv[i]);
		}

		mutex_held_in_custom = kav_mutex_trylock(&kav_modules_mutex) != 0;

		if (!mutex_held_in_custom) {
			kav_mutex_unlock(&kav_modules_mutex);
		}

		return 42;
	}

	static int print_usage(const char *)
	{
		usage_calls++;
		return 7;
	}

	void request_stop() override
	{
		_stop_time = kav_monotonic_us();
		ModuleBase::request_stop();
	}

	void run() override
	{
		_pid = kav_getpid();

		while (!should_exit() || ignore_exit) {
			if (!should_exit()) {
				kav_usleep(1000);
				continue;
			}

			// Ignoring the request: wake with the rounds of the stop loop, and after its last rounds
			// stay busy for a while without waiting, so a forced stop finds the task still running.
			const uint64_t since = kav_monotonic_us() - _stop_time;
			const uint64_t next = (since / 10000 + 1) * 10000;
			kav_usleep(next - since);

			if (next >= 5000000) {
				std::this_thread::sleep_for(std::chrono::milliseconds(20));
			}
		}
	}

	~TaskModule() override
	{
		kav_task_info_t info{};
		destroyed_while_task_alive = kav_task_info(_pid, &info) == 0 && info.state != KAV_TASK_ENDED;
		destroyed++;
	}

private:
	int _pid{-1};
	std::atomic<uint64_t> _stop_time{0};
};

ModuleBase::Descriptor TaskModule::desc{TaskModule::task_spawn, TaskModule::custom_command, TaskModule::print_usage};
std::atomic<bool> TaskModule::ignore_exit{false};
std::atomic<bool> TaskModule::fail_instantiate{false};
std::atomic<int> TaskModule::destroyed{0};
std::atomic<bool> TaskModule::destroyed_while_task_alive{false};
std::atomic<int> TaskModule::usage_calls{0};
std::vector<std::string> TaskModule::custom_args;
bool TaskModule::mutex_held_in_custom{false};
std::vector<std::string> TaskModule::instantiate_args;

// A work-item module on lp_default that runs every millisecond.
class WorkModule : public ModuleBase, public kav::ScheduledWorkItem
{
public:
	static Descriptor desc;
	static std::atomic<bool> ignore_exit;
	static std::atomic<bool> with_hook;
	static std::atomic<int> runs;
	static std::atomic<int> queue_pid;
	static std::atomic<int> destroyed_on;
	static WorkModule *last;

	WorkModule() : ScheduledWorkItem("work_module", kav::wq_configurations::lp_default) {}
	~WorkModule() override { destroyed_on = kav_getpid(); }

	static int task_spawn(int, char *[])
	{
		WorkModule *m = new WorkModule();
		last = m;
		desc.object.store(m);
		desc.task_id.store(task_id_is_work_queue);
		m->ScheduleOnInterval(1000);
		return 0;
	}

	static int custom_command(int, char *[]) { return 0; }
	static int print_usage(const char *) { return 0; }

	kav::WorkItem *module_work_item() override { return with_hook ? this : nullptr; }

	void Run() override
	{
		queue_pid = kav_getpid();
		runs++;

		if (should_exit() && !ignore_exit) {
			ScheduleClear();
			exit_and_cleanup(desc);
		}
	}
};

ModuleBase::Descriptor WorkModule::desc{WorkModule::task_spawn, WorkModule::custom_command, WorkModule::print_usage};
std::atomic<bool> WorkModule::ignore_exit{false};
std::atomic<bool> WorkModule::with_hook{true};
std::atomic<int> WorkModule::runs{0};
std::atomic<int> WorkModule::queue_pid{0};
std::atomic<int> WorkModule::destroyed_on{0};
WorkModule *WorkModule::last{nullptr};

void delete_on_queue(void *arg)
{
	delete static_cast<WorkModule *>(arg);
}

class ModuleTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		static bool started = false;

		if (!started) {
			hrt_init();
			ASSERT_EQ(kav::WorkQueueManagerStart(), 0);
			started = true;
		}
	}

	void SetUp() override
	{
		TaskModule::reset();
		WorkModule::ignore_exit = false;
		WorkModule::with_hook = true;
		WorkModule::runs = 0;
		WorkModule::destroyed_on = 0;
	}

	void TearDown() override
	{
		TaskModule::ignore_exit = false;
		WorkModule::ignore_exit = false;
		run_main(TaskModule::desc, {"task_module", "stop"});
		run_main(WorkModule::desc, {"work_module", "stop"});
	}
};

TEST_F(ModuleTest, VerbsReachTheirHandlers)
{
	struct Case {
		std::vector<std::string> words;
		int expected;
		int usage_calls;
	};
	const Case cases[] = {
		{{"task_module"}, 7, 1},
		{{"task_module", "-h"}, 7, 1},
		{{"task_module", "help"}, 7, 1},
		{{"task_module", "info"}, 7, 1},
		{{"task_module", "usage"}, 7, 1},
		{{"task_module", "stop"}, 0, 0},
		{{"task_module", "status"}, -1, 0},
		{{"task_module", "calibrate", "now"}, 42, 0},
	};

	for (const Case &c : cases) {
		TaskModule::reset();
		EXPECT_EQ(run_main(TaskModule::desc, c.words), c.expected) << c.words.back();
		EXPECT_EQ(TaskModule::usage_calls, c.usage_calls) << c.words.back();
	}

	EXPECT_EQ(TaskModule::custom_args, (std::vector<std::string> {"calibrate", "now"}));
	EXPECT_TRUE(TaskModule::mutex_held_in_custom);
}

TEST_F(ModuleTest, TaskModuleStartsRunsAndStops)
{
	std::string out = capture([] {
		EXPECT_EQ(run_main(TaskModule::desc, {"task_module", "start", "-x", "vtol"}), 0);
		EXPECT_EQ(ModuleBase::wait_until_running(TaskModule::desc, 100), 0);
		EXPECT_EQ(run_main(TaskModule::desc, {"task_module", "start"}), -1);
		EXPECT_EQ(run_main(TaskModule::desc, {"task_module", "status"}), 0);
	});
	EXPECT_EQ(out, "ERROR [module] Task already running\nrunning\n");
	EXPECT_EQ(TaskModule::instantiate_args, (std::vector<std::string> {"-x", "vtol"}));
	EXPECT_TRUE(ModuleBase::is_running(TaskModule::desc));
	EXPECT_NE(ModuleBase::get_instance<TaskModule>(TaskModule::desc), nullptr);

	const uint64_t t0 = kav_monotonic_us();
	EXPECT_EQ(run_main(TaskModule::desc, {"task_module", "stop"}), 0);
	EXPECT_LT(kav_monotonic_us() - t0, 30000u);
	EXPECT_FALSE(ModuleBase::is_running(TaskModule::desc));
	EXPECT_EQ(TaskModule::desc.object.load(), nullptr);
	EXPECT_EQ(TaskModule::destroyed, 1);

	out = capture([] { EXPECT_EQ(run_main(TaskModule::desc, {"task_module", "status"}), -1); });
	EXPECT_EQ(out, "INFO  [module] not running\n");
}

TEST_F(ModuleTest, StopOfATaskThatIgnoresTheRequestTimesOutAndEndsTheTaskFirst)
{
	TaskModule::ignore_exit = true;
	ASSERT_EQ(run_main(TaskModule::desc, {"task_module", "start"}), 0);
	ASSERT_EQ(ModuleBase::wait_until_running(TaskModule::desc, 100), 0);
	const int task_id = TaskModule::desc.task_id.load();

	const uint64_t t0 = kav_monotonic_us();
	const std::string out = capture([] { EXPECT_EQ(run_main(TaskModule::desc, {"task_module", "stop"}), -1); });
	const uint64_t elapsed = kav_monotonic_us() - t0;

	EXPECT_EQ(out, "ERROR [module] timeout, forcing stop\n");
	EXPECT_GE(elapsed, 5010000u);
	EXPECT_LT(elapsed, 5100000u);
	EXPECT_FALSE(ModuleBase::is_running(TaskModule::desc));
	EXPECT_EQ(TaskModule::desc.object.load(), nullptr);
	EXPECT_EQ(TaskModule::destroyed, 1);
	EXPECT_FALSE(TaskModule::destroyed_while_task_alive);
	kav_task_info_t info{};
	EXPECT_EQ(kav_task_info(task_id, &info), 0);
	EXPECT_EQ(info.state, KAV_TASK_ENDED);
}

TEST_F(ModuleTest, FailedStartsAreReported)
{
	ModuleBase::Descriptor failing{[](int, char *[]) { return -5; }, [](int, char *[]) { return 0; },
		[](const char *) { return 0; }};
	std::string out = capture([&] { EXPECT_EQ(run_main(failing, {"failing", "start"}), -5); });
	EXPECT_EQ(out, "ERROR [module] Task start failed (-5)\n");
	EXPECT_FALSE(ModuleBase::is_running(failing));

	TaskModule::fail_instantiate = true;
	out = capture([] {
		EXPECT_EQ(run_main(TaskModule::desc, {"task_module", "start"}), 0);

		for (int i = 0; i < 100 && ModuleBase::is_running(TaskModule::desc); ++i) {
			kav_usleep(1000);
		}
	});
	EXPECT_EQ(out, "ERROR [module] failed to instantiate object\n");
	EXPECT_FALSE(ModuleBase::is_running(TaskModule::desc));
}

TEST_F(ModuleTest, WaitUntilRunningGivesUpAfterItsTimeout)
{
	ModuleBase::Descriptor idle{nullptr, nullptr, nullptr};
	const uint64_t t0 = kav_monotonic_us();
	const std::string out = capture([&] { EXPECT_EQ(ModuleBase::wait_until_running(idle, 100), -1); });
	const uint64_t elapsed = kav_monotonic_us() - t0;
	EXPECT_EQ(out, "ERROR [module] Timed out while waiting for thread to start\n");
	EXPECT_GE(elapsed, 100000u);
	EXPECT_LT(elapsed, 110000u);
}

TEST_F(ModuleTest, StopOfARunningStartWithoutObjectMarksItStopped)
{
	ModuleBase::Descriptor starting{nullptr, nullptr, nullptr};
	starting.task_id.store(12345);
	EXPECT_EQ(ModuleBase::stop_command(starting), 0);
	EXPECT_FALSE(ModuleBase::is_running(starting));
}

TEST_F(ModuleTest, WorkItemModuleStopsThroughItsOwnExitPath)
{
	ASSERT_EQ(run_main(WorkModule::desc, {"work_module", "start"}), 0);
	kav_usleep(10000);
	EXPECT_GT(WorkModule::runs, 0);
	EXPECT_EQ(run_main(WorkModule::desc, {"work_module", "stop"}), 0);
	EXPECT_FALSE(ModuleBase::is_running(WorkModule::desc));
	EXPECT_EQ(WorkModule::destroyed_on, WorkModule::queue_pid);
}

TEST_F(ModuleTest, ForcedStopOfAWorkItemDeletesItOnItsQueueThread)
{
	WorkModule::ignore_exit = true;
	ASSERT_EQ(run_main(WorkModule::desc, {"work_module", "start"}), 0);
	kav_usleep(10000);

	const std::string out = capture([] { EXPECT_EQ(run_main(WorkModule::desc, {"work_module", "stop"}), -1); });
	EXPECT_EQ(out, "ERROR [module] timeout, forcing stop\n");
	EXPECT_FALSE(ModuleBase::is_running(WorkModule::desc));
	EXPECT_EQ(WorkModule::desc.object.load(), nullptr);
	EXPECT_NE(WorkModule::destroyed_on, 0);
	EXPECT_EQ(WorkModule::destroyed_on, WorkModule::queue_pid);

	const int runs = WorkModule::runs;
	kav_usleep(20000);
	EXPECT_EQ(WorkModule::runs, runs);
}

TEST_F(ModuleTest, ForcedStopLeavesAWorkItemItCannotSynchroniseWith)
{
	WorkModule::ignore_exit = true;
	WorkModule::with_hook = false;
	ASSERT_EQ(run_main(WorkModule::desc, {"work_module", "start"}), 0);
	WorkModule *module = WorkModule::last;

	const std::string out = capture([] { EXPECT_EQ(run_main(WorkModule::desc, {"work_module", "stop"}), -1); });
	EXPECT_EQ(out, "ERROR [module] timeout, forcing stop\nWARN  [module] work item unknown, object left running\n");
	EXPECT_FALSE(ModuleBase::is_running(WorkModule::desc));
	EXPECT_EQ(WorkModule::destroyed_on, 0);

	// Still alive and running: clean it up where it runs.
	const int runs = WorkModule::runs;
	kav_usleep(10000);
	EXPECT_GT(WorkModule::runs, runs);
	kav::WorkItemSingleShot deleter(*module, delete_on_queue, module);
	deleter.ScheduleNow();
	deleter.wait();
}

TEST_F(ModuleTest, SpawnedTaskCarriesNamePriorityStackAndArguments)
{
	static std::vector<std::string> seen;
	static std::string name;
	seen.clear();
	char a[] = "one";
	char b[] = "two";
	char *argv[] = {a, b, nullptr};
	const int id = kav_task_spawn_cmd("spawned", SCHED_DEFAULT, 150, 3000, [](int argc, char *argv[]) {
		for (int i = 0; i < argc; ++i) {
			seen.emplace_back(argv[i]);
		}

		name = kav_get_taskname();
		kav_usleep(1000);
		return 3;
	}, argv);
	ASSERT_GT(id, 0);
	kav_task_info_t info{};
	ASSERT_EQ(kav_task_info(id, &info), 0);
	EXPECT_EQ(info.priority, 150);
	EXPECT_EQ(info.stack_size, 3000);
	EXPECT_EQ(kav_task_join(id), 3);
	EXPECT_EQ(seen, (std::vector<std::string> {"spawned", "one", "two"}));
	EXPECT_EQ(name, "spawned");
}

} // namespace
