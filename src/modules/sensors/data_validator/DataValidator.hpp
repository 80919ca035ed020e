#pragma once
// Health statistics of one sensor (timeouts, stuck values, error counts, noise) as a confidence 0..1
// with error flags.

#include <stdint.h>

class DataValidator
{
public:
	static constexpr unsigned dimensions = 3;

	static constexpr uint32_t ERROR_FLAG_NO_ERROR = 0;
	static constexpr uint32_t ERROR_FLAG_NO_DATA = 1;
	static constexpr uint32_t ERROR_FLAG_STALE_DATA = 2;
	static constexpr uint32_t ERROR_FLAG_TIMEOUT = 4;
	static constexpr uint32_t ERROR_FLAG_HIGH_ERRCOUNT = 8;
	static constexpr uint32_t ERROR_FLAG_HIGH_ERRDENSITY = 16;

	static constexpr uint32_t NORETURN_ERRCOUNT = 10000;
	static constexpr float ERROR_DENSITY_WINDOW = 100.f;
	static constexpr uint32_t VALUE_EQUAL_COUNT_DEFAULT = 100;

	DataValidator() = default;

	void put(uint64_t timestamp, float val, uint32_t error_count, uint8_t priority);
	void put(uint64_t timestamp, const float val[dimensions], uint32_t error_count, uint8_t priority);

	// 0..1; sets the flags of what makes it 0
	float confidence(uint64_t timestamp);

	uint32_t state() const { return _error_mask; }
	void reset_state() { _error_mask = ERROR_FLAG_NO_ERROR; }
	uint8_t priority() const { return _priority; }
	const float *value() const { return _value; }
	// the noise figure as of the axis's last finite sample, worked out when asked
	float rms(unsigned axis) const;
	uint32_t error_count() const { return _error_count; }
	bool used() const { return _time_last > 0; }

	DataValidator *sibling() { return _sibling; }
	void setSibling(DataValidator *new_sibling) { _sibling = new_sibling; }

	void set_timeout(uint32_t timeout_interval_us) { _timeout_interval = timeout_interval_us; }
	uint32_t get_timeout() const { return _timeout_interval; }
	void set_equal_value_threshold(uint32_t threshold) { _value_equal_count_threshold = threshold; }

	void print();

private:
	uint32_t _error_mask{ERROR_FLAG_NO_ERROR};
	uint32_t _timeout_interval{40000};
	uint64_t _time_last{0};
	uint64_t _event_count{0};
	uint32_t _error_count{0};
	int _error_density{0};
	uint8_t _priority{0};
	float _mean[dimensions] {};
	float _lp[dimensions] {};
	float _M2[dimensions] {};
	float _rms[dimensions] {};           // held while _rms_divisor is 0
	float _rms_divisor[dimensions] {};   // samples - 1 at the axis's last update of _M2
	float _value[dimensions] {};
	uint32_t _value_equal_count{0};
	uint32_t _value_equal_count_threshold{VALUE_EQUAL_COUNT_DEFAULT};
	DataValidator *_sibling{nullptr};
};
