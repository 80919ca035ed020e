// One update of the autotuners' ARX(2, 2, 1) recursive least squares beside the same step written with
// Eigen's fixed-size matrices.

#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cmath>

#include <arx_rls.hpp>

namespace
{

constexpr int kParams = 5;

// A second-order plant driven by a square wave: the samples the identifier sees in flight.
struct Plant {
	float u{1.f};
	float y1{0.f}, y2{0.f}, u1{0.f}, u2{0.f};
	int k{0};

	void step(float &u_out, float &y_out)
	{
		if (++k % 20 == 0) {
			u = -u;
		}

		const float y = 1.6f * y1 - 0.64f * y2 + 0.02f * u1 + 0.015f * u2;
		u2 = u1;
		u1 = u;
		y2 = y1;
		y1 = y;
		u_out = u;
		y_out = y;
	}
};

void BM_ArxRlsUpdate(benchmark::State &state)
{
	ArxRls<2, 2, 1> rls;
	rls.setForgettingFactor(0.999f);
	Plant plant;

	for (auto _ : state) {
		float u, y;
		plant.step(u, y);
		rls.update(u, y);
		benchmark::DoNotOptimize(rls.getCoefficients());
	}
}
BENCHMARK(BM_ArxRlsUpdate);

// The same recursion: regressor of the last two outputs and three inputs (one sample of delay),
// covariance update with forgetting while the trace stays below its initial size.
void BM_EigenRlsStep(benchmark::State &state)
{
	using Vec = Eigen::Matrix<float, kParams, 1>;
	using Mat = Eigen::Matrix<float, kParams, kParams>;
	Mat P = Mat::Identity() * 10000.f;
	Vec theta = Vec::Zero();
	const float lambda = 0.999f;
	float ys[3] {}, us[4] {};
	Plant plant;

	for (auto _ : state) {
		float u, y;
		plant.step(u, y);
		ys[0] = ys[1]; ys[1] = ys[2]; ys[2] = y;
		us[0] = us[1]; us[1] = us[2]; us[2] = us[3]; us[3] = u;
		Vec phi;
		phi << -ys[1], -ys[0], us[2], us[1], us[0];
		const Vec p_phi = P * phi;
		Mat p_new = P - p_phi * p_phi.transpose() / (lambda + phi.dot(p_phi));
		const Mat p_forget = p_new / lambda;

		if (p_forget.trace() <= 10000.f * kParams) {
			p_new = p_forget;
		}

		if (p_new.allFinite()) {
			P = p_new;
			const float innovation = ys[2] - phi.dot(theta);
			theta += P * phi * innovation;
		}

		benchmark::DoNotOptimize(theta);
	}
}
BENCHMARK(BM_EigenRlsStep);

} // namespace
