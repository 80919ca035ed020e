// Kinematic consistency of a range finder: the change of the bottom distance against the vertical velocity.
#pragma once

#include <cstdint>

#include <mathlib/math/filter/AlphaFilter.hpp>

namespace estimator
{

class RangeFinderConsistencyCheck
{
public:
	void update(float dist_bottom, float dist_bottom_var, float vz, float vz_var, bool horizontal_motion,
		    uint64_t time_us);

	bool isKinematicallyConsistent() const { return _is_kinematically_consistent; }
	float getTestRatio() const { return _test_ratio; }
	float getSignedTestRatioLpf() const { return _signed_test_ratio_lpf.getState(); }
	float getInnov() const { return _innov; }
	float getInnovVar() const { return _innov_var; }
	// Gate in standard deviations. A gate of 0 makes the ratio non-finite, and update() then
	// leaves the verdict as it is.
	void setGate(float gate) { _gate = gate; }

private:
	static constexpr float kTimeConstant{2.f};
	// Vertical speed in m/s that must be exceeded before agreement can restore the verdict; a
	// hover proves nothing.
	static constexpr float kMinVz{0.5f};
	static constexpr uint64_t kConsistencyHystUs{1000000};
	// For this long after horizontal motion the verdict cannot turn to inconsistent, because
	// uneven ground can change the distance without any climb.
	static constexpr uint64_t kNoMotionTimeUs{2000000};

	uint64_t _time_last_update_us{0};
	float _dist_bottom_prev{0.f};
	float _test_ratio{0.f};
	AlphaFilter<float> _signed_test_ratio_lpf{kTimeConstant};
	float _gate{1.f};
	float _innov{0.f};
	float _innov_var{0.f};
	// Starts true, so a sensor counts as consistent until the filtered ratio fails.
	bool _is_kinematically_consistent{true};
	uint64_t _time_last_inconsistent_us{0};
	uint64_t _time_last_horizontal_motion{0};
};

} // namespace estimator
