#pragma once

// Two-state (speed, speed rate) filter of the equivalent airspeed with fixed gains.

class TECSAirspeedFilter
{
public:
	struct AirspeedFilterState {
		float speed;        // m/s
		float speed_rate;   // m/s^2
	};

	struct Input {
		float equivalent_airspeed;
		float equivalent_airspeed_rate;
	};

	struct Param {
		float equivalent_airspeed_trim;
	};

	void initialize(float equivalent_airspeed);

	// Without a sensor (or with non-finite input) the trim airspeed and a zero rate are the measurement.
	void update(float dt, const Input &input, const Param &param, bool airspeed_sensor_available);

	AirspeedFilterState getState() const { return _airspeed_state; }

private:
	static constexpr float kKg00 = 1.9194028f;
	static constexpr float kKg01 = 0.25925925f;
	static constexpr float kKg10 = 2.1164021f;
	static constexpr float kKg11 = 0.67179102f;

	AirspeedFilterState _airspeed_state{0.f, 0.f};
};

// Rejects a time step that is not finite and positive, with the controller's warning.
bool tecsTimeStepValid(float dt);
