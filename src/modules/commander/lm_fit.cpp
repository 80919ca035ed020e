// Levenberg-Marquardt sphere and ellipsoid fits.

#include "lm_fit.hpp"

#include <math.h>

using matrix::SquareMatrix;
using matrix::Vector;
using matrix::Vector3f;

namespace
{
constexpr int max_iterations = 100;
constexpr int min_iterations = 10;
constexpr float cost_threshold = 0.01f;
constexpr float step_threshold = 0.001f;
constexpr float min_radius = 0.2f;
constexpr float max_radius = 0.7f;
constexpr float lma_damping = 10.f;

// offdiag holds xy, xz and yz in that order, and each is used twice, so the matrix is symmetric;
// the Jacobians below depend on that.
matrix::Matrix3f calibrationMatrix(const sphere_params &p)
{
	const float m[9] {p.diag(0), p.offdiag(0), p.offdiag(1),
			  p.offdiag(0), p.diag(1), p.offdiag(2),
			  p.offdiag(1), p.offdiag(2), p.diag(2)};
	return matrix::Matrix3f(m);
}

// Parameter vector of a step: radius and offset (4), or offset, diag and offdiag (9).
template<size_t K>
Vector<float, K> pack(const sphere_params &p);

// The order of the elements must match unpack() and jacobian(); otherwise a correction would land
// on the wrong parameter.
template<>
Vector<float, 4> pack<4>(const sphere_params &p)
{
	const float v[4] {p.radius, p.offset(0), p.offset(1), p.offset(2)};
	return Vector<float, 4>(v);
}

template<>
Vector<float, 9> pack<9>(const sphere_params &p)
{
	const float v[9] {p.offset(0), p.offset(1), p.offset(2), p.diag(0), p.diag(1), p.diag(2),
			  p.offdiag(0), p.offdiag(1), p.offdiag(2)};
	return Vector<float, 9>(v);
}

template<size_t K>
sphere_params unpack(const sphere_params &base, const Vector<float, K> &v);

template<>
sphere_params unpack<4>(const sphere_params &base, const Vector<float, 4> &v)
{
	sphere_params p = base;
	p.radius = v(0);
	p.offset = Vector3f(v(1), v(2), v(3));
	return p;
}

template<>
sphere_params unpack<9>(const sphere_params &base, const Vector<float, 9> &v)
{
	// The radius is not among the nine values, so it stays as in base; the diagonal already covers
	// the scale.
	sphere_params p = base;
	p.offset = Vector3f(v(0), v(1), v(2));
	p.diag = Vector3f(v(3), v(4), v(5));
	p.offdiag = Vector3f(v(6), v(7), v(8));
	return p;
}

// Jacobian row of the residual radius - |v| with respect to the step's parameters.
template<size_t K>
Vector<float, K> jacobian(const matrix::Matrix3f &A, const Vector3f &d, const Vector3f &v, float length);

template<>
Vector<float, 4> jacobian<4>(const matrix::Matrix3f &A, const Vector3f &, const Vector3f &v, float length)
{
	// Moving the offset by e changes |v| by -(A e).v / |v|, so the derivative of radius - |v| is
	// +A^T v / |v|, and A^T equals A.
	const Vector3f o = A * v / length;
	const float j[4] {1.f, o(0), o(1), o(2)};
	return Vector<float, 4>(j);
}

template<>
Vector<float, 9> jacobian<9>(const matrix::Matrix3f &A, const Vector3f &d, const Vector3f &v, float length)
{
	const Vector3f o = A * v / length;
	// A diagonal element touches one axis of v and an off-diagonal one two, so the last three
	// entries have two products each.
	const float j[9] {o(0), o(1), o(2),
			  -d(0) *v(0) / length, -d(1) *v(1) / length, -d(2) *v(2) / length,
			  -(d(0) *v(1) + d(1) *v(0)) / length, -(d(0) *v(2) + d(2) *v(0)) / length,
			  -(d(1) *v(2) + d(2) *v(1)) / length};
	return Vector<float, 9>(j);
}

// sqrt(sum of squared residuals) / n
float fitness(const float x[], const float y[], const float z[], unsigned n, const sphere_params &p)
{
	const matrix::Matrix3f A = calibrationMatrix(p);
	float sum = 0.f;

	for (unsigned k = 0; k < n; ++k) {
		const Vector3f v = A * (Vector3f(x[k], y[k], z[k]) - p.offset);
		const float r = p.radius - v.norm();
		sum += r * r;
	}

	// Not the root mean square: 100 samples with a residual of 0.1 each give 0.01, so the cost
	// also falls as samples are added.
	return sqrtf(sum) / float(n);
}

// One damped step. It tries the current damping and a tenth of it, compares both fits with the
// last cost and takes the better one. FAILURE is set first, so every early return reports it.
template<size_t K>
void lmStep(const float x[], const float y[], const float z[], unsigned n, sphere_params &params,
	    iteration_result &result, bool symmetrise)
{
	result.result = iteration_result::STATUS::FAILURE;

	if (n == 0) {
		return;
	}

	const matrix::Matrix3f A = calibrationMatrix(params);
	SquareMatrix<float, K> JTJ;
	Vector<float, K> JTFI;

	for (unsigned k = 0; k < n; ++k) {
		const Vector3f d = Vector3f(x[k], y[k], z[k]) - params.offset;
		const Vector3f v = A * d;
		const float length = v.norm();

		if (!(length > 0.f)) {
			continue;
		}

		const Vector<float, K> J = jacobian<K>(A, d, v, length);
		const float r = params.radius - length;

		for (size_t i = 0; i < K; ++i) {
			for (size_t j = 0; j < K; ++j) {
				JTJ(i, j) += J(i) * J(j);
			}

			JTFI(i) += J(i) * r;
		}
	}

	if (symmetrise) {
		JTJ = (JTJ + JTJ.transpose()) * 0.5f;
	}

	SquareMatrix<float, K> JTJ1 = JTJ;
	SquareMatrix<float, K> JTJ2 = JTJ;

	for (size_t i = 0; i < K; ++i) {
		JTJ1(i, i) += result.gradient_damping;
		JTJ2(i, i) += 0.1f * result.gradient_damping;
	}

	SquareMatrix<float, K> inv1;
	SquareMatrix<float, K> inv2;

	if (!matrix::inv(JTJ1, inv1) || !matrix::inv(JTJ2, inv2)) {
		return;
	}

	const Vector<float, K> P = pack<K>(params);
	// JTFI is the gradient of half the squared residuals, so the step is subtracted.
	const sphere_params fit1_params = unpack<K>(params, P - inv1 * JTFI);
	const sphere_params fit2_params = unpack<K>(params, P - inv2 * JTFI);
	const float fit1 = fitness(x, y, z, n, fit1_params);
	const float fit2 = fitness(x, y, z, n, fit2_params);

	float fitness_chosen = result.cost;
	const sphere_params *chosen = &fit1_params;

	// With a cost of 0.05, fits of 0.04 and 0.03 take the second and cut the damping to a tenth;
	// 0.04 and 0.06 take the first and leave the damping; 0.06 and 0.07 change no parameter, and
	// as the cost then equals itself the step still ends as SUCCESS.
	if (fit1 > result.cost && fit2 > result.cost) {
		// both worse: keep the parameters, damp harder
		result.gradient_damping *= lma_damping;
		chosen = &params;

	} else if (fit2 < result.cost && fit2 < fit1) {
		result.gradient_damping *= 0.1f;
		chosen = &fit2_params;
		fitness_chosen = fit2;

	} else if (fit1 < result.cost) {
		fitness_chosen = fit1;
	}

	if (isfinite(fitness_chosen) && fitness_chosen <= result.cost) {
		result.cost = fitness_chosen;
		params = *chosen;
		result.result = iteration_result::STATUS::SUCCESS;
	}
}
} // namespace

void lm_sphere_fit_iteration(const float x[], const float y[], const float z[], unsigned samples_collected,
			     sphere_params &params, iteration_result &result)
{
	lmStep<4>(x, y, z, samples_collected, params, result, true);
}

void lm_ellipsoid_fit_iteration(const float x[], const float y[], const float z[], unsigned samples_collected,
				sphere_params &params, iteration_result &result)
{
	lmStep<9>(x, y, z, samples_collected, params, result, false);
}

// Returns 0 once converged and 1 if 100 iterations were not enough; params is updated in place in
// both cases. Cost and damping carry over in iter from one iteration to the next.
int lm_mag_fit(const float x[], const float y[], const float z[], unsigned samples_collected, sphere_params &params,
	       bool full_ellipsoid, unsigned *steps)
{
	iteration_result iter{};
	int i = 0;
	int ret = 1;

	for (; i < max_iterations && ret != 0; ++i) {
		if (full_ellipsoid) {
			lm_ellipsoid_fit_iteration(x, y, z, samples_collected, params, iter);

		} else {
			lm_sphere_fit_iteration(x, y, z, samples_collected, params, iter);
		}

		// i > min_iterations first holds for i = 11, so at least 12 iterations run. In the
		// ellipsoid fit the radius does not move, so the range test judges the value passed in.
		if (iter.result == iteration_result::STATUS::SUCCESS && params.radius > min_radius && params.radius < max_radius
		    && i > min_iterations && (iter.cost < cost_threshold || iter.gradient_damping < step_threshold)) {
			ret = 0;
		}
	}

	if (steps != nullptr) {
		*steps = unsigned(i);
	}

	return ret;
}
