// Allocation methods: the normalized inverse of a quad X against Eigen, desaturation with and
// without air-mode, the yaw margin, ignored small entries, saturation, slew rates, limits, scales.

#include <gtest/gtest.h>

#include "ControlAllocationPseudoInverse.hpp"
#include "ControlAllocationSequentialDesaturation.hpp"

#include <lib/parameters/test_support/param_test_helpers.h>

#include <Eigen/Dense>

#include <cmath>
#include <cstring>

namespace
{

using ActuatorVector = ControlAllocation::ActuatorVector;
using ControlVector = ControlAllocation::ControlVector;
using EffectivenessMatrix = ControlAllocation::EffectivenessMatrix;

// Quad X: rotors front right, rear left (counter-clockwise), front left, rear right (clockwise).
EffectivenessMatrix quadX()
{
	const float px[4] {0.25f, -0.25f, 0.25f, -0.25f};
	const float py[4] {0.25f, -0.25f, -0.25f, 0.25f};
	const float km[4] {0.05f, 0.05f, -0.05f, -0.05f};
	const float ct = 6.5f;
	EffectivenessMatrix m;

	for (int i = 0; i < 4; i++) {
		m(0, i) = -ct * py[i];
		m(1, i) = ct * px[i];
		m(2, i) = ct * km[i];
		m(5, i) = -ct;
	}

	return m;
}

ActuatorVector limits(float value, int n)
{
	ActuatorVector v;

	for (int i = 0; i < n; i++) { v(i) = value; }

	return v;
}

template<typename T>
void configure(T &allocation, const EffectivenessMatrix &m, int n, bool normalize = true)
{
	allocation.setNormalizeRPY(normalize);
	allocation.setActuatorMin(limits(0.f, n));
	allocation.setActuatorMax(limits(1.f, n));
	allocation.setEffectivenessMatrix(m, ActuatorVector{}, ActuatorVector{}, n, true);
}

ControlVector control(float roll, float pitch, float yaw, float thrust_z)
{
	ControlVector c;
	c(0) = roll;
	c(1) = pitch;
	c(2) = yaw;
	c(5) = thrust_z;
	return c;
}

class Desaturation : public ControlAllocationSequentialDesaturation
{
public:
	using ControlAllocationSequentialDesaturation::computeDesaturationGain;
	using ControlAllocationSequentialDesaturation::desaturateActuators;

	// Both steps always, as the desaturation was written before it skipped the half step.
	void desaturateBothSteps(ActuatorVector &sp, const ActuatorVector &d, bool increase_only) const
	{
		const float gain = computeDesaturationGain(d, sp);

		if (increase_only && gain < 0.f) {
			return;
		}

		for (int i = 0; i < 4; i++) { sp(i) += gain * d(i); }

		const float gain2 = 0.5f * computeDesaturationGain(d, sp);

		for (int i = 0; i < 4; i++) { sp(i) += gain2 * d(i); }
	}
};

TEST(DesaturationBounds, AsTheLibraryMinimumAndMaximum)
{
	// the library's functions as the allocation called them (not the compiler's folding of fminf)
	float (*volatile const lib_fminf)(float, float) = fminf;
	float (*volatile const lib_fmaxf)(float, float) = fmaxf;
	const float bounds[] {0.f, -0.f, 1.5f, -2.25f, 1e-40f, INFINITY, -INFINITY};
	const float gains[] {0.f, -0.f, 1.5f, -2.25f, 3.f, -1e-40f, INFINITY, -INFINITY, NAN, -NAN};

	for (float b : bounds) {
		for (float k : gains) {
			const float lo = ControlAllocationSequentialDesaturation::lower_of(b, k);
			const float hi = ControlAllocationSequentialDesaturation::upper_of(b, k);
			const float want_lo = lib_fminf(b, k);
			const float want_hi = lib_fmaxf(b, k);
			EXPECT_EQ(memcmp(&lo, &want_lo, sizeof(float)), 0) << b << " " << k;
			EXPECT_EQ(memcmp(&hi, &want_hi, sizeof(float)), 0) << b << " " << k;
		}
	}
}

} // namespace

class ControlAllocationTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }
	void TearDown() override { param_test::reset_store(); }
};

TEST_F(ControlAllocationTest, QuadXNormalizedInverseMatchesEigen)
{
	ControlAllocationPseudoInverse allocation;
	configure(allocation, quadX(), 4);
	allocation.setControlSetpoint(control(0.f, 0.f, 0.f, 0.f));
	allocation.allocate();

	// Eigen's pseudo-inverse with the scales the normalization must find: roll and pitch by
	// sqrt(2 sum/count), yaw by the largest entry, thrust by the mean magnitude.
	Eigen::Matrix<double, 6, 4> e = Eigen::Matrix<double, 6, 4>::Zero();
	const EffectivenessMatrix m = quadX();

	for (int r = 0; r < 6; r++) for (int c = 0; c < 4; c++) { e(r, c) = m(r, c); }

	Eigen::Matrix<double, 4, 6> pinv = e.completeOrthogonalDecomposition().pseudoInverse();
	const double roll_scale = std::sqrt(2.0 * pinv.col(0).squaredNorm() / 4.0);
	const double pitch_scale = std::sqrt(2.0 * pinv.col(1).squaredNorm() / 4.0);
	const double rp = std::max(roll_scale, pitch_scale);
	pinv.col(0) /= rp;
	pinv.col(1) /= rp;
	pinv.col(2) /= pinv.col(2).maxCoeff();
	pinv.col(5) /= pinv.col(5).cwiseAbs().mean();

	for (int i = 0; i < 4; i++) {
		for (int a = 0; a < 6; a++) {
			EXPECT_NEAR(allocation.mix()(i, a), pinv(i, a), 1e-5) << i << "," << a;
		}
	}
}

TEST_F(ControlAllocationTest, AllocationCases)
{
	struct Case {
		const char *name;
		int airmode;              // -1: plain pseudo-inverse
		ControlVector c;
		float expected[4];
	};
	const float s = 0.70710678f;
	const Case cases[] {
		// Roll 1 spreads ±1/√2 over the motors (the rotor at y = +0.25 lowers).
		{"roll", -1, control(1.f, 0.f, 0.f, 0.f), {-s, s, s, -s}},
		{"pitch", -1, control(0.f, 1.f, 0.f, 0.f), {s, -s, s, -s}},
		{"thrust", -1, control(0.f, 0.f, 0.f, -1.f), {1.f, 1.f, 1.f, 1.f}},
		// Hover at 0.5 with a small roll needs no desaturation.
		{"hover roll", 0, control(0.2f, 0.f, 0.f, -0.5f), {0.5f - 0.2f * s, 0.5f + 0.2f * s, 0.5f + 0.2f * s, 0.5f - 0.2f * s}},
		// Low thrust and a large roll without air-mode: thrust stays, roll is cut to fit 0..0.4.
		{"airmode 0 roll cut", 0, control(1.f, 0.f, 0.f, -0.2f), {0.f, 0.4f, 0.4f, 0.f}},
		// Yaw that overshoots the top by less than the margin is kept; thrust comes down instead.
		{"yaw margin", 0, control(0.f, 0.f, 0.1f, -0.98f), {1.f, 1.f, 0.8f, 0.8f}},
		// Every motor above its limit: thrust is lowered to the limit.
		{"all saturated", 0, control(0.f, 0.f, 0.f, -1.5f), {1.f, 1.f, 1.f, 1.f}},
	};

	for (const Case &k : cases) {
		SCOPED_TRACE(k.name);
		param_test::set_int("MC_AIRMODE", k.airmode < 0 ? 0 : k.airmode);
		ControlAllocationSequentialDesaturation desat;
		ControlAllocationPseudoInverse pinv;
		ControlAllocation &allocation = k.airmode < 0 ? (ControlAllocation &)pinv : (ControlAllocation &)desat;
		allocation.setNormalizeRPY(true);
		allocation.setActuatorMin(limits(0.f, 4));
		allocation.setActuatorMax(limits(1.f, 4));
		allocation.setEffectivenessMatrix(quadX(), ActuatorVector{}, ActuatorVector{}, 4, true);
		allocation.setControlSetpoint(k.c);
		allocation.allocate();

		for (int i = 0; i < 4; i++) {
			EXPECT_NEAR(allocation.getActuatorSetpoint()(i), k.expected[i], 1e-4f) << "motor " << i;
		}
	}
}

TEST_F(ControlAllocationTest, AirmodeRaisesThrustInsteadOfCuttingRoll)
{
	float roll_allocated[2] {};
	float mean_output[2] {};

	for (int airmode = 0; airmode < 2; airmode++) {
		param_test::set_int("MC_AIRMODE", airmode);
		ControlAllocationSequentialDesaturation allocation;
		configure(allocation, quadX(), 4);
		allocation.setControlSetpoint(control(0.6f, 0.f, 0.f, -0.2f));
		allocation.allocate();
		allocation.clipActuatorSetpoint(allocation.getActuatorSetpoint());
		roll_allocated[airmode] = allocation.getAllocatedControl()(0);

		for (int i = 0; i < 4; i++) { mean_output[airmode] += allocation.getActuatorSetpoint()(i) / 4.f; }
	}

	EXPECT_NEAR(mean_output[0], 0.2f, 1e-4f);          // thrust kept
	EXPECT_NEAR(roll_allocated[0], 0.2f / 0.70710678f, 1e-3f);
	EXPECT_GT(mean_output[1], 0.3f);                     // thrust raised
	EXPECT_NEAR(roll_allocated[1], 0.6f, 1e-3f);         // roll kept in full
}

TEST_F(ControlAllocationTest, SmallDesaturationEntriesAreIgnored)
{
	Desaturation allocation;
	configure(allocation, quadX(), 4);
	ActuatorVector d;
	ActuatorVector sp;
	d(0) = 0.19f;  sp(0) = -1.f;   // far below its limit, but hardly acts along d
	d(1) = 0.2f;   sp(1) = 1.2f;
	EXPECT_NEAR(allocation.computeDesaturationGain(d, sp), (1.f - 1.2f) / 0.2f, 1e-5f);
	d(0) = 0.21f;
	EXPECT_NEAR(allocation.computeDesaturationGain(d, sp), (0.f + 1.f) / 0.21f + (1.f - 1.2f) / 0.2f, 1e-4f);
}

TEST_F(ControlAllocationTest, DesaturationWithoutViolationEqualsBothStepsBitForBit)
{
	Desaturation allocation;
	configure(allocation, quadX(), 4);
	// setpoints inside, on and outside [0, 1], signed zeros and NaN; vectors with small, zero and negative entries
	const float sps[] {0.f, -0.f, 0.5f, 1.f, -0.25f, 1.25f, 1e-30f, NAN};
	const float ds[] {1.f, -1.f, 0.f, -0.f, 0.1f, -0.3f, 2.f, INFINITY};
	uint32_t seed = 1;
	const auto pick = [&seed](int n) { seed = seed * 1664525u + 1013904223u; return int((seed >> 16) % unsigned(n)); };

	for (int round = 0; round < 20000; round++) {
		ActuatorVector sp;
		ActuatorVector d;

		for (int i = 0; i < 4; i++) {
			sp(i) = sps[pick(8)];
			d(i) = ds[pick(8)];
		}

		const bool increase_only = pick(2) == 1;
		ActuatorVector fast = sp;
		ActuatorVector both = sp;
		allocation.desaturateActuators(fast, d, increase_only);
		allocation.desaturateBothSteps(both, d, increase_only);
		ASSERT_EQ(memcmp(&fast(0), &both(0), 4 * sizeof(float)), 0) << round;
	}
}

TEST_F(ControlAllocationTest, SlewToNaNReachesZeroOnTheFiftiethCycle)
{
	ControlAllocationPseudoInverse allocation;
	configure(allocation, quadX(), 4);
	allocation.setSlewRateLimit(limits(1.f, 4));
	allocation.setControlSetpoint(control(0.f, 0.f, 0.f, -0.5f));
	allocation.allocate();
	allocation.getActuatorSetpoint()(0) = 0.5f;

	for (int cycle = 1; cycle <= 50; cycle++) {
		allocation.allocate();                        // keeps the previous setpoint
		allocation.getActuatorSetpoint()(0) = NAN;    // motor 0 commanded to stop
		allocation.applySlewRateLimit(0.01f);
		const float v = allocation.getActuatorSetpoint()(0);

		if (cycle < 50) {
			ASSERT_NEAR(v, 0.5f - 0.01f * cycle, 1e-4f) << cycle;

		} else {
			EXPECT_TRUE(std::isnan(v));
		}
	}
}

TEST_F(ControlAllocationTest, MaximumBelowMinimumSitsAtTrim)
{
	ControlAllocationPseudoInverse allocation;
	ActuatorVector trim;
	trim(2) = 0.3f;
	ActuatorVector min = limits(-1.f, 4);
	ActuatorVector max = limits(1.f, 4);
	min(2) = 0.5f;
	max(2) = 0.2f;
	allocation.setActuatorMin(min);
	allocation.setActuatorMax(max);
	allocation.setEffectivenessMatrix(quadX(), trim, ActuatorVector{}, 4, true);
	allocation.setControlSetpoint(control(1.f, 1.f, 0.f, -1.f));
	allocation.allocate();
	allocation.clipActuatorSetpoint(allocation.getActuatorSetpoint());
	EXPECT_FLOAT_EQ(allocation.getActuatorSetpoint()(2), 0.3f);
	// A NaN passes the clip.
	allocation.getActuatorSetpoint()(0) = NAN;
	allocation.clipActuatorSetpoint(allocation.getActuatorSetpoint());
	EXPECT_TRUE(std::isnan(allocation.getActuatorSetpoint()(0)));
}

TEST_F(ControlAllocationTest, FirstConfigurationIsClippedWithItsOwnCount)
{
	// The trim of the very first configuration is limited by the new actuator count.
	ControlAllocationPseudoInverse allocation;
	ActuatorVector trim = limits(3.f, 4);
	allocation.setActuatorMin(limits(0.f, 4));
	allocation.setActuatorMax(limits(1.f, 4));
	allocation.setEffectivenessMatrix(quadX(), trim, ActuatorVector{}, 4, true);
	allocation.setControlSetpoint(control(0.f, 0.f, 0.f, 0.f));
	allocation.allocate();

	for (int i = 0; i < 4; i++) {
		EXPECT_FLOAT_EQ(allocation.getActuatorSetpoint()(i), 1.f);
	}
}

TEST_F(ControlAllocationTest, ScalesFrozenAfterMotorFailure)
{
	ControlAllocationPseudoInverse allocation;
	configure(allocation, quadX(), 4);
	allocation.setControlSetpoint(control(0.f, 0.f, 0.f, -1.f));
	allocation.allocate();

	EffectivenessMatrix failed = quadX();

	for (int r = 0; r < 6; r++) { failed(r, 0) = 0.f; }

	allocation.setHadActuatorFailure(true);
	allocation.setEffectivenessMatrix(failed, ActuatorVector{}, ActuatorVector{}, 4, true);
	allocation.allocate();

	// The new inverse is divided by the healthy vehicle's thrust scale (mean |entry| = 1/26).
	Eigen::Matrix<double, 6, 4> e = Eigen::Matrix<double, 6, 4>::Zero();

	for (int r = 0; r < 6; r++) for (int c = 0; c < 4; c++) { e(r, c) = failed(r, c); }

	const Eigen::Matrix<double, 4, 6> pinv = e.completeOrthogonalDecomposition().pseudoInverse();

	for (int i = 1; i < 4; i++) {
		EXPECT_NEAR(allocation.mix()(i, 5), pinv(i, 5) * 26.0, 1e-4) << i;
	}

	// Without the failure flag the scale is recomputed for the three motors.
	ControlAllocationPseudoInverse fresh;
	configure(fresh, failed, 4);
	fresh.setControlSetpoint(control(0.f, 0.f, 0.f, -1.f));
	fresh.allocate();
	const double mean = pinv.col(5).cwiseAbs().sum() / 3.0;
	EXPECT_NEAR(fresh.mix()(1, 5), pinv(1, 5) / mean, 1e-4);
}

TEST_F(ControlAllocationTest, SingularMatrixLeavesTrims)
{
	ControlAllocationPseudoInverse allocation;
	ActuatorVector trim = limits(0.25f, 4);
	allocation.setActuatorMin(limits(0.f, 4));
	allocation.setActuatorMax(limits(1.f, 4));
	allocation.setEffectivenessMatrix(EffectivenessMatrix{}, trim, ActuatorVector{}, 4, true);
	allocation.setControlSetpoint(control(1.f, 0.f, 0.f, -1.f));
	allocation.allocate();

	for (int i = 0; i < 4; i++) {
		EXPECT_FLOAT_EQ(allocation.getActuatorSetpoint()(i), 0.25f);
	}
}

TEST_F(ControlAllocationTest, NonFiniteDemandPropagates)
{
	ControlAllocationSequentialDesaturation allocation;
	configure(allocation, quadX(), 4);
	allocation.setControlSetpoint(control(NAN, 0.f, INFINITY, -0.5f));
	allocation.allocate();
	allocation.clipActuatorSetpoint(allocation.getActuatorSetpoint());

	for (int i = 0; i < 4; i++) {
		EXPECT_FALSE(std::isfinite(allocation.getActuatorSetpoint()(i))) << i;
	}
}
