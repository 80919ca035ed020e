/*
 * Exercises the scalar helpers at the inputs where they branch, round or meet special values.
 * Wrapping, limiting and tolerant comparison are checked against hand-computed results, while the
 * maximum, minimum, sine, cosine and arctangent helpers must equal the C library bit for bit,
 * because their shortcuts may not change a result. Inputs come from fixed lists, from the floats
 * next to a shortcut's threshold and from a generator with a constant seed, so each run sees the
 * same values.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <vector>

#include <matrix/math.hpp>

using namespace matrix;

namespace
{
// Rounds to the same float as pi<float>, which the exact comparisons at the range edges depend on.
constexpr float kPi = 3.14159265358979f;

// Stricter than ==: it tells +0 from -0, and it accepts two NaNs when their sign and payload
// agree.
bool sameBits(float a, float b)
{
	return std::memcmp(&a, &b, sizeof(float)) == 0;
}
} // namespace

TEST(WrapTest, EdgesOfTheRange)
{
	// The upper bound is excluded, so pi maps to -pi. Should the period count round to 0 instead
	// of 1, the value is still at high and is then moved to low.
	EXPECT_EQ(wrap_pi(kPi), -kPi);
	EXPECT_EQ(wrap_pi(-kPi), -kPi);
	EXPECT_EQ(wrap_2pi(2.f * kPi), 0.f);
	EXPECT_EQ(wrap_2pi(0.f), 0.f);
	EXPECT_EQ(wrap(10.f, 0.f, 10.f), 0.f);
	EXPECT_EQ(wrap(0.f, 0.f, 10.f), 0.f);

	// inside the range: bit for bit unchanged
	for (float x : {-3.14159f, -1.f, -0.f, 1e-30f, 2.5f, 3.1415925f}) {
		EXPECT_TRUE(sameBits(wrap_pi(x), x)) << x;
	}

	// 6.2831850f lies just below the float 2 pi, so it still counts as inside.
	for (float x : {0.f, 1e-30f, 3.f, 6.2831850f}) {
		EXPECT_TRUE(sameBits(wrap_2pi(x), x)) << x;
	}
}

TEST(WrapTest, ShiftsByWholePeriods)
{
	// One input with its expected angle in [-pi, pi) and in [0, 2 pi).
	struct Case {
		float x;
		float pi_result;
		float two_pi_result;
	};

	// The two results differ by one period when the angle in [-pi, pi) is negative: 100 - 32 pi is
	// about -0.53, and 100 - 30 pi is about 5.75.
	const Case cases[] = {
		{3.5f, 3.5f - 2.f * kPi, 3.5f},
		{-3.5f, -3.5f + 2.f * kPi, -3.5f + 2.f * kPi},
		{7.f, 7.f - 2.f * kPi, 7.f - 2.f * kPi},
		{-20.f, -20.f + 6.f * kPi, -20.f + 4.f * 2.f * kPi},
		{100.f, 100.f - 32.f * kPi, 100.f - 30.f * kPi},
	};

	for (const Case &c : cases) {
		EXPECT_NEAR(wrap_pi(c.x), c.pi_result, 1e-4f) << c.x;
		EXPECT_NEAR(wrap_2pi(c.x), c.two_pi_result, 1e-4f) << c.x;
	}

	// floor(25 / 10) = 2 periods are removed, leaving 5. For -1 the floor is -1, not 0, so one
	// period is added and gives 9.
	EXPECT_FLOAT_EQ(wrap(25.f, 0.f, 10.f), 5.f);
	EXPECT_FLOAT_EQ(wrap(-1.f, 0.f, 10.f), 9.f);
	EXPECT_FLOAT_EQ(wrap(-181.f, -180.f, 180.f), 179.f);
	// The double overload must keep double precision; float constants would miss this tolerance.
	EXPECT_NEAR(wrap_pi(3.5), 3.5 - 2.0 * M_PI, 1e-12);
}

TEST(WrapTest, ResultAlwaysInsideTheRange)
{
	// dense sweep, including values just outside each boundary, where rounding is tightest
	for (int k = -20; k <= 20; k++) {
		// Odd multiples of pi are edges of wrap_pi, even ones edges of wrap_2pi.
		const float base = float(k) * kPi;

		// Visits eight consecutive floats, from one step below base to six steps above it. The
		// counter n is a float too, as it shares the declaration with x.
		for (float x = std::nextafter(base, -INFINITY), n = 0; n < 8; x = std::nextafter(x, INFINITY), n++) {
			const float p = wrap_pi(x);
			EXPECT_TRUE(p >= -kPi && p < kPi) << x << " -> " << p;
			const float q = wrap_2pi(x);
			EXPECT_TRUE(q >= 0.f && q < 2.f * kPi) << x << " -> " << q;
		}
	}

	for (float x = -1000.f; x < 1000.f; x += 0.37f) {
		const float p = wrap_pi(x);
		ASSERT_TRUE(p >= -kPi && p < kPi) << x << " -> " << p;
		// Equal cosines show that the angle moved by whole periods and not merely into the range.
		ASSERT_NEAR(std::cos(p), std::cos(x), 1e-3f) << x;
	}

	// An infinite input ends as infinity minus infinity, which is NaN. NaN fails both range
	// corrections and is returned.
	EXPECT_TRUE(std::isnan(wrap_pi(NAN)));
	EXPECT_TRUE(std::isnan(wrap_pi(INFINITY)));
	EXPECT_TRUE(std::isnan(wrap_2pi(-INFINITY)));
}

TEST(ConstrainTest, NanAndReversedBounds)
{
	EXPECT_EQ(constrain(0.5f, 0.f, 1.f), 0.5f);
	EXPECT_EQ(constrain(-2.f, 0.f, 1.f), 0.f);
	EXPECT_EQ(constrain(2.f, 0.f, 1.f), 1.f);
	EXPECT_TRUE(std::isnan(constrain(NAN, 0.f, 1.f)));
	// Comparisons with a NaN bound are false, so that side never limits, while the other bound
	// still applies: 5 with bounds NaN and 1 gives 1.
	EXPECT_EQ(constrain(5.f, 0.f, NAN), 5.f);
	EXPECT_EQ(constrain(-5.f, NAN, 1.f), -5.f);
	EXPECT_EQ(constrain(5.f, NAN, 1.f), 1.f);
	EXPECT_TRUE(std::isnan(constrain(0.5f, 1.f, 0.f)));

	const Vector3f v(-2.f, 0.5f, NAN);
	// The vector form limits each element on its own, so the NaN stays in its element. Reversed
	// bounds turn every element into NaN.
	const Vector3f c = constrain(v, -1.f, 1.f);
	EXPECT_EQ(c(0), -1.f);
	EXPECT_EQ(c(1), 0.5f);
	EXPECT_TRUE(std::isnan(c(2)));
	EXPECT_TRUE(constrain(v, 1.f, -1.f).isAllNan());
}

TEST(IsEqualFTest, SpecialValues)
{
	EXPECT_TRUE(isEqualF(INFINITY, INFINITY, 0.f));
	EXPECT_FALSE(isEqualF(INFINITY, -INFINITY, 0.f));
	// Infinities are compared exactly, so even a huge tolerance does not make a finite number
	// equal to one.
	EXPECT_FALSE(isEqualF(INFINITY, FLT_MAX, 1e30f));
	EXPECT_TRUE(isEqualF(NAN, NAN, 0.f));
	EXPECT_FALSE(isEqualF(NAN, 0.f, 1e30f));
	// 1.1f - 1.f is about 0.10000002, slightly more than 0.1f, hence the small addition to the
	// tolerance.
	EXPECT_TRUE(isEqualF(1.f, 1.1f, 0.1f + 1e-7f));
	EXPECT_FALSE(isEqualF(1.f, 1.2f, 0.1f));
	EXPECT_TRUE(isEqualF(1.0, 1.0, 0.0));
}

TEST(FmaxTest, EqualsTheLibraryBitForBit)
{
	const float special[] {0.f, -0.f, 1.f, -1.f, 1e-45f, -1e-45f, FLT_MIN, FLT_MAX, -FLT_MAX, INFINITY, -INFINITY,
			       NAN, -NAN, 3.5f, -2.25f};
	std::vector<float> values(std::begin(special), std::end(special));
	uint32_t state = 12345u;

	for (int i = 0; i < 2000; i++) {
		state = state * 1664525u + 1013904223u;
		// random bit patterns; a NaN made quiet (arithmetic gives no signalling NaN)
		uint32_t bits = state;

		// An exponent of all ones with a non-zero fraction is a NaN, and the top fraction bit
		// marks it as quiet.
		if ((bits & 0x7f800000u) == 0x7f800000u && (bits & 0x007fffffu) != 0u) {
			bits |= 0x00400000u;
		}

		float v;
		std::memcpy(&v, &bits, sizeof(v));
		values.push_back(v);
	}

	for (const float x : values) {
		for (const float y : special) {
			// through volatile, so that the library is called rather than folded
			volatile float vx = x;
			volatile float vy = y;
			// Both argument orders are needed: for two NaNs, and for +0 against -0, the result
			// depends on which argument comes first.
			EXPECT_TRUE(sameBits(matrix::fmax(x, y), fmaxf(vx, vy))) << x << " " << y;
			EXPECT_TRUE(sameBits(matrix::fmax(y, x), fmaxf(vy, vx))) << y << " " << x;
			EXPECT_TRUE(sameBits(matrix::fmin(x, y), fminf(vx, vy))) << x << " " << y;
			EXPECT_TRUE(sameBits(matrix::fmin(y, x), fminf(vy, vx))) << y << " " << x;
		}
	}
}

TEST(SinCosTest, EqualsTheLibraryBitForBit)
{
	std::vector<float> values {0.f, 1e-45f, FLT_MIN, 1e-10f, 1e-5f, 0x1p-13f, 0.5f, 1.f, 3.f, 1e6f, FLT_MAX, INFINITY,
				   NAN};

	// every float within 4096 steps of the threshold on both sides
	float below = 0x1p-12f;
	// Both walks begin at the threshold itself, which already takes the library branch because the
	// comparison is a strict less-than.
	float above = 0x1p-12f;

	for (int i = 0; i < 4096; i++) {
		values.push_back(below);
		values.push_back(above);
		below = std::nextafter(below, 0.f);
		above = std::nextafter(above, 1.f);
	}

	uint32_t state = 4242u;

	// Positive floats are ordered like their bit patterns. 0x39800000 is 2^-12 and 0x7f800000 is
	// infinity, so each remainder stays below the value it is taken by.
	for (int i = 0; i < 20000; i++) {
		state = state * 1664525u + 1013904223u;
		// magnitudes below the threshold, and any finite magnitude
		const uint32_t bits = (i % 2 == 0) ? state % 0x39800000u : state % 0x7f800000u;
		float v;
		std::memcpy(&v, &bits, sizeof(v));
		values.push_back(v);
	}

	for (const float magnitude : values) {
		for (const float x : {magnitude, -magnitude}) {
			volatile float vx = x;
			float s = 0.f;
			float c = 0.f;
			matrix::sinCos(x, s, c);
			EXPECT_TRUE(sameBits(s, sinf(vx))) << x;
			EXPECT_TRUE(sameBits(c, cosf(vx))) << x;
		}
	}
}

TEST(Atan2Test, EqualsTheLibraryBitForBit)
{
	// Zero, negative and NaN values of x must bypass the quotient shortcut. An infinite x gives a
	// zero quotient for finite y, but NaN for infinite y, which falls through to the library.
	const float xs[] {1.f, 0.99999994f, 0.999f, 0.5f, 2.f, 1e-3f, 3e5f, FLT_MIN, 1e-45f, FLT_MAX, INFINITY, 0.f, -0.f,
			  -1.f, NAN};
	uint32_t state = 777u;

	for (const float x : xs) {
		std::vector<float> ys {0.f, 1e-45f, FLT_MIN, 1.f, INFINITY, NAN};

		// quotients within 4096 floats of the threshold on both sides
		float below = x * 0x1p-12f;
		// For the smallest x this product is subnormal or zero; the downward walk then stays at 0.
		float above = below;

		for (int i = 0; i < 4096; i++) {
			ys.push_back(below);
			ys.push_back(above);
			below = std::nextafter(below, 0.f);
			above = std::nextafter(above, INFINITY);
		}

		for (int i = 0; i < 20000; i++) {
			state = state * 1664525u + 1013904223u;
			// quotients below the threshold, and anywhere
			const float fraction = static_cast<float>(state >> 8) * 0x1p-24f;
			// The 24 bits of state >> 8 fit a float exactly, so fraction lies in [0, 1). Odd
			// rounds scale it by a power of two from 2^-30 to 2^9.
			ys.push_back((i % 2 == 0) ? x * 0x1p-12f * fraction : x * std::ldexp(fraction, static_cast<int>(state % 40) - 30));
		}

		for (const float magnitude : ys) {
			for (const float y : {magnitude, -magnitude}) {
				volatile float vy = y;
				volatile float vx = x;
				EXPECT_TRUE(sameBits(matrix::atan2(y, x), atan2f(vy, vx))) << y << " " << x;
			}
		}
	}
}
