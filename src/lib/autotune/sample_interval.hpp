#pragma once
// The mean interval between the samples that drive an autotuner's identification.

#include <drivers/drv_hrt.h>

namespace autotune
{

class SampleInterval
{
public:
	// Sums the interval since the previous sample, clamped to 0.125..20 ms; the first sample only marks the time.
	void add(hrt_abstime timestamp);
	// Once more than 1000 intervals are summed: their mean (s), and the sum starts again; else 0.
	float takeAverage();

	static constexpr int kIntervals = 1000;

private:
	hrt_abstime _last{0};
	float _sum{0.f};
	int _count{0};
};

} // namespace autotune
