// The magnetometer ellipsoid fit of 240 samples beside an algebraic quadric fit (Eigen, SVD) of the same
// samples, one run each; the aim is the fit within 20 times the Eigen fit's time.

#include <benchmark/benchmark.h>

#include "lm_fit.hpp"

#include <Eigen/Dense>

#include <math.h>
#include <random>

namespace
{
constexpr unsigned kSamples = 240;

struct Samples {
	float x[kSamples], y[kSamples], z[kSamples];

	Samples()
	{
		std::mt19937 gen(11);
		std::normal_distribution<float> noise(0.f, 0.002f);
		std::uniform_real_distribution<float> unit(-1.f, 1.f);

		for (unsigned k = 0; k < kSamples; ++k) {
			float u[3];
			float n = 0.f;

			do {
				n = 0.f;

				for (float &c : u) {
					c = unit(gen);
					n += c * c;
				}
			} while (n > 1.f || n < 0.01f);

			n = sqrtf(n);
			// soft iron of a few percent, hard iron of 100 mG
			x[k] = 0.5f * (0.95f * u[0] + 0.03f * u[1]) / n + 0.1f + noise(gen);
			y[k] = 0.5f * (0.03f * u[0] + 1.04f * u[1]) / n - 0.08f + noise(gen);
			z[k] = 0.5f * u[2] / n + 0.05f + noise(gen);
		}
	}
};

const Samples &samples()
{
	static const Samples s;
	return s;
}

void BM_lm_ellipsoid_fit_240(benchmark::State &state)
{
	const Samples &s = samples();

	for (auto _ : state) {
		sphere_params p{};
		p.radius = 0.5f;
		lm_mag_fit(s.x, s.y, s.z, kSamples, p, false);
		benchmark::DoNotOptimize(lm_mag_fit(s.x, s.y, s.z, kSamples, p, true));
		benchmark::DoNotOptimize(p.offset);
	}
}
BENCHMARK(BM_lm_ellipsoid_fit_240)->Iterations(1)->Unit(benchmark::kMicrosecond);

void BM_eigen_quadric_fit_240(benchmark::State &state)
{
	const Samples &s = samples();

	for (auto _ : state) {
		Eigen::MatrixXd D(kSamples, 10);

		for (unsigned k = 0; k < kSamples; ++k) {
			const double x = s.x[k], y = s.y[k], z = s.z[k];
			D.row(k) << x * x, y * y, z * z, 2 * x * y, 2 * x * z, 2 * y * z, x, y, z, 1.0;
		}

		Eigen::JacobiSVD<Eigen::MatrixXd> svd(D, Eigen::ComputeFullV);
		benchmark::DoNotOptimize(svd.matrixV().col(9).eval());
	}
}
BENCHMARK(BM_eigen_quadric_fit_240)->Iterations(1)->Unit(benchmark::kMicrosecond);

} // namespace
