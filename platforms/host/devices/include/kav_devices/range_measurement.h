#pragma once
// What a downward-looking rangefinder measures: the world's distance to the ground along the body's
// down axis, with the part's noise, in its steps, and whether it lies within the part's range.

#include <cmath>
#include <cstdint>
#include <limits>

namespace kav::devices
{

struct RangeModel {
	double resolution_m;   // one step of the part's output
	double min_m;          // nearest distance it measures
	double max_m;          // farthest
	double noise_m;        // standard deviation of a reading
	uint64_t seed;
};

class RangeMeasurement
{
public:
	explicit RangeMeasurement(const RangeModel &model) : _model(model) {}

	// The true distance now (m): the test's, else the world's (infinity: no ground ahead).
	double truth() const;
	// One reading now: the truth with noise, at least the minimum, rounded to the part's steps;
	// infinity beyond the range.
	double measure();
	// The reading in the part's steps (saturated at max_count).
	uint32_t counts(double reading, uint32_t max_count) const;
	bool in_range(double reading) const { return reading >= _model.min_m && reading <= _model.max_m; }
	const RangeModel &model() const { return _model; }

	// Test hook (big lock held): the true distance from now on, measured without noise (a test sees
	// the part's exact steps); NaN: the world's again.
	void set_distance(double m) { _fixed = m; }

private:
	RangeModel _model;
	double _fixed{std::numeric_limits<double>::quiet_NaN()};
	uint64_t _count{0};
};

} // namespace kav::devices
