#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <cstring>

#include "ekf_test_helpers.h"

using matrix::Quatf;
using matrix::Vector3f;

namespace
{
constexpr unsigned N = estimator::State::size;

class UpdateTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		_ekf._control_status.flags.heading_observable = true;
		_ekf.initialiseCovariance();

		// correlate every state with the north velocity
		for (unsigned i = 0; i < N; i++) {
			if (i != 3) {
				_ekf.P(i, 3) = _ekf.P(3, i) = 0.3f * sqrtf(_ekf.P(i, i) * _ekf.P(3, 3));
			}
		}
	}

	EkfTestable _ekf;
};

TEST_F(UpdateTest, GateRejectsAboveTheGate)
{
	struct Case {
		float gate;
		bool rejected;
	};
	const Case cases[] = {{3.f, false}, {2.9f, true}};

	for (const Case &c : cases) {
		estimator_aid_source1d_s record{};
		_ekf.updateAidSourceStatus(record, 1000000, 0.f, 0.5f, 3.f, 1.f, c.gate);
		EXPECT_EQ(record.innovation_rejected, c.rejected) << c.gate;
		EXPECT_FALSE(record.fused);
	}

	estimator_aid_source1d_s record{};
	_ekf.updateAidSourceStatus(record, 1000000, 0.f, 0.5f, NAN, 1.f, 3.f);
	EXPECT_TRUE(record.innovation_rejected);
}

TEST_F(UpdateTest, FilteredTestRatioFollowsTheSign)
{
	estimator_aid_source1d_s record{};
	_ekf.updateAidSourceStatus(record, 1000000, 0.f, 0.5f, -2.f, 1.f, 1.f);
	EXPECT_FLOAT_EQ(record.test_ratio_filtered, 4.f); // unsigned on the first update

	_ekf.updateAidSourceStatus(record, 1020000, 0.f, 0.5f, -1.f, 1.f, 1.f);
	const float alpha = 0.02f / 0.52f;
	EXPECT_NEAR(record.test_ratio_filtered, 4.f + alpha * (-1.f - 4.f), 1e-6f);
	EXPECT_NEAR(record.innovation_filtered, -2.f + alpha * 1.f, 1e-6f);
}

// The filter's coefficient: dt / (dt + 0.5 s) with dt limited to 1 ms .. 1 s.
TEST_F(UpdateTest, FilteredTestRatioTimeConstantAndStepLimits)
{
	struct Case {
		uint64_t dt_us;
		float alpha;
	};
	const Case cases[] = {{500, 0.001f / 0.501f}, {1000, 0.001f / 0.501f}, {100000, 0.1f / 0.6f}, {1000000, 1.f / 1.5f},
		{3000000, 1.f / 1.5f}};

	for (const Case &c : cases) {
		estimator_aid_source1d_s record{};
		_ekf.updateAidSourceStatus(record, 1000000, 0.f, 0.5f, 1.f, 1.f, 2.f);
		_ekf.updateAidSourceStatus(record, 1000000 + c.dt_us, 0.f, 0.5f, 3.f, 1.f, 2.f);
		// gate 2: the test ratio from 0.25 towards 2.25, and the innovation from 1 towards 3
		EXPECT_NEAR(record.test_ratio_filtered, 0.25f + c.alpha * 2.f, 1e-5f) << c.dt_us;
		EXPECT_NEAR(record.innovation_filtered, 1.f + c.alpha * 2.f, 1e-5f) << c.dt_us;
	}

	// beyond two gate widths (a test ratio above 4) the filtered ratio is held within 4 and the filtered
	// innovation within two gate widths: from 0, 2 s later (alpha 2/3)
	struct Held {
		float innovation;
		float ratio_filtered;
		float innovation_filtered;
	};
	const Held held[] = {{1.9f, 1.9f * 1.9f / 1.5f, 1.9f / 1.5f}, {2.9f, 4.f, 2.9f / 1.5f}, {3.3f, 4.f, 2.f}};

	for (const Held &h : held) {
		estimator_aid_source1d_s record{};
		_ekf.updateAidSourceStatus(record, 1000000, 0.f, 0.5f, 0.f, 1.f, 1.f);
		_ekf.updateAidSourceStatus(record, 3000000, 0.f, 0.5f, h.innovation, 1.f, 1.f);
		EXPECT_NEAR(record.test_ratio_filtered, h.ratio_filtered, 1e-4f) << h.innovation;
		EXPECT_NEAR(record.innovation_filtered, h.innovation_filtered, 1e-4f) << h.innovation;
	}
}

TEST_F(UpdateTest, BadVerticalAccelerationClipsHeightInsteadOfRejecting)
{
	_ekf._fault_status.flags.bad_acc_vertical = true;
	_ekf._gpos.setAltitude(0.f);
	_ekf.P(8, 8) = 0.5f;
	estimator_aid_source1d_s record{};
	// innovation = -altitude - observation = 10 m
	_ekf.updateVerticalPositionAidStatus(record, 1000000, -10.f, 0.5f, 5.f);
	EXPECT_FALSE(record.innovation_rejected);
	EXPECT_FLOAT_EQ(record.innovation, 5.f);
}

TEST_F(UpdateTest, GainMasksKeepMaskedStatesUnchanged)
{
	for (int i = 0; i < 3; i++) {
		_ekf._gyro_bias_inhibit[i] = true;
		_ekf._accel_bias_inhibit[i] = true;
	}

	_ekf._control_status.flags.heading_observable = false;
	_ekf._control_status.flags.mag = false;
	_ekf.setAttitude(Quatf(matrix::Eulerf(0.1f, 0.1f, 0.5f)));
	const estimator::StateSample before = _ekf._state;

	Ekf::VectorState H;
	H(3) = 1.f;
	const float R = 0.1f;
	Ekf::VectorState K;

	for (unsigned i = 0; i < N; i++) {
		K(i) = _ekf.P(i, 3) / (_ekf.P(3, 3) + R);
	}

	_ekf.measurementUpdate(K, H, R, 1.f);

	EXPECT_NE(_ekf._state.vel(0), before.vel(0));
	EXPECT_NE(_ekf._state.terrain, before.terrain); // not masked

	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(_ekf._state.gyro_bias(i), before.gyro_bias(i));
		EXPECT_EQ(_ekf._state.accel_bias(i), before.accel_bias(i));
		EXPECT_EQ(_ekf._state.mag_I(i), before.mag_I(i));
		EXPECT_EQ(_ekf._state.mag_B(i), before.mag_B(i));
	}

	// the earth-frame yaw error is masked; roll and pitch errors are not
	Quatf dq = _ekf._state.quat_nominal * before.quat_nominal.inversed();
	EXPECT_NEAR(matrix::AxisAnglef(dq)(2), 0.f, 1e-7f);

	// masked states keep their variances
	EXPECT_FLOAT_EQ(_ekf.P(9, 9), 0.1f * 0.1f);
}

TEST_F(UpdateTest, RejectedRecordIsNotFused)
{
	estimator_aid_source3d_s record{};
	_ekf.updateAidSourceStatus(record, 1000000, Vector3f{}, Vector3f(0.1f, 0.1f, 0.1f), Vector3f(NAN, 0.f, 0.f),
				   Vector3f(0.35f, 0.35f, 0.6f), 5.f);
	const Vector3f vel_before = _ekf._state.vel;
	EXPECT_FALSE(_ekf.fuseVelocity(record));
	EXPECT_FALSE(record.fused);
	EXPECT_EQ((_ekf._state.vel - vel_before).norm(), 0.f);
	EXPECT_TRUE(_ekf._state.vel.isAllFinite());
}

TEST_F(UpdateTest, VelocityAndPositionFusionCorrectTheirStatesAndStampTheirTimes)
{
	struct Stamps {
		uint64_t hor_vel;
		uint64_t ver_vel;
		uint64_t hor_pos;
	};

	struct Case {
		const char *name;
		std::function<bool(EkfTestable &)> fuse;
		Vector3f innovation;   // of the velocity or position states observed
		bool velocity;
		Stamps expected_stamps; // the fusion times set
	};

	const uint64_t now = 5000000;
	const Case cases[] = {
		{"horizontal velocity", [](EkfTestable & e) {
				estimator_aid_source2d_s r{};
				e.updateAidSourceStatus(r, e._time_delayed_us, matrix::Vector2f{}, matrix::Vector2f(0.04f, 0.04f),
							matrix::Vector2f(0.4f, -0.2f), matrix::Vector2f(e.P(3, 3) + 0.04f, e.P(4, 4) + 0.04f), 5.f);
				return e.fuseHorizontalVelocity(r) && r.fused && r.time_last_fuse == e._time_delayed_us;
			}, Vector3f(0.4f, -0.2f, 0.f), true, {now, 0, 0}},
		{"velocity", [](EkfTestable & e) {
				estimator_aid_source3d_s r{};
				e.updateAidSourceStatus(r, e._time_delayed_us, Vector3f{}, Vector3f(0.04f, 0.04f, 0.04f),
							Vector3f(0.4f, -0.2f, 0.3f), Vector3f(e.P(3, 3) + 0.04f, e.P(4, 4) + 0.04f, e.P(5, 5) + 0.04f), 5.f);
				return e.fuseVelocity(r) && r.fused && r.time_last_fuse == e._time_delayed_us;
			}, Vector3f(0.4f, -0.2f, 0.3f), true, {now, now, 0}},
		{"horizontal position", [](EkfTestable & e) {
				estimator_aid_source2d_s r{};
				e.updateAidSourceStatus(r, e._time_delayed_us, matrix::Vector2d{}, matrix::Vector2f(0.04f, 0.04f),
							matrix::Vector2f(2.f, -1.f), matrix::Vector2f(e.P(6, 6) + 0.04f, e.P(7, 7) + 0.04f), 50.f);
				return e.fuseHorizontalPosition(r) && r.fused && r.time_last_fuse == e._time_delayed_us;
			}, Vector3f(2.f, -1.f, 0.f), false, {0, 0, now}},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		EkfTestable ekf;
		ekf._control_status.flags.heading_observable = true;
		ekf.initialiseCovariance(); // uncorrelated: only the observed states move
		ekf._time_delayed_us = now;
		const estimator::StateSample before = ekf._state;
		const LatLonAlt gpos_before = ekf._gpos;
		const Ekf::SquareMatrixState P = ekf.P;

		ASSERT_TRUE(c.fuse(ekf));

		// each observed state moves against its innovation by its share of the innovation variance
		const unsigned first = c.velocity ? 3 : 6;
		const Vector3f moved = c.velocity ? Vector3f(ekf._state.vel - before.vel) : Vector3f(ekf._gpos - gpos_before);

		for (unsigned i = 0; i < 3; i++) {
			const float expected = -P(first + i, first + i) / (P(first + i, first + i) + 0.04f) * c.innovation(i);
			EXPECT_NEAR(moved(i), expected, 1e-5f) << i;
		}

		if (c.velocity) {
			EXPECT_LT((ekf._gpos - gpos_before).norm(), 1e-6f);

		} else {
			EXPECT_EQ((ekf._state.vel - before.vel).norm(), 0.f);
		}

		EXPECT_EQ((ekf._state.quat_nominal - before.quat_nominal).norm(), 0.f);
		EXPECT_EQ(ekf._time_last_hor_vel_fuse, c.expected_stamps.hor_vel);
		EXPECT_EQ(ekf._time_last_ver_vel_fuse, c.expected_stamps.ver_vel);
		EXPECT_EQ(ekf._time_last_hor_pos_fuse, c.expected_stamps.hor_pos);
	}
}

TEST_F(UpdateTest, CorrectionsAreLimited)
{
	Ekf::VectorState K;
	K(3) = 1.f;
	K(23) = 1.f;
	_ekf._state.terrain = 0.f;
	_ekf.fuse(K, -1500.f);
	EXPECT_FLOAT_EQ(_ekf._state.vel(0), 1000.f);

	Ekf::VectorState K_terrain;
	K_terrain(23) = 1.f;
	_ekf._state.terrain = 0.f;
	_ekf.fuse(K_terrain, 2e4f);
	EXPECT_FLOAT_EQ(_ekf._state.terrain, -1e4f);
}

TEST_F(UpdateTest, AttitudeCorrectionTurnsAboutEarthAxes)
{
	// nose east, level: a correction about north dips the nose (an earth-frame error), it does not roll
	_ekf.setAttitude(Quatf(matrix::Eulerf(0.f, 0.f, static_cast<float>(M_PI_2))));
	Ekf::VectorState K;
	K(0) = 1.f;
	_ekf.fuse(K, -0.1f);
	const Vector3f nose = _ekf._R_to_earth * Vector3f(1.f, 0.f, 0.f);
	EXPECT_NEAR(nose(1), cosf(0.1f), 1e-6f);
	EXPECT_NEAR(nose(2), sinf(0.1f), 1e-6f);

	// a heading correction of a tilted vehicle keeps its tilt
	_ekf.setAttitude(Quatf(matrix::Eulerf(0.3f, -0.2f, 1.1f)));
	const Vector3f down_in_body = _ekf._R_to_earth.transpose() * Vector3f(0.f, 0.f, 1.f);
	Ekf::VectorState K_yaw;
	K_yaw(2) = 1.f;
	_ekf.fuse(K_yaw, -0.1f);
	EXPECT_LT((_ekf._R_to_earth.transpose() * Vector3f(0.f, 0.f, 1.f) - down_in_body).norm(), 1e-6f);
	EXPECT_NEAR(matrix::Eulerf(_ekf._state.quat_nominal).psi(), 1.2f, 1e-5f);
}

TEST_F(UpdateTest, DirectFusionWithoutNoiseZeroesTheVariance)
{
	_ekf.fuseDirectStateMeasurement(0.f, _ekf.P(4, 4), 0.f, 4, false);
	EXPECT_NEAR(_ekf.P(4, 4), 0.f, 1e-9f);
	_ekf.constrainStateVariances();
	EXPECT_FLOAT_EQ(_ekf.P(4, 4), 1e-6f);
}

TEST_F(UpdateTest, JosephUpdateEqualsTheTextbookForm)
{
	// (I - K H^T) P (I - H K^T) + K R K^T with an observation of two states
	Ekf::VectorState H;
	H(3) = 1.f;
	H(6) = 0.5f;
	const float R = 0.2f;
	float S = R;

	for (unsigned i = 0; i < N; i++) {
		for (unsigned j = 0; j < N; j++) {
			S += H(i) * _ekf.P(i, j) * H(j);
		}
	}

	Ekf::VectorState K;

	for (unsigned i = 0; i < N; i++) {
		float PH = 0.f;

		for (unsigned j = 0; j < N; j++) {
			PH += _ekf.P(i, j) * H(j);
		}

		K(i) = PH / S;
	}

	for (int i = 0; i < 3; i++) {
		_ekf._gyro_bias_inhibit[i] = false;
		_ekf._accel_bias_inhibit[i] = false;
	}

	_ekf._control_status.flags.mag = true;

	double expected[N][N];
	double IKH[N][N];

	for (unsigned i = 0; i < N; i++) {
		for (unsigned j = 0; j < N; j++) {
			IKH[i][j] = (i == j ? 1.0 : 0.0) - double(K(i)) * H(j);
		}
	}

	for (unsigned i = 0; i < N; i++) {
		for (unsigned j = 0; j < N; j++) {
			double sum = double(K(i)) * R * K(j);

			for (unsigned k = 0; k < N; k++) {
				for (unsigned l = 0; l < N; l++) {
					sum += IKH[i][k] * _ekf.P(k, l) * IKH[j][l];
				}
			}

			expected[i][j] = sum;
		}
	}

	_ekf.measurementUpdate(K, H, R, 0.f);

	for (unsigned i = 0; i < N; i++) {
		for (unsigned j = 0; j < N; j++) {
			EXPECT_NEAR(_ekf.P(i, j), expected[i][j], 1e-6 + 1e-5 * fabs(expected[i][j])) << i << "," << j;
		}
	}
}

// Random symmetric positive-definite covariance: A A^T + diag, with A drawn from the generator.
Ekf::SquareMatrixState randomCovariance(std::mt19937 &gen)
{
	std::uniform_real_distribution<float> u(-0.5f, 0.5f);
	float A[N][N];

	for (unsigned i = 0; i < N; i++) {
		for (unsigned j = 0; j < N; j++) {
			A[i][j] = u(gen);
		}
	}

	Ekf::SquareMatrixState P;

	for (unsigned i = 0; i < N; i++) {
		for (unsigned j = 0; j <= i; j++) {
			float sum = (i == j) ? 0.1f : 0.f;

			for (unsigned k = 0; k < N; k++) {
				sum += A[i][k] * A[j][k];
			}

			P(i, j) = P(j, i) = 1e-3f * sum;
		}
	}

	return P;
}

// The dense update in two passes, each element by the same operations as the fast code: P' = P - K (P H)^T, then
// P = P' - (P' H) K^T + K R K^T on the lower triangle, mirrored.
void referenceUpdate(Ekf::SquareMatrixState &P, const Ekf::VectorState &K, const Ekf::VectorState &H, float R)
{
	Ekf::VectorState PH;

	for (unsigned i = 0; i < N; i++) {
		for (unsigned k = 0; k < N; k++) {
			PH(i) += P(i, k) * H(k);
		}
	}

	for (unsigned i = 0; i < N; i++) {
		for (unsigned j = 0; j < N; j++) {
			P(i, j) -= K(i) * PH(j);
		}
	}

	Ekf::VectorState PH_updated;

	for (unsigned i = 0; i < N; i++) {
		for (unsigned k = 0; k < N; k++) {
			PH_updated(i) += P(i, k) * H(k);
		}
	}

	for (unsigned i = 0; i < N; i++) {
		for (unsigned j = 0; j <= i; j++) {
			P(i, j) = P(j, i) = P(i, j) - PH_updated(i) * K(j) + K(i) * R * K(j);
		}
	}
}

TEST_F(UpdateTest, OnePassUpdateEqualsTheDenseTwoPassUpdateExactly)
{
	// observation patterns: gravity, magnetometer axis, declination, one state, every state
	const std::vector<std::vector<unsigned>> patterns{
		{0, 1, 2}, {0, 1, 2, 15, 16, 17, 19}, {15, 16}, {8}, {23}, {0, 3, 5, 7, 11, 13, 17, 19, 21, 23}, {}};
	std::mt19937 gen(7);
	std::uniform_real_distribution<float> u(-1.f, 1.f);
	_ekf._control_status.flags.mag = true;
	_ekf._control_status.flags.wind = true;

	for (int i = 0; i < 3; i++) {
		_ekf._gyro_bias_inhibit[i] = false;
		_ekf._accel_bias_inhibit[i] = false;
	}

	unsigned round = 0;

	for (std::vector<unsigned> pattern : patterns) {
		if (pattern.empty()) {
			for (unsigned i = 0; i < N; i++) {
				pattern.push_back(i);
			}
		}

		for (int repeat = 0; repeat < 3; repeat++, round++) {
			const Ekf::SquareMatrixState P0 = randomCovariance(gen);
			Ekf::VectorState H;

			for (unsigned i : pattern) {
				H(i) = u(gen);
			}

			const float R = 0.05f + 0.5f * fabsf(u(gen));
			float S = R;
			Ekf::VectorState K;

			for (unsigned i = 0; i < N; i++) {
				for (unsigned k = 0; k < N; k++) {
					K(i) += P0(i, k) * H(k);
				}

				S += H(i) * K(i);
			}

			K = K / S;

			// the same constraint step follows both
			EkfTestable reference;
			reference._control_status = _ekf._control_status;

			for (int i = 0; i < 3; i++) {
				reference._gyro_bias_inhibit[i] = false;
				reference._accel_bias_inhibit[i] = false;
			}

			reference.P = P0;
			referenceUpdate(reference.P, K, H, R);
			reference.constrainStateVariances();

			_ekf.P = P0;
			Ekf::VectorState gain = K;
			_ekf.measurementUpdate(gain, H, R, 0.f);

			for (unsigned i = 0; i < N; i++) {
				for (unsigned j = 0; j < N; j++) {
					ASSERT_EQ(_ekf.P(i, j), reference.P(i, j)) << "round " << round << " at " << i << "," << j;
				}
			}

			// the caller's list of entries, here with a zero entry (state 4 or 10) listed as well
			std::vector<uint8_t> index(pattern.begin(), pattern.end());
			const uint8_t zero_entry = (H(4) == 0.f) ? 4 : 10;

			if (H(zero_entry) == 0.f) {
				index.push_back(zero_entry);
				std::sort(index.begin(), index.end());
			}

			_ekf.P = P0;
			gain = K;
			const Ekf::VectorState PH = _ekf.covarianceTimes(H, index.data(), index.size());
			_ekf.measurementUpdate(gain, H, PH, index.data(), index.size(), R, 0.f);

			for (unsigned i = 0; i < N; i++) {
				for (unsigned j = 0; j < N; j++) {
					ASSERT_EQ(_ekf.P(i, j), reference.P(i, j)) << "listed, round " << round << " at " << i << "," << j;
				}
			}
		}
	}
}

TEST_F(UpdateTest, OnePassDirectFusionEqualsTheDenseTwoPassUpdateExactly)
{
	std::mt19937 gen(11);
	_ekf._control_status.flags.mag = true;

	for (int i = 0; i < 3; i++) {
		_ekf._gyro_bias_inhibit[i] = false;
		_ekf._accel_bias_inhibit[i] = false;
	}

	for (unsigned s : {0u, 5u, 8u, 13u, 20u, 23u}) {
		const Ekf::SquareMatrixState P0 = randomCovariance(gen);
		const float R = 0.1f * P0(s, s);
		const float innov_var = P0(s, s) + R;

		// the original order of operations: K from column s, P' = P - K (row s), Joseph term from column s of P'
		Ekf::SquareMatrixState P = P0;
		Ekf::VectorState K;
		Ekf::VectorState row;

		for (unsigned i = 0; i < N; i++) {
			K(i) = P(i, s) / innov_var;
			row(i) = P(s, i);
		}

		for (unsigned i = 0; i < N; i++) {
			for (unsigned j = 0; j < N; j++) {
				P(i, j) -= K(i) * row(j);
			}
		}

		Ekf::VectorState column;

		for (unsigned i = 0; i < N; i++) {
			column(i) = P(i, s);
		}

		for (unsigned i = 0; i < N; i++) {
			for (unsigned j = 0; j <= i; j++) {
				P(i, j) = P(j, i) = P(i, j) - column(i) * K(j) + K(i) * R * K(j);
			}
		}

		_ekf.P = P0;
		_ekf.fuseDirectStateMeasurement(0.f, innov_var, R, static_cast<int>(s), false);

		for (unsigned i = 0; i < N; i++) {
			for (unsigned j = 0; j < N; j++) {
				ASSERT_EQ(_ekf.P(i, j), P(i, j)) << "state " << s << " at " << i << "," << j;
			}
		}
	}
}

TEST_F(UpdateTest, BiasAndFieldLimitsTogetherEqualTheGroupByGroupLimits)
{
	// variances of the bias and field states (9-20) as the cases need them: in range, below a floor, below the
	// ratio limit of their group, above the ceiling (a fusion, changing every group after it), NaN
	const std::vector<std::vector<std::pair<unsigned, float>>> cases{
		{}, {{10, 1e-12f}}, {{12, 1e-2f}, {13, 1e-9f}}, {{16, 1e-3f}, {17, 1e-10f}, {19, 2e-7f}}, {{9, 3.f}},
		{{14, 2.f}, {15, 1e-8f}}, {{18, 5.f}, {20, 1e-12f}}, {{11, NAN}}, {{19, NAN}, {9, 1e-15f}},
		{{9, 1e-12f}, {10, 1e-12f}, {11, 1e-12f}}};
	std::mt19937 gen(3);

	for (const bool mag : {true, false}) {
		for (size_t c = 0; c < cases.size(); c++) {
			EkfTestable reference;
			reference._control_status = _ekf._control_status;
			reference._control_status.flags.mag = mag;
			reference.P = randomCovariance(gen);

			for (const auto &[i, variance] : cases[c]) {
				reference.P(i, i) = variance;
			}

			_ekf._control_status = reference._control_status;
			_ekf.P = reference.P;

			reference.constrainStateVarLimitRatio(estimator::State::gyro_bias, 1e-9f, 1.f);
			reference.constrainStateVarLimitRatio(estimator::State::accel_bias, 1e-9f, 1.f);

			if (mag) {
				reference.constrainStateVarLimitRatio(estimator::State::mag_I, 1e-6f, 1.f);
				reference.constrainStateVarLimitRatio(estimator::State::mag_B, 1e-6f, 1.f);
			}

			_ekf.constrainBiasAndFieldVariances();

			for (unsigned i = 0; i < N; i++) {
				for (unsigned j = 0; j < N; j++) {
					ASSERT_EQ(0, memcmp(&_ekf.P(i, j), &reference.P(i, j), sizeof(float)))
							<< "case " << c << (mag ? " with" : " without") << " field at " << i << "," << j;
				}
			}
		}
	}
}

// The correction of the velocity, bias, field, wind and terrain states: each limited as matrix::constrain does,
// the field and wind states only while estimated.
TEST_F(UpdateTest, StateCorrectionsAreLimitedStateByState)
{
	std::mt19937 gen(5);
	std::uniform_real_distribution<float> u(-1.f, 1.f);
	_ekf._params.ekf2_gyr_b_lim = 0.4f;
	_ekf._params.ekf2_abl_lim = 0.6f;

	for (int round = 0; round < 40; round++) {
		_ekf._control_status.flags.mag = (round % 2) == 0;
		_ekf._control_status.flags.wind = (round % 4) < 2;
		Ekf::VectorState K;

		for (unsigned i = 0; i < N; i++) {
			// gains up to 1e4: corrections inside and far outside every limit
			K(i) = u(gen) * std::pow(10.f, 4.f * fabsf(u(gen)));
		}

		if (round == 3) {
			K(10) = NAN;
			K(22) = NAN;
		}

		const float innovation = u(gen);
		const float *before = reinterpret_cast<const float *>(&_ekf._state);
		float old_state[25];
		memcpy(old_state, before, sizeof(old_state));
		_ekf.fuse(K, innovation);

		const float *after = reinterpret_cast<const float *>(&_ekf._state);
		// error state i is state float i + 1 from the velocity on (the quaternion has four floats for three)
		for (unsigned i = 3; i < N; i++) {
			if (i >= 6 && i <= 8) {
				continue; // position: held in the geodetic position
			}

			const bool field = i >= 15 && i <= 20;
			const bool wind = i == 21 || i == 22;
			const float limit = (i < 6) ? 1.e3f : (i < 12) ? 0.4f : (i < 15) ? 0.6f : (i < 18) ? 1.f : (i < 21) ? 0.5f
					    : (i < 23) ? 1.e2f : 1.e4f;
			float expected = matrix::constrain(old_state[i + 1] - K(i) * innovation, -limit, limit);

			if ((field && !_ekf._control_status.flags.mag) || (wind && !_ekf._control_status.flags.wind)) {
				expected = old_state[i + 1];
			}

			ASSERT_EQ(0, memcmp(&after[i + 1], &expected, sizeof(float))) << "round " << round << " state " << i;
		}
	}
}

TEST_F(UpdateTest, YawOnGroundFusesAClippedInnovation)
{
	_ekf._control_status.flags.in_air = false;
	_ekf._time_delayed_us = 20000000;
	_ekf._time_last_in_air = 10000000; // landed 10 s ago
	_ekf.P(2, 2) = 0.005f;

	for (unsigned j = 0; j < N; j++) {
		if (j != 2) {
			_ekf.P(2, j) = _ekf.P(j, 2) = 0.f;
		}
	}

	estimator_aid_source1d_s record{};
	record.observation_variance = 0.005f;
	record.innovation = 1.f;
	record.innovation_variance = 0.01f;
	record.innovation_rejected = true;

	Ekf::VectorState H;
	float innov_var = 0.f;
	_ekf.computeYawInnovVarAndH(0.005f, innov_var, H);
	EXPECT_FLOAT_EQ(innov_var, 0.01f);

	const float yaw_before = matrix::Eulerf(_ekf._state.quat_nominal).psi();
	ASSERT_TRUE(_ekf.fuseYaw(record, H));
	// clipped to sqrt(0.01 x 2.6^2) = 0.26, applied with gain 0.5
	EXPECT_NEAR(matrix::Eulerf(_ekf._state.quat_nominal).psi() - yaw_before, -0.5f * 0.26f, 1e-5f);
	EXPECT_FLOAT_EQ(_ekf.P(11, 11), 0.1f * 0.1f);

	// in air a rejected yaw is never fused
	_ekf._control_status.flags.in_air = true;
	EXPECT_FALSE(_ekf.fuseYaw(record, H));

	// an innovation variance below the observation variance re-initialises the covariance
	record.innovation_variance = 0.001f;
	EXPECT_FALSE(_ekf.fuseYaw(record, H));
	EXPECT_TRUE(_ekf._fault_status.flags.bad_hdg);
}

// A rejected yaw on the ground is fused only when the vehicle has been on the ground for more than 5 s (or never
// flew) and no yaw was fused for more than 1 s (or never).
TEST_F(UpdateTest, RejectedYawOnGroundWaitsForTheLandingAndTheLastFusion)
{
	struct Case {
		uint64_t now;
		uint64_t last_in_air;
		uint64_t last_fuse;
		bool fused;
	};
	const uint64_t t = 20000000;
	const Case cases[] = {
		{t, t - 5000000, 0, false}, {t, t - 5010000, 0, true}, {t, 0, 0, true}, {3000000, 0, 0, true},
		{t, 0, t - 1000000, false}, {t, 0, t - 1010000, true}, {t, t - 5010000, t - 1000000, false},
		{500000, 0, 0, true},
	};

	for (const Case &c : cases) {
		_ekf.initialiseCovariance();
		_ekf._control_status.flags.in_air = false;
		_ekf._time_delayed_us = c.now;
		_ekf._time_last_in_air = c.last_in_air;
		estimator_aid_source1d_s record{};
		record.observation_variance = 0.005f;
		record.innovation = 1.f;
		record.innovation_rejected = true;
		record.time_last_fuse = c.last_fuse;
		Ekf::VectorState H;
		_ekf.computeYawInnovVarAndH(record.observation_variance, record.innovation_variance, H);
		EXPECT_EQ(_ekf.fuseYaw(record, H), c.fused) << c.now << " " << c.last_in_air << " " << c.last_fuse;
	}
}

} // namespace
