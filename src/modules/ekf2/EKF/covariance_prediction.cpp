#include "ekf.h"
#include "float4.h"

using namespace estimator;
using matrix::AxisAnglef;
using matrix::Dcmf;
using matrix::Quatf;
using matrix::Vector3f;

namespace
{
float sq(float x) { return x * x; }

// F differs from the identity in the attitude, velocity and position rows only (0-8), which lie in the first three
// blocks of four rows.
constexpr unsigned kTransitionRows = 9;
constexpr unsigned kTransitionBlockRows = 12;
static_assert(kTransitionBlockRows >= kTransitionRows && kTransitionBlockRows % 4 == 0 && State::size % 4 == 0,
	      "the rows F mixes in whole blocks of four");

void loadBlock(const Ekf::SquareMatrixState &M, unsigned row, unsigned col, Float4 block[4])
{
	for (unsigned r = 0; r < 4; r++) {
		block[r] = load4(&M._data[row + r][col]);
	}
}

void storeBlock(Ekf::SquareMatrixState &M, unsigned row, unsigned col, const Float4 block[4])
{
	for (unsigned r = 0; r < 4; r++) {
		store4(&M._data[row + r][col], block[r]);
	}
}

// With M = F P (P symmetric), the part of M^T that the second application of F reads and changes: the first
// kTransitionBlockRows columns, down to the accelerometer bias rows (12-14) F reads. Elsewhere in rows 0-8 M keeps
// F P, which F applied to M^T gives there as well (the same operations on P(j, :) == P(:, j)); the block of the later
// rows and columns is symmetric.
void transposeForSecondTransition(Ekf::SquareMatrixState &M)
{
	for (unsigned I = 0; I < kTransitionBlockRows; I += 4) {
		Float4 a[4];
		loadBlock(M, I, I, a);
		transpose4(a);
		storeBlock(M, I, I, a);

		for (unsigned J = I + 4; J < kTransitionBlockRows; J += 4) {
			Float4 b[4];
			loadBlock(M, I, J, a);
			loadBlock(M, J, I, b);
			transpose4(a);
			transpose4(b);
			storeBlock(M, J, I, a);
			storeBlock(M, I, J, b);
		}

		loadBlock(M, I, kTransitionBlockRows, a);
		transpose4(a);
		storeBlock(M, kTransitionBlockRows, I, a);
	}
}

// The lower triangle of the first kTransitionBlockRows columns copied from the upper one (the rest is symmetric).
void mirrorTransitionColumns(Ekf::SquareMatrixState &M)
{
	for (unsigned J = 0; J < kTransitionBlockRows; J += 4) {
		Float4 a[4];
		Float4 t[4];
		loadBlock(M, J, J, a);
		loadBlock(M, J, J, t);
		transpose4(t);

		for (unsigned r = 0; r < 4; r++) {
			const int32_t n = static_cast<int32_t>(r);
			a[r] = select4(Int4{0, 1, 2, 3} < Int4{n, n, n, n}, t[r], a[r]);
		}

		storeBlock(M, J, J, a);

		for (unsigned I = J + 4; I < State::size; I += 4) {
			loadBlock(M, J, I, a);
			transpose4(a);
			storeBlock(M, I, J, a);
		}
	}
}

// Non-identity blocks of the error-state transition matrix F. With the attitude error a (earth-frame rotation
// vector), velocity v, position p, gyro bias error g and accelerometer bias error c:
//   a' = a + A g
//   v' = v + B a' + C c         = v + B a + BA g + C c
//   p' = p + dt (v + v') / 2    = p + dt v + dt/2 (B a + BA g + C c)
// with A = -R0 Jl(d_ang) dt, B = -[R1 d_vel]x and C = -R1 dt, where R0 and R1 are the rotations before and
// after the step and Jl the left Jacobian of the rotation by the corrected delta angle.
struct TransitionBlocks {
	float A[3][3];
	float B[3][3];
	float BA[3][3];
	float C[3][3];
	float dt;
};

// M <- F M, applied to the first `columns` columns of M, four at a time (element-wise, in the scalar order of
// operations).
void applyTransition(Ekf::SquareMatrixState &M, const TransitionBlocks &F, const unsigned columns = State::size)
{
	Float4 A[3][3], B[3][3], BA[3][3], C[3][3];

	for (unsigned i = 0; i < 3; i++) {
		for (unsigned k = 0; k < 3; k++) {
			A[i][k] = splat4(F.A[i][k]);
			B[i][k] = splat4(F.B[i][k]);
			BA[i][k] = splat4(F.BA[i][k]);
			C[i][k] = splat4(F.C[i][k]);
		}
	}

	const Float4 dt = splat4(F.dt);
	const Float4 half_dt = splat4(0.5f * F.dt);

	for (unsigned j = 0; j < columns; j += 4) {
		Float4 a[3], v[3], g[3], c[3];

		for (unsigned i = 0; i < 3; i++) {
			a[i] = load4(&M._data[0 + i][j]);
			v[i] = load4(&M._data[3 + i][j]);
			g[i] = load4(&M._data[9 + i][j]);
			c[i] = load4(&M._data[12 + i][j]);
		}

		for (unsigned i = 0; i < 3; i++) {
			Float4 att_term = splat4(0.f); // A g
			Float4 vel_term = splat4(0.f); // B a + BA g + C c

			for (unsigned k = 0; k < 3; k++) {
				att_term += A[i][k] * g[k];
				vel_term += B[i][k] * a[k] + BA[i][k] * g[k] + C[i][k] * c[k];
			}

			store4(&M._data[0 + i][j], a[i] + att_term);
			store4(&M._data[3 + i][j], v[i] + vel_term);
			store4(&M._data[6 + i][j], load4(&M._data[6 + i][j]) + (dt * v[i] + half_dt * vel_term));
		}
	}
}

TransitionBlocks computeTransitionBlocks(const Dcmf &R0, const Vector3f &delta_ang_corrected,
		const Vector3f &delta_vel_corrected, float dt, Dcmf &R1)
{
	R1 = R0 * Dcmf(Quatf(AxisAnglef(delta_ang_corrected)));

	// left Jacobian of the rotation, to second order in the delta angle
	const float ax = delta_ang_corrected(0);
	const float ay = delta_ang_corrected(1);
	const float az = delta_ang_corrected(2);
	const float S[3][3] {{0.f, -az, ay}, {az, 0.f, -ax}, {-ay, ax, 0.f}};
	float Jl[3][3];

	for (unsigned i = 0; i < 3; i++) {
		for (unsigned j = 0; j < 3; j++) {
			float S2 = 0.f;

			for (unsigned k = 0; k < 3; k++) {
				S2 += S[i][k] * S[k][j];
			}

			Jl[i][j] = (i == j ? 1.f : 0.f) + 0.5f * S[i][j] + S2 / 6.f;
		}
	}

	const Vector3f dv = R1 * delta_vel_corrected;

	TransitionBlocks F{};
	F.dt = dt;

	const float B[3][3] {{0.f, dv(2), -dv(1)}, {-dv(2), 0.f, dv(0)}, {dv(1), -dv(0), 0.f}};

	for (unsigned i = 0; i < 3; i++) {
		for (unsigned j = 0; j < 3; j++) {
			float RJ = 0.f;

			for (unsigned k = 0; k < 3; k++) {
				RJ += R0(i, k) * Jl[k][j];
			}

			F.A[i][j] = -RJ * dt;
			F.B[i][j] = B[i][j];
			F.C[i][j] = -R1(i, j) * dt;
		}
	}

	for (unsigned i = 0; i < 3; i++) {
		for (unsigned j = 0; j < 3; j++) {
			float BA = 0.f;

			for (unsigned k = 0; k < 3; k++) {
				BA += F.B[i][k] * F.A[k][j];
			}

			F.BA[i][j] = BA;
		}
	}

	return F;
}
} // namespace

void Ekf::predictCovariance(const imuSample &imu_delayed)
{
	const float dt = 0.5f * (imu_delayed.delta_ang_dt + imu_delayed.delta_vel_dt);

	// IMU noise
	const float d_ang_var = sq(dt * _params.ekf2_gyr_noise);
	float accel_var[3];
	float d_vel_var[3];

	for (unsigned i = 0; i < 3; i++) {
		if (_fault_status.flags.bad_acc_vertical || imu_delayed.delta_vel_clipping[i]) {
			accel_var[i] = sq(BADACC_BIAS_PNOISE);

		} else {
			accel_var[i] = sq(_params.ekf2_acc_noise);
		}

		d_vel_var[i] = sq(dt) * accel_var[i];
	}

	// P = F P F^T: F applied to the rows, then (being symmetric) to the columns
	const Vector3f delta_ang_corrected = imu_delayed.delta_ang - _state.gyro_bias * imu_delayed.delta_ang_dt;
	const Vector3f delta_vel_corrected = imu_delayed.delta_vel - _state.accel_bias * imu_delayed.delta_vel_dt;
	Dcmf R1;
	const TransitionBlocks F = computeTransitionBlocks(_R_to_earth, delta_ang_corrected, delta_vel_corrected, dt, R1);

	// F changes rows 0-8 only: the second application needs the transpose of F P in the first 12 columns only
	applyTransition(P, F);
	transposeForSecondTransition(P);
	applyTransition(P, F, kTransitionBlockRows);

	// IMU noise in the earth frame: isotropic gyro noise, accelerometer noise rotated by the new attitude
	for (unsigned i = 0; i < 3; i++) {
		P(i, i) += d_ang_var;

		for (unsigned j = 0; j < 3; j++) {
			float q = 0.f;

			for (unsigned k = 0; k < 3; k++) {
				q += R1(i, k) * d_vel_var[k] * R1(j, k);
			}

			P(3 + i, 3 + j) += q;
		}
	}

	if (!_control_status.flags.heading_observable) {
		decoupleYawCovariance();
	}

	// bias and field noise only while the variances are below their ceilings
	for (unsigned i = 0; i < 3; i++) {
		if (P(9 + i, 9 + i) < sq(_params.ekf2_gyr_noise)) {
			P(9 + i, 9 + i) += sq(dt * _params.ekf2_gyr_b_noise);
		}

		if (P(12 + i, 12 + i) < accel_var[i]) {
			P(12 + i, 12 + i) += sq(dt * _params.ekf2_acc_b_noise);
		}

		if (P(15 + i, 15 + i) < sq(_params.ekf2_mag_noise)) {
			P(15 + i, 15 + i) += sq(dt * _params.ekf2_mag_e_noise);
		}

		if (P(18 + i, 18 + i) < sq(_params.ekf2_mag_noise)) {
			P(18 + i, 18 + i) += sq(dt * _params.ekf2_mag_b_noise);
		}
	}

	const float dt_v = imu_delayed.delta_vel_dt;

	if (dt_v + _kHeightRateLpfTimeConstant > kFloatEpsilon) {
		_height_rate_lpf.setParameters(dt_v, _kHeightRateLpfTimeConstant);
	}

	_height_rate_lpf.update(_state.vel(2));

	// wind noise grows with the rate of climb
	const float wind_nsd_scaled = _params.ekf2_wind_nsd
				      * (1.f + _params.wind_vel_nsd_scaler * fabsf(_height_rate_lpf.getState()));
	const float wind_vel_var = sq(wind_nsd_scaled) * dt;

	for (unsigned i = 21; i <= 22; i++) {
		if (P(i, i) < sq(_params.initial_wind_uncertainty)) {
			P(i, i) += wind_vel_var;
		}
	}

	if (_height_sensor_ref != HeightSensor::RANGE) {
		P(23, 23) += sq(dt_v * _params.ekf2_terr_noise)
			     + sq(dt_v * _params.ekf2_terr_grad) * (sq(_state.vel(0)) + sq(_state.vel(1)));
	}

	// symmetry: the upper triangle is copied to the lower one (the rest was left symmetric)
	mirrorTransitionColumns(P);

	constrainStateVariances();
}
