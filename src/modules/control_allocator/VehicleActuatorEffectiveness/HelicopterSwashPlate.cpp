/*
 * Computes the swash-plate servo outputs directly from collective, roll and pitch.
 * findServoHandles comes first, readServos fills the geometry through those handles, and
 * addActuators reserves the outputs and returns the first servo index that servoOutputs needs.
 * servoOutputs collects limit hits in flags, which reportSaturation turns into axis signs.
 * spoolupProgress stands apart and keeps its arming state in the caller's variables.
 */
#include "HelicopterSwashPlate.hpp"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/log.h>
#include <mathlib/mathlib.h>
#include <vidi/topics/vehicle_status.h>

#include <math.h>
#include <stdio.h>

namespace HelicopterSwashPlate
{

void findServoHandles(ServoParamHandles (&handles)[NUM_SWASH_PLATE_SERVOS_MAX])
{
	for (int i = 0; i < NUM_SWASH_PLATE_SERVOS_MAX; i++) {
		char name[20];
		snprintf(name, sizeof(name), "CA_SP0_ANG%u", i);
		handles[i].angle = param_find(name);
		snprintf(name, sizeof(name), "CA_SP0_ARM_L%u", i);
		handles[i].arm_length = param_find(name);
		// The trim comes from the control surface parameters, so swash-plate servo 0 reads
		// CA_SV_CS0_TRIM.
		snprintf(name, sizeof(name), "CA_SV_CS%u_TRIM", i);
		handles[i].trim = param_find(name);
	}
}

bool readServos(param_t count_handle, int32_t min_count, const ServoParamHandles (&handles)[NUM_SWASH_PLATE_SERVOS_MAX],
		int32_t &count, SwashPlateGeometry (&servos)[NUM_SWASH_PLATE_SERVOS_MAX])
{
	int32_t n = 0;

	if (param_get(count_handle, &n) != 0) {
		KAV_ERR("param_get failed");
		return false;
	}

	// The upper bound keeps the loop inside the handle and servo arrays: a stored 7 becomes 4.
	count = math::constrain(n, min_count, int32_t(NUM_SWASH_PLATE_SERVOS_MAX));

	for (int i = 0; i < count; i++) {
		float angle_deg = 0.f;
		param_get(handles[i].angle, &angle_deg);
		servos[i].angle = angle_deg * 0.017453292f;
		param_get(handles[i].arm_length, &servos[i].arm_length);
		param_get(handles[i].trim, &servos[i].trim);
	}

	return true;
}

int addActuators(ActuatorEffectiveness::Configuration &configuration, ActuatorType second,
		 const SwashPlateGeometry *servos, int count)
{
	const matrix::Vector3f zero{};
	configuration.addActuator(ActuatorType::MOTORS, zero, zero);
	configuration.addActuator(second, zero, zero);
	// Taken after the first two actuators, so in an empty configuration servo i gets index 2 + i.
	// The count is that of matrix 0, which therefore has to be the selected matrix.
	const int first = configuration.num_actuators_matrix[0];

	for (int i = 0; i < count; i++) {
		const int index = configuration.addActuator(ActuatorType::SERVOS, zero, zero);

		// A refused actuator yields a negative index, which must not reach the trim vector.
		if (index >= 0) {
			configuration.trim[configuration.selected_matrix](index) = servos[i].trim;
		}
	}

	return first;
}

void servoOutputs(const SwashPlateGeometry *servos, int count, int first, float collective, float roll, float pitch,
		  const Linearization &linearization, ActuatorEffectiveness::ActuatorVector &actuator_sp,
		  const ActuatorEffectiveness::ActuatorVector &actuator_min,
		  const ActuatorEffectiveness::ActuatorVector &actuator_max, SaturationFlags &flags)
{
	for (int i = 0; i < count; i++) {
		const int k = first + i;
		const float roll_coef = sinf(servos[i].angle) * servos[i].arm_length;
		const float pitch_coef = cosf(servos[i].angle) * servos[i].arm_length;
		// At angle 0 with arm 1 only pitch acts: trim 0.1, collective 0.3 and pitch 0.2 give 0.6,
		// whatever the roll.
		float out = servos[i].trim + collective + pitch * pitch_coef - roll * roll_coef;

		if (linearization.enabled) {
			// The input is limited before scaling because asinf returns NaN for arguments beyond
			// 1. With a height of 0.5, an input of 1.4 is cut to 1 and asinf gives about 0.524.
			out = linearization.inverse_max_servo_throw
			      * asinf(math::constrain(out, -1.f, 1.f) * linearization.max_servo_height);
		}

		actuator_sp(k) = out;

		// Roll enters the sum with a minus sign, so its flags run opposite to those of pitch. At
		// the lower limit a positive roll_coef blocks more positive roll, while a positive
		// pitch_coef blocks more negative pitch. Flags are only set here, so the caller has to
		// clear them before a new cycle. The output itself is not limited.
		if (out < actuator_min(k)) {
			if (roll_coef > 0.f) { flags.roll_pos = true; }

			if (roll_coef < 0.f) { flags.roll_neg = true; }

			if (pitch_coef > 0.f) { flags.pitch_neg = true; }

			if (pitch_coef < 0.f) { flags.pitch_pos = true; }

		} else if (out > actuator_max(k)) {
			if (roll_coef > 0.f) { flags.roll_neg = true; }

			if (roll_coef < 0.f) { flags.roll_pos = true; }

			if (pitch_coef > 0.f) { flags.pitch_pos = true; }

			if (pitch_coef < 0.f) { flags.pitch_neg = true; }
		}
	}
}

float spoolupProgress(vIDI::Subscription &vehicle_status_sub, bool &armed, uint64_t &armed_time, float spoolup_time)
{
	vehicle_status_s status;

	if (vehicle_status_sub.update(&status)) {
		armed = status.arming_state == vehicle_status_s::ARMING_STATE_ARMED;
		armed_time = status.armed_time;
	}

	if (armed) {
		const hrt_abstime now = hrt_absolute_time();
		// Converts microseconds to seconds: 2.5 s into a 10 s spool-up gives 0.25. The check on
		// now avoids an unsigned wrap when the arming time lies ahead.
		const float progress = now > armed_time ? float(now - armed_time) * 1e-6f / spoolup_time : 0.f;

		if (progress < 1.f) {
			return progress;
		}
	}

	return 1.f;
}

namespace
{
float axis(bool pos, bool neg)
{
	// The positive flag wins when both are set, so an axis blocked both ways reports 1.
	return pos ? 1.f : (neg ? -1.f : 0.f);
}
} // namespace

void reportSaturation(const SaturationFlags &flags, control_allocator_status_s &status)
{
	status.unallocated_torque[0] = axis(flags.roll_pos, flags.roll_neg);
	status.unallocated_torque[1] = axis(flags.pitch_pos, flags.pitch_neg);
	status.unallocated_torque[2] = axis(flags.yaw_pos, flags.yaw_neg);
	status.unallocated_thrust[2] = axis(flags.thrust_pos, flags.thrust_neg);
}

} // namespace HelicopterSwashPlate
