#pragma once

#include <cstdint>
#include <vector>

#include <Eigen/Dense>

// Known ARX(2, 2, 1) plant: y(k) = -a1 y(k-1) - a2 y(k-2) + b0 u(k-1) + b1 u(k-2) + b2 u(k-3).
struct ArxPlant {
	float theta[5];
	float u[3] {};
	float y[2] {};

	float step(float u_k)
	{
		const float y_k = -theta[0] * y[0] - theta[1] * y[1] + theta[2] * u[0] + theta[3] * u[1] + theta[4] * u[2];
		u[2] = u[1];
		u[1] = u[0];
		u[0] = u_k;
		y[1] = y[0];
		y[0] = y_k;
		return y_k;
	}
};

// Deterministic pseudo-random binary excitation.
struct Prbs {
	uint32_t state{12345u};

	float next()
	{
		state = state * 1664525u + 1013904223u;
		return (state & 0x80000000u) ? 1.f : -1.f;
	}
};

// Exponentially weighted batch least squares over the regressor rows from the sixth sample on.
inline Eigen::Matrix<double, 5, 1> weightedLeastSquares(const std::vector<float> &u, const std::vector<float> &y,
		double lambda)
{
	Eigen::Matrix<double, 5, 5> a = Eigen::Matrix<double, 5, 5>::Zero();
	Eigen::Matrix<double, 5, 1> b = Eigen::Matrix<double, 5, 1>::Zero();
	const size_t n = u.size();

	for (size_t k = 5; k < n; k++) {
		Eigen::Matrix<double, 5, 1> phi;
		phi << -y[k - 1], -y[k - 2], u[k - 1], u[k - 2], u[k - 3];
		const double w = std::pow(lambda, double(n - 1 - k));
		a += w * phi * phi.transpose();
		b += w * phi * double(y[k]);
	}

	return a.colPivHouseholderQr().solve(b);
}

template<typename V>
bool sameVector(const V &a, const V &b)
{
	for (size_t i = 0; i < 5; i++) {
		if (!(a(i) == b(i))) { return false; }
	}

	return true;
}
