/*
 * Turns sensor vectors into body axes for a fixed set of mounting orientations, each given by one
 * row of Euler angles in degrees. The in-place functions first try rotateExact, which swaps and
 * negates components without rounding, and fall back to a float matrix product for the remaining
 * orientations. The matrix and quaternion getters share rowEuler, so both forms come from the same
 * row and the same range check.
 */
#include "rotation.h"

#include <math.h>

// Indexed by the Rotation value, so the row order must follow the enum. The size is fixed by
// ROTATION_MAX: a forgotten last row would still compile and read as zero angles. Row 12 stands
// where roll 180 with yaw 180 would fall, which is the same rotation as pitch 180.
const rot_lookup_t rot_lookup[ROTATION_MAX] = {
	{  0,   0,   0 },
	{  0,   0,  45 },
	{  0,   0,  90 },
	{  0,   0, 135 },
	{  0,   0, 180 },
	{  0,   0, 225 },
	{  0,   0, 270 },
	{  0,   0, 315 },
	{180,   0,   0 },
	{180,   0,  45 },
	{180,   0,  90 },
	{180,   0, 135 },
	{  0, 180,   0 },
	{180,   0, 225 },
	{180,   0, 270 },
	{180,   0, 315 },
	{ 90,   0,   0 },
	{ 90,   0,  45 },
	{ 90,   0,  90 },
	{ 90,   0, 135 },
	{270,   0,   0 },
	{270,   0,  45 },
	{270,   0,  90 },
	{270,   0, 135 },
	{  0,  90,   0 },
	{  0, 270,   0 },
	{  0, 180,  90 },
	{  0, 180, 270 },
	{ 90,  90,   0 },
	{180,  90,   0 },
	{270,  90,   0 },
	{ 90, 180,   0 },
	{270, 180,   0 },
	{ 90, 270,   0 },
	{180, 270,   0 },
	{270, 270,   0 },
	{ 90, 180,  90 },
	{ 90,   0, 270 },
	{ 90,  68, 293 },
	{  0, 315,   0 },
	{ 90, 315,   0 },
};

namespace
{

constexpr float kDegToRad = 0.017453292f;

matrix::Eulerf rowEuler(Rotation rot)
{
	if (rot >= ROTATION_MAX) {
		return matrix::Eulerf();
	}

	return matrix::Eulerf(kDegToRad * rot_lookup[rot].roll, kDegToRad * rot_lookup[rot].pitch,
			      kDegToRad * rot_lookup[rot].yaw);
}

// 16-bit negation without overflow
inline int16_t negate(int16_t v)
{
	if (v == INT16_MAX) {
		return INT16_MIN;
	}

	if (v == INT16_MIN) {
		return INT16_MAX;
	}

	// v is promoted to int here, and with -32768 handled above the result fits 16 bits again.
	return static_cast<int16_t>(-v);
}

// Saturates before the cast, because converting an out-of-range float to an integer is undefined.
// 40000 gives 32767, 3.54 gives 4 and -2.5 gives -3.
inline int16_t roundToInt16(float v)
{
	if (!(v > -32768.f)) {
		// also NaN, which cannot come from finite 16-bit inputs
		return (v <= -32768.f) ? INT16_MIN : 0;
	}

	if (v >= 32767.f) {
		return INT16_MAX;
	}

	return static_cast<int16_t>(roundf(v));
}

/*
 * The orientations whose matrix holds only 0 and +-1, as swaps and negations. T is float or int16_t; neg is
 * the negation of that type. Returns false for the other orientations.
 */
template<typename T, typename Neg>
bool rotateExact(Rotation rot, T &x, T &y, T &z, Neg neg)
{
	// x, y and z are references that the cases overwrite, so the inputs are copied first. Yaw 90
	// turns (1, 2, 3) into (-2, 1, 3); reading x again after its assignment would give y = -2.
	const T a = x;
	const T b = y;
	const T c = z;

	switch (rot) {
	case ROTATION_NONE:                     return true;

	case ROTATION_YAW_90:                   x = neg(b); y = a;      z = c;      return true;

	case ROTATION_YAW_180:                  x = neg(a); y = neg(b); z = c;      return true;

	case ROTATION_YAW_270:                  x = b;      y = neg(a); z = c;      return true;

	case ROTATION_ROLL_180:                 x = a;      y = neg(b); z = neg(c); return true;

	// Different angles can give one matrix: both of these send (1, 2, 3) to (2, 1, -3).
	case ROTATION_ROLL_180_YAW_90:
	case ROTATION_PITCH_180_YAW_270:        x = b;      y = a;      z = neg(c); return true;

	case ROTATION_PITCH_180:                x = neg(a); y = b;      z = neg(c); return true;

	case ROTATION_ROLL_180_YAW_270:
	case ROTATION_PITCH_180_YAW_90:         x = neg(b); y = neg(a); z = neg(c); return true;

	case ROTATION_ROLL_90:                  x = a;      y = neg(c); z = b;      return true;

	case ROTATION_ROLL_90_YAW_90:           x = c;      y = a;      z = b;      return true;

	case ROTATION_ROLL_270:                 x = a;      y = c;      z = neg(b); return true;

	case ROTATION_ROLL_270_YAW_90:          x = neg(c); y = a;      z = neg(b); return true;

	case ROTATION_PITCH_90:                 x = c;      y = b;      z = neg(a); return true;

	case ROTATION_PITCH_270:                x = neg(c); y = b;      z = a;      return true;

	case ROTATION_ROLL_90_PITCH_90:         x = b;      y = neg(c); z = neg(a); return true;

	case ROTATION_ROLL_180_PITCH_90:        x = neg(c); y = neg(b); z = neg(a); return true;

	case ROTATION_ROLL_270_PITCH_90:        x = neg(b); y = c;      z = neg(a); return true;

	case ROTATION_ROLL_90_PITCH_180:        x = neg(a); y = neg(c); z = neg(b); return true;

	case ROTATION_ROLL_270_PITCH_180:       x = neg(a); y = c;      z = b;      return true;

	case ROTATION_ROLL_90_PITCH_270:        x = neg(b); y = neg(c); z = a;      return true;

	case ROTATION_ROLL_180_PITCH_270:       x = c;      y = neg(b); z = a;      return true;

	case ROTATION_ROLL_270_PITCH_270:       x = b;      y = c;      z = a;      return true;

	case ROTATION_ROLL_90_PITCH_180_YAW_90: x = c;      y = neg(a); z = neg(b); return true;

	case ROTATION_ROLL_90_YAW_270:          x = neg(c); y = neg(a); z = b;      return true;

	// Rows with an angle that is no multiple of 90 degrees end here and take the matrix path.
	default:                                return false;
	}
}

} // namespace

matrix::Dcmf get_rot_matrix(enum Rotation rot)
{
	return matrix::Dcmf(rowEuler(rot));
}

matrix::Quatf get_rot_quaternion(enum Rotation rot)
{
	return matrix::Quatf(rowEuler(rot));
}

void rotate_3f_turned(enum Rotation rot, float &x, float &y, float &z)
{
	if (rot >= ROTATION_MAX) {
		return;
	}

	if (rotateExact(rot, x, y, z, [](float v) { return -v; })) {
		return;
	}

	const matrix::Vector3f r = get_rot_matrix(rot) * matrix::Vector3f(x, y, z);
	x = r(0);
	y = r(1);
	z = r(2);
}

void rotate_3i_turned(enum Rotation rot, int16_t &x, int16_t &y, int16_t &z)
{
	if (rot >= ROTATION_MAX) {
		return;
	}

	if (rotateExact(rot, x, y, z, negate)) {
		return;
	}

	// Every int16_t is exact in float, but a turned component can leave the 16-bit range: (32767,
	// 32767, 0) at yaw 45 gives about 46340 on y, which becomes 32767.
	const matrix::Vector3f r = get_rot_matrix(rot) * matrix::Vector3f(float(x), float(y), float(z));
	x = roundToInt16(r(0));
	y = roundToInt16(r(1));
	z = roundToInt16(r(2));
}
