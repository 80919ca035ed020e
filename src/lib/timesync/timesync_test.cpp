#include "timesync.h"

#include <drivers/drv_hrt.h>
#include <kav_os/kav_os.h>
#include <vidi/Subscription.hpp>

#include "output_capture_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

// The reports on every instance of timesync_status since the last call.
class Reports
{
public:
	Reports()
	{
		vidi_test::start_platform();

		for (uint8_t i = 0; i < ORB_MULTI_MAX_INSTANCES; i++) {
			_subs.emplace_back(ORB_ID(timesync_status), i);
		}

		take();
	}

	std::vector<timesync_status_s> take()
	{
		std::vector<timesync_status_s> out;
		timesync_status_s r{};

		for (vIDI::Subscription &sub : _subs) {
			while (sub.update(&r)) {
				out.push_back(r);
			}
		}

		return out;
	}

private:
	std::vector<vIDI::Subscription> _subs;
};

// The clock a little after its start, so that a local time reads as non-zero.
hrt_abstime running_clock()
{
	vidi_test::start_platform();
	kav_usleep(1000);
	return hrt_absolute_time();
}

constexpr int64_t kNsPerUs = 1000;

// One exchange: the request leaves at send_us, the peer stamps it with local midpoint - offset,
// the answer arrives rtt_us later.
void exchange(Timesync &ts, uint64_t send_us, uint64_t rtt_us, int64_t offset_us)
{
	const uint64_t arrive_us = send_us + rtt_us;
	const int64_t remote_us = static_cast<int64_t>(send_us + rtt_us / 2) - offset_us;
	ts.update(arrive_us, remote_us * kNsPerUs, static_cast<int64_t>(send_us) * kNsPerUs);
}

// Feeds n accepted exchanges 20 ms apart with a fixed offset.
uint64_t converge(Timesync &ts, int n, int64_t offset_us, uint64_t start_us = 100000000)
{
	uint64_t t = start_us;

	for (int i = 0; i < n; i++) {
		exchange(ts, t, 2000, offset_us);
		t += 20000;
	}

	return t;
}

TEST(Timesync, IgnoresAnswersWithoutRemoteTime)
{
	Reports reports;
	Timesync ts;

	for (int64_t remote_ns : {int64_t{0}, int64_t{-5000}}) {
		ts.update(10000, remote_ns, 5000 * kNsPerUs);
	}

	EXPECT_TRUE(reports.take().empty());
	EXPECT_EQ(ts.sequence(), 0u);
}

TEST(Timesync, RejectsRoundTripsOfTenMillisecondsOrMore)
{
	struct Case {
		uint64_t rtt_us;
		uint32_t accepted;
	};

	Reports reports;
	Timesync ts;

	for (const Case c : {Case{9999, 1}, Case{10000, 0}, Case{50000, 0}}) {
		ts.reset_filter();
		exchange(ts, 100000, c.rtt_us, 3000);
		EXPECT_EQ(ts.sequence(), c.accepted) << c.rtt_us;
		const std::vector<timesync_status_s> got = reports.take();
		ASSERT_EQ(got.size(), 1u) << "every exchange is reported";
		EXPECT_EQ(got[0].round_trip_time, c.rtt_us);
	}
}

TEST(Timesync, FirstSampleSetsTheOffsetAndTheSecondUsesTheConvergenceGain)
{
	Reports reports;
	Timesync ts(timesync_status_s::SOURCE_PROTOCOL_DDS);
	exchange(ts, 1000000, 2000, 123456);
	EXPECT_EQ(ts.offset_us(), 123456.);

	exchange(ts, 1020000, 2000, 124456);
	const double e = std::exp(0.5 * (1. + 1. / (0.002 - 1.)));
	const double gain = 0.05 * e + 0.003 * (1. - e);
	EXPECT_DOUBLE_EQ(ts.offset_us(), gain * 124456. + (1. - gain) * 123456.);

	const std::vector<timesync_status_s> got = reports.take();
	ASSERT_EQ(got.size(), 1u);   // one record deep: the second exchange
	const timesync_status_s &s = got[0];
	EXPECT_EQ(s.timestamp, 1022000u);
	EXPECT_EQ(s.observed_offset, 124456);
	EXPECT_EQ(s.estimated_offset, static_cast<int64_t>(ts.offset_us()));
	EXPECT_EQ(s.remote_timestamp, 1021000u - 124456u);
	EXPECT_EQ(s.source_protocol, timesync_status_s::SOURCE_PROTOCOL_DDS);
}

TEST(Timesync, SyncStampIsLocalTimeUntilConverged)
{
	Timesync ts;
	const int64_t offset = 5000000;
	uint64_t t = converge(ts, 499, offset);
	const hrt_abstime now = running_clock();
	EXPECT_EQ(ts.sync_stamp(123), now);

	converge(ts, 1, offset, t);
	ASSERT_TRUE(ts.converged());
	EXPECT_EQ(ts.sync_stamp(1000), 1000u + static_cast<int64_t>(ts.offset_us()));
	EXPECT_NEAR(static_cast<double>(ts.sync_stamp(1000)), 1000. + offset, 1.);
}

TEST(Timesync, OutliersAfterConvergenceAreSkippedThenReset)
{
	Timesync ts;
	const int64_t offset = -2000000;
	uint64_t t = converge(ts, 500, offset);
	ASSERT_NEAR(ts.offset_us(), offset, 1e-3);

	// Deviations count from the estimate truncated to whole microseconds: 100 ms off is still accepted.
	const int64_t estimate = static_cast<int64_t>(ts.offset_us());
	exchange(ts, t, 2000, estimate + 100000);
	t += 20000;
	EXPECT_EQ(ts.sequence(), 501u);

	ts.reset_filter();
	t = converge(ts, 500, offset);

	// A peer clock jump: ten deviating samples are skipped, the eleventh resets the filter.
	const int64_t jumped = static_cast<int64_t>(ts.offset_us()) + 100001;

	for (int i = 0; i < 10; i++) {
		exchange(ts, t, 2000, jumped);
		t += 20000;
		ASSERT_EQ(ts.sequence(), 500u);
		ASSERT_NEAR(ts.offset_us(), offset, 1e-3);
	}

	exchange(ts, t, 2000, jumped);
	EXPECT_EQ(ts.sequence(), 0u);
	EXPECT_FALSE(ts.converged());
	const hrt_abstime now = running_clock();
	EXPECT_EQ(ts.sync_stamp(1000), now);

	// The next sample restarts from its own offset.
	exchange(ts, t + 20000, 2000, offset + 300000);
	EXPECT_EQ(ts.offset_us(), static_cast<double>(offset + 300000));
}

TEST(Timesync, AcceptedSampleClearsTheDeviationCount)
{
	Timesync ts;
	const int64_t offset = 700000;
	uint64_t t = converge(ts, 500, offset);

	for (int round = 0; round < 3; round++) {
		for (int i = 0; i < 10; i++) {
			exchange(ts, t, 2000, offset + 500000);
			t += 20000;
		}

		exchange(ts, t, 2000, offset);
		t += 20000;
	}

	EXPECT_TRUE(ts.converged());
	EXPECT_NEAR(ts.offset_us(), offset, 1.);
}

TEST(Timesync, TracksADriftingPeerClock)
{
	// Peer clock runs 50 ppm slow from an offset of 30 s; round trips vary between 1 and 9 ms.
	Timesync ts(timesync_status_s::SOURCE_PROTOCOL_MAVLINK);
	const double rate = 50e-6;
	uint64_t t = 10000000;
	double truth = 0.;

	for (int i = 0; i < 3000; i++) {
		truth = 30e6 + rate * static_cast<double>(t);
		const uint64_t rtt = 1000 + (i * 7919) % 8000;
		exchange(ts, t, rtt, static_cast<int64_t>(truth));
		t += 100000;
	}

	ASSERT_TRUE(ts.converged());
	EXPECT_NEAR(ts.offset_us(), truth, 50.);
}

TEST(Timesync, EachOwnerPublishesItsOwnInstance)
{
	Reports reports;
	Timesync mavlink(timesync_status_s::SOURCE_PROTOCOL_MAVLINK);
	Timesync dds(timesync_status_s::SOURCE_PROTOCOL_DDS);
	exchange(mavlink, 1000000, 3000, 10);
	exchange(dds, 1000000, 4000, 20);
	exchange(mavlink, 1020000, 3000, 10);

	vIDI::Subscription first{ORB_ID(timesync_status), 0};
	vIDI::Subscription second{ORB_ID(timesync_status), 1};
	timesync_status_s a{}, b{};
	ASSERT_TRUE(first.copy(&a));
	ASSERT_TRUE(second.copy(&b));
	EXPECT_EQ(a.source_protocol, timesync_status_s::SOURCE_PROTOCOL_MAVLINK);
	EXPECT_EQ(a.timestamp, 1023000u);
	EXPECT_EQ(b.source_protocol, timesync_status_s::SOURCE_PROTOCOL_DDS);
	EXPECT_EQ(b.round_trip_time, 4000u);
	EXPECT_EQ(reports.take().size(), 2u);   // the newest record of each
}

} // namespace
