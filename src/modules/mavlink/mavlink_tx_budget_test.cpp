// The bulk-transfer budget: fills at its rate up to 50 ms of it, empties by what is sent.

#include <gtest/gtest.h>

#include "mavlink_tx_budget.h"

#include <climits>

namespace
{

TEST(MavlinkTxBudget, FillsAtItsRateUpTo50ms)
{
	MavlinkTxBudget b;
	b.set_rate(100000);
	const hrt_abstime t0 = 1000000;
	EXPECT_EQ(b.available(t0), 5000u);   // starts full
	b.spend(5000);
	EXPECT_EQ(b.available(t0), 0u);
	EXPECT_EQ(b.available(t0 + 10000), 1000u);
	EXPECT_EQ(b.available(t0 + 10000), 1000u);   // the same instant adds nothing
	b.spend(263);
	EXPECT_EQ(b.available(t0 + 10000), 737u);
	EXPECT_EQ(b.available(t0 + 5000), 737u);     // an earlier time neither adds nor moves the clock
	EXPECT_EQ(b.available(t0 + 20000), 1737u);
	EXPECT_EQ(b.available(t0 + 3600000000ull), 5000u);

	// an overdraft is paid back, at most 50 ms of it
	b.spend(100000);
	EXPECT_EQ(b.available(t0 + 3600000000ull), 0u);
	EXPECT_EQ(b.available(t0 + 3600050000ull), 0u);
	EXPECT_EQ(b.available(t0 + 3600060000ull), 1000u);
}

TEST(MavlinkTxBudget, RateTable)
{
	struct Case {
		unsigned rate;
		unsigned full;        // bytes when full
		unsigned after_1ms;   // from empty
	};

	const Case cases[] = {
		{0, UINT_MAX, UINT_MAX},   // no limit: spending changes nothing
		{1200, 280, 1},            // at least one frame of room
		{100000, 5000, 100},
		{10000000, 500000, 10000},
	};

	for (const Case &c : cases) {
		MavlinkTxBudget b;
		b.set_rate(c.rate);
		EXPECT_EQ(b.available(1000), c.full) << c.rate;
		b.spend(c.full);
		EXPECT_EQ(b.available(2000), c.after_1ms) << c.rate;
	}
}

} // namespace
