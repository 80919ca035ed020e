/*
 * Loads the tilt servo settings, derives torque signs from where the tilted rotors sit, and adds
 * the servos to a configuration with those signs as torque columns. updateParams zeroes the signs,
 * so updateTorqueSign has to run again before addActuators, or the columns stay zero. The same yaw
 * signs tell yawSaturation which servo limit blocks which yaw direction.
 */
#include "ActuatorEffectivenessTilts.hpp"

#include <kav_platform_common/log.h>

#include <float.h>
#include <stdio.h>
#include <cmath>
#include <matrix/math.hpp>

ActuatorEffectivenessTilts::ActuatorEffectivenessTilts(ModuleParams *parent) : ModuleParams(parent)
{
	for (int i = 0; i < MAX_COUNT; i++) {
		char name[20];
		snprintf(name, sizeof(name), "CA_SV_TL%u_CT", i);
		_param_handles[i].control = param_find(name);
		snprintf(name, sizeof(name), "CA_SV_TL%u_MINA", i);
		_param_handles[i].min_angle = param_find(name);
		snprintf(name, sizeof(name), "CA_SV_TL%u_MAXA", i);
		_param_handles[i].max_angle = param_find(name);
		snprintf(name, sizeof(name), "CA_SV_TL%u_TD", i);
		_param_handles[i].tilt_direction = param_find(name);
	}

	_count_handle = param_find("CA_SV_TL_COUNT");
	updateParams();
}

void ActuatorEffectivenessTilts::updateParams()
{
	ModuleParams::updateParams();

	int32_t count = 0;

	if (param_get(_count_handle, &count) != 0) {
		kav_log_modulename(_KAV_LOG_LEVEL_ERROR, "VehicleActuatorEffectiveness", "param_get failed");
		// A failed read leaves the previous count and settings in place.
		return;
	}

	if (count < 0 || count > MAX_COUNT) {
		const int32_t clamped = count < 0 ? 0 : MAX_COUNT;
		kav_log_modulename(_KAV_LOG_LEVEL_WARN, "VehicleActuatorEffectiveness",
				   "CA_SV_TL_COUNT (%d) out of range, using %d", (int)count, (int)clamped);
		count = clamped;
	}

	_count = count;

	for (int i = 0; i < _count; i++) {
		int32_t control = 0;
		int32_t direction = 0;
		param_get(_param_handles[i].control, &control);
		param_get(_param_handles[i].tilt_direction, &direction);
		param_get(_param_handles[i].min_angle, &_params[i].min_angle);
		param_get(_param_handles[i].max_angle, &_params[i].max_angle);
		_params[i].control = (Control)control;
		_params[i].tilt_direction = direction;
		// The angles arrive in degrees and are kept in radians: 90 becomes about 1.5708.
		// tilt_direction stays in degrees, which updateTorqueSign relies on.
		_params[i].min_angle *= 0.017453292f;
		_params[i].max_angle *= 0.017453292f;
		_torque[i].setZero();
	}
}

bool ActuatorEffectivenessTilts::addActuators(Configuration &configuration)
{
	for (int i = 0; i < _count; i++) {
		configuration.addActuator(ActuatorType::SERVOS, _torque[i], matrix::Vector3f{});
	}

	return true;
}

void ActuatorEffectivenessTilts::updateTorqueSign(const ActuatorEffectivenessRotors::Geometry &geometry,
		bool disable_pitch)
{
	for (int i = 0; i < geometry.num_rotors; i++) {
		const int tilt_index = geometry.rotors[i].tilt_index;

		// A tilt index at or above the configured count is treated like no tilt, so stale entries
		// of _params are not used.
		if (tilt_index == -1 || tilt_index >= _count) {
			continue;
		}

		const Params &tilt = _params[tilt_index];

		if (tilt.control == Control::Yaw || tilt.control == Control::YawAndPitch) {
			// Rotor position in the frame of the tilt direction.
			const float d = tilt.tilt_direction * matrix::pi<float> / 180.f;
			const matrix::Vector3f &p = geometry.rotors[i].position;
			// Sideways offset of the rotor, positive to the right of the tilt direction. For
			// direction 0 it is p(1); for 90 it is -p(0), so a rotor at x = 0.25 gives -0.25 and
			// positive yaw. Within 0.01 of the centre line the sign stays as it was. If several
			// rotors share a tilt, the last one outside that band decides.
			const float y = -sinf(d) * p(0) + cosf(d) * p(1);

			if (y < -0.01f) {
				_torque[tilt_index](2) = 1.f;

			} else if (y > 0.01f) {
				_torque[tilt_index](2) = -1.f;
			}
		}

		if (!disable_pitch && (tilt.control == Control::Pitch || tilt.control == Control::YawAndPitch)) {
			_torque[tilt_index](1) = (tilt.tilt_direction >= 90 && tilt.tilt_direction <= 270) ? 1.f : -1.f;
		}
	}
}

// The tiltrotor model turns off yaw by differential thrust when this returns true.
bool ActuatorEffectivenessTilts::hasYawControl() const
{
	for (int i = 0; i < _count; i++) {
		if (_params[i].control == Control::Yaw || _params[i].control == Control::YawAndPitch) {
			return true;
		}
	}

	return false;
}

// Starts with both directions blocked, and a tilt with room left clears the flag. Take yaw signs 1
// and -1, limits -1..1 and setpoints 1 and -0.5: the first servo is at its maximum, but the second
// can still go down, so tilt_yaw_pos ends false. Tilts without a yaw sign take no part; if none
// has one, both flags stay true.
ActuatorEffectivenessTilts::YawTiltSaturationFlags ActuatorEffectivenessTilts::yawSaturation(int first_tilt_idx,
		const ActuatorVector &actuator_sp, const ActuatorVector &actuator_min, const ActuatorVector &actuator_max) const
{
	YawTiltSaturationFlags flags{true, true};

	for (int i = 0; i < _count && first_tilt_idx + i < NUM_ACTUATORS; i++) {
		const int idx = first_tilt_idx + i;
		const float yaw = getYawTorqueOfTilt(i);

		if (yaw > FLT_EPSILON) {
			// The comparison is one-sided because the collective tilt added earlier can push a
			// setpoint beyond its limit.
			flags.tilt_yaw_pos = flags.tilt_yaw_pos && actuator_sp(idx) >= actuator_max(idx) - FLT_EPSILON;
			flags.tilt_yaw_neg = flags.tilt_yaw_neg && actuator_sp(idx) <= actuator_min(idx) + FLT_EPSILON;

		} else if (yaw < -FLT_EPSILON) {
			flags.tilt_yaw_pos = flags.tilt_yaw_pos && actuator_sp(idx) <= actuator_min(idx) + FLT_EPSILON;
			flags.tilt_yaw_neg = flags.tilt_yaw_neg && actuator_sp(idx) >= actuator_max(idx) - FLT_EPSILON;
		}
	}

	return flags;
}
