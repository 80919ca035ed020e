// Topic bus costs beside plain memory copies of the same size, in the same run:
// publish plus copy of a 64-byte and a 1 KiB record, and the wake-up of a work item by a publication.
// Target: publish plus copy of 1 KiB within 2x of two memcpy calls of 1 KiB.

#include <benchmark/benchmark.h>

#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <kav_platform_common/kav_work_queue/WorkItem.hpp>
#include <kav_platform_common/kav_work_queue/WorkQueueManager.hpp>
#include <vidi/DeviceNode.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/topics/estimator_aid_source1d.h>
#include <vidi/topics/orb_test_large.h>
#include <vidi/vidi_command.h>

#include <cstring>

namespace
{

void start_platform()
{
	static bool started = false;

	if (!started) {
		kav::host::current_thread();
		hrt_init();
		kav::WorkQueueManagerStart();
		vidi_start();
		started = true;
	}
}

// No topic of this build has a 1 KiB record: the benchmark gives one topic that size. Nothing else
// in this process uses the topic, so its node takes this metadata.
const orb_metadata kTopic1k = {"orb_test_large", 1024, 1024, 0, orb_id_size_t(ORB_ID::orb_test_large), 1};

const orb_metadata *topic_of_size(size_t size)
{
	// estimator_aid_src_airspeed has a 64-byte record.
	return size == 1024 ? &kTopic1k : ORB_ID(estimator_aid_src_airspeed);
}

void BM_memcpy_twice(benchmark::State &state)
{
	const size_t size = size_t(state.range(0));
	alignas(32) static uint8_t src[1024], mid[1024], dst[1024];

	for (auto _ : state) {
		benchmark::DoNotOptimize(src);
		memcpy(mid, src, size);
		benchmark::ClobberMemory();
		memcpy(dst, mid, size);
		benchmark::ClobberMemory();
	}

	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_memcpy_twice)->Arg(64)->Arg(1024);

// Publish and copy each mask interrupts once: the stand-in's price of that.
void BM_interrupt_lock_pair(benchmark::State &state)
{
	start_platform();

	for (auto _ : state) {
		irqstate_t f = kav_enter_critical_section();
		benchmark::ClobberMemory();
		kav_leave_critical_section(f);
	}
}
BENCHMARK(BM_interrupt_lock_pair);

// One publication and one copy by a subscriber that reads every record.
void BM_publish_copy(benchmark::State &state)
{
	start_platform();
	const size_t size = size_t(state.range(0));
	const orb_metadata *meta = topic_of_size(size);
	alignas(32) static uint8_t src[1024], dst[1024];
	static orb_advert_t handles[2] {};
	orb_advert_t &handle = handles[size == 1024 ? 1 : 0];

	if (handle == nullptr) {
		handle = orb_advertise(meta, nullptr);
	}

	vIDI::Subscription sub{meta};

	for (auto _ : state) {
		benchmark::DoNotOptimize(src);
		orb_publish(meta, handle, src);
		sub.update(dst);
		benchmark::ClobberMemory();
	}

	if (sub.get_last_generation() != static_cast<vIDI::DeviceNode *>(handle)->get_generation()) {
		state.SkipWithError("the subscriber missed records");
	}

	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_publish_copy)->Arg(64)->Arg(1024);

// A work item woken by its callback subscription; its Run reads the record and signals back.
class Woken : public kav::WorkItem
{
public:
	explicit Woken(const orb_metadata *meta) : WorkItem("woken", kav::wq_configurations::rate_ctrl), sub(this, meta)
	{
		kav_sem_init(&ran, 0, 0);
		sub.registerCallback();
	}

	vIDI::SubscriptionCallbackWorkItem sub;
	kav_sem_t ran;

private:
	void Run() override
	{
		uint8_t record[64];

		while (sub.update(record)) {}

		kav_sem_post(&ran);
	}
};

// From the publication on the caller's thread until the woken item has read the record.
void BM_publish_callback_wakeup(benchmark::State &state)
{
	start_platform();
	const orb_metadata *meta = ORB_ID(estimator_aid_src_baro_hgt);
	static orb_advert_t handle = orb_advertise(meta, nullptr);
	static Woken woken(meta);   // kept: a queue whose last item left refuses new ones for a while
	uint8_t record[64] {};

	for (auto _ : state) {
		orb_publish(meta, handle, record);
		kav_sem_wait(&woken.ran);
	}
}
BENCHMARK(BM_publish_callback_wakeup)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
