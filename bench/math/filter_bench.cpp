// Low-pass and notch updates of 3-vector samples beside the same direct-form steps written with Eigen vectors.

#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cmath>

#include <mathlib/math/filter/LowPassFilter2p.hpp>
#include <mathlib/math/filter/NotchFilter.hpp>

namespace
{

constexpr float kSampleFreq = 8000.f;
constexpr int kBlock = 16;

// Coefficients taken from the library filter, so both sides run the same numbers.
struct Biquad {
	float b0, b1, b2, a1, a2;
};

Biquad lowPassCoefficients()
{
	math::LowPassFilter2p<float> probe(kSampleFreq, 80.f);
	Biquad c{};
	// impulse response: y0 = b0, y1 = b1 - a1 b0, y2 = b2 - a1 y1 - a2 y0; b1 = 2 b0, b2 = b0
	const float y0 = probe.apply(1.f);
	const float y1 = probe.apply(0.f);
	const float y2 = probe.apply(0.f);
	c.b0 = y0;
	c.b1 = 2.f * y0;
	c.b2 = y0;
	c.a1 = (c.b1 - y1) / c.b0;
	c.a2 = (c.b2 - c.a1 * y1 - y2) / y0;
	return c;
}

matrix::Vector3f sample(int n)
{
	return matrix::Vector3f(std::sin(0.01f * float(n)), std::cos(0.02f * float(n)), 0.5f);
}

void BM_LowPassFilter2pVector3(benchmark::State &state)
{
	math::LowPassFilter2p<matrix::Vector3f> lpf(kSampleFreq, 80.f);
	matrix::Vector3f in[kBlock];

	for (int i = 0; i < kBlock; i++) {
		in[i] = sample(i);
	}

	for (auto _ : state) {
		benchmark::DoNotOptimize(in);

		for (int i = 0; i < kBlock; i++) {
			matrix::Vector3f y = lpf.apply(in[i]);
			benchmark::DoNotOptimize(y);
		}
	}

	state.SetItemsProcessed(state.iterations() * kBlock);
}

// The same direct-form II step on Eigen vectors, state held in an object as in the library filter.
class EigenLowPass2p
{
public:
	explicit EigenLowPass2p(const Biquad &c) : _c(c) {}

	Eigen::Vector3f apply(const Eigen::Vector3f &x)
	{
		const Eigen::Vector3f d0 = x - _d1 * _c.a1 - _d2 * _c.a2;
		const Eigen::Vector3f y = d0 * _c.b0 + _d1 * _c.b1 + _d2 * _c.b2;
		_d2 = _d1;
		_d1 = d0;
		return y;
	}

private:
	Biquad _c;
	Eigen::Vector3f _d1{Eigen::Vector3f::Zero()};
	Eigen::Vector3f _d2{Eigen::Vector3f::Zero()};
};

void BM_EigenLowPass2pVector3(benchmark::State &state)
{
	EigenLowPass2p lpf(lowPassCoefficients());
	Eigen::Vector3f in[kBlock];

	for (int i = 0; i < kBlock; i++) {
		const matrix::Vector3f s = sample(i);
		in[i] = Eigen::Vector3f(s(0), s(1), s(2));
	}

	for (auto _ : state) {
		benchmark::DoNotOptimize(in);

		for (int i = 0; i < kBlock; i++) {
			Eigen::Vector3f y = lpf.apply(in[i]);
			benchmark::DoNotOptimize(y);
		}
	}

	state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_NotchFilterVector3(benchmark::State &state)
{
	math::NotchFilter<matrix::Vector3f> notch;
	notch.setParameters(kSampleFreq, 120.f, 30.f);
	matrix::Vector3f in[kBlock];

	for (int i = 0; i < kBlock; i++) {
		in[i] = sample(i);
	}

	for (auto _ : state) {
		benchmark::DoNotOptimize(in);

		for (int i = 0; i < kBlock; i++) {
			matrix::Vector3f y = notch.apply(in[i]);
			benchmark::DoNotOptimize(y);
		}
	}

	state.SetItemsProcessed(state.iterations() * kBlock);
}

// The same direct-form I step on Eigen vectors, primed by the first sample as the library filter is.
class EigenNotch
{
public:
	EigenNotch(const float a[3], const float b[3]) : _a1(a[1]), _a2(a[2]), _b0(b[0]), _b1(b[1]), _b2(b[2]) {}

	Eigen::Vector3f apply(const Eigen::Vector3f &x)
	{
		if (!_initialized) {
			_d1 = _d2 = x;
			_o1 = _o2 = x;
			_initialized = true;
		}

		const Eigen::Vector3f y = x * _b0 + _d1 * _b1 + _d2 * _b2 - _o1 * _a1 - _o2 * _a2;
		_d2 = _d1;
		_d1 = x;
		_o2 = _o1;
		_o1 = y;
		return y;
	}

private:
	float _a1, _a2, _b0, _b1, _b2;
	Eigen::Vector3f _d1{Eigen::Vector3f::Zero()};
	Eigen::Vector3f _d2{Eigen::Vector3f::Zero()};
	Eigen::Vector3f _o1{Eigen::Vector3f::Zero()};
	Eigen::Vector3f _o2{Eigen::Vector3f::Zero()};
	bool _initialized{false};
};

void BM_EigenNotchVector3(benchmark::State &state)
{
	math::NotchFilter<float> probe;
	probe.setParameters(kSampleFreq, 120.f, 30.f);
	float a[3];
	float b[3];
	probe.getCoefficients(a, b);
	EigenNotch notch(a, b);
	Eigen::Vector3f in[kBlock];

	for (int i = 0; i < kBlock; i++) {
		const matrix::Vector3f s = sample(i);
		in[i] = Eigen::Vector3f(s(0), s(1), s(2));
	}

	for (auto _ : state) {
		benchmark::DoNotOptimize(in);

		for (int i = 0; i < kBlock; i++) {
			Eigen::Vector3f y = notch.apply(in[i]);
			benchmark::DoNotOptimize(y);
		}
	}

	state.SetItemsProcessed(state.iterations() * kBlock);
}

} // namespace

BENCHMARK(BM_LowPassFilter2pVector3);
BENCHMARK(BM_EigenLowPass2pVector3);
BENCHMARK(BM_NotchFilterVector3);
BENCHMARK(BM_EigenNotchVector3);
