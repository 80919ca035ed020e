#pragma once
// PWM ESCs on the board's outputs that learn their throttle range as real ones do: an ESC that powers
// up (the flight battery plugged in) with its pulse at the top takes that pulse as full throttle, and
// the steady pulse it falls to afterwards as stop; the learnt range stays until the image ends. Any
// other power-up keeps the range it had (1000..2000 us from the factory). Unpowered, or learning, the
// ESC does not drive its motor.

#include <cstdint>

namespace kav::devices
{

class PwmEsc
{
public:
	static constexpr double kFactoryMin = 1000.0;    // us
	static constexpr double kFactoryMax = 2000.0;
	static constexpr double kTopThreshold = 1700.0;  // us: a pulse at power-up above it starts learning
	static constexpr double kDrop = 200.0;           // us below the top: the pulse has fallen
	static constexpr double kSteady = 5.0;           // us: the bottom holds within this
	static constexpr uint64_t kTopHoldUs = 1000000;  // the top held at least this long
	static constexpr uint64_t kBottomHoldUs = 1500000;

	enum class State { Off, Running, LearningTop, LearningBottom };

	// One look at the ESC's input now: whether it is powered and the pulse on it (seen false: none).
	// The pulse it gives its motor in the factory range (1000..2000 us); false while it does not drive
	// the motor. True once, in learnt, when a range has just been learnt.
	bool drive(bool powered, bool seen, double high_us, uint64_t now_us, double &out_us, bool *learnt = nullptr);

	State state() const { return _state; }
	double range_min() const { return _min; }
	double range_max() const { return _max; }

private:
	State _state{State::Off};
	double _min{kFactoryMin};
	double _max{kFactoryMax};
	uint64_t _since_us{0};   // top: held since; bottom: steady since
	double _sum{0.0};        // of the pulses of the top or the steady bottom
	unsigned _count{0};
};

// The ESCs of the board's PWM outputs.
class SimPwmEscs
{
public:
	static constexpr int kOutputs = 6;

	static SimPwmEscs &instance();

	// The pulse (factory range) that output i's ESC gives its motor; false: it does not drive it.
	// Prints "pwm esc N: range MIN..MAX us learnt" when a range is learnt. Big lock held.
	bool drive_locked(int output, bool powered, bool seen, double high_us, double &out_us);

private:
	PwmEsc _escs[kOutputs];
};

} // namespace kav::devices
