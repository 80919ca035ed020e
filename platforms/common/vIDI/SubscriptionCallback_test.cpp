// Callback subscriptions: work items woken by publications, blocking waits.

#include "output_capture_test.h"

#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <kav_platform_common/kav_work_queue/WorkItem.hpp>
#include <vidi/Publication.hpp>
#include <vidi/SubscriptionBlocking.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/topics/estimator_aid_source1d.h>
#include <vidi/topics/sensor_gyro.h>
#include <vidi/topics/sensor_gyro_fifo.h>
#include <vidi/topics/sensor_mag.h>

namespace
{

using aid_s = estimator_aid_source1d_s;

class CallbackTest : public testing::Test
{
protected:
	void SetUp() override { vidi_test::start_platform(); }
};

// Publishes a record on every run.
template<typename T>
class Publisher : public kav::ScheduledWorkItem
{
public:
	Publisher(const kav::wq_config_t &config, const orb_metadata *meta) : ScheduledWorkItem("publisher", config), _pub(meta) {}
	using ScheduledWorkItem::ScheduleClear;

private:
	void Run() override
	{
		T r{};
		r.timestamp = hrt_absolute_time();
		_pub.publish(r);
	}

	vIDI::Publication<T> _pub;
};

// Woken by its callback; reads every unread record, or one per run.
template<typename T>
class Reader : public kav::WorkItem
{
public:
	Reader(const char *name, const kav::wq_config_t &config, const orb_metadata *meta, bool read_all) :
		WorkItem(name, config), sub(this, meta), _read_all(read_all) {}

	vIDI::SubscriptionCallbackWorkItem sub;
	int runs{0};
	int reads{0};
	uint32_t lost{0};

private:
	void Run() override
	{
		runs++;
		T r;

		do {
			const uint32_t before = sub.get_last_generation();

			if (!sub.update(&r)) {
				break;
			}

			reads++;
			lost += sub.get_last_generation() - before - 1;
		} while (_read_all);
	}

	const bool _read_all;
};

TEST_F(CallbackTest, RequiredUpdatesThinTheWakeUps)
{
	// Each test uses queues of its own: a queue whose last item left takes no new ones until its
	// thread has ended.
	Reader<sensor_gyro_s> all("gyro_reader", kav::wq_configurations::INS0, ORB_ID(sensor_gyro), true);
	Reader<sensor_mag_s> one("mag_reader", kav::wq_configurations::INS0, ORB_ID(sensor_mag), false);
	all.sub.set_required_updates(4);
	one.sub.set_required_updates(4);
	ASSERT_TRUE(all.sub.registerCallback());   // before the topics exist
	ASSERT_TRUE(one.sub.registerCallback());

	Publisher<sensor_gyro_s> gyro(kav::wq_configurations::rate_ctrl, ORB_ID(sensor_gyro));
	Publisher<sensor_mag_s> mag(kav::wq_configurations::rate_ctrl, ORB_ID(sensor_mag));
	gyro.ScheduleOnInterval(1250);   // 800 Hz
	mag.ScheduleOnInterval(1250);
	kav_usleep(1000000 - 1);
	gyro.ScheduleClear();
	mag.ScheduleClear();
	kav_usleep(1000);

	EXPECT_EQ(all.runs, 200);
	EXPECT_EQ(all.reads, 800);
	// One record per run: woken on every publication once it is four behind, and it never loses one.
	EXPECT_EQ(one.runs, 797);
	EXPECT_EQ(one.reads, 797);
	EXPECT_EQ(one.lost, 0u);
	all.sub.unregisterCallback();
	one.sub.unregisterCallback();
}

TEST_F(CallbackTest, IntervalLimitsTheWakeUps)
{
	kav_usleep(1000000);   // long after boot
	Reader<sensor_gyro_fifo_s> reader("interval_reader", kav::wq_configurations::INS1, ORB_ID(sensor_gyro_fifo), true);
	reader.sub.set_interval_ms(10);
	ASSERT_TRUE(reader.sub.registerCallback());
	Publisher<sensor_gyro_fifo_s> pub(kav::wq_configurations::INS2, ORB_ID(sensor_gyro_fifo));
	pub.ScheduleOnInterval(1250);
	kav_usleep(1000000 - 1);
	pub.ScheduleClear();
	kav_usleep(1000);
	// At the first publication and the next (the first copy restarted the grid at now - interval),
	// then once every 10 ms.
	EXPECT_EQ(reader.runs, 101);
	EXPECT_EQ(reader.reads, 101);   // the interval holds the reads back as well
}

class Counting : public vIDI::SubscriptionCallback
{
public:
	explicit Counting(const orb_metadata *meta) : SubscriptionCallback(meta) {}
	~Counting() override { detach(); }
	void call() override { calls++; }
	int calls{0};
};

TEST_F(CallbackTest, CallbackRegisteredBeforeThePublisherSeesTheFirstPublication)
{
	Counting cb{ORB_ID(estimator_aid_src_gnss_hgt)};
	EXPECT_FALSE(cb.valid());
	ASSERT_TRUE(cb.registerCallback());
	ASSERT_TRUE(cb.registerCallback());   // once only
	EXPECT_TRUE(cb.valid());
	EXPECT_FALSE(cb.advertised());

	vIDI::Publication<aid_s> pub{ORB_ID(estimator_aid_src_gnss_hgt)};
	ASSERT_TRUE(pub.publish(aid_s{}));
	EXPECT_EQ(cb.calls, 1);
	ASSERT_TRUE(pub.publish(aid_s{}));
	EXPECT_EQ(cb.calls, 2);
	cb.unregisterCallback();
	EXPECT_FALSE(cb.registered());
	ASSERT_TRUE(pub.publish(aid_s{}));
	EXPECT_EQ(cb.calls, 2);

	{
		Counting scoped{ORB_ID(estimator_aid_src_gnss_hgt)};
		ASSERT_TRUE(scoped.registerCallback());
		ASSERT_TRUE(pub.publish(aid_s{}));
		EXPECT_EQ(scoped.calls, 1);
	}
	ASSERT_TRUE(pub.publish(aid_s{}));   // the destroyed callback is gone from the node
}

// The publication outlives the thread: a queue-1 topic is unadvertised with its publisher.
struct DelayedPublish {
	vIDI::Publication<aid_s> pub{ORB_ID(estimator_aid_src_gnss_yaw)};
	uint32_t delay_us;
	float value;
};

void *publish_later(void *arg)
{
	DelayedPublish *p = static_cast<DelayedPublish *>(arg);
	kav_usleep(p->delay_us);
	aid_s r{};
	r.observation = p->value;
	p->pub.publish(r);
	return nullptr;
}

TEST_F(CallbackTest, BlockingSubscriptionWaitsForAPublication)
{
	vIDI::SubscriptionBlocking<aid_s> sub{ORB_ID(estimator_aid_src_gnss_yaw)};
	DelayedPublish p;
	p.delay_us = 5000;
	p.value = 8.f;
	kav_pthread_t thread;
	ASSERT_EQ(kav_pthread_create(&thread, nullptr, publish_later, &p), 0);
	const hrt_abstime t0 = hrt_absolute_time();
	aid_s out{};
	ASSERT_TRUE(sub.updateBlocking(out, 100000));
	EXPECT_EQ(out.observation, 8.f);
	EXPECT_EQ(hrt_absolute_time() - t0, 5000u);
	kav_pthread_join(thread, nullptr);

	const hrt_abstime t1 = hrt_absolute_time();
	EXPECT_FALSE(sub.updatedBlocking(100000));
	EXPECT_EQ(hrt_absolute_time() - t1, 100000u);
}

} // namespace
