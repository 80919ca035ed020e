// One filter step per IMU sample (setIMUData + update) beside a dense 24 x 24 Eigen product, the size of the
// covariance; prints the ratio of the two (the target: a step of at most 30 us).

#include <benchmark/benchmark.h>

#include <ekf.h>

#include <Eigen/Dense>

#include <chrono>
#include <cmath>
#include <cstdio>

using matrix::Vector3f;

namespace
{
// A filter stepping on every 5 ms sample of a slowly wobbling vehicle at rest.
class SteppingFilter
{
public:
	SteppingFilter()
	{
		estimator::parameters &p = *_ekf.getParamHandle();
		p.ekf2_predict_us = 5000;
		p.ekf2_imu_ctrl = 7;
		_ekf.updateParameters();
		_ekf.fusionControl().baro.enabled = true;

		for (int i = 0; i < 4000; i++) {
			step();   // past the alignment
		}
	}

	void step()
	{
		const float t = float(_n) * 0.005f;
		estimator::imuSample s{};
		s.time_us = 1000000 + _n * 5000;
		s.delta_ang = Vector3f(0.01f * sinf(t), 0.01f * cosf(t), 0.f) * 0.005f;
		s.delta_vel = Vector3f(0.1f * sinf(t), 0.f, -9.80665f) * 0.005f;
		s.delta_ang_dt = 0.005f;
		s.delta_vel_dt = 0.005f;
		_ekf.setIMUData(s);

		if (_n % 4 == 0) {
			_ekf.setBaroData(estimator::baroSample{s.time_us, 100.f + 0.1f * sinf(t), false});
		}

		_ekf.update();
		_n++;
	}

	const Ekf &ekf() const { return _ekf; }

private:
	Ekf _ekf;
	uint64_t _n{0};
};

using Matrix24 = Eigen::Matrix<float, 24, 24>;

__attribute__((noinline)) void product(const Matrix24 &a, const Matrix24 &b, Matrix24 &c) { c.noalias() = a * b; }

void BM_EkfStepPerSample(benchmark::State &state)
{
	SteppingFilter filter;

	for (auto _ : state) {
		filter.step();
		benchmark::DoNotOptimize(filter.ekf().state().vel);
	}
}
BENCHMARK(BM_EkfStepPerSample);

void BM_Eigen24x24Product(benchmark::State &state)
{
	Matrix24 a = Matrix24::Random();
	Matrix24 b = Matrix24::Random();
	Matrix24 c;

	for (auto _ : state) {
		product(a, b, c);
		benchmark::DoNotOptimize(c.data());
		a(0, 0) += 1e-6f;
	}
}
BENCHMARK(BM_Eigen24x24Product);

template<typename F>
double secondsPerCall(int n, F f)
{
	const auto start = std::chrono::steady_clock::now();

	for (int i = 0; i < n; i++) {
		f();
	}

	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / n;
}
} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();

	// the ratio from one run of both, one after the other
	SteppingFilter filter;
	Matrix24 a = Matrix24::Random();
	Matrix24 b = Matrix24::Random();
	Matrix24 c;
	const double step = secondsPerCall(20000, [&] { filter.step(); });
	const double prod = secondsPerCall(20000, [&] { product(a, b, c); a(0, 0) += 1e-6f; });
	printf("ekf2 step per sample: %.2f us, 24x24 product: %.2f us, ratio %.2f (target: step at most 30 us)\n",
	       step * 1e6, prod * 1e6, step / prod);
	benchmark::Shutdown();
	return 0;
}
