// Stack use of tasks measured on their pattern-filled host stacks.

#include <gtest/gtest.h>

#include <kav_os/kav_os.h>
#include <kav_os/task_stack.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{

kav_sem_t g_go;

template<size_t N>
int deep_task(int, char **)
{
	volatile char buf[N];

	for (size_t i = 0; i < N; i += 64) { buf[i] = char(i); }

	kav_sem_wait(&g_go);
	return buf[0];
}

int shallow_task(int, char **)
{
	kav_sem_wait(&g_go);
	return 0;
}

size_t used_of(int pid, size_t *size = nullptr)
{
	size_t s = 0, used = 0;
	EXPECT_EQ(kav_task_stack_usage(pid, &s, &used), 0);

	if (size) { *size = s; }

	return used;
}

TEST(TaskStack, ConfiguredSizeAndUseFollowTheDeepestFrame)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "the sanitizers change how much stack a frame takes";
#endif
	kav_sem_init(&g_go, 0, 0);
	// The host stack is the configured size times a factor of at least 8: 48 KiB of host frames stay
	// within a 8 KiB task and show as a large part of it.
	const int deep = kav_task_create("deep", 100, 8192, deep_task<48 * 1024>, nullptr);
	const int shallow = kav_task_create("shallow", 100, 8192, shallow_task, nullptr);
	ASSERT_GT(deep, 0);
	ASSERT_GT(shallow, 0);
	kav_usleep(1000);   // both are blocked now

	size_t size = 0;
	const size_t deep_used = used_of(deep, &size);
	const size_t shallow_used = used_of(shallow);
	EXPECT_EQ(size, 8192u);
	EXPECT_LT(deep_used, 8192u);
	EXPECT_GT(deep_used, 4 * shallow_used);
	EXPECT_GT(shallow_used, 0u);

	kav_sem_post(&g_go);
	kav_sem_post(&g_go);
	kav_task_join(deep);
	kav_task_join(shallow);
	EXPECT_EQ(kav_task_stack_usage(deep, nullptr, nullptr), -ESRCH);
	EXPECT_EQ(kav_task_stack_usage(kav_getpid(), nullptr, nullptr), -ENOSYS);   // the test's own thread
}

int mapping_count()
{
	std::ifstream maps("/proc/self/maps");
	std::string line;
	int n = 0;

	while (std::getline(maps, line)) { n++; }

	return n;
}

int quick_task(int, char **)
{
	return 7;
}

TEST(TaskStack, AnEndedTaskGivesItsStackBack)
{
	// as a shell runs its commands: each task mapped a stack and a guard page; none may stay behind, whether
	// the task is joined or not (kept, they would be 600 more; a sanitizer's runtime maps some of its own)
	const int before = mapping_count();

	for (int i = 0; i < 300; i++) {
		const int pid = kav_task_create("quick", 100, 2048, quick_task, nullptr);
		ASSERT_GT(pid, 0);
		ASSERT_EQ(kav_task_join(pid), 7);
		ASSERT_EQ(kav_task_join(pid), -ESRCH);
	}

	EXPECT_LT(mapping_count() - before, 150);

	std::vector<int> pids;

	for (int i = 0; i < 300; i++) {
		// above the test's priority: each one ends before the next is created
		pids.push_back(kav_task_create("quick", 200, 2048, quick_task, nullptr));
		ASSERT_GT(pids.back(), 0);
	}

	EXPECT_LT(mapping_count() - before, 150);

	for (const int pid : pids) {
		EXPECT_EQ(kav_task_join(pid), 7);   // the ended task's record outlives its stack
	}
}

} // namespace
