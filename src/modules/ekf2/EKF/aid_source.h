// Aid-source records: the last innovation of every aiding source, in the layout of the published
// estimator_aid_source1d/2d/3d messages.
#pragma once

#include <cstdint>

struct estimator_aid_source1d_s {
	uint64_t timestamp;
	uint64_t timestamp_sample;
	uint64_t time_last_fuse;
	uint32_t device_id;
	float observation;
	float observation_variance;
	float innovation;
	float innovation_filtered;
	float innovation_variance;
	float test_ratio;
	// While samples follow one another the filter is fed the ratio with the sign of the
	// innovation, so this value can be negative.
	float test_ratio_filtered;
	uint8_t estimator_instance;
	bool innovation_rejected;
	bool fused;
	uint8_t _padding0[5];
};

struct estimator_aid_source2d_s {
	uint64_t timestamp;
	uint64_t timestamp_sample;
	uint64_t time_last_fuse;
	// Double keeps the observation of the Vector2d overload unrounded. Ahead of the 4-byte
	// device_id the array starts at byte 24 and needs no padding.
	double observation[2];
	uint32_t device_id;
	float observation_variance[2];
	float innovation[2];
	float innovation_filtered[2];
	float innovation_variance[2];
	float test_ratio[2];
	float test_ratio_filtered[2];
	uint8_t estimator_instance;
	bool innovation_rejected;
	bool fused;
	uint8_t _padding0[1];
};

struct estimator_aid_source3d_s {
	uint64_t timestamp;
	uint64_t timestamp_sample;
	uint64_t time_last_fuse;
	uint32_t device_id;
	float observation[3];
	float observation_variance[3];
	float innovation[3];
	float innovation_filtered[3];
	float innovation_variance[3];
	float test_ratio[3];
	float test_ratio_filtered[3];
	uint8_t estimator_instance;
	bool innovation_rejected;
	bool fused;
	// 28 bytes up to device_id, 84 bytes of floats and 3 of flags make 115; 5 more fill the record
	// to 120, a multiple of 8.
	uint8_t _padding0[5];
};
