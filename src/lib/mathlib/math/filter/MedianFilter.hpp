/**
 * @file MedianFilter.hpp
 *
 * Median of the last WINDOW samples. Non-finite samples sort after all finite ones.
 */

#pragma once

#include <cmath>
#include <cstdint>

namespace math
{

template<typename T, int WINDOW = 3>
class MedianFilter
{
public:
	static_assert(WINDOW >= 3, "window of 3 samples at least");
	static_assert(WINDOW % 2 == 1, "odd window, so the median is one sample");
	static_assert(WINDOW <= 255, "the head index is 8 bits");

	/** The buffer starts all zero. */
	MedianFilter() = default;

	void insert(const T &sample)
	{
		_head = (_head + 1) % WINDOW;
		_buffer[_head] = sample;
	}

	T median() const
	{
		T sorted[WINDOW];

		for (int i = 0; i < WINDOW; i++) {
			sorted[i] = _buffer[i];
		}

		// insertion sort: the window is short
		for (int i = 1; i < WINDOW; i++) {
			const T value = sorted[i];
			int j = i - 1;

			while (j >= 0 && cmp(sorted[j], value) > 0) {
				sorted[j + 1] = sorted[j];
				j--;
			}

			sorted[j + 1] = value;
		}

		return sorted[WINDOW / 2];
	}

	T apply(const T &sample)
	{
		insert(sample);
		return median();
	}

	/** Finite values in increasing order, then the non-finite ones. */
	static int cmp(const T &a, const T &b)
	{
		const bool a_finite = std::isfinite(a);
		const bool b_finite = std::isfinite(b);

		if (a_finite && b_finite) {
			return (a < b) ? -1 : ((a > b) ? 1 : 0);
		}

		if (a_finite) {
			return -1;
		}

		return b_finite ? 1 : 0;
	}

private:
	T _buffer[WINDOW] {};
	uint8_t _head{0};
};

} // namespace math
