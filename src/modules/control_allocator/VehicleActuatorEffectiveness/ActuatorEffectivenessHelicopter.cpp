#include "ActuatorEffectivenessHelicopter.hpp"

#include <mathlib/mathlib.h>

#include <math.h>
#include <stdio.h>

ActuatorEffectivenessHelicopter::ActuatorEffectivenessHelicopter(ModuleParams *parent,
		ActuatorType tail_actuator_type) :
	ModuleParams(parent),
	_tail_actuator_type(tail_actuator_type)
{
	HelicopterSwashPlate::findServoHandles(_param_handles.swash_plate_servos);
	_param_handles.num_swash_plate_servos = param_find("CA_SP0_COUNT");

	for (int i = 0; i < NUM_CURVE_POINTS; i++) {
		char name[20];
		snprintf(name, sizeof(name), "CA_HELI_THR_C%u", i);
		_param_handles.throttle_curve[i] = param_find(name);
		snprintf(name, sizeof(name), "CA_HELI_PITCH_C%u", i);
		_param_handles.pitch_curve[i] = param_find(name);
	}

	_param_handles.yaw_collective_pitch_scale = param_find("CA_HELI_YAW_CP_S");
	_param_handles.yaw_collective_pitch_offset = param_find("CA_HELI_YAW_CP_O");
	_param_handles.yaw_throttle_scale = param_find("CA_HELI_YAW_TH_S");
	_param_handles.yaw_ccw = param_find("CA_HELI_YAW_CCW");
	_param_handles.spoolup_time = param_find("COM_SPOOLUP_TIME");
	_param_handles.max_servo_throw = param_find("CA_MAX_SVO_THROW");
	updateParams();
}

void ActuatorEffectivenessHelicopter::updateParams()
{
	ModuleParams::updateParams();

	if (!HelicopterSwashPlate::readServos(_param_handles.num_swash_plate_servos, 3, _param_handles.swash_plate_servos,
					      _geometry.num_swash_plate_servos, _geometry.swash_plate_servos)) {
		return;
	}

	for (int i = 0; i < NUM_CURVE_POINTS; i++) {
		param_get(_param_handles.throttle_curve[i], &_geometry.throttle_curve[i]);
		param_get(_param_handles.pitch_curve[i], &_geometry.pitch_curve[i]);
	}

	param_get(_param_handles.yaw_collective_pitch_scale, &_geometry.yaw_collective_pitch_scale);
	param_get(_param_handles.yaw_collective_pitch_offset, &_geometry.yaw_collective_pitch_offset);
	param_get(_param_handles.yaw_throttle_scale, &_geometry.yaw_throttle_scale);
	int32_t yaw_ccw = 0;
	param_get(_param_handles.yaw_ccw, &yaw_ccw);
	_geometry.yaw_sign = yaw_ccw == 1 ? -1.f : 1.f;

	float max_servo_throw_deg = 0.f;
	param_get(_param_handles.max_servo_throw, &max_servo_throw_deg);

	if (max_servo_throw_deg > 0.f) {
		_geometry.linearize_servos = 1;
		_geometry.max_servo_height = sinf(max_servo_throw_deg * matrix::pi<float> / 180.f);
		_geometry.inverse_max_servo_throw = 57.29578f / max_servo_throw_deg;

	} else {
		_geometry.linearize_servos = 0;
		_geometry.max_servo_height = 0.f;
		_geometry.inverse_max_servo_throw = 0.f;
	}

	param_get(_param_handles.spoolup_time, &_geometry.spoolup_time);
}

bool ActuatorEffectivenessHelicopter::getEffectivenessMatrix(Configuration &configuration,
		EffectivenessUpdateReason external_update)
{
	if (external_update == EffectivenessUpdateReason::NO_EXTERNAL_UPDATE) {
		return false;
	}

	_first_swash_plate_servo_index = HelicopterSwashPlate::addActuators(configuration, _tail_actuator_type,
					 _geometry.swash_plate_servos, _geometry.num_swash_plate_servos);
	return true;
}

float ActuatorEffectivenessHelicopter::throttleSpoolupProgress()
{
	return HelicopterSwashPlate::spoolupProgress(_vehicle_status_sub, _armed, _armed_time, _geometry.spoolup_time);
}

void ActuatorEffectivenessHelicopter::updateSetpoint(const matrix::Vector<float, NUM_AXES> &control_sp,
		int, ActuatorVector &actuator_sp, const ActuatorVector &actuator_min, const ActuatorVector &actuator_max)
{
	_saturation_flags = {};
	const float progress = throttleSpoolupProgress();

	const float collective_demand = -control_sp(ControlAxis::THRUST_Z);
	const float throttle = math::interpolateN(collective_demand, _geometry.throttle_curve) * progress;
	const float collective = math::interpolateN(collective_demand, _geometry.pitch_curve);

	manual_control_switches_s switches;

	if (_manual_control_switches_sub.update(&switches)) {
		_main_motor_engaged = switches.engage_main_motor_switch == manual_control_switches_s::SWITCH_POS_NONE
				      || switches.engage_main_motor_switch == manual_control_switches_s::SWITCH_POS_ON;
	}

	actuator_sp(0) = _main_motor_engaged ? throttle : NAN;

	actuator_sp(1) = control_sp(ControlAxis::YAW) * _geometry.yaw_sign
			 + fabsf(collective - _geometry.yaw_collective_pitch_offset) * _geometry.yaw_collective_pitch_scale
			 + _geometry.yaw_throttle_scale * throttle;

	if (actuator_sp(1) < actuator_min(1)) {
		(_geometry.yaw_sign > 0.f ? _saturation_flags.yaw_neg : _saturation_flags.yaw_pos) = true;

	} else if (actuator_sp(1) > actuator_max(1)) {
		(_geometry.yaw_sign > 0.f ? _saturation_flags.yaw_pos : _saturation_flags.yaw_neg) = true;
	}

	const HelicopterSwashPlate::Linearization linearization{_geometry.linearize_servos != 0,
		_geometry.max_servo_height, _geometry.inverse_max_servo_throw};
	HelicopterSwashPlate::servoOutputs(_geometry.swash_plate_servos, _geometry.num_swash_plate_servos,
					   _first_swash_plate_servo_index, collective, control_sp(ControlAxis::ROLL),
					   control_sp(ControlAxis::PITCH), linearization, actuator_sp, actuator_min, actuator_max,
					   _saturation_flags);
}

void ActuatorEffectivenessHelicopter::getUnallocatedControl(int, control_allocator_status_s &status)
{
	HelicopterSwashPlate::reportSaturation(_saturation_flags, status);
}
