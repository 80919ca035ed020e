// The node clock on the TIM5 model: monotonic time across overflows, UTC jumps and the PI steering.
#include <gtest/gtest.h>

#include "clock.hpp"

#include <kav_host/lockstep.h>
#include <kav_os/time.h>

using namespace uavcan_stm32h7;

namespace
{

void adjust(int64_t usec)
{
	uavcan::UtcDuration d;
	d.usec = usec;
	clock::adjustUtc(d);
}

} // namespace

TEST(NodeClock, MonotonicFollowsTheVirtualClockAcrossOverflows)
{
	SystemClock &c = SystemClock::instance();
	const uint64_t m0 = c.getMonotonic().usec;
	const uint64_t v0 = kav::host::now();
	kav_usleep(200000);   // three overflows of the 16-bit counter
	EXPECT_EQ(c.getMonotonic().usec - m0, kav::host::now() - v0);
}

TEST(NodeClock, JumpsAboveTenMillisecondsSteersBelow)
{
	SystemClock::instance();
	adjust(3000000000);   // set (or jump)
	const clock::UtcSyncState s0 = clock::utcSyncState();
	EXPECT_TRUE(s0.set);
	EXPECT_FALSE(s0.locked);

	const uint64_t u0 = clock::getUtc().usec;
	adjust(10001);
	EXPECT_EQ(clock::utcSyncState().jump_count, s0.jump_count + 1);
	EXPECT_EQ(clock::getUtc().usec, u0 + 10001);

	adjust(9999);
	const clock::UtcSyncState s1 = clock::utcSyncState();
	EXPECT_EQ(s1.jump_count, s0.jump_count + 1);
	EXPECT_EQ(clock::getUtc().usec, u0 + 10001);   // no step
	EXPECT_GT(s1.correction_nsec_per_overflow, 0);
	EXPECT_LE(s1.correction_nsec_per_overflow, 19660);   // 300 ppm of 65536 us

	// The correction goes into UTC at each overflow, one nanosecond less each time.
	const int64_t c0 = s1.correction_nsec_per_overflow;
	const int64_t d0 = int64_t(clock::getUtc().usec) - int64_t(clock::getMonotonic().usec);
	kav_usleep(10 * 65536);
	const int64_t d1 = int64_t(clock::getUtc().usec) - int64_t(clock::getMonotonic().usec);
	const int64_t gained_ns = 10 * c0 - 45;
	EXPECT_NEAR(double(d1 - d0), double(gained_ns) / 1000.0, 1.0);
}

TEST(NodeClock, NegativeJumpBeyondUtcLeavesOneMicrosecond)
{
	SystemClock::instance();
	adjust(2000000000);
	const uint64_t u = clock::getUtc().usec;
	adjust(-int64_t(u) - 5000000);
	EXPECT_EQ(clock::getUtc().usec, 1u);
	adjust(1000000000);   // leave a usable clock for later cases
}
