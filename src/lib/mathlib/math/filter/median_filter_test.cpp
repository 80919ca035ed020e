/*
 * Checks MedianFilter on a full window, on the zeros it starts with, and on non-finite samples,
 * along with the ordering function that the sort relies on.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <mathlib/math/filter/MedianFilter.hpp>

using math::MedianFilter;

TEST(MedianFilterTest, MedianOfTheLastWindow)
{
	MedianFilter<float, 5> filter;
	const float samples[] = {5.f, 1.f, 4.f, 2.f, 3.f};

	for (float s : samples) {
		filter.insert(s);
	}

	// Five samples fill the window of five, so none of the initial zeros is left to shift the
	// median.
	EXPECT_EQ(filter.median(), 3.f);

	// the oldest sample (5) drops out
	EXPECT_EQ(filter.apply(0.f), 2.f);
	EXPECT_EQ(filter.apply(100.f), 3.f);
	// The window is now 2, 3, 0, 100, 100, still with 3 in the middle; a third 100 makes the large
	// values the majority.
	EXPECT_EQ(filter.apply(100.f), 3.f);
	EXPECT_EQ(filter.apply(100.f), 100.f);
}

TEST(MedianFilterTest, InitialBufferIsZero)
{
	MedianFilter<float, 9> filter;
	EXPECT_EQ(filter.median(), 0.f);
	filter.insert(1.f);
	filter.insert(2.f);
	// Seven of the nine slots still hold 0, so the middle one does too.
	EXPECT_EQ(filter.median(), 0.f);
}

TEST(MedianFilterTest, NonFiniteSamplesSortLast)
{
	MedianFilter<float, 9> filter;
	const float finite[] = {8.f, 3.f, 7.f, 1.f, 5.f, 2.f, 6.f, 4.f};

	for (float s : finite) {
		filter.insert(s);
	}

	filter.insert(NAN);
	// fifth smallest of 1..8
	EXPECT_EQ(filter.median(), 5.f);

	filter.insert(INFINITY);
	filter.insert(-INFINITY);
	filter.insert(NAN);
	filter.insert(NAN);
	// The window now holds 5, 2, 6, 4 and five non-finite values, so the middle slot is
	// non-finite. These compare as equal, even -INFINITY, so which one lands there depends on
	// buffer position and the test accepts either kind.
	EXPECT_TRUE(std::isinf(filter.median()) || std::isnan(filter.median()));

	EXPECT_EQ(MedianFilter<float>::cmp(1.f, 2.f), -1);
	EXPECT_EQ(MedianFilter<float>::cmp(2.f, 1.f), 1);
	EXPECT_EQ(MedianFilter<float>::cmp(2.f, 2.f), 0);
	EXPECT_EQ(MedianFilter<float>::cmp(1e30f, NAN), -1);
	EXPECT_EQ(MedianFilter<float>::cmp(INFINITY, -1e30f), 1);
	EXPECT_EQ(MedianFilter<float>::cmp(NAN, INFINITY), 0);
}
