// The sphere and ellipsoid fits against known shapes and against an algebraic least-squares quadric
// (Eigen, SVD) of the same noisy samples.

#include <gtest/gtest.h>

#include "lm_fit.hpp"

#include <Eigen/Dense>

#include <math.h>
#include <random>
#include <vector>

namespace
{

struct Samples {
	std::vector<float> x, y, z;
};

// n directions spread over the sphere (a spiral), mapped by p = W^-1 (radius u) + offset, plus noise
Samples makeSamples(unsigned n, float radius, const Eigen::Vector3d &offset, const Eigen::Matrix3d &W, double noise,
		    unsigned seed = 1)
{
	std::mt19937 gen(seed);
	std::normal_distribution<double> dist(0.0, noise);
	const Eigen::Matrix3d Winv = W.inverse();
	Samples s;

	for (unsigned k = 0; k < n; ++k) {
		const double h = -1.0 + 2.0 * (k + 0.5) / n;
		const double theta = acos(h);
		const double phi = 3.6 * sqrt(n * 1.0) * theta;
		const Eigen::Vector3d u(sin(theta) * cos(phi), sin(theta) * sin(phi), cos(theta));
		const Eigen::Vector3d p = Winv * (radius * u) + offset + Eigen::Vector3d(dist(gen), dist(gen), dist(gen));
		s.x.push_back(float(p.x()));
		s.y.push_back(float(p.y()));
		s.z.push_back(float(p.z()));
	}

	return s;
}

// Algebraic fit of p^T M p + b^T p + c = 0: the right singular vector of the smallest singular value.
// Returns the centre and the normalised shape N with (p - centre)^T N (p - centre) = 1.
void quadricFit(const Samples &s, Eigen::Vector3d &centre, Eigen::Matrix3d &N)
{
	const size_t n = s.x.size();
	Eigen::MatrixXd D(n, 10);

	for (size_t k = 0; k < n; ++k) {
		const double x = s.x[k], y = s.y[k], z = s.z[k];
		D.row(k) << x * x, y * y, z * z, 2 * x * y, 2 * x * z, 2 * y * z, x, y, z, 1.0;
	}

	Eigen::JacobiSVD<Eigen::MatrixXd> svd(D, Eigen::ComputeFullV);
	const Eigen::VectorXd q = svd.matrixV().col(9);
	Eigen::Matrix3d M;
	M << q(0), q(3), q(4), q(3), q(1), q(5), q(4), q(5), q(2);
	const Eigen::Vector3d b(q(6), q(7), q(8));
	centre = -0.5 * M.inverse() * b;
	const double scale = centre.dot(M * centre) - q(9);
	N = M / scale;
}

Eigen::Matrix3d sqrtm(const Eigen::Matrix3d &S)
{
	Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(S);
	return es.eigenvectors() * es.eigenvalues().cwiseSqrt().asDiagonal() * es.eigenvectors().transpose();
}

Eigen::Matrix3d matrixOf(const sphere_params &p)
{
	Eigen::Matrix3d A;
	A << p.diag(0), p.offdiag(0), p.offdiag(1), p.offdiag(0), p.diag(1), p.offdiag(2), p.offdiag(1), p.offdiag(2),
	p.diag(2);
	return A;
}

} // namespace

TEST(LmFit, PerfectSphereGivesOffsetAndRadius)
{
	const Samples s = makeSamples(200, 0.45f, Eigen::Vector3d(0.1, -0.05, 0.2), Eigen::Matrix3d::Identity(), 0.0);
	sphere_params p{};
	unsigned steps = 0;
	ASSERT_EQ(lm_mag_fit(s.x.data(), s.y.data(), s.z.data(), 200, p, false, &steps), 0);
	// converged long before, but success is told on the twelfth step (i = 11) at the earliest
	EXPECT_EQ(steps, 12u);
	EXPECT_NEAR(p.offset(0), 0.1f, 1e-4f);
	EXPECT_NEAR(p.offset(1), -0.05f, 1e-4f);
	EXPECT_NEAR(p.offset(2), 0.2f, 1e-4f);
	EXPECT_NEAR(p.radius, 0.45f, 1e-4f);
	// the sphere step leaves the matrix alone
	EXPECT_EQ(p.diag(0), 1.f);
	EXPECT_EQ(p.offdiag(2), 0.f);
}

TEST(LmFit, RadiusOutsideTheRangeNeverConverges)
{
	const Samples s = makeSamples(200, 0.8f, Eigen::Vector3d(0.02, 0.03, -0.01), Eigen::Matrix3d::Identity(), 0.0);
	sphere_params p{};
	unsigned steps = 0;
	EXPECT_EQ(lm_mag_fit(s.x.data(), s.y.data(), s.z.data(), 200, p, false, &steps), 1);
	EXPECT_EQ(steps, 100u);
	// the parameters still hold the fit
	EXPECT_NEAR(p.radius, 0.8f, 1e-3f);
	EXPECT_NEAR(p.offset(0), 0.02f, 1e-3f);
}

TEST(LmFit, BothCandidatesWorseKeepsParametersAndCost)
{
	const Samples s = makeSamples(100, 0.4f, Eigen::Vector3d(0.1, 0.1, 0.1), Eigen::Matrix3d::Identity(), 0.01);
	sphere_params p{};
	p.offset = matrix::Vector3f(0.3f, -0.2f, 0.1f);
	iteration_result iter{};
	iter.cost = 1e-9f; // better than anything a step can reach
	iter.gradient_damping = 2.f;
	lm_ellipsoid_fit_iteration(s.x.data(), s.y.data(), s.z.data(), 100, p, iter);
	EXPECT_FLOAT_EQ(iter.gradient_damping, 20.f);
	EXPECT_FLOAT_EQ(iter.cost, 1e-9f);
	EXPECT_FLOAT_EQ(p.offset(0), 0.3f);
	EXPECT_FLOAT_EQ(p.offset(1), -0.2f);
	EXPECT_FLOAT_EQ(p.diag(1), 1.f);
}

TEST(LmFit, NoSamplesFails)
{
	float none[1] {};
	sphere_params p{};
	iteration_result iter{};
	lm_sphere_fit_iteration(none, none, none, 0, p, iter);
	EXPECT_EQ(iter.result, iteration_result::STATUS::FAILURE);
	EXPECT_EQ(lm_mag_fit(none, none, none, 0, p, true), 1);
}

TEST(LmFit, EllipsoidAgreesWithAlgebraicQuadric)
{
	// hard iron and a soft-iron matrix of a few percent, 2 mG noise, 240 samples
	Eigen::Matrix3d W;
	W << 1.06, 0.03, -0.02, 0.03, 0.95, 0.04, -0.02, 0.04, 1.02;
	const Eigen::Vector3d offset(0.12, -0.08, 0.05);
	const Samples s = makeSamples(240, 0.5f, offset, W, 0.002, 7);

	sphere_params p{};
	lm_mag_fit(s.x.data(), s.y.data(), s.z.data(), 240, p, false);
	ASSERT_EQ(lm_mag_fit(s.x.data(), s.y.data(), s.z.data(), 240, p, true), 0);

	Eigen::Vector3d centre;
	Eigen::Matrix3d N;
	quadricFit(s, centre, N);

	for (int i = 0; i < 3; ++i) {
		EXPECT_NEAR(p.offset(i), centre(i), 0.001) << i;
	}

	// |A (p - o)| = radius  <=>  (p - o)^T (A / radius)^2 (p - o) = 1
	const Eigen::Matrix3d ours = matrixOf(p) / p.radius;
	const Eigen::Matrix3d theirs = sqrtm(N);
	EXPECT_LT((ours - theirs).norm() / theirs.norm(), 0.005) << ours << "\n" << theirs;
	// and both are near the truth's shape
	EXPECT_LT((theirs - W / 0.5).norm() / theirs.norm(), 0.01);
}
