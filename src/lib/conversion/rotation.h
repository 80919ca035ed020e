/**
 * @file rotation.h
 *
 * Sensor mounting orientations: the rotation from sensor axes to body axes, v_body = R v_sensor.
 */

#pragma once

#include <stdint.h>

#include <matrix/math.hpp>

/** Mounting orientation of a sensor relative to the vehicle body. The values are stored in parameters. */
enum Rotation : uint8_t {
	ROTATION_NONE                      = 0,
	ROTATION_YAW_45                    = 1,
	ROTATION_YAW_90                    = 2,
	ROTATION_YAW_135                   = 3,
	ROTATION_YAW_180                   = 4,
	ROTATION_YAW_225                   = 5,
	ROTATION_YAW_270                   = 6,
	ROTATION_YAW_315                   = 7,
	ROTATION_ROLL_180                  = 8,
	ROTATION_ROLL_180_YAW_45           = 9,
	ROTATION_ROLL_180_YAW_90           = 10,
	ROTATION_ROLL_180_YAW_135          = 11,
	ROTATION_PITCH_180                 = 12,
	ROTATION_ROLL_180_YAW_225          = 13,
	ROTATION_ROLL_180_YAW_270          = 14,
	ROTATION_ROLL_180_YAW_315          = 15,
	ROTATION_ROLL_90                   = 16,
	ROTATION_ROLL_90_YAW_45            = 17,
	ROTATION_ROLL_90_YAW_90            = 18,
	ROTATION_ROLL_90_YAW_135           = 19,
	ROTATION_ROLL_270                  = 20,
	ROTATION_ROLL_270_YAW_45           = 21,
	ROTATION_ROLL_270_YAW_90           = 22,
	ROTATION_ROLL_270_YAW_135          = 23,
	ROTATION_PITCH_90                  = 24,
	ROTATION_PITCH_270                 = 25,
	ROTATION_PITCH_180_YAW_90          = 26,
	ROTATION_PITCH_180_YAW_270         = 27,
	ROTATION_ROLL_90_PITCH_90          = 28,
	ROTATION_ROLL_180_PITCH_90         = 29,
	ROTATION_ROLL_270_PITCH_90         = 30,
	ROTATION_ROLL_90_PITCH_180         = 31,
	ROTATION_ROLL_270_PITCH_180        = 32,
	ROTATION_ROLL_90_PITCH_270         = 33,
	ROTATION_ROLL_180_PITCH_270        = 34,
	ROTATION_ROLL_270_PITCH_270        = 35,
	ROTATION_ROLL_90_PITCH_180_YAW_90  = 36,
	ROTATION_ROLL_90_YAW_270           = 37,
	ROTATION_ROLL_90_PITCH_68_YAW_293  = 38,
	ROTATION_PITCH_315                 = 39,
	ROTATION_ROLL_90_PITCH_315         = 40,
	ROTATION_MAX,
	ROTATION_CUSTOM                    = 100,
};

/** Euler angles of one orientation, degrees. */
struct rot_lookup_t {
	uint16_t roll;
	uint16_t pitch;
	uint16_t yaw;
};

/** One row per Rotation value below ROTATION_MAX. */
extern const rot_lookup_t rot_lookup[ROTATION_MAX];

/** R = Rz(yaw) Ry(pitch) Rx(roll) of the row; the identity for a value without a row. */
matrix::Dcmf get_rot_matrix(enum Rotation rot);

/** The quaternion of the same rotation; the identity for a value without a row. */
matrix::Quatf get_rot_quaternion(enum Rotation rot);

/** rotate_3f and rotate_3i for an orientation other than ROTATION_NONE. */
void rotate_3f_turned(enum Rotation rot, float &x, float &y, float &z);
void rotate_3i_turned(enum Rotation rot, int16_t &x, int16_t &y, int16_t &z);

/**
 * Rotates a vector in place from sensor to body axes. Multiples of 90 degrees are exact swaps and negations;
 * the vector is left unchanged for a value without a row.
 */
inline void rotate_3f(enum Rotation rot, float &x, float &y, float &z)
{
	// inline: the drivers rotate every sample, most of them mounted without a turn
	if (rot != ROTATION_NONE) {
		rotate_3f_turned(rot, x, y, z);
	}
}

/**
 * As rotate_3f for 16-bit samples. The exact paths negate by mapping 32767 to -32768 and -32768 to 32767; the
 * other orientations round to the nearest integer (halves away from zero) and saturate.
 */
inline void rotate_3i(enum Rotation rot, int16_t &x, int16_t &y, int16_t &z)
{
	if (rot != ROTATION_NONE) {
		rotate_3i_turned(rot, x, y, z);
	}
}
