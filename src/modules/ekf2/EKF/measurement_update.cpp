#include "ekf.h"
#include "float4.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

using namespace estimator;
using matrix::AxisAnglef;
using matrix::Quatf;
using matrix::Vector3f;

namespace
{
// the state vector in four-float blocks
constexpr unsigned kBlocks = State::size / 4;
static_assert(State::size % 4 == 0, "the state vector in blocks of four");

void toBlocks(const Ekf::VectorState &v, Float4 blocks[kBlocks])
{
	float a[State::size];
	v.copyTo(a);

	for (unsigned b = 0; b < kBlocks; b++) {
		blocks[b] = load4(a + 4 * b);
	}
}

Ekf::VectorState toVector(const Float4 blocks[kBlocks])
{
	float a[State::size];

	for (unsigned b = 0; b < kBlocks; b++) {
		store4(a + 4 * b, blocks[b]);
	}

	return Ekf::VectorState(a);
}
} // namespace

void Ekf::clearInhibitedStateKalmanGains(VectorState &K) const
{
	if (!_control_status.flags.heading_observable) {
		K(2) = 0.f;
	}

	for (unsigned i = 0; i < 3; i++) {
		if (_gyro_bias_inhibit[i]) {
			K(State::gyro_bias.idx + i) = 0.f;
		}

		if (_accel_bias_inhibit[i]) {
			K(State::accel_bias.idx + i) = 0.f;
		}
	}

	if (!_control_status.flags.mag) {
		for (unsigned i = State::mag_I.idx; i < State::mag_B.idx + State::mag_B.dof; i++) {
			K(i) = 0.f;
		}
	}
}

unsigned Ekf::nonZeroEntries(const VectorState &H, uint8_t index[State::size])
{
	unsigned n = 0;

	for (unsigned k = 0; k < State::size; k++) {
		index[n] = static_cast<uint8_t>(k);
		n += (H(k) != 0.f) ? 1 : 0;
	}

	return n;
}

Ekf::VectorState Ekf::covarianceTimes(const VectorState &H) const
{
	uint8_t index[State::size];
	const unsigned n = nonZeroEntries(H, index);
	return covarianceTimes(H, index, n);
}

// P H over the entries of H listed in index (ascending; the others are zero): per element the same sum, in the same
// order, as the dense product (a zero entry listed adds a zero).
Ekf::VectorState Ekf::covarianceTimes(const VectorState &H, const uint8_t index[], const unsigned n) const
{
	Float4 PH[kBlocks];

	for (unsigned b = 0; b < kBlocks; b++) {
		PH[b] = splat4(0.f);
	}

	for (unsigned m = 0; m < n; m++) {
		const unsigned k = index[m];
		const Float4 h = splat4(H(k));
		// row k of P is its column k
		const float *column = P._data[k];

		for (unsigned b = 0; b < kBlocks; b++) {
			PH[b] += load4(column + 4 * b) * h;
		}
	}

	return toVector(PH);
}


namespace
{
void storeRows(Ekf::SquareMatrixState &M, const unsigned row, const unsigned col, const Float4 block[4])
{
	for (unsigned r = 0; r < 4; r++) {
		store4(M._data[row + r] + col, block[r]);
	}
}
} // namespace

// Joseph form in one pass: with P' = P - K PH^T and PH_updated = P' H,
// P(i, j) = (P'(i, j) - PH_updated(i) K(j)) + K(i) R K(j) for j <= i, mirrored to (j, i). In 4 x 4 blocks of the
// lower triangle, computed row by row and stored transposed to their mirror (a block on the diagonal mirrors its
// lower elements into its upper ones).
void Ekf::josephUpdate(const VectorState &K, const VectorState &PH, const VectorState &PH_updated, const float R)
{
	static_assert(State::size % 4 == 0, "P is processed in blocks of 4 x 4");

	// local copies: the compiler then knows that the rows of P do not alias them
	float k[State::size], a[State::size], b[State::size], kr[State::size];

	for (unsigned i = 0; i < State::size; i++) {
		k[i] = K(i);
		a[i] = PH(i);
		b[i] = PH_updated(i);
		kr[i] = K(i) * R;
	}

	for (unsigned I = 0; I < State::size; I += 4) {
		Float4 k_i[4], b_i[4], kr_i[4];

		for (unsigned r = 0; r < 4; r++) {
			k_i[r] = splat4(k[I + r]);
			b_i[r] = splat4(b[I + r]);
			kr_i[r] = splat4(kr[I + r]);
		}

		for (unsigned J = 0; J < I; J += 4) {
			const Float4 k_j = load4(k + J);
			const Float4 a_j = load4(a + J);
			Float4 block[4];

			for (unsigned r = 0; r < 4; r++) {
				block[r] = ((load4(P._data[I + r] + J) - k_i[r] * a_j) - b_i[r] * k_j) + kr_i[r] * k_j;
			}

			storeRows(P, I, J, block);
			transpose4(block);
			storeRows(P, J, I, block);
		}

		// the diagonal block: its lanes right of the diagonal take the mirrored lower elements
		const Float4 k_j = load4(k + I);
		const Float4 a_j = load4(a + I);
		Float4 block[4];
		Float4 mirror[4];

		for (unsigned r = 0; r < 4; r++) {
			block[r] = ((load4(P._data[I + r] + I) - k_i[r] * a_j) - b_i[r] * k_j) + kr_i[r] * k_j;
			mirror[r] = block[r];
		}

		transpose4(mirror);

		for (unsigned r = 0; r < 4; r++) {
			const int32_t n = static_cast<int32_t>(r);
			block[r] = select4(Int4{0, 1, 2, 3} <= Int4{n, n, n, n}, block[r], mirror[r]);
		}

		storeRows(P, I, I, block);
	}
}

bool Ekf::measurementUpdate(VectorState &K, const VectorState &H, const float R, const float innovation)
{
	uint8_t index[State::size];
	const unsigned n = nonZeroEntries(H, index);
	return measurementUpdate(K, H, covarianceTimes(H, index, n), index, n, R, innovation);
}

bool Ekf::measurementUpdate(VectorState &K, const VectorState &H, const VectorState &PH, const uint8_t index[],
			    const unsigned n, const float R, const float innovation)
{
	clearInhibitedStateKalmanGains(K);

	// Joseph form: P' = P - K (P H)^T, then P = P' - P'H K^T + K R K^T.
	// P' H over the non-zero entries of H, column k of P' being row k of P less K PH(k)
	Float4 PH_updated[kBlocks];
	Float4 k[kBlocks];
	toBlocks(K, k);

	for (unsigned b = 0; b < kBlocks; b++) {
		PH_updated[b] = splat4(0.f);
	}

	for (unsigned m = 0; m < n; m++) {
		const unsigned c = index[m];
		const Float4 h = splat4(H(c));
		const float *column = P._data[c];
		const Float4 ph = splat4(PH(c));

		for (unsigned b = 0; b < kBlocks; b++) {
			PH_updated[b] += (load4(column + 4 * b) - k[b] * ph) * h;
		}
	}

	josephUpdate(K, PH, toVector(PH_updated), R);

	constrainStateVariances();
	fuse(K, innovation);
	return true;
}

void Ekf::fuseDirectStateMeasurement(const float innov, const float innov_var, const float R, const int state_index,
				     const bool constrain_variances)
{
	const unsigned s = static_cast<unsigned>(state_index);

	// H is the unit vector of state s: P H is row s of P
	const VectorState row(P._data[s]);
	Float4 blocks[kBlocks];

	for (unsigned b = 0; b < kBlocks; b++) {
		blocks[b] = load4(P._data[s] + 4 * b) / splat4(innov_var);
	}

	VectorState K = toVector(blocks);
	clearInhibitedStateKalmanGains(K);

	// P' H: column s of P - K (row s of P)
	toBlocks(K, blocks);
	const Float4 row_s = splat4(row(s));

	for (unsigned b = 0; b < kBlocks; b++) {
		blocks[b] = load4(P._data[s] + 4 * b) - blocks[b] * row_s;
	}

	josephUpdate(K, row, toVector(blocks), R);

	if (constrain_variances) {
		constrainStateVariances();
	}

	fuse(K, innov);
}

[[gnu::flatten]] void Ekf::fuse(const VectorState &K, const float innovation)
{
	// attitude: earth-frame error, applied on the left
	const Vector3f delta_ang(-K(0) * innovation, -K(1) * innovation, -K(2) * innovation);
	Quatf quat_new = Quatf(AxisAnglef(delta_ang)) * _state.quat_nominal;
	quat_new.normalize();
	_state.quat_nominal = quat_new;
	_R_to_earth = matrix::Dcmf(_state.quat_nominal);

	const Float4 innov = splat4(innovation);
	const Float4 vel{_state.vel(0), _state.vel(1), _state.vel(2), 0.f};
	const Float4 vel_new = constrain4(vel - Float4{K(3), K(4), K(5), 0.f} * innov, splat4(-1.e3f), splat4(1.e3f));
	_state.vel = Vector3f(vel_new[0], vel_new[1], vel_new[2]);

	_gpos += Vector3f(-K(6) * innovation, -K(7) * innovation, -K(8) * innovation);
	_state.pos = Vector3f(0.f, 0.f, -_gpos.altitude());

	// gyro bias to terrain (states 9-23) are the 15 floats after the position, limited four at a time (the last
	// block overlaps the one before it by a float, which both give the same value); the field and wind states only
	// while they are estimated
	static_assert(std::is_standard_layout_v<StateSample>
		      && offsetof(StateSample, terrain) == offsetof(StateSample, gyro_bias) + 14 * sizeof(float)
		      && State::gyro_bias.idx == 9 && State::terrain.idx == 23, "states 9-23 contiguous");
	const float g = _params.ekf2_gyr_b_lim;
	const float a = _params.ekf2_abl_lim;
	constexpr unsigned kOffset[4] {0, 4, 8, 11};
	const Float4 high[4] {{g, g, g, a}, {a, a, 1.f, 1.f}, {1.f, 0.5f, 0.5f, 0.5f}, {0.5f, 1.e2f, 1.e2f, 1.e4f}};
	const int32_t mag = _control_status.flags.mag ? -1 : 0;
	const int32_t wind = _control_status.flags.wind ? -1 : 0;
	const Int4 update[4] {{-1, -1, -1, -1}, {-1, -1, mag, mag}, {mag, mag, mag, mag}, {mag, wind, wind, -1}};
	unsigned char *const states = reinterpret_cast<unsigned char *>(&_state) + offsetof(StateSample, gyro_bias);
	const unsigned char *const gains = reinterpret_cast<const unsigned char *>(&K) + 9 * sizeof(float);

	Float4 result[4];

	for (unsigned b = 0; b < 4; b++) {
		Float4 old_value;
		Float4 gain;
		memcpy(&old_value, states + kOffset[b] * sizeof(float), sizeof(old_value));
		memcpy(&gain, gains + kOffset[b] * sizeof(float), sizeof(gain));
		const Float4 new_value = constrain4(old_value - gain * innov, -high[b], high[b]);
		result[b] = select4(update[b], new_value, old_value);
	}

	for (unsigned b = 0; b < 4; b++) {
		memcpy(states + kOffset[b] * sizeof(float), &result[b], sizeof(result[b]));
	}
}
