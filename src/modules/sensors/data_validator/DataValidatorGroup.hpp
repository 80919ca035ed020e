#pragma once
// One validator per sensor instance; picks the best by confidence and priority and counts failovers.

#include "DataValidator.hpp"

class DataValidatorGroup
{
public:
	static constexpr float MIN_REGULAR_CONFIDENCE = 0.9f;

	explicit DataValidatorGroup(unsigned siblings);
	~DataValidatorGroup();

	DataValidatorGroup(const DataValidatorGroup &) = delete;
	DataValidatorGroup &operator=(const DataValidatorGroup &) = delete;

	DataValidator *add_new_validator();

	void put(unsigned index, uint64_t timestamp, const float val[3], uint32_t error_count, uint8_t priority);

	// Values of the best validator at the time (null when none); its index in *index.
	float *get_best(uint64_t timestamp, int *index);

	uint32_t failover_count() const { return _toggle_count; }
	int failover_index();
	uint32_t failover_state();
	uint32_t get_sensor_state(unsigned index);
	uint8_t get_sensor_priority(unsigned index);

	void set_timeout(uint32_t timeout_interval_us);
	void set_equal_value_threshold(uint32_t threshold);

	void print();

private:
	DataValidator *at(unsigned index);

	DataValidator *_first{nullptr};
	DataValidator *_last{nullptr};
	uint32_t _timeout_interval_us{0};
	int _curr_best{-1};
	int _prev_best{-1};
	uint64_t _first_failover_time{0};
	uint32_t _toggle_count{0};
};
