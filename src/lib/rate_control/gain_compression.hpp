#pragma once
// Oscillation detector that lowers the rate-loop gain: the high-passed rate input is squared and
// low-passed, and its energy pulls the gain toward a minimum while a leak brings it back to 1.

#include <drivers/drv_hrt.h>
#include <lib/parameters/module_params.h>
#include <mathlib/math/filter/AlphaFilter.hpp>
#include <matrix/math.hpp>
#include <vidi/Publication.hpp>
#include <vidi/topics/gain_compression.h>

class GainCompression
{
public:
	float update(float input, float dt);
	void reset() { _compression_gain = 1.f; }

	void setGainMin(float gain_min) { _compression_gain_min = gain_min; }
	void setHpfAlpha(float alpha) { _alpha_hpf = alpha; }
	AlphaFilter<float> &lpf() { return _lpf; }

	float gain() const { return _compression_gain; }
	float hpf() const { return _hpf; }
	float lpfState() const { return _lpf.getState(); }

private:
	static constexpr float _kSpectralDamperGain = 200.f;
	static constexpr float _kLeakageGain = 0.1f;

	float _compression_gain{1.f};
	float _compression_gain_min{0.3f};
	float _alpha_hpf{0.f};
	float _hpf{0.f};
	float _input_prev{0.f};
	AlphaFilter<float> _lpf;
};

class GainCompression3d : public ModuleParams
{
public:
	explicit GainCompression3d(ModuleParams *parent) : ModuleParams(parent) { updateParams(); }

	// Runs the three axes and returns their gains.
	matrix::Vector3f update(const matrix::Vector3f &input, float dt);
	const matrix::Vector3f &getGains() const { return _gains; }
	void reset();

	void updateParams() override;

private:
	static constexpr float _kLpfCutoffFrequency = 5.f;

	vIDI::Publication<gain_compression_s> _gain_compression_pub{ORB_ID(gain_compression)};
	GainCompression _compression_gains[3];
	matrix::Vector3f _gains{1.f, 1.f, 1.f};
	hrt_abstime _time_last_publication{0};

	DEFINE_PARAMETERS(
		(ParamBool<kav::params::FW_GC_EN>) _param_fw_gc_en,
		(ParamFloat<kav::params::FW_GC_GAIN_MIN>) _param_fw_gc_gain_min
	)
};
