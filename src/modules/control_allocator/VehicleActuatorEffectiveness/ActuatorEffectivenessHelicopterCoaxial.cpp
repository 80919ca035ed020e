#include "ActuatorEffectivenessHelicopterCoaxial.hpp"

ActuatorEffectivenessHelicopterCoaxial::ActuatorEffectivenessHelicopterCoaxial(ModuleParams *parent) :
	ModuleParams(parent)
{
	HelicopterSwashPlate::findServoHandles(_param_handles.swash_plate_servos);
	_param_handles.num_swash_plate_servos = param_find("CA_SP0_COUNT");
	_param_handles.spoolup_time = param_find("COM_SPOOLUP_TIME");
	updateParams();
}

void ActuatorEffectivenessHelicopterCoaxial::updateParams()
{
	ModuleParams::updateParams();

	if (!HelicopterSwashPlate::readServos(_param_handles.num_swash_plate_servos, 2, _param_handles.swash_plate_servos,
					      _geometry.num_swash_plate_servos, _geometry.swash_plate_servos)) {
		return;
	}

	param_get(_param_handles.spoolup_time, &_geometry.spoolup_time);
}

bool ActuatorEffectivenessHelicopterCoaxial::getEffectivenessMatrix(Configuration &configuration,
		EffectivenessUpdateReason external_update)
{
	if (external_update == EffectivenessUpdateReason::NO_EXTERNAL_UPDATE) {
		return false;
	}

	_first_swash_plate_servo_index = HelicopterSwashPlate::addActuators(configuration, ActuatorType::MOTORS,
					 _geometry.swash_plate_servos, _geometry.num_swash_plate_servos);
	return true;
}

float ActuatorEffectivenessHelicopterCoaxial::throttleSpoolupProgress()
{
	return HelicopterSwashPlate::spoolupProgress(_vehicle_status_sub, _armed, _armed_time, _geometry.spoolup_time);
}

void ActuatorEffectivenessHelicopterCoaxial::updateSetpoint(const matrix::Vector<float, NUM_AXES> &control_sp,
		int, ActuatorVector &actuator_sp, const ActuatorVector &actuator_min, const ActuatorVector &actuator_max)
{
	_saturation_flags = {};
	const float progress = throttleSpoolupProgress();
	const float thrust = -control_sp(ControlAxis::THRUST_Z) * progress;
	const float yaw = control_sp(ControlAxis::YAW);

	actuator_sp(0) = thrust - yaw;
	actuator_sp(1) = thrust + yaw;

	if (actuator_sp(0) < actuator_min(0) || actuator_sp(1) > actuator_max(1)) {
		_saturation_flags.yaw_neg = true;

	} else if (actuator_sp(0) > actuator_max(0) || actuator_sp(1) < actuator_min(1)) {
		_saturation_flags.yaw_pos = true;
	}

	const HelicopterSwashPlate::Linearization none{false, 0.f, 0.f};
	HelicopterSwashPlate::servoOutputs(_geometry.swash_plate_servos, _geometry.num_swash_plate_servos,
					   _first_swash_plate_servo_index, 0.f, control_sp(ControlAxis::ROLL),
					   control_sp(ControlAxis::PITCH), none, actuator_sp, actuator_min, actuator_max,
					   _saturation_flags);
}

void ActuatorEffectivenessHelicopterCoaxial::getUnallocatedControl(int, control_allocator_status_s &status)
{
	HelicopterSwashPlate::reportSaturation(_saturation_flags, status);
}
