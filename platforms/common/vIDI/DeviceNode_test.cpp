// Nodes, registry and the function interface: the publish/copy protocol and its failures.

#include "output_capture_test.h"

#include <vidi/DeviceMaster.hpp>
#include <vidi/DeviceNode.hpp>
#include <vidi/Manager.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/actuator_outputs.h>
#include <vidi/topics/debug_value.h>
#include <vidi/topics/orb_test.h>
#include <vidi/topics/orb_test_medium.h>
#include <vidi/topics/sensor_baro.h>
#include <vidi/topics/all_topics.h>

#include <cerrno>
#include <cstring>

using vIDI::DeviceNode;
using vIDI::Manager;

namespace
{

// The tests of this fixture use different topics, so the generations and instance numbers they
// expect do not depend on nodes another test may have left.
class DeviceNodeTest : public testing::Test
{
protected:
	void SetUp() override { vidi_test::start_platform(); }
};

// A handle is the node's own pointer without its type, as DeviceNode::publish() also takes it.
DeviceNode *node_of(orb_advert_t handle) { return static_cast<DeviceNode *>(handle); }

TEST(ReadPosition, WindowOfRetainedRecords)
{
	struct Case {
		uint32_t G;
		uint8_t q;
		uint32_t g;
		uint32_t expected;
	};
	// G is the next generation to be written, q the queue length and g the reader's position. In
	// the last row g equals G, so the result is G - 1, which wraps to the top of the range.
	const Case cases[] = {
		{20, 4, 10, 16},                        // fell behind: the oldest retained record
		{20, 4, 16, 16}, {20, 4, 17, 17}, {20, 4, 19, 19},
		{20, 4, 20, 19},                        // nothing new: the newest again
		{20, 4, 25, 16},                        // a future value
		{2, 4, 0xFFFFFFFEu, 0xFFFFFFFEu},       // wrapped window {2^32-2, 2^32-1, 0, 1}
		{2, 4, 0xFFFFFFFFu, 0xFFFFFFFFu},
		{2, 4, 0, 0}, {2, 4, 1, 1}, {2, 4, 2, 1},
		{2, 4, 0xFFFFFFFDu, 0xFFFFFFFEu},       // just outside the wrapped window
		{2, 4, 3, 0xFFFFFFFEu},
		{0, 16, 0, 0xFFFFFFFFu},
	};

	for (const Case &c : cases) {
		EXPECT_EQ(DeviceNode::read_position(c.G, c.q, c.g), c.expected) << "G " << c.G << " q " << int(c.q) << " g " << c.g;
	}
}

// The slot must equal the plain remainder for every queue length a uint8_t can hold, except 0. The
// generations lie around powers of two and at the top of the 32-bit range, where arithmetic
// standing in for a division would go wrong first.
TEST(RingSlots, EqualToTheRemainder)
{
	const uint32_t generations[] = {0, 1, 2, 3, 7, 8, 63, 64, 65, 255, 256, 1000, 0x7FFFFFFFu, 0x80000000u,
					0xFFFFFFFDu, 0xFFFFFFFEu, 0xFFFFFFFFu};

	for (unsigned q = 1; q <= 255; q++) {
		const vIDI::RingSlots slots{uint8_t(q)};

		for (const uint32_t g : generations) {
			ASSERT_EQ(slots.of(g), g % q) << "q " << q << " g " << g;
		}
	}
}

TEST(NodePath, FormatAndLength)
{
	char path[vIDI::NODE_PATH_MAX];
	EXPECT_EQ(vIDI::node_mkpath(path, "sensor_accel", 3), 0);
	EXPECT_STREQ(path, "/obj/sensor_accel3");
	// Seven characters are taken: five for the prefix, one for the instance digit and one for the
	// terminating zero. One more letter in the name no longer fits.
	const std::string longest(vIDI::NODE_PATH_MAX - 7, 'x');   // "/obj/" + name + digit = 63 characters
	EXPECT_EQ(vIDI::node_mkpath(path, longest.c_str(), 0), 0);
	EXPECT_EQ(vIDI::node_mkpath(path, (longest + "x").c_str(), 0), -ENAMETOOLONG);
}

TEST_F(DeviceNodeTest, CopyWindowAfterOverrun)
{
	orb_advert_t h = orb_advertise(ORB_ID(sensor_baro), nullptr);
	ASSERT_NE(h, nullptr);
	ASSERT_EQ(orb_get_queue_size(ORB_ID(sensor_baro)), 4);

	// The timestamp equals the record's generation, so the checks below can read off which record
	// was copied. After 20 publications a queue of 4 holds 16 to 19.
	for (uint64_t i = 0; i < 20; i++) {
		sensor_baro_s r{};
		r.timestamp = i;
		ASSERT_EQ(orb_publish(ORB_ID(sensor_baro), h, &r), 0);
	}

	// Position 10 has been overwritten. The copy continues with the oldest retained record, 16,
	// and leaves the position at 17.
	uint32_t g = 10;
	sensor_baro_s out{};
	ASSERT_TRUE(Manager::orb_data_copy(node_of(h), &out, g, true));
	EXPECT_EQ(out.timestamp, 16u);
	EXPECT_EQ(g, 17u);

	for (uint64_t expected = 17; expected < 20; expected++) {
		ASSERT_TRUE(Manager::orb_data_copy(node_of(h), &out, g, true));
		EXPECT_EQ(out.timestamp, expected);
	}

	// The position has reached 20, the node's generation, so nothing is new.
	EXPECT_FALSE(Manager::orb_data_copy(node_of(h), &out, g, true));
	out.timestamp = 0;
	ASSERT_TRUE(Manager::orb_data_copy(node_of(h), &out, g, false));   // the newest again
	EXPECT_EQ(out.timestamp, 19u);
	EXPECT_EQ(g, 20u);
}

TEST_F(DeviceNodeTest, QueueOfOneSkipsToTheNewest)
{
	orb_advert_t h = orb_advertise(ORB_ID(orb_test), nullptr);
	ASSERT_NE(h, nullptr);
	// Created before the publications, so it starts at generation 0 and misses two of the three
	// records.
	vIDI::Subscription sub{ORB_ID(orb_test)};
	orb_test_s r{};

	for (int i = 1; i <= 3; i++) {
		r.val = i;
		orb_publish(ORB_ID(orb_test), h, &r);
	}

	orb_test_s out{};
	ASSERT_TRUE(sub.update(&out));
	EXPECT_EQ(out.val, 3);
	// The position jumps to the node's generation, 3, instead of moving on by one record.
	EXPECT_EQ(sub.get_last_generation(), 3u);
	EXPECT_FALSE(sub.update(&out));
	// copy() does not ask for news and returns the newest record once more, where update() has
	// just failed.
	ASSERT_TRUE(sub.copy(&out));
	EXPECT_EQ(out.val, 3);
}

TEST_F(DeviceNodeTest, SubscribersBeforeAndAfterThePublications)
{
	vIDI::Subscription early{ORB_ID(orb_test_medium)};
	orb_test_medium_s out{};
	EXPECT_FALSE(early.updated());
	EXPECT_FALSE(early.copy(&out));   // no node yet
	EXPECT_FALSE(early.valid());

	orb_advert_t h = orb_advertise(ORB_ID(orb_test_medium), nullptr);
	ASSERT_NE(h, nullptr);
	EXPECT_FALSE(early.updated());   // attaches now: advertised, but nothing published
	EXPECT_TRUE(early.valid());

	for (int i = 1; i <= 3; i++) {
		orb_test_medium_s r{};
		r.val = i;
		orb_publish(ORB_ID(orb_test_medium), h, &r);
	}

	// The subscription attached at generation 0, so it gets all three records in order. This needs
	// a queue of at least three for the topic.
	for (int i = 1; i <= 3; i++) {
		ASSERT_TRUE(early.update(&out));
		EXPECT_EQ(out.val, i);
	}

	EXPECT_FALSE(early.update(&out));

	// A late subscriber sees the newest record once.
	vIDI::Subscription late{ORB_ID(orb_test_medium)};
	EXPECT_TRUE(late.updated());
	ASSERT_TRUE(late.update(&out));
	EXPECT_EQ(out.val, 3);
	EXPECT_FALSE(late.updated());
	EXPECT_FALSE(late.update(&out));
}

TEST_F(DeviceNodeTest, SubscriberOfAnUnadvertisedNodeWaitsForTheAdvertisement)
{
	const int fd = orb_subscribe(ORB_ID(orb_test_medium_wrap_around));   // creates the node
	ASSERT_GE(fd, 0);
	vIDI::Subscription sub{ORB_ID(orb_test_medium_wrap_around)};
	orb_test_medium_s out{};
	// valid() tells that the node was found, advertised() that somebody publishes on it. Here only
	// the first holds.
	EXPECT_TRUE(sub.valid());
	EXPECT_FALSE(sub.advertised());
	EXPECT_FALSE(sub.updated());
	EXPECT_FALSE(sub.copy(&out));
	// orb_exists() returns 0 when the topic exists, and a node that only has subscribers does not
	// count.
	EXPECT_NE(orb_exists(ORB_ID(orb_test_medium_wrap_around), 0), 0);

	orb_test_medium_s r{};
	r.val = 7;
	// Advertising with a record also publishes it. The node made by the subscriber is adopted, so
	// both the object and the file descriptor receive the value.
	orb_advert_t h = orb_advertise(ORB_ID(orb_test_medium_wrap_around), &r);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(orb_exists(ORB_ID(orb_test_medium_wrap_around), 0), 0);
	EXPECT_TRUE(sub.updated());
	ASSERT_TRUE(sub.update(&out));
	EXPECT_EQ(out.val, 7);
	ASSERT_EQ(orb_copy(ORB_ID(orb_test_medium_wrap_around), fd, &out), 0);
	EXPECT_EQ(out.val, 7);
	orb_unsubscribe(fd);
}

TEST_F(DeviceNodeTest, EleventhInstanceFails)
{
	// Each call finds the instances below i advertised and takes the next one. Starting the
	// variable at -1 shows that the call wrote the result.
	for (int i = 0; i < ORB_MULTI_MAX_INSTANCES; i++) {
		int instance = -1;
		ASSERT_NE(orb_advertise_multi(ORB_ID(orb_multitest), nullptr, &instance), nullptr);
		EXPECT_EQ(instance, i);
	}

	int instance = -1;
	// Starts as a non-null value, so the null check below proves that the call returned null.
	orb_advert_t h = reinterpret_cast<orb_advert_t>(1);
	int err = 0;
	const std::string out = vidi_test::capture([&] {
		h = orb_advertise_multi(ORB_ID(orb_multitest), nullptr, &instance);
		// errno is saved right after the call, before ending the capture can change it.
		err = errno;
	});
	EXPECT_EQ(h, nullptr);
	EXPECT_EQ(err, EIO);
	char expected[64];
	snprintf(expected, sizeof(expected), "ERROR [vIDI] orb_multitest advertise failed (%i)\n", EIO);
	EXPECT_EQ(out, expected);
	EXPECT_EQ(orb_group_count(ORB_ID(orb_multitest)), 10);
}

TEST_F(DeviceNodeTest, AdvertisersShareOrTakeInstances)
{
	orb_advert_t a = orb_advertise(ORB_ID(orb_test_medium_queue), nullptr);
	orb_advert_t b = orb_advertise(ORB_ID(orb_test_medium_queue), nullptr);
	// Without an instance pointer the second advertiser shares instance 0 and gets the same
	// handle.
	EXPECT_NE(a, nullptr);
	EXPECT_EQ(a, b);

	int i0 = -1, i1 = -1;
	orb_advert_t m0 = orb_advertise_multi(ORB_ID(orb_test_medium_multi), nullptr, &i0);
	orb_advert_t m1 = orb_advertise_multi(ORB_ID(orb_test_medium_multi), nullptr, &i1);
	EXPECT_EQ(i0, 0);
	EXPECT_EQ(i1, 1);
	EXPECT_NE(m0, m1);
	EXPECT_EQ(orb_get_instance(m1), 1);
	// 255 is the answer for a null handle; real instances stay below ORB_MULTI_MAX_INSTANCES.
	EXPECT_EQ(orb_get_instance(nullptr), 255);
	EXPECT_STREQ(node_of(m1)->path(), "/obj/orb_test_medium_multi1");
}

TEST_F(DeviceNodeTest, GroupCountStopsAtTheFirstGap)
{
	orb_advert_t h[3];

	for (orb_advert_t &handle : h) {
		// Each round asks from 0 again. The search passes the instances already advertised, so the
		// handles belong to 0, 1 and 2.
		int instance = 0;
		handle = orb_advertise_multi(ORB_ID(ping), nullptr, &instance);
		ASSERT_NE(handle, nullptr);
	}

	EXPECT_EQ(orb_group_count(ORB_ID(ping)), 3);
	EXPECT_EQ(orb_unadvertise(h[1]), 0);
	EXPECT_EQ(orb_exists(ORB_ID(ping), 0), 0);
	EXPECT_NE(orb_exists(ORB_ID(ping), 1), 0);
	EXPECT_EQ(orb_exists(ORB_ID(ping), 2), 0);
	// Instance 2 is still advertised, but counting ends at the gap left by 1, so only instance 0
	// counts.
	EXPECT_EQ(orb_group_count(ORB_ID(ping)), 1);

	// The next advertiser adopts the unadvertised instance.
	int instance = 0;
	// The search passes instance 0, which is advertised, and stops at 1, whose node is registered
	// but free. The handle is therefore the old one, and the count is back at 3.
	EXPECT_EQ(orb_advertise_multi(ORB_ID(ping), nullptr, &instance), h[1]);
	EXPECT_EQ(instance, 1);
	EXPECT_EQ(orb_group_count(ORB_ID(ping)), 3);
}

TEST_F(DeviceNodeTest, UnadvertisedNodeKeepsItsRecordsAndGeneration)
{
	orb_advert_t h = orb_advertise(ORB_ID(actuator_controls_status_0), nullptr);
	ASSERT_NE(h, nullptr);
	vIDI::Subscription sub{ORB_ID(actuator_controls_status_0)};
	// Must be at least as large as the topic's record, since publishing and copying move the
	// node's full record size.
	uint8_t record[64] {};
	ASSERT_EQ(orb_publish(ORB_ID(actuator_controls_status_0), h, record), 0);
	EXPECT_EQ(orb_unadvertise(h), 0);
	EXPECT_EQ(orb_unadvertise(nullptr), -EINVAL);
	EXPECT_FALSE(node_of(h)->is_advertised());
	EXPECT_FALSE(sub.updated());   // readers see no data from an unadvertised node
	EXPECT_FALSE(sub.copy(record));

	EXPECT_EQ(orb_advertise(ORB_ID(actuator_controls_status_0), nullptr), h);
	// Nothing has been published since the new advertisement: this is the old record, which the
	// subscription had not read and which became visible again.
	EXPECT_TRUE(sub.updated());
	ASSERT_EQ(orb_publish(ORB_ID(actuator_controls_status_0), h, record), 0);
	// One publication before the withdrawal and one after it: the generation went on counting and
	// was not reset.
	EXPECT_EQ(node_of(h)->get_generation(), 2u);
}

// Interrupt handler of the first-publication test: publishes and reports the result.
struct IrqPublish {
	orb_advert_t handle;
	int result;
	int error;
	// Posted as the handler's last step, so the test reads result and error only after both are
	// written.
	kav_sem_t done;
};

int irq_publish(int, void *, void *arg)
{
	IrqPublish *p = static_cast<IrqPublish *>(arg);
	debug_value_s r{};
	r.value = 42.f;
	p->result = orb_publish(ORB_ID(debug_value), p->handle, &r);
	// Meaningful only when result is -1; a successful publication does not set errno.
	p->error = errno;
	kav_sem_post(&p->done);
	return 0;
}

TEST_F(DeviceNodeTest, FirstPublicationFromAnInterruptFails)
{
	constexpr int kIrq = 77;
	IrqPublish p{};
	kav_sem_init(&p.done, 0, 0);
	p.handle = orb_advertise(ORB_ID(debug_value), nullptr);
	ASSERT_NE(p.handle, nullptr);
	ASSERT_EQ(kav_irq_attach(kIrq, irq_publish, &p), 0);
	up_enable_irq(kIrq);

	kav_irq_raise(kIrq);
	// Waits for the handler to finish before its results are looked at.
	kav_sem_wait(&p.done);
	EXPECT_EQ(p.result, -1);
	EXPECT_EQ(p.error, ENOMEM);
	// The refused publication returned before touching the counter, so no generation was used up.
	EXPECT_EQ(node_of(p.handle)->get_generation(), 0u);
	uint32_t g = 0;
	debug_value_s out{};
	EXPECT_FALSE(Manager::orb_data_copy(node_of(p.handle), &out, g, false));   // no ring

	debug_value_s r{};
	ASSERT_EQ(orb_publish(ORB_ID(debug_value), p.handle, &r), 0);   // from a thread: allocates
	// The same handler now succeeds, because the publication from the thread has allocated the
	// ring. Its value of 42 tells its record from the thread's 0.
	kav_irq_raise(kIrq);
	kav_sem_wait(&p.done);
	EXPECT_EQ(p.result, 0);
	ASSERT_TRUE(Manager::orb_data_copy(node_of(p.handle), &out, g, false));
	EXPECT_EQ(out.value, 42.f);
	// The handler holds the address of the local p, so it must be detached before the test
	// returns.
	kav_irq_detach(kIrq);
}

TEST_F(DeviceNodeTest, BadCallsLeaveTheNodeUnchanged)
{
	actuator_outputs_s r{};
	r.noutputs = 5;
	// Publishes the record with noutputs 5 as generation 1. The checks at the end rely on both
	// numbers.
	orb_advert_t h = orb_advertise(ORB_ID(actuator_outputs), &r);
	ASSERT_NE(h, nullptr);
	const int fd = orb_subscribe(ORB_ID(actuator_outputs));
	ASSERT_GE(fd, 0);

	struct Case {
		const char *what;
		const orb_metadata *meta;
		orb_advert_t handle;
		const void *data;
		int error;
	};
	const Case cases[] = {
		{"null handle", ORB_ID(actuator_outputs), nullptr, &r, EFAULT},
		{"null data", ORB_ID(actuator_outputs), h, nullptr, EFAULT},
		{"null metadata", nullptr, h, &r, EFAULT},
		{"another topic", ORB_ID(actuator_outputs_sim), h, &r, EINVAL},
	};
	actuator_outputs_s other{};
	other.noutputs = 99;

	for (const Case &c : cases) {
		errno = 0;
		// Calls that pass valid data get the record with 99 instead, so a bad call that wrote
		// something would show up in the final copy.
		EXPECT_EQ(orb_publish(c.meta, c.handle, c.data == &r ? &other : c.data), -1) << c.what;
		EXPECT_EQ(errno, c.error) << c.what;
	}

	// One byte more than the record, so that the write that is too long still reads inside the
	// buffer.
	char buf[sizeof(actuator_outputs_s) + 1] {};
	const int wfd = kav_open("/obj/actuator_outputs0", KAV_O_WRONLY);
	ASSERT_GE(wfd, 0);
	EXPECT_EQ(kav_write(wfd, buf, sizeof(actuator_outputs_s) - 1), -EIO);
	EXPECT_EQ(kav_write(wfd, buf, sizeof(actuator_outputs_s) + 1), -EIO);
	EXPECT_EQ(kav_read(fd, buf, sizeof(actuator_outputs_s) - 1), -EIO);
	// The argument is 0 as well, yet the answer is -ENOTTY: the node looks at the command before
	// the argument.
	EXPECT_EQ(kav_ioctl(fd, 0x2601, 0), -ENOTTY);
	EXPECT_EQ(kav_ioctl(fd, ORBIOCUPDATED, 0), -EFAULT);
	EXPECT_EQ(kav_ioctl(wfd, ORBIOCUPDATED, reinterpret_cast<unsigned long>(buf)), -EINVAL);   // no subscription
	EXPECT_EQ(kav_open("/obj/actuator_outputs0", KAV_O_RDWR), -EINVAL);
	kav_close(wfd);

	EXPECT_EQ(node_of(h)->get_generation(), 1u);
	actuator_outputs_s out{};
	ASSERT_EQ(orb_copy(ORB_ID(actuator_outputs), fd, &out), 0);
	EXPECT_EQ(out.noutputs, 5u);
	EXPECT_EQ(orb_copy(ORB_ID(actuator_outputs), fd, nullptr), -1);
	EXPECT_EQ(errno, EFAULT);
	EXPECT_EQ(orb_copy(ORB_ID(actuator_outputs), -1, &out), -1);
	EXPECT_EQ(errno, EBADF);
	// Starts as true, to show that orb_check() clears the flag even when it fails.
	bool updated = true;
	EXPECT_EQ(orb_check(-1, &updated), -1);
	EXPECT_FALSE(updated);
	orb_unsubscribe(fd);
}

TEST_F(DeviceNodeTest, FileInterfaceQueriesAndPoll)
{
	orb_advert_t h = orb_advertise(ORB_ID(vtx), nullptr);
	ASSERT_NE(h, nullptr);
	const int fd = orb_subscribe(ORB_ID(vtx));
	ASSERT_GE(fd, 0);

	bool updated = true;
	ASSERT_EQ(orb_check(fd, &updated), 0);
	EXPECT_FALSE(updated);
	kav_pollfd pfd{};
	pfd.fd = fd;
	pfd.events = KAV_POLLIN;
	// With a timeout of 0 the result is the state at the moment of the call: advertised, but
	// without a record.
	EXPECT_EQ(kav_poll(&pfd, 1, 0), 0);

	const orb_metadata *meta = ORB_ID(vtx);
	uint8_t record[256] {};
	// orb_publish() reads o_size bytes from the buffer, so the fixed 256 must cover the topic's
	// record.
	ASSERT_LE(meta->o_size, sizeof(record));
	ASSERT_EQ(orb_publish(meta, h, record), 0);
	ASSERT_EQ(orb_check(fd, &updated), 0);
	EXPECT_TRUE(updated);
	EXPECT_EQ(kav_poll(&pfd, 1, 0), 1);
	EXPECT_EQ(pfd.revents, KAV_POLLIN);
	ASSERT_EQ(orb_copy(meta, fd, record), 0);
	ASSERT_EQ(orb_check(fd, &updated), 0);
	EXPECT_FALSE(updated);

	// The function interface takes milliseconds, the ioctl microseconds: 20 here reads back as
	// 20000 below.
	ASSERT_EQ(orb_set_interval(fd, 20), 0);
	unsigned interval_ms = 0;
	ASSERT_EQ(orb_get_interval(fd, &interval_ms), 0);
	EXPECT_EQ(interval_ms, 20u);
	uint32_t interval_us = 0;
	ASSERT_EQ(kav_ioctl(fd, ORBIOCGETINTERVAL, reinterpret_cast<unsigned long>(&interval_us)), 0);
	EXPECT_EQ(interval_us, 20000u);

	void *advertiser = nullptr;
	ASSERT_EQ(kav_ioctl(fd, ORBIOCGADVERTISER, reinterpret_cast<unsigned long>(&advertiser)), 0);
	EXPECT_EQ(advertiser, h);
	int is_advertised = 0;
	ASSERT_EQ(kav_ioctl(fd, ORBIOCISADVERTISED, reinterpret_cast<unsigned long>(&is_advertised)), 0);
	EXPECT_EQ(is_advertised, 1);

	// A poller with an interval is woken once the interval has passed since its last copy.
	ASSERT_EQ(orb_publish(meta, h, record), 0);
	// The record is new, but 20 ms have not yet passed since the orb_copy() above, so the file
	// does not count as readable.
	EXPECT_EQ(kav_poll(&pfd, 1, 0), 0);
	const hrt_abstime t0 = hrt_absolute_time();
	EXPECT_EQ(kav_poll(&pfd, 1, 100), 0);   // no publication after the interval: nothing wakes it
	ASSERT_EQ(orb_publish(meta, h, record), 0);
	// The wait of up to 100 ms has used up the interval, so the poll finds the update at once.
	EXPECT_EQ(kav_poll(&pfd, 1, 0), 1);
	EXPECT_GE(hrt_absolute_time() - t0, 20000u);
	orb_unsubscribe(fd);
}

TEST_F(DeviceNodeTest, SubscriberCountsAndExistence)
{
	Manager *m = Manager::get_instance();
	ASSERT_NE(m, nullptr);
	EXPECT_FALSE(m->orb_device_node_exists(ORB_ID::rtl_status, 0));
	EXPECT_FALSE(m->orb_device_node_exists(ORB_ID::INVALID, 0));
	// Subscribing creates just the requested instance: 2 exists afterwards while 0 does not.
	const int fd = orb_subscribe_multi(ORB_ID(rtl_status), 2);
	ASSERT_GE(fd, 0);
	EXPECT_TRUE(m->orb_device_node_exists(ORB_ID::rtl_status, 2));
	EXPECT_FALSE(m->orb_device_node_exists(ORB_ID::rtl_status, 0));
	EXPECT_FALSE(m->orb_device_node_exists(ORB_ID::rtl_status, 10));

	DeviceNode *node = m->get_device_master()->getDeviceNode(ORB_ID(rtl_status), 2);
	ASSERT_NE(node, nullptr);
	EXPECT_EQ(node->subscriber_count(), 1);
	{
		vIDI::Subscription a{ORB_ID(rtl_status), 2};
		vIDI::Subscription b{ORB_ID::rtl_status, 2};
		// The file descriptor counts as one subscriber and each object as another. The objects
		// leave at the end of the block, which brings the count back to 1.
		EXPECT_EQ(node->subscriber_count(), 3);
	}
	EXPECT_EQ(node->subscriber_count(), 1);
	orb_unsubscribe(fd);
	// The node outlives its last subscriber; it can still be queried and was never advertised.
	EXPECT_EQ(node->subscriber_count(), 0);
	EXPECT_FALSE(node->is_advertised());
}

TEST_F(DeviceNodeTest, RegistryFindsANodeByTopicIdInstanceAndName)
{
	vIDI::DeviceMaster *master = Manager::get_instance()->get_device_master();
	int instance = 0;
	orb_advert_t h0 = orb_advertise_multi(ORB_ID(wind), nullptr, &instance);
	ASSERT_EQ(instance, 0);
	// instance is still 0 from the first call, so the search starts there, finds it advertised and
	// takes 1.
	orb_advert_t h1 = orb_advertise_multi(ORB_ID(wind), nullptr, &instance);
	ASSERT_EQ(instance, 1);
	EXPECT_EQ(master->getDeviceNode(ORB_ID(wind), 0), node_of(h0));
	EXPECT_EQ(master->getDeviceNode(ORB_ID(wind), 1), node_of(h1));
	EXPECT_EQ(master->getDeviceNode(ORB_ID(wind), 2), nullptr);
	EXPECT_EQ(master->getDeviceNode(ORB_ID(wind), ORB_MULTI_MAX_INSTANCES), nullptr);

	// another topic under the same id (as a test's own metadata could be): not the other's node
	orb_metadata twin = *ORB_ID(wind);
	twin.o_name = "orb_twin";
	EXPECT_EQ(master->getDeviceNode(&twin, 0), nullptr);
	EXPECT_EQ(master->getDeviceNode(&twin, 1), nullptr);
	orb_unadvertise(h1);
	orb_unadvertise(h0);
}

TEST(TypeNames, BasicTypeCodes)
{
	const char *const names[] = {"int8_t", "int16_t", "int32_t", "int64_t", "uint8_t", "uint16_t",
				     "uint32_t", "uint64_t", "float", "double", "bool", "char"
				    };

	for (unsigned code = 0; code < 256; code++) {
		const char *name = orb_get_c_type(uint8_t(code));

		// The twelve codes from 0x82 to 0x8d map to the names in order, so 0x82 is int8_t and 0x8d
		// is char. Every other byte value must give null.
		if (code >= 0x82 && code <= 0x8d) {
			EXPECT_STREQ(name, names[code - 0x82]);

		} else {
			EXPECT_EQ(name, nullptr) << code;
		}
	}

	EXPECT_EQ(orb_get_queue_size(nullptr), 0);
	EXPECT_EQ(orb_get_queue_size(ORB_ID(parameter_set_used_request)), 64);
}

} // namespace
