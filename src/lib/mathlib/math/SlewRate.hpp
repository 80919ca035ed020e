/**
 * @file SlewRate.hpp
 *
 * Rate limiter: the value follows its target by at most slew_rate per second.
 */

#pragma once

#include "Limits.hpp"

template<typename T>
class SlewRate
{
public:
	SlewRate() = default;

	explicit SlewRate(T initial_value) : _value(initial_value) {}

	SlewRate(T slew_rate, T initial_value) : _slew_rate(slew_rate), _value(initial_value) {}

	/** Maximum change per second (per element for vectors). */
	void setSlewRate(const T &slew_rate) { _slew_rate = slew_rate; }

	/** Jumps to value without limit. */
	void setForcedValue(const T &value) { _value = value; }

	const T &getState() const { return _value; }

	/** Moves towards new_value by at most slew_rate deltatime and returns the value. */
	const T &update(const T &new_value, float deltatime)
	{
		const T step_max = _slew_rate * deltatime;
		_value += limit(T(new_value - _value), step_max);
		return _value;
	}

private:
	static float limit(float change, float step_max)
	{
		return math::constrain(change, -step_max, step_max);
	}

	template<typename V>
	static V limit(const V &change, const V &step_max)
	{
		V res(change);

		for (size_t i = 0; i < V::ROWS; i++) {
			for (size_t j = 0; j < V::COLS; j++) {
				res(i, j) = math::constrain(change(i, j), -step_max(i, j), step_max(i, j));
			}
		}

		return res;
	}

	T _slew_rate{};
	T _value{};
};
