#pragma once
// What the helicopter models share: the swash-plate servos' geometry and parameters, their outputs
// from collective, roll and pitch with the saturation each limit means for an axis, the spool-up
// after arming and the saturation report.

#include <ActuatorEffectiveness.hpp>

#include <lib/parameters/param.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/control_allocator_status.h>

namespace HelicopterSwashPlate
{

static constexpr int NUM_SWASH_PLATE_SERVOS_MAX = 4;

struct SwashPlateGeometry {
	float angle;        // rad, clockwise seen from above, 0 = forward
	float arm_length;   // relative to the other servos
	float trim;
};

struct ServoParamHandles {
	param_t angle;
	param_t arm_length;
	param_t trim;
};

struct SaturationFlags {
	bool roll_pos;
	bool roll_neg;
	bool pitch_pos;
	bool pitch_neg;
	bool yaw_pos;
	bool yaw_neg;
	bool thrust_pos;
	bool thrust_neg;
};

// Servo linearization: outputs become asin(output * max_servo_height) * inverse_max_servo_throw.
struct Linearization {
	bool enabled;
	float max_servo_height;
	float inverse_max_servo_throw;
};

void findServoHandles(ServoParamHandles (&handles)[NUM_SWASH_PLATE_SERVOS_MAX]);

// CA_SP0_COUNT limited to min_count..max_count and the geometry of that many servos; false (and
// nothing changed) when the count cannot be read.
bool readServos(param_t count_handle, int32_t min_count, const ServoParamHandles (&handles)[NUM_SWASH_PLATE_SERVOS_MAX],
		int32_t &count, SwashPlateGeometry (&servos)[NUM_SWASH_PLATE_SERVOS_MAX]);

// Into matrix 0, all with zero columns: the main motor, the second actuator (tail motor or servo, or
// the second rotor), then one servo per swash-plate servo with its trim. The first servo's index.
int addActuators(ActuatorEffectiveness::Configuration &configuration, ActuatorType second,
		 const SwashPlateGeometry *servos, int count);

// Servo k = first + i: trim + collective + pitch * cos(angle) * arm - roll * sin(angle) * arm, then
// linearized; a servo past its limit sets the roll and pitch flags its geometry means.
void servoOutputs(const SwashPlateGeometry *servos, int count, int first, float collective, float roll, float pitch,
		  const Linearization &linearization, ActuatorEffectiveness::ActuatorVector &actuator_sp,
		  const ActuatorEffectiveness::ActuatorVector &actuator_min,
		  const ActuatorEffectiveness::ActuatorVector &actuator_max, SaturationFlags &flags);

// The spool-up after arming, 0..1 over spoolup_time s (1 when disarmed or done); armed and
// armed_time follow the vehicle status.
float spoolupProgress(vIDI::Subscription &vehicle_status_sub, bool &armed, uint64_t &armed_time, float spoolup_time);

// +1 / -1 / 0 per axis from the flags into the unallocated torque and the z thrust.
void reportSaturation(const SaturationFlags &flags, control_allocator_status_s &status);

} // namespace HelicopterSwashPlate
