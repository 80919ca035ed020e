// The fixed-wing attitude error (the turn to the setpoint without its heading part) against the same law
// written with Eigen (the target: at most 1.5 times the Eigen time).

#include <benchmark/benchmark.h>

#include <attitude_error.hpp>

#include <Eigen/Geometry>

#include <cfloat>
#include <cmath>

namespace
{

// Pairs of attitude and setpoint (roll, pitch, yaw), built before the loop in each library's form and taken
// in turn, so that only the law is timed and nothing is folded away.
constexpr int kPairs = 256;

template<typename Make, typename Quat>
void makePairs(Make make, Quat (&q)[kPairs], Quat (&q_sp)[kPairs])
{
	for (int i = 0; i < kPairs; i++) {
		const float x = float(i) / kPairs;
		q[i] = make(0.1f * x, -0.2f, 6.f * x - 3.f);
		q_sp[i] = make(0.4f, 0.1f * x, 3.f - 5.f * x);
	}
}

void BM_FwAttitudeError(benchmark::State &state)
{
	static matrix::Quatf q[kPairs], q_sp[kPairs];
	makePairs([](float r, float p, float y) { return matrix::Quatf(matrix::Eulerf(r, p, y)); }, q, q_sp);
	int i = 0;

	for (auto _ : state) {
		benchmark::DoNotOptimize(computeAttitudeError(q[i], q_sp[i]));
		i = (i + 1) % kPairs;
	}
}
BENCHMARK(BM_FwAttitudeError);

// The same law with Eigen: the heading turn about the down axis taken out of the setpoint, the shorter
// way round, the error as twice the vector part.
__attribute__((noinline)) Eigen::Vector3f eigenAttitudeError(const Eigen::Quaternionf &q, const Eigen::Quaternionf &q_sp)
{
	const float num = -(q_sp.z() * q.w() - q_sp.y() * q.x() + q_sp.x() * q.y() - q_sp.w() * q.z());
	const float den = q_sp.w() * q.w() - q_sp.x() * q.x() - q_sp.y() * q.y() + q_sp.z() * q.z();
	Eigen::Quaternionf q_z(den, 0.f, 0.f, num);
	const float norm = q_z.norm();
	q_z = norm > FLT_EPSILON ? Eigen::Quaternionf(q_z.coeffs() / norm) : Eigen::Quaternionf::Identity();
	Eigen::Quaternionf e = q.inverse() * q_z * q_sp;
	const Eigen::Vector4f c(e.w(), e.x(), e.y(), e.z());

	for (int i = 0; i < 4; i++) {
		if (std::fabs(c[i]) > FLT_EPSILON) {
			if (c[i] < 0.f) { e.coeffs() = -e.coeffs(); }

			break;
		}
	}

	return 2.f * e.vec();
}

void BM_FwAttitudeErrorEigen(benchmark::State &state)
{
	static Eigen::Quaternionf q[kPairs], q_sp[kPairs];
	makePairs([](float r, float p, float y) {
		return Eigen::Quaternionf(Eigen::AngleAxisf(y, Eigen::Vector3f::UnitZ()) * Eigen::AngleAxisf(p, Eigen::Vector3f::UnitY())
					  * Eigen::AngleAxisf(r, Eigen::Vector3f::UnitX()));
	}, q, q_sp);
	int i = 0;

	for (auto _ : state) {
		benchmark::DoNotOptimize(eigenAttitudeError(q[i], q_sp[i]));
		i = (i + 1) % kPairs;
	}
}
BENCHMARK(BM_FwAttitudeErrorEigen);

} // namespace
