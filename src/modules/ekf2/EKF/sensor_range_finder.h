// Range finder: settings, valid range and the checks of each sample (age, quality, tilt, limits, a stuck
// reading and fog).
#pragma once

#include <cmath>
#include <cstdint>

#include <mathlib/math/filter/MedianFilter.hpp>
#include <matrix/math.hpp>

#include "common.h"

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

	// The sample taken from the buffer in this update; setDataReadiness(false) when there was none.
	rangeSample *getSampleAddress() { return &_sample; }
	const rangeSample &getSample() const { return _sample; }
	void setDataReadiness(bool is_ready) { _is_sample_ready = is_ready; }

	// Tilt of the sensor axis from the attitude, then the checks of the sample at the given time.
	void updateSensorToEarthRotation(const matrix::Dcmf &R_to_earth)
	{
		_cos_tilt_rng_to_earth = R_to_earth(2, 0) * _sin_pitch_offset + R_to_earth(2, 2) * _cos_pitch_offset;
	}
	void runChecks(uint64_t current_time_us, const matrix::Dcmf &R_to_earth)
	{
		updateSensorToEarthRotation(R_to_earth);
		updateValidity(current_time_us);
	}
	void updateValidity(uint64_t current_time_us);
	void updateStuckCheck();
	void updateFogCheck(float dist_bottom, uint64_t time_us);

	bool isDataReady() const { return _is_sample_ready; }
	bool isDataHealthy() const { return _is_sample_ready && _is_sample_valid; }
	bool isRegularlySendingData() const { return _is_regularly_sending_data; }
	bool isStuckDetected() const { return _is_stuck; }
	bool isBlocked() const { return _is_blocked; }
	void setRange(float rng) { _sample.rng = rng; }
	void setValidity(bool is_valid) { _is_sample_valid = is_valid; }

	float getCosTilt() const { return _cos_tilt_rng_to_earth; }
	float getRange() const { return _sample.rng; }
	float getDistBottom() const { return _sample.rng * _cos_tilt_rng_to_earth; }

private:
	static constexpr uint64_t kMaxSampleAgeUs{400000};
	static constexpr float kMaxFilteredAgeUs{2e6f};
	static constexpr float kFilteredAgeCapUs{4e6f};
	static constexpr uint64_t kStuckWindowUs{10000000};

	bool isTiltOk() const { return _cos_tilt_rng_to_earth > _range_cos_max_tilt; }
	bool isDataInRange() const { return _sample.rng >= _rng_valid_min_val && _sample.rng <= _rng_valid_max_val; }

	rangeSample _sample{};
	bool _is_sample_ready{false};
	bool _is_sample_valid{false};
	bool _is_regularly_sending_data{false};
	uint64_t _time_last_valid_us{0};

	bool _is_stuck{false};
	float _stuck_threshold{0.1f};
	float _stuck_min_val{0.f};
	float _stuck_max_val{0.f};

	float _dt_data_lpf{0.f};
	float _cos_tilt_rng_to_earth{1.f};
	float _range_cos_max_tilt{0.7071f};
	float _pitch_offset_rad{0.f};
	float _sin_pitch_offset{0.f};
	float _cos_pitch_offset{1.f};
	float _rng_valid_min_val{0.f};
	float _rng_valid_max_val{0.f};
	uint64_t _time_bad_quality_us{0};
	uint64_t _quality_hyst_us{0};

	bool _is_blocked{false};
	float _max_fog_dist{0.f};
	math::MedianFilter<float, 5> _median_filter{};
	float _median_dist{0.f};
	float _prev_median_dist{0.f};
};

} // namespace sensor
} // namespace estimator
