/*
 * Messages and settings are stored by the setters and take effect at the next update(), after
 * which the getters describe its result. Receiver indices run from 0 to 1, and the array size
 * itself serves as the index of the blend. The class does no locking, so calls have to come from
 * one thread or be serialised by the caller.
 */
#pragma once
// Selection of one of two GNSS receivers, or their accuracy-weighted blend with slowly filtered
// per-receiver position offsets.

#include <matrix/math.hpp>
#include <vidi/topics/sensor_gps.h>

#include <stdint.h>

class GpsBlending
{
public:
	static constexpr int GPS_MAX_RECEIVERS_BLEND = 2;
	// Seconds without a message after which a receiver is dropped; also the limit for intervals
	// that enter the average.
	static constexpr float GPS_TIMEOUT_S = 2.f;

	void setBlendingUseSpeedAccuracy(bool enabled) { _blend_use_spd_acc = enabled; }
	void setBlendingUseHPosAccuracy(bool enabled) { _blend_use_hpos_acc = enabled; }
	void setBlendingUseVPosAccuracy(bool enabled) { _blend_use_vpos_acc = enabled; }
	// Seconds; values below 1 are raised to 1 where the offsets are filtered.
	void setBlendingTimeConstant(float tau) { _blending_time_constant = tau; }
	void setPrimaryInstance(int instance) { _primary_instance = instance; }

	// Overwrites the previous message, so just the latest one before update() counts. Other
	// instances are ignored.
	void setGpsData(const sensor_gps_s &gps, int instance)
	{
		if (instance >= 0 && instance < GPS_MAX_RECEIVERS_BLEND) {
			_gps_state[instance] = gps;
			_gps_updated[instance] = true;
		}
	}

	void setAntennaOffset(const matrix::Vector3f &offset, int instance)
	{
		if (instance >= 0 && instance < GPS_MAX_RECEIVERS_BLEND) {
			_antenna_offset[instance] = offset;
		}
	}

	void update(uint64_t now);

	bool isNewOutputDataAvailable() const { return _is_new_output_data_available; }
	int getSelectedGps() const { return _selected_gps; }
	const matrix::Vector3f &getOutputAntennaOffset() const { return _output_antenna_offset; }

	// A device id of 0 marks a blend, as it belongs to neither receiver.
	sensor_gps_s getOutputGpsData() const
	{
		if (_selected_gps == GPS_MAX_RECEIVERS_BLEND) {
			sensor_gps_s blended = _gps_blended_state;
			blended.device_id = 0;
			return blended;
		}

		return _gps_state[_selected_gps];
	}

private:
	bool blend_gps_data(uint64_t now);
	bool timed_out(int i, uint64_t now);
	sensor_gps_s gps_blend_states(const float (&weights)[GPS_MAX_RECEIVERS_BLEND]) const;
	void update_gps_offsets(const sensor_gps_s &blended);
	void calc_gps_blend_output(sensor_gps_s &blended, const float (&weights)[GPS_MAX_RECEIVERS_BLEND]) const;

	// Not a pure copy of the input: a timeout clears fix, satellites and time stamp in place.
	sensor_gps_s _gps_state[GPS_MAX_RECEIVERS_BLEND] {};
	sensor_gps_s _gps_blended_state{};
	bool _gps_updated[GPS_MAX_RECEIVERS_BLEND] {};
	int _selected_gps{0};
	int _np_gps_suitable_for_blending{0};
	int _primary_instance{0};
	// Set by a message interval shorter than the timeout, cleared by a timeout.
	bool _primary_instance_available{false};
	bool _is_new_output_data_available{false};

	matrix::Vector2f _NE_pos_offset_m[GPS_MAX_RECEIVERS_BLEND] {};
	double _hgt_offset_m[GPS_MAX_RECEIVERS_BLEND] {};
	// Stamps seen by the previous update(), unlike the next array, which advances just when a
	// blend is made.
	uint64_t _time_prev_us[GPS_MAX_RECEIVERS_BLEND] {};
	uint64_t _offset_time_prev_us[GPS_MAX_RECEIVERS_BLEND] {};   // last message stepped into the offsets
	uint8_t _gps_time_ref_index{0};
	uint8_t _gps_newest_index{0};
	uint8_t _gps_slowest_index{0};
	float _gps_dt[GPS_MAX_RECEIVERS_BLEND] {};

	bool _blend_use_spd_acc{false};
	bool _blend_use_hpos_acc{false};
	bool _blend_use_vpos_acc{false};
	float _blending_time_constant{10.f};
	matrix::Vector3f _antenna_offset[GPS_MAX_RECEIVERS_BLEND] {};
	matrix::Vector3f _output_antenna_offset{};
};
