/**
 * @file Matrix.hpp
 *
 * Fixed-size matrix of M rows and N columns, stored row-major.
 */

#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "helper_functions.hpp"

// Full unrolling of the short fixed-length loops: it lets the compiler keep small matrices in registers and
// vectorise the rows of large ones at the default optimisation level.
#if defined(__clang__)
#define MATRIX_UNROLL _Pragma("unroll")
#elif defined(__GNUC__)
#define MATRIX_UNROLL _Pragma("GCC unroll 32")
#else
#define MATRIX_UNROLL
#endif

namespace matrix
{

template<typename Type, size_t M, size_t N>
class Matrix;

template<typename MatrixT, typename Type, size_t P, size_t Q, size_t M, size_t N>
class SliceT;

template<typename MatrixT, typename Type, size_t P, size_t Q, size_t M, size_t N>
using Slice = SliceT<MatrixT, Type, P, Q, M, N>;

template<typename Type, size_t M, size_t N>
class Matrix
{
public:
	using value_type = Type;
	static constexpr size_t ROWS = M;
	static constexpr size_t COLS = N;

	Type _data[M][N] {};

	Matrix() = default;

	explicit Matrix(const Type data_[M * N])
	{
		MATRIX_UNROLL
		for (size_t i = 0; i < M; i++) {
			MATRIX_UNROLL
			for (size_t j = 0; j < N; j++) {
				_data[i][j] = data_[N * i + j];
			}
		}
	}

	explicit Matrix(const Type data_[M][N])
	{
		MATRIX_UNROLL
		for (size_t i = 0; i < M; i++) {
			MATRIX_UNROLL
			for (size_t j = 0; j < N; j++) {
				_data[i][j] = data_[i][j];
			}
		}
	}

	template<typename MatrixT, size_t R, size_t S>
	Matrix(const SliceT<MatrixT, Type, M, N, R, S> &in_slice)
	{
		MATRIX_UNROLL
		for (size_t i = 0; i < M; i++) {
			MATRIX_UNROLL
			for (size_t j = 0; j < N; j++) {
				_data[i][j] = in_slice(i, j);
			}
		}
	}

	Matrix(const Matrix &other) = default;

	// Element-wise copy; copying a matrix onto itself leaves it as it is.
	Matrix &operator=(const Matrix &other) = default;

	inline const Type &operator()(size_t i, size_t j) const { return _data[i][j]; }
	inline Type &operator()(size_t i, size_t j) { return _data[i][j]; }

	/** Copies the M x N elements in row-major order. */
	void copyTo(Type dst[M * N]) const
	{
		MATRIX_UNROLL
		for (size_t i = 0; i < M; i++) {
			MATRIX_UNROLL
			for (size_t j = 0; j < N; j++) {
				dst[N * i + j] = _data[i][j];
			}
		}
	}

	Matrix<Type, N, M> transpose() const
	{
		Matrix<Type, N, M> res;

		MATRIX_UNROLL
		for (size_t i = 0; i < M; i++) {
			MATRIX_UNROLL
			for (size_t j = 0; j < N; j++) {
				res(j, i) = _data[i][j];
			}
		}

		return res;
	}

	Matrix emult(const Matrix &other) const
	{
		Matrix res;

		MATRIX_UNROLL
		for (size_t i = 0; i < M; i++) {
			MATRIX_UNROLL
			for (size_t j = 0; j < N; j++) {
				res._data[i][j] = _data[i][j] * other._data[i][j];
			}
		}

		return res;
	}

	Matrix &operator+=(const Matrix &other)
	{
		MATRIX_UNROLL
		for (size_t i = 0; i < M; i++) {
			MATRIX_UNROLL
			for (size_t j = 0; j < N; j++) {
				_data[i][j] += other._data[i][j];
			}
		}

		return *this;
	}

	Matrix &operator-=(const Matrix &other)
	{
		MATRIX_UNROLL
		for (size_t i = 0; i < M; i++) {
			MATRIX_UNROLL
			for (size_t j = 0; j < N; j++) {
				_data[i][j] -= other._data[i][j];
			}
		}

		return *this;
	}

	Matrix &operator*=(const Type scalar)
	{
		MATRIX_UNROLL
		for (size_t i = 0; i < M; i++) {
			MATRIX_UNROLL
			for (size_t j = 0; j < N; j++) {
				_data[i][j] *= scalar;
			}
		}

		return *this;
	}

	Matrix &operator/=(const Type scalar)
	{
		return (*this) *= (Type(1) / scalar);
	}

	/** In-place matrix product with a square matrix: this = this * other. */
	Matrix &operator*=(const Matrix<Type, N, N> &other);

	void setZero()
	{
		setAll(Type(0));
	}

	void setAll(Type value)
	{
		MATRIX_UNROLL
		for (size_t i = 0; i < M; i++) {
			MATRIX_UNROLL
			for (size_t j = 0; j < N; j++) {
				_data[i][j] = value;
			}
		}
	}

	void setNaN()
	{
		setAll(typeNaN<Type>());
	}

	/** Ones on the diagonal, zeros elsewhere (a column vector gets a one in element 0 only). */
	void setIdentity()
	{
		setZero();

		for (size_t i = 0; i < (M < N ? M : N); i++) {
			_data[i][i] = Type(1);
		}
	}

	void swapRows(size_t a, size_t b)
	{
		if (a == b) {
			return;
		}

		for (size_t j = 0; j < N; j++) {
			const Type tmp = _data[a][j];
			_data[a][j] = _data[b][j];
			_data[b][j] = tmp;
		}
	}

	void swapCols(size_t a, size_t b)
	{
		if (a == b) {
			return;
		}

		MATRIX_UNROLL
		for (size_t i = 0; i < M; i++) {
			const Type tmp = _data[i][a];
			_data[i][a] = _data[i][b];
			_data[i][b] = tmp;
		}
	}

	bool isAllFinite() const
	{
		// no early exit, so that the unrolled loops stay straight code
		bool all = true;

		MATRIX_UNROLL
		for (size_t i = 0; i < M; i++) {
			MATRIX_UNROLL
			for (size_t j = 0; j < N; j++) {
				all &= bool(std::isfinite(_data[i][j]));
			}
		}

		return all;
	}

	bool isAllNan() const
	{
		// no early exit, so that the unrolled loops stay straight code
		bool all = true;

		MATRIX_UNROLL
		for (size_t i = 0; i < M; i++) {
			MATRIX_UNROLL
			for (size_t j = 0; j < N; j++) {
				all &= bool(std::isnan(_data[i][j]));
			}
		}

		return all;
	}

	template<size_t P, size_t Q>
	SliceT<Matrix, Type, P, Q, M, N> slice(size_t x0, size_t y0)
	{
		return SliceT<Matrix, Type, P, Q, M, N>(x0, y0, this);
	}

	template<size_t P, size_t Q>
	const SliceT<const Matrix, Type, P, Q, M, N> slice(size_t x0, size_t y0) const
	{
		return SliceT<const Matrix, Type, P, Q, M, N>(x0, y0, this);
	}

	SliceT<Matrix, Type, 1, N, M, N> row(size_t i) { return slice<1, N>(i, 0); }
	const SliceT<const Matrix, Type, 1, N, M, N> row(size_t i) const { return slice<1, N>(i, 0); }
	SliceT<Matrix, Type, M, 1, M, N> col(size_t j) { return slice<M, 1>(0, j); }
	const SliceT<const Matrix, Type, M, 1, M, N> col(size_t j) const { return slice<M, 1>(0, j); }
};

/** True when T is Matrix<Type, M, N> or a class derived from it (vectors, rotations). */
template<typename T, typename = void>
struct is_matrix : std::false_type {};

template<typename T>
struct is_matrix<T, std::void_t<typename T::value_type, decltype(T::ROWS), decltype(T::COLS)>>
	: std::is_base_of<Matrix<typename T::value_type, T::ROWS, T::COLS>, T> {};

template<typename T>
constexpr bool is_matrix_v = is_matrix<T>::value;

template<typename A, typename B, bool = is_matrix_v<A> &&is_matrix_v<B>>
struct same_shape : std::false_type {};

template<typename A, typename B>
struct same_shape<A, B, true> : std::bool_constant < std::is_same_v<typename A::value_type, typename B::value_type>
	&& A::ROWS == B::ROWS && A::COLS == B::COLS > {};

template<typename A, typename B>
constexpr bool same_shape_v = same_shape<A, B>::value;

template<typename A>
using base_matrix_t = Matrix<typename A::value_type, A::ROWS, A::COLS>;

/*
 * Element-wise operations keep the operand type when both operands have it (Vector3 + Vector3 is a Vector3),
 * otherwise the result is the plain matrix of that shape.
 */
template<typename A, typename B>
using elementwise_result_t = std::conditional_t<std::is_same_v<A, B>, A, base_matrix_t<A>>;

template<typename A, typename B, typename = std::enable_if_t<same_shape_v<A, B>>>
elementwise_result_t<A, B> operator+(const A &a, const B &b)
{
	elementwise_result_t<A, B> res(a);
	res += b;
	return res;
}

template<typename A, typename B, typename = std::enable_if_t<same_shape_v<A, B>>>
elementwise_result_t<A, B> operator-(const A &a, const B &b)
{
	elementwise_result_t<A, B> res(a);
	res -= b;
	return res;
}

template<typename A, typename = std::enable_if_t<is_matrix_v<A>>>
A operator-(const A &a)
{
	A res(a);

	MATRIX_UNROLL
	for (size_t i = 0; i < A::ROWS; i++) {
		MATRIX_UNROLL
		for (size_t j = 0; j < A::COLS; j++) {
			res(i, j) = -a(i, j);
		}
	}

	return res;
}

template<typename A, typename = std::enable_if_t<is_matrix_v<A>>>
A operator*(const A &a, const typename A::value_type scalar)
{
	A res(a);
	res *= scalar;
	return res;
}

template<typename A, typename = std::enable_if_t<is_matrix_v<A>>>
A operator*(const typename A::value_type scalar, const A &a)
{
	return a * scalar;
}

template<typename A, typename = std::enable_if_t<is_matrix_v<A>>>
A operator/(const A &a, const typename A::value_type scalar)
{
	return a * (typename A::value_type(1) / scalar);
}

/*
 * Product type: a square matrix times an operand of the same type (Dcm * Dcm) or times a column vector
 * (Dcm * Vector3) keeps the operand type; any other product is the plain matrix.
 */
template<typename A, typename B>
using product_result_t = std::conditional_t<(A::ROWS == A::COLS) && (std::is_same_v<A, B> || B::COLS == 1), B,
      Matrix<typename A::value_type, A::ROWS, B::COLS>>;

template<typename A, typename B, bool = is_matrix_v<A> &&is_matrix_v<B>>
struct can_multiply : std::false_type {};

template<typename A, typename B>
struct can_multiply<A, B, true> : std::bool_constant < std::is_same_v<typename A::value_type, typename B::value_type>
	&& A::COLS == B::ROWS > {};

template<typename A, typename B>
constexpr bool can_multiply_v = can_multiply<A, B>::value;

template<typename A, typename B, typename = std::enable_if_t<can_multiply_v<A, B>>>
product_result_t<A, B> operator*(const A &a, const B &b)
{
	using Type = typename A::value_type;
	product_result_t<A, B> res;

	if constexpr (A::ROWS * A::COLS * B::COLS <= 64) {
		// Small products: every element a fully unrolled dot product, kept in registers.
		MATRIX_UNROLL
		for (size_t i = 0; i < A::ROWS; i++) {
			MATRIX_UNROLL
			for (size_t j = 0; j < B::COLS; j++) {
				Type sum = a(i, 0) * b(0, j);

				MATRIX_UNROLL
				for (size_t k = 1; k < A::COLS; k++) {
					sum += a(i, k) * b(k, j);
				}

				res(i, j) = sum;
			}
		}

	} else {
		// Larger products: row-wise accumulation, the innermost loop over contiguous elements of b and res.
		res.setZero();

		for (size_t i = 0; i < A::ROWS; i++) {
			MATRIX_UNROLL
			for (size_t k = 0; k < A::COLS; k++) {
				const Type a_ik = a(i, k);

				MATRIX_UNROLL
				for (size_t j = 0; j < B::COLS; j++) {
					res(i, j) += a_ik * b(k, j);
				}
			}
		}
	}

	return res;
}

template<typename Type, size_t M, size_t N>
Matrix<Type, M, N> &Matrix<Type, M, N>::operator*=(const Matrix<Type, N, N> &other)
{
	*this = (*this) * other;
	return *this;
}

/** Each element limited to [low, high] by the scalar rule; every element is NaN when low > high. */
template<typename Type, size_t M, size_t N>
Matrix<Type, M, N> constrain(const Matrix<Type, M, N> &x, const Type low, const Type high)
{
	Matrix<Type, M, N> res;

	MATRIX_UNROLL
	for (size_t i = 0; i < M; i++) {
		for (size_t j = 0; j < N; j++) {
			res(i, j) = constrain(x(i, j), low, high);
		}
	}

	return res;
}

/** Element-wise comparison with isEqualF. */
template<typename Type, size_t M, size_t N>
bool isEqual(const Matrix<Type, M, N> &x, const Matrix<Type, M, N> &y, const Type eps = Type(1e-4f))
{
	MATRIX_UNROLL
	for (size_t i = 0; i < M; i++) {
		for (size_t j = 0; j < N; j++) {
			if (!isEqualF(x(i, j), y(i, j), eps)) {
				return false;
			}
		}
	}

	return true;
}

} // namespace matrix

#include "Slice.hpp"
