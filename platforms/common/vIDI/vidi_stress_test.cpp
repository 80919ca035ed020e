// Four publishers and eight readers on host threads of their own, truly in parallel (image tasks
// would take turns on one core): every reader sees each instance's
// generations in order, with the records that belong to them, and loses records exactly when it
// fell more than a queue length behind.

#include "output_capture_test.h"

#include <vidi/DeviceMaster.hpp>
#include <vidi/DeviceNode.hpp>
#include <vidi/Manager.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/orb_test_medium.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr int kPublishers = 4;
constexpr int kReaders = 8;
constexpr int32_t kPublications = 250000;   // per publisher: 10^6 in total
const orb_metadata *const kTopic = ORB_ID(orb_test_medium_multi);

void fill(orb_test_medium_s &r, int32_t seq)
{
	r.timestamp = uint64_t(seq);
	r.val = seq;

	for (unsigned k = 0; k < sizeof(r.junk); k++) {
		r.junk[k] = uint8_t(seq * 31 + int32_t(k));
	}
}

bool consistent(const orb_test_medium_s &r)
{
	orb_test_medium_s expected{};
	fill(expected, r.val);
	return r.timestamp == expected.timestamp && memcmp(r.junk, expected.junk, sizeof(r.junk)) == 0;
}

struct PublisherThread {
	vIDI::PublicationMulti<orb_test_medium_s> *pub;
};

void *publish_all(void *arg)
{
	PublisherThread *p = static_cast<PublisherThread *>(arg);
	orb_test_medium_s r{};

	for (int32_t seq = 0; seq < kPublications; seq++) {
		fill(r, seq);
		p->pub->publish(r);
	}

	return nullptr;
}

struct ReaderThread {
	vIDI::DeviceNode *nodes[kPublishers];
	vIDI::Subscription subs[kPublishers];   // made before the publishers start, then the thread's
	unsigned lag;          // busy work between reads: slow readers fall behind
	uint64_t reads{0};
	uint64_t lost{0};
	uint64_t errors{0};
	char first_error[160] {};
};

void report(ReaderThread *r, const char *fmt, uint32_t a, uint32_t b, uint32_t c)
{
	if (r->errors++ == 0) {
		snprintf(r->first_error, sizeof(r->first_error), fmt, a, b, c);
	}
}

void *read_all(void *arg)
{
	ReaderThread *r = static_cast<ReaderThread *>(arg);
	const uint32_t q = kTopic->o_queue;
	vIDI::Subscription *subs = r->subs;
	bool done[kPublishers] {};
	int remaining = kPublishers;
	volatile unsigned sink = 0;

	while (remaining > 0) {
		for (int i = 0; i < kPublishers; i++) {
			if (done[i]) {
				continue;
			}

			const uint32_t before = subs[i].get_last_generation();
			const uint32_t g_before = r->nodes[i]->get_generation();
			orb_test_medium_s rec;

			if (!subs[i].update(&rec)) {
				continue;
			}

			const uint32_t g_after = r->nodes[i]->get_generation();
			const uint32_t copied = subs[i].get_last_generation() - 1;
			r->reads++;

			if (!consistent(rec) || uint32_t(rec.val) != copied) {
				report(r, "record %u holds %u (instance %u)", copied, uint32_t(rec.val), uint32_t(i));
			}

			if (copied < before) {
				report(r, "generation went back from %u to %u (instance %u)", before, copied, uint32_t(i));

			} else if (copied > before) {
				// Lost records: only after falling more than a queue behind, then from the oldest retained.
				r->lost += copied - before;

				if (g_after <= before + q || copied + q < g_before || copied + q > g_after) {
					report(r, "lost from %u to %u at generation %u", before, copied, g_after);
				}

			} else if (g_before > before + q) {
				report(r, "no loss at %u although generation was %u (instance %u)", before, g_before, uint32_t(i));
			}

			if (subs[i].get_last_generation() == uint32_t(kPublications)) {
				done[i] = true;
				remaining--;
			}

			for (unsigned k = 0; k < r->lag; k++) {
				sink = sink + k;
			}
		}
	}

	return nullptr;
}

TEST(VidiStress, ReadersSeeOrderedGenerationsAndLoseOnlyBeyondTheQueue)
{
	vidi_test::start_platform();
	vIDI::PublicationMulti<orb_test_medium_s> pubs[kPublishers] {
		vIDI::PublicationMulti<orb_test_medium_s>{kTopic}, vIDI::PublicationMulti<orb_test_medium_s>{kTopic},
		vIDI::PublicationMulti<orb_test_medium_s>{kTopic}, vIDI::PublicationMulti<orb_test_medium_s>{kTopic}
	};
	PublisherThread publishers[kPublishers];
	vIDI::DeviceMaster *master = vIDI::Manager::get_instance()->get_device_master();
	ReaderThread readers[kReaders];

	for (int i = 0; i < kPublishers; i++) {
		ASSERT_TRUE(pubs[i].advertise());
		publishers[i].pub = &pubs[i];
		vIDI::DeviceNode *node = master->getDeviceNode(kTopic, uint8_t(pubs[i].get_instance()));
		ASSERT_NE(node, nullptr);

		for (ReaderThread &r : readers) {
			r.nodes[i] = node;
			r.subs[i] = vIDI::Subscription{kTopic, node->get_instance()};
		}
	}

	std::vector<std::thread> threads;

	for (int i = 0; i < kReaders; i++) {
		readers[i].lag = i < kReaders / 2 ? 0 : 2000u * unsigned(i);
		threads.emplace_back(read_all, &readers[i]);
	}

	for (int i = 0; i < kPublishers; i++) {
		threads.emplace_back(publish_all, &publishers[i]);
	}

	for (std::thread &t : threads) {
		t.join();
	}

	uint64_t lost_by_slow = 0;

	for (int i = 0; i < kReaders; i++) {
		const ReaderThread &r = readers[i];
		EXPECT_EQ(r.errors, 0u) << "reader " << i << ": " << r.first_error;
		EXPECT_EQ(r.reads + r.lost, uint64_t(kPublishers) * kPublications) << "reader " << i;
		lost_by_slow += i >= kReaders / 2 ? r.lost : 0;
	}

	EXPECT_GT(lost_by_slow, 0u);   // the slow readers did fall behind
}

} // namespace
