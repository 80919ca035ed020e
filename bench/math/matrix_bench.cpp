// Matrix and quaternion operations beside the same operations done with Eigen.

#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <random>

#include <matrix/math.hpp>

namespace
{

// Times square matrix products and quaternion rotations with the matrix library and with Eigen on
// the same numbers. Both sides of a matrix pair draw from the same seeds, and toEigen copies the
// operands element by element into row-major storage. Inside the timed loops the operands pass
// through DoNotOptimize, so a product of unchanging inputs can't be folded or moved out of the
// loop.
template<size_t M, size_t N>
matrix::Matrix<float, M, N> randomMatrix(unsigned seed)
{
	std::mt19937 gen(seed);
	std::uniform_real_distribution<float> dist(-1.f, 1.f);
	matrix::Matrix<float, M, N> m;

	for (size_t i = 0; i < M; i++) {
		for (size_t j = 0; j < N; j++) {
			m(i, j) = dist(gen);
		}
	}

	return m;
}

template<size_t M, size_t N>
Eigen::Matrix<float, int(M), int(N), Eigen::RowMajor> toEigen(const matrix::Matrix<float, M, N> &m)
{
	Eigen::Matrix<float, int(M), int(N), Eigen::RowMajor> e;

	for (size_t i = 0; i < M; i++) {
		for (size_t j = 0; j < N; j++) {
			e(i, j) = m(i, j);
		}
	}

	return e;
}

template<size_t M>
void BM_MatrixMultiply(benchmark::State &state)
{
	const matrix::Matrix<float, M, M> a = randomMatrix<M, M>(1);
	matrix::Matrix<float, M, M> b = randomMatrix<M, M>(2);

	for (auto _ : state) {
		benchmark::DoNotOptimize(a);
		benchmark::DoNotOptimize(b);
		matrix::Matrix<float, M, M> c = a * b;
		benchmark::DoNotOptimize(c);
	}
}

template<size_t M>
void BM_EigenMatrixMultiply(benchmark::State &state)
{
	using EigenMat = Eigen::Matrix<float, int(M), int(M), Eigen::RowMajor>;
	// The seeds 1 and 2 must stay equal to those in BM_MatrixMultiply, or the pair multiplies
	// different matrices.
	const EigenMat a = toEigen(randomMatrix<M, M>(1));
	EigenMat b = toEigen(randomMatrix<M, M>(2));

	for (auto _ : state) {
		benchmark::DoNotOptimize(a);
		benchmark::DoNotOptimize(b);
		// An Eigen product is a lazy expression; eval() turns it into a finished matrix within the
		// timed region.
		EigenMat c = (a * b).eval();
		benchmark::DoNotOptimize(c);
	}
}

// A block of vectors per iteration, as a driver rotates a FIFO of samples: both libraries measured alike.
constexpr int kBlock = 16;

void BM_QuaternionRotateVector(benchmark::State &state)
{
	matrix::Quatf q(0.9f, 0.1f, -0.3f, 0.2f);
	// The components have length sqrt(0.95), about 0.975, so they need scaling to give a pure
	// rotation.
	q.normalize();
	matrix::Vector3f v[kBlock];
	matrix::Vector3f r[kBlock];

	for (int i = 0; i < kBlock; i++) {
		v[i] = matrix::Vector3f(float(i), -2.f, 0.5f * float(i));
	}

	for (auto _ : state) {
		benchmark::DoNotOptimize(q);
		benchmark::DoNotOptimize(v);

		for (int i = 0; i < kBlock; i++) {
			r[i] = q.rotateVector(v[i]);
		}

		benchmark::DoNotOptimize(r);
		benchmark::ClobberMemory();
	}

	// Counts 16 vectors per iteration, so the reported rate is in vectors, not blocks.
	state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_EigenQuaternionRotateVector(benchmark::State &state)
{
	Eigen::Quaternionf q(0.9f, 0.1f, -0.3f, 0.2f);
	// Eigen's q * v assumes a unit quaternion.
	q.normalize();
	Eigen::Vector3f v[kBlock];
	Eigen::Vector3f r[kBlock];

	for (int i = 0; i < kBlock; i++) {
		v[i] = Eigen::Vector3f(float(i), -2.f, 0.5f * float(i));
	}

	for (auto _ : state) {
		benchmark::DoNotOptimize(q);
		benchmark::DoNotOptimize(v);

		for (int i = 0; i < kBlock; i++) {
			r[i] = q * v[i];
		}

		benchmark::DoNotOptimize(r);
		benchmark::ClobberMemory();
	}

	state.SetItemsProcessed(state.iterations() * kBlock);
}

} // namespace

BENCHMARK(BM_MatrixMultiply<3>);
BENCHMARK(BM_EigenMatrixMultiply<3>);
// Size 24 takes 24 * 24 * 24 = 13824 multiplications by the plain method, against 27 for size 3.
BENCHMARK(BM_MatrixMultiply<24>);
BENCHMARK(BM_EigenMatrixMultiply<24>);
BENCHMARK(BM_QuaternionRotateVector);
BENCHMARK(BM_EigenQuaternionRotateVector);

