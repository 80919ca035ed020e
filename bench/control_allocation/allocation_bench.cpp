// One allocation update as the allocator runs it (allocate with sequential desaturation, the model's
// setpoint update, stopped motors, slew limit, clip) for a quad X and an octo X, beside a 16 x 6
// Eigen product with a clamp (the target: under 1 us, and within 10 times the Eigen time).

#include <benchmark/benchmark.h>

#include <ActuatorEffectiveness.hpp>
#include <ControlAllocationSequentialDesaturation.hpp>

#include <Eigen/Dense>

#include <cmath>

namespace
{

using ActuatorVector = ControlAllocation::ActuatorVector;

// A model that stops its motors at zero thrust, as the underwater and custom models do.
class StoppingModel : public ActuatorEffectiveness
{
public:
	explicit StoppingModel(uint32_t mask) : _mask(mask) {}
	const char *name() const override { return "bench"; }

	void updateSetpoint(const matrix::Vector<float, NUM_AXES> &, int, ActuatorVector &sp, const ActuatorVector &,
			    const ActuatorVector &) override
	{
		stopMaskedMotorsWithZeroThrust(_mask, sp);
	}

private:
	uint32_t _mask;
};

ControlAllocation::EffectivenessMatrix rotorMatrix(int n)
{
	ControlAllocation::EffectivenessMatrix m;

	for (int i = 0; i < n; i++) {
		const float a = 2.f * float(M_PI) * (float(i) + 0.5f) / float(n);
		m(0, i) = -6.5f * sinf(a) * 0.25f;
		m(1, i) = 6.5f * cosf(a) * 0.25f;
		m(2, i) = (i % 2 ? -1.f : 1.f) * 6.5f * 0.05f;
		m(5, i) = -6.5f;
	}

	return m;
}

void BM_AllocationUpdate(benchmark::State &state)
{
	const int n = int(state.range(0));
	ControlAllocationSequentialDesaturation allocation;
	StoppingModel model((1u << n) - 1);
	ActuatorVector min;
	ActuatorVector max;
	ActuatorVector slew;

	for (int i = 0; i < n; i++) {
		max(i) = 1.f;
		slew(i) = 0.5f;
	}

	allocation.setNormalizeRPY(true);
	allocation.setActuatorMin(min);
	allocation.setActuatorMax(max);
	allocation.setSlewRateLimit(slew);
	allocation.setEffectivenessMatrix(rotorMatrix(n), ActuatorVector{}, ActuatorVector{}, n, true);
	float t = 0.f;

	for (auto _ : state) {
		t = t > 1.f ? 0.f : t + 0.001f;
		matrix::Vector<float, 6> c;
		c(0) = 0.3f * t;
		c(1) = -0.2f * t;
		c(2) = 0.1f;
		c(5) = -0.2f - 0.7f * t;
		allocation.setControlSetpoint(c);
		allocation.allocate();
		ActuatorVector &sp = allocation.getActuatorSetpoint();
		model.updateSetpoint(c, 0, sp, min, max);
		const uint32_t stopped = model.getStoppedMotors();

		for (int i = 0; i < n; i++) {
			if (stopped & (1u << i)) {
				sp(i) = NAN;
			}
		}

		allocation.applySlewRateLimit(0.00125f);
		allocation.clipActuatorSetpoint(sp);
		benchmark::DoNotOptimize(sp);
	}
}
BENCHMARK(BM_AllocationUpdate)->Arg(4)->Arg(8);

void BM_EigenProductClamp(benchmark::State &state)
{
	Eigen::Matrix<float, 16, 6> mix = Eigen::Matrix<float, 16, 6>::Random();
	Eigen::Matrix<float, 6, 1> c = Eigen::Matrix<float, 6, 1>::Zero();
	float t = 0.f;

	for (auto _ : state) {
		t = t > 1.f ? 0.f : t + 0.001f;
		c(0) = 0.3f * t;
		c(5) = -0.2f - 0.7f * t;
		Eigen::Matrix<float, 16, 1> sp = (mix * c).cwiseMax(0.f).cwiseMin(1.f);
		benchmark::DoNotOptimize(sp);
	}
}
BENCHMARK(BM_EigenProductClamp);

} // namespace
