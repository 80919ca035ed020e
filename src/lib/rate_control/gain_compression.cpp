// Gain compression of the rate loop.

#include "gain_compression.hpp"

#include <mathlib/mathlib.h>

#include <cmath>

static constexpr float kTwoPi = 6.28318530718f;

float GainCompression::update(const float input, const float dt)
{
	if (!std::isfinite(input)) {
		return _compression_gain;
	}

	_hpf = _alpha_hpf * (_hpf + input - _input_prev);
	_input_prev = input;
	const float energy = _lpf.update(_hpf * _hpf);

	const float gain_dot = -_kSpectralDamperGain * energy * math::max(_compression_gain - _compression_gain_min, 0.f)
			       + _kLeakageGain * (1.f - _compression_gain);
	// the minimum wins when it is above 1
	_compression_gain = math::max(math::min(_compression_gain + gain_dot * dt, 1.f), _compression_gain_min);
	return _compression_gain;
}

void GainCompression3d::updateParams()
{
	ModuleParams::updateParams();

	for (GainCompression &axis : _compression_gains) {
		axis.setGainMin(_param_fw_gc_gain_min.get());
	}
}

void GainCompression3d::reset()
{
	for (GainCompression &axis : _compression_gains) {
		axis.reset();
	}

	_gains = matrix::Vector3f(1.f, 1.f, 1.f);
}

matrix::Vector3f GainCompression3d::update(const matrix::Vector3f &input, const float dt)
{
	if (!_param_fw_gc_en.get()) {
		reset();
		return _gains;
	}

	float fs = 1000.f;

	if (dt > 0.1f) {
		fs = 10.f;

	} else if (dt >= 0.001f) {
		fs = 1.f / dt;
	}

	const float alpha_hpf = fs / (fs + kTwoPi * 10.f);

	for (size_t i = 0; i < 3; i++) {
		GainCompression &axis = _compression_gains[i];
		axis.setHpfAlpha(alpha_hpf);
		axis.lpf().setCutoffFreq(fs, _kLpfCutoffFrequency);   // refused at 10 Hz: coefficients stay
		_gains(i) = axis.update(input(i), dt);
	}

	const hrt_abstime now = hrt_absolute_time();

	if (now - _time_last_publication > 100000) {
		gain_compression_s status{};

		for (size_t i = 0; i < 3; i++) {
			status.compression_gains[i] = _gains(i);
			status.spectral_damper_hpf[i] = _compression_gains[i].hpf() * _compression_gains[i].hpf();
			status.spectral_damper_out[i] = _compression_gains[i].lpfState();
		}

		status.timestamp = now;
		_gain_compression_pub.publish(status);
		_time_last_publication = now;
	}

	return _gains;
}
