// Range finder settings and valid range: the mounting pitch, tilt, quality and fog limits and the sensor's
// own distance limits. The sample checks that use them come with the range finder source.
#pragma once

#include <cmath>
#include <cstdint>

namespace estimator
{
namespace sensor
{

class SensorRangeFinder
{
public:
	// Pitch of the sensor about the body y axis (rad, 0 points down); the sine and cosine follow a real change.
	void setPitchOffset(float pitch_offset_rad)
	{
		if (fabsf(_pitch_offset_rad - pitch_offset_rad) > 1.1920929e-7f) {
			_pitch_offset_rad = pitch_offset_rad;
			_sin_pitch_offset = sinf(pitch_offset_rad);
			_cos_pitch_offset = cosf(pitch_offset_rad);
		}
	}
	void setCosMaxTilt(float cos_max_tilt) { _range_cos_max_tilt = cos_max_tilt; }
	// Time (s) the quality must stay non-zero before samples count; a negative time counts as none.
	void setQualityHysteresis(float valid_quality_time_s)
	{
		_quality_hyst_us = (valid_quality_time_s > 0.f) ? static_cast<uint64_t>(valid_quality_time_s * 1e6f) : 0;
	}
	void setMaxFogDistance(float max_fog_dist) { _max_fog_dist = max_fog_dist; }
	void setLimits(float min_distance, float max_distance)
	{
		_rng_valid_min_val = min_distance;
		_rng_valid_max_val = max_distance;
	}

	float getPitchOffset() const { return _pitch_offset_rad; }
	float getSinPitchOffset() const { return _sin_pitch_offset; }
	float getCosPitchOffset() const { return _cos_pitch_offset; }
	float getCosMaxTilt() const { return _range_cos_max_tilt; }
	uint64_t getQualityHysteresisUs() const { return _quality_hyst_us; }
	float getMaxFogDistance() const { return _max_fog_dist; }
	float getValidMinVal() const { return _rng_valid_min_val; }
	float getValidMaxVal() const { return _rng_valid_max_val; }

private:
	float _range_cos_max_tilt{0.7071f};
	float _pitch_offset_rad{0.f};
	float _sin_pitch_offset{0.f};
	float _cos_pitch_offset{1.f};
	float _rng_valid_min_val{0.f};
	float _rng_valid_max_val{0.f};
	uint64_t _quality_hyst_us{0};
	float _max_fog_dist{0.f};
};

} // namespace sensor
} // namespace estimator
