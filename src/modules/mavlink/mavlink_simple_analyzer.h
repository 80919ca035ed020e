#pragma once
// A statistic of a stream's period (average, minimum or maximum) and the packing of it and other
// values into the small integer fields of a high-latency message.

#include <cmath>
#include <cstdint>
#include <limits>

class SimpleAnalyzer
{
public:
	enum Mode : uint8_t {
		AVERAGE = 0,
		MIN = 1,
		MAX = 2,
	};

	// window: seconds the average weighs at most.
	explicit SimpleAnalyzer(Mode mode, float window = 60.f);

	void reset();
	void add_value(float value, float update_rate);
	bool valid() const { return _n > 0; }
	float get() const { return _result; }
	unsigned count() const { return _n; }

	// The result times factor, rounded half away from zero and clamped to the field.
	void get_scaled(uint8_t &out, float factor) const;
	void get_scaled(int8_t &out, float factor) const;

	static float int_round(float x) { return x < 0.f ? truncf(x - 0.5f) : truncf(x + 0.5f); }
	template<typename T>
	static void check_limits(float x, T &out)
	{
		const float lo = float(std::numeric_limits<T>::min());
		const float hi = float(std::numeric_limits<T>::max());
		out = T(x < lo ? lo : (x > hi ? hi : x));
	}

private:
	unsigned _n{0};
	float _window;
	Mode _mode;
	float _result{0.f};
};

// A value into a 16-bit field: clamped to its range, truncated otherwise.
void convert_limit_safe(float value, uint16_t &out);
void convert_limit_safe(float value, int16_t &out);
