// Typed publications and subscriptions.

#include "bus_reset_test.h"
#include "output_capture_test.h"

#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/SubscriptionMultiArray.hpp>
#include <vidi/topics/estimator_aid_source1d.h>
#include <vidi/topics/estimator_aid_source2d.h>
#include <vidi/topics/orb_test.h>
#include <vidi/topics/orb_test_medium.h>
#include <vidi/topics/sensor_accel.h>
#include <vidi/topics/transponder_report.h>
#include <vidi/topics/vehicle_status.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace
{

using aid_s = estimator_aid_source1d_s;
using aid2_s = estimator_aid_source2d_s;

aid_s record(float observation)
{
	aid_s r{};
	r.observation = observation;
	return r;
}

aid2_s record2(float observation)
{
	aid2_s r{};
	// Only element 0 carries the test value; the rest of the record stays zero.
	r.observation[0] = observation;
	return r;
}

class SubscriptionTest : public testing::Test
{
protected:
	void SetUp() override { vidi_test::start_platform(); }
};

TEST_F(SubscriptionTest, DestroyedPublicationUnadvertisesOnlyUnqueuedTopics)
{
	{
		vIDI::Publication<vehicle_status_s> pub{ORB_ID(vehicle_status)};
		// Construction alone does not advertise; the first publish() does.
		EXPECT_FALSE(pub.advertised());
		EXPECT_TRUE(pub.publish(vehicle_status_s{}));
		// orb_exists() answers 0 for an advertised instance, so EXPECT_EQ with 0 means present and
		// EXPECT_NE means gone.
		EXPECT_EQ(orb_exists(ORB_ID(vehicle_status), 0), 0);
	}
	EXPECT_NE(orb_exists(ORB_ID(vehicle_status), 0), 0);

	{
		vIDI::Publication<orb_test_medium_s> pub{ORB_ID(orb_test_medium_queue_poll)};   // queue 16
		EXPECT_TRUE(pub.publish(orb_test_medium_s{}));
	}
	EXPECT_EQ(orb_exists(ORB_ID(orb_test_medium_queue_poll), 0), 0);
}

// Two publishers share a single-instance topic: the one that stays keeps it advertised.
TEST_F(SubscriptionTest, TopicStaysAdvertisedWhileAnotherPublisherLives)
{
	vIDI::Publication<vehicle_status_s> stays{ORB_ID(vehicle_status)};
	ASSERT_TRUE(stays.publish(vehicle_status_s{}));
	vIDI::Subscription sub{ORB_ID(vehicle_status)};
	{
		// Shares the node of the first publication as a second advertiser. Its destruction takes
		// the advertiser count from 2 to 1, and the node is unadvertised only at 0.
		vIDI::Publication<vehicle_status_s> leaves{ORB_ID(vehicle_status)};
		ASSERT_TRUE(leaves.publish(vehicle_status_s{}));
	}
	EXPECT_EQ(orb_exists(ORB_ID(vehicle_status), 0), 0);

	vehicle_status_s status{};
	status.nav_state = 4;
	ASSERT_TRUE(stays.publish(status));
	ASSERT_TRUE(sub.update(&status));
	EXPECT_EQ(status.nav_state, 4);
}

// A subscription that waited for its topic reads every queued record, not only the newest: two
// commands sent before the consumer's first look are both handled.
TEST_F(SubscriptionTest, SubscriptionThatWaitedForItsTopicReadsEveryQueuedRecord)
{
	// a queued topic that no other test of this program uses
	vIDI::Subscription waiting{ORB_ID(transponder_report)};   // queue 16, no node yet
	// The case depends on this: if the node existed already, this subscription would start at the
	// newest record, as the later one does, and miss the first two.
	ASSERT_FALSE(waiting.valid());
	vIDI::Publication<transponder_report_s> pub{ORB_ID(transponder_report)};

	for (uint64_t v = 1; v <= 3; v++) {
		transponder_report_s r{};
		// The timestamps serve as sequence numbers. Three records fit in the ring of 16, so none
		// is overwritten before it is read.
		r.timestamp = v;
		ASSERT_TRUE(pub.publish(r));
	}

	// Starts one record behind the newest, so after three publications it gets only timestamp 3,
	// while the waiting subscription gets 1, 2 and 3.
	vIDI::Subscription late{ORB_ID(transponder_report)};   // the node exists: newest only
	transponder_report_s r{};

	for (uint64_t v = 1; v <= 3; v++) {
		ASSERT_TRUE(waiting.update(&r));
		EXPECT_EQ(r.timestamp, v);
	}

	EXPECT_FALSE(waiting.update(&r));
	ASSERT_TRUE(late.update(&r));
	EXPECT_EQ(r.timestamp, 3u);
	EXPECT_FALSE(late.update(&r));
}

// A null topic is mapped to INVALID, and each call on it has to report failure instead of reaching
// for metadata or a node.
TEST_F(SubscriptionTest, InvalidTopicNeverSubscribesOrPublishes)
{
	vIDI::Publication<orb_test_s> pub{static_cast<const orb_metadata *>(nullptr)};
	EXPECT_FALSE(pub.advertise());
	EXPECT_FALSE(pub.publish(orb_test_s{}));
	vIDI::Subscription sub{static_cast<const orb_metadata *>(nullptr)};
	EXPECT_EQ(sub.get_topic(), ORB_ID::INVALID);
	orb_test_s out{};
	EXPECT_FALSE(sub.subscribe());
	EXPECT_FALSE(sub.updated());
	EXPECT_FALSE(sub.copy(&out));
}

TEST_F(SubscriptionTest, SubscriptionDataHoldsTheNewestRecordAtOnce)
{
	vIDI::PublicationData<aid_s> pub{ORB_ID(estimator_aid_src_airspeed)};
	pub.get().observation = 11.f;
	ASSERT_TRUE(pub.update());
	ASSERT_TRUE(pub.update(record(12.f)));
	// Both records, 11 and 12, were published before this exists. The constructor already copies
	// the newest, so get() gives 12 and the first update() finds nothing new.
	vIDI::SubscriptionData<aid_s> sub{ORB_ID(estimator_aid_src_airspeed)};
	EXPECT_EQ(sub.get().observation, 12.f);
	EXPECT_FALSE(sub.update());
	// Changes only the publication's own record; subscribers see 13 once update() publishes it.
	pub.get().observation = 13.f;
	pub.update();
	EXPECT_TRUE(sub.update());
	EXPECT_EQ(sub.get().observation, 13.f);
}

TEST_F(SubscriptionTest, MultiPublicationsAndArrayOfSubscriptions)
{
	vIDI::SubscriptionMultiArray<sensor_accel_s, 4> subs{ORB_ID::sensor_accel};
	EXPECT_EQ(subs.advertised_count(), 0);
	vIDI::PublicationMultiData<sensor_accel_s> pub0{ORB_ID(sensor_accel)};
	vIDI::PublicationMulti<sensor_accel_s> pub1{ORB_ID(sensor_accel)};
	// No instance is assigned before the first publication, and -1 stands for that.
	EXPECT_EQ(pub0.get_instance(), -1);
	pub0.get().device_id = 100;
	ASSERT_TRUE(pub0.update());
	sensor_accel_s r{};
	r.device_id = 101;
	ASSERT_TRUE(pub1.publish(r));
	// Numbers are given out on advertising, lowest free instance first: pub0 publishes first and
	// gets 0, pub1 gets 1. An instance of this topic left advertised by an earlier case would
	// shift both, which the count of 0 at the start rules out.
	EXPECT_EQ(pub0.get_instance(), 0);
	EXPECT_EQ(pub1.get_instance(), 1);
	EXPECT_EQ(subs.advertised_count(), 2);

	sensor_accel_s out{};
	// Read in reverse order to show that each array element follows its own instance, whatever the
	// others have read.
	ASSERT_TRUE(subs[1].update(&out));
	EXPECT_EQ(out.device_id, 101u);
	ASSERT_TRUE(subs[0].update(&out));
	EXPECT_EQ(out.device_id, 100u);
}

TEST_F(SubscriptionTest, ChangeInstanceOnlyToAnExistingNode)
{
	vIDI::PublicationMulti<aid_s> pub0{ORB_ID(estimator_aid_src_baro_hgt)};
	vIDI::PublicationMulti<aid_s> pub1{ORB_ID(estimator_aid_src_baro_hgt)};
	ASSERT_TRUE(pub0.publish(record(1.f)));
	ASSERT_TRUE(pub1.publish(record(2.f)));

	vIDI::Subscription sub{ORB_ID(estimator_aid_src_baro_hgt)};
	EXPECT_TRUE(sub.ChangeInstance(0));
	// Instance 5 has no node, so the change is refused and the subscription stays usable on
	// instance 0, as the read of 1 below confirms.
	EXPECT_FALSE(sub.ChangeInstance(5));
	EXPECT_EQ(sub.get_instance(), 0);
	aid_s out{};
	ASSERT_TRUE(sub.update(&out));
	EXPECT_EQ(out.observation, 1.f);

	EXPECT_TRUE(sub.ChangeInstance(1));
	EXPECT_EQ(sub.get_instance(), 1);
	ASSERT_TRUE(sub.update(&out));   // the newest record of the new instance is new
	EXPECT_EQ(out.observation, 2.f);

	vIDI::Subscription other{ORB_ID(estimator_aid_src_airspeed)};
	// Assignment takes over topic and instance but not the read position: sub has already read the
	// record 2, yet it counts as new for the assigned subscription.
	other = sub;
	EXPECT_EQ(other.get_topic(), ORB_ID::estimator_aid_src_baro_hgt);
	EXPECT_EQ(other.get_instance(), 1);
	EXPECT_TRUE(other.updated());
}

// A look-up in vain is remembered until the registry gains a node: the instance that appears later, after
// nodes of other topics and instances, is found.
TEST_F(SubscriptionTest, SubscriptionThatFoundNoNodeFindsTheInstanceAdvertisedLater)
{
	vIDI::Subscription sub{ORB_ID(estimator_aid_src_rng_hgt), 1};
	EXPECT_FALSE(sub.updated());
	vIDI::PublicationMulti<aid_s> pub0{ORB_ID(estimator_aid_src_rng_hgt)};
	ASSERT_TRUE(pub0.publish(record(1.f)));
	// This node and the one of pub0 each raise the registry's node count, so the next updated()
	// searches again. It must still find nothing, since neither is instance 1 of the awaited
	// topic.
	vIDI::Publication<aid_s> other{ORB_ID(estimator_aid_src_sideslip)};
	ASSERT_TRUE(other.publish(record(0.f)));
	EXPECT_FALSE(sub.updated());
	EXPECT_FALSE(sub.valid());

	// pub0 still holds instance 0, so this publication is given instance 1, the one the
	// subscription waits for.
	vIDI::PublicationMulti<aid_s> pub1{ORB_ID(estimator_aid_src_rng_hgt)};
	ASSERT_TRUE(pub1.publish(record(2.f)));
	aid_s out{};
	ASSERT_TRUE(sub.update(&out));
	EXPECT_EQ(out.observation, 2.f);
}

TEST_F(SubscriptionTest, ArrayKnowsNoInstanceIsPresentUntilOneIsAdvertised)
{
	vIDI::SubscriptionMultiArray<aid_s, 4> subs{ORB_ID::estimator_aid_src_ranging_beacon};
	EXPECT_TRUE(subs.none_present());
	// The topic has to be new to the registry: advertising an existing node again would not raise
	// the node count, and the array would have no reason to doubt its earlier answer.
	vIDI::Publication<aid_s> other{ORB_ID(estimator_aid_src_fake_hgt)};   // no other case uses it
	ASSERT_TRUE(other.publish(record(0.f)));
	EXPECT_FALSE(subs.none_present()) << "the registry gained a node: the instances must look again";
	// Makes each element look for its node again. All fail, which settles the matter for the
	// present node count, so none_present() returns to true. Its false therefore means only that
	// an instance may be present.
	EXPECT_EQ(subs.advertised_count(), 0);
	EXPECT_TRUE(subs.none_present());

	vIDI::PublicationMulti<aid_s> pub0{ORB_ID(estimator_aid_src_ranging_beacon)};
	vIDI::PublicationMulti<aid_s> pub1{ORB_ID(estimator_aid_src_ranging_beacon)};
	ASSERT_TRUE(pub0.publish(record(4.f)));
	ASSERT_TRUE(pub1.publish(record(5.f)));
	EXPECT_FALSE(subs.none_present());
	aid_s out{};
	ASSERT_TRUE(subs[1].update(&out));
	EXPECT_EQ(out.observation, 5.f);
	EXPECT_FALSE(subs.none_present()) << "an instance with a node is present";
}

// What a link's rate multiplier relies on: a subscription's advertised() answers as before while the
// registry's node count and advertisement count both stay.
TEST_F(SubscriptionTest, EveryChangeOfAdvertisedMovesARegistryCount)
{
	// Both counts are compared as a pair because one of them may stay: taking an existing node
	// again creates none, so only the advertisement count can move then.
	const auto counts = [] { return std::make_pair(vIDI::Manager::nodes_created(), vIDI::Manager::advertisement_changes()); };
	aid_s r{};
	int instance = 0;
	auto before = counts();
	orb_advert_t h = orb_advertise_multi(ORB_ID(estimator_aid_src_ev_yaw), &r, &instance);
	ASSERT_NE(h, nullptr);
	EXPECT_NE(counts(), before) << "advertised";

	vIDI::Subscription sub{ORB_ID(estimator_aid_src_ev_yaw), uint8_t(instance)};
	ASSERT_TRUE(sub.advertised());
	before = counts();
	EXPECT_TRUE(sub.advertised());
	EXPECT_EQ(counts(), before) << "asking changes nothing";

	ASSERT_EQ(orb_unadvertise(h), 0);
	EXPECT_FALSE(sub.advertised());
	EXPECT_NE(counts(), before) << "unadvertised";

	before = counts();
	int again = 0;
	h = orb_advertise_multi(ORB_ID(estimator_aid_src_ev_yaw), &r, &again);
	ASSERT_NE(h, nullptr);
	ASSERT_EQ(again, instance) << "the unadvertised node is taken again";
	EXPECT_TRUE(sub.advertised());
	EXPECT_NE(counts(), before) << "advertised again";
	// Leaves the topic unadvertised; IntervalReadsStayOnTheGrid publishes on it too.
	EXPECT_EQ(orb_unadvertise(h), 0);
}

// The reset between cases: a reader subscribing afterwards sees no earlier record, neither on an
// instance that comes back to a new advertiser nor on one still advertised, which is named.
TEST_F(SubscriptionTest, BusResetDropsEveryRecordAndNamesTheInstancesStillAdvertised)
{
	int gone_instance = -1;
	{
		vIDI::PublicationMulti<aid2_s> gone{ORB_ID(estimator_aid_src_aux_vel)};
		ASSERT_TRUE(gone.publish(record2(1.f)));
		// Saved before the publication is destroyed. Its node and record outlive it, which is the
		// leftover the reset has to clear.
		gone_instance = gone.get_instance();
	}
	vIDI::PublicationMulti<aid2_s> stays{ORB_ID(estimator_aid_src_drag)};
	ASSERT_TRUE(stays.publish(record2(2.f)));

	const std::vector<std::string> advertised = vidi_test::reset_bus();
	const auto named = [&](const char *topic, int instance) {
		// Builds the same form as a node path, for example /obj/estimator_aid_src_drag0 for
		// instance 0.
		const std::string path = std::string("/obj/") + topic + std::to_string(instance);
		return std::find(advertised.begin(), advertised.end(), path) != advertised.end();
	};
	EXPECT_TRUE(named("estimator_aid_src_drag", stays.get_instance()));
	EXPECT_FALSE(named("estimator_aid_src_aux_vel", gone_instance));
	// The registry keeps its nodes in ascending path order, and the reset reports them in that
	// order.
	EXPECT_TRUE(std::is_sorted(advertised.begin(), advertised.end()));

	vIDI::PublicationMulti<aid2_s> again{ORB_ID(estimator_aid_src_aux_vel)};
	ASSERT_TRUE(again.advertise());
	// The new advertiser must get the very node that held the old record; on another instance the
	// checks below would prove nothing about the reset.
	ASSERT_EQ(again.get_instance(), gone_instance);
	vIDI::Subscription fresh{ORB_ID(estimator_aid_src_aux_vel), uint8_t(gone_instance)};
	aid2_s out{};
	EXPECT_FALSE(fresh.update(&out)) << "the earlier case's record";
	// The stronger check of the two: copy() normally hands out the newest record even when it has
	// been read before, so its failure shows that the record itself is gone and not merely marked
	// as read.
	EXPECT_FALSE(fresh.copy(&out)) << "the earlier case's record";
	ASSERT_TRUE(again.publish(record2(3.f)));
	ASSERT_TRUE(fresh.update(&out));
	EXPECT_EQ(out.observation[0], 3.f);

	vIDI::Subscription kept{ORB_ID(estimator_aid_src_drag), uint8_t(stays.get_instance())};
	EXPECT_FALSE(kept.update(&out)) << "the record from before the reset";
	// The publication was advertised before the reset and publishes again without advertising
	// anew: the reset drops records but leaves advertisements in place.
	ASSERT_TRUE(stays.publish(record2(4.f)));
	ASSERT_TRUE(kept.update(&out));
	EXPECT_EQ(out.observation[0], 4.f);
}

TEST_F(SubscriptionTest, PublishAutoAdvertisesWithTheFirstRecord)
{
	orb_advert_t handle = nullptr;
	int instance = -1;
	aid_s r = record(3.f);
	// The null handle makes this call advertise the topic, with the record as its first
	// publication. It stores handle and instance for the second call, which then only publishes.
	ASSERT_EQ(orb_publish_auto(ORB_ID(estimator_aid_src_ev_hgt), &handle, &r, &instance), 0);
	ASSERT_NE(handle, nullptr);
	EXPECT_EQ(instance, 0);
	vIDI::SubscriptionData<aid_s> sub{ORB_ID(estimator_aid_src_ev_hgt)};
	EXPECT_EQ(sub.get().observation, 3.f);
	r.observation = 4.f;
	ASSERT_EQ(orb_publish_auto(ORB_ID(estimator_aid_src_ev_hgt), &handle, &r, &instance), 0);
	ASSERT_TRUE(sub.update());
	EXPECT_EQ(sub.get().observation, 4.f);
	// A null pointer to the handle is an error, unlike a pointer to a null handle, which means not
	// advertised yet.
	EXPECT_EQ(orb_publish_auto(ORB_ID(estimator_aid_src_ev_hgt), nullptr, &r, &instance), -1);
}

// Needs no fixture, because next_update_time() is static and works on its arguments alone.
TEST(PhaseRule, UpdateTimeGrid)
{
	struct Case {
		hrt_abstime last;
		uint32_t interval;
		hrt_abstime now;
		hrt_abstime expected;
	};
	// Past the first interval the result is the later of last + interval and now - interval,
	// capped at now. Third row: 990000 + 10000 = 1000000 beats 1004000 - 10000 = 994000, so the
	// phase is kept. Fifth row: 1020000 lies past now and is cut to 1009000. With interval 0 the
	// result is now.
	const Case cases[] = {
		{0, 10000, 5000, 5000},               // first interval after boot
		{0, 10000, 1000000, 990000},          // far behind: restart from now - interval
		{990000, 10000, 1004000, 1000000},    // a little late: keeps the phase
		{1000000, 10000, 1012000, 1010000},
		{1010000, 10000, 1009000, 1009000},   // never ahead of now
		{1000000, 0, 1004000, 1004000},
	};

	for (const Case &c : cases) {
		EXPECT_EQ(vIDI::SubscriptionInterval::next_update_time(c.last, c.interval, c.now), c.expected)
				<< c.last << " " << c.interval << " " << c.now;
	}
}

TEST_F(SubscriptionTest, IntervalReadsStayOnTheGrid)
{
	// While now is no greater than the interval, the update time is simply set to now and no grid
	// is kept.
	kav_usleep(1000000);   // long after boot
	vIDI::Publication<aid_s> pub{ORB_ID(estimator_aid_src_ev_yaw)};
	vIDI::SubscriptionInterval sub{ORB_ID(estimator_aid_src_ev_yaw), 10000};
		const hrt_abstime t0 = hrt_absolute_time();
	std::vector<int> reads_ms;

	for (int ms = 0; ms <= 60; ms += 4) {
		const hrt_abstime at = t0 + hrt_abstime(ms) * 1000;
		// Sleeps up to an absolute time, so that time spent in the loop does not add up over the
		// steps; the assertion requires the clock to match exactly.
		kav_usleep(at - hrt_absolute_time());
		ASSERT_EQ(hrt_absolute_time(), at);
		pub.publish(record(float(ms)));
		aid_s out{};

		if (sub.update(&out)) {
			// A read yields the record published in this same step. Those from steps held back by
			// the interval, such as 8 and 16, are not delivered later.
			EXPECT_EQ(out.observation, float(ms));
			reads_ms.push_back(ms);
		}
	}

	// In ms from t0: the read at 0 sets the update time to -10, so 4 may read as well and sets it
	// to 0. At 8 only 8 have passed; 12 reads and sets 10, not 12, which lets 20 read. From there
	// 32 sets 30 and 40 sets 40, then 52 and 60 repeat the pattern. Storing the actual read time
	// instead would hold back the read at 20.
	EXPECT_EQ(reads_ms, (std::vector<int> {0, 4, 12, 20, 32, 40, 52, 60}));
}

} // namespace
