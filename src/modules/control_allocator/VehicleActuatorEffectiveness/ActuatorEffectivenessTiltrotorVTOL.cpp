/*
 * Feeds the collective tilt back into the effectiveness matrix. updateSetpoint reads the tilt
 * command, adds it to the tilt servos and stores it; once it has moved enough, the next
 * getEffectivenessMatrix call recomputes the rotor axes for it. That call also records the motor
 * masks and the first tilt index which updateSetpoint and setFlightPhase rely on, so it has to
 * come first. Yaw saturation found in updateSetpoint is kept until getUnallocatedControl reports
 * it.
 */
#include "ActuatorEffectivenessTiltrotorVTOL.hpp"

#include <mathlib/mathlib.h>

#include <float.h>
#include <cmath>

ActuatorEffectivenessTiltrotorVTOL::ActuatorEffectivenessTiltrotorVTOL(ModuleParams *parent) :
	ActuatorEffectivenessVTOL(parent),
	_mc_rotors(this, ActuatorEffectivenessRotors::AxisConfiguration::Configurable, true),
	_tilts(this)
{
	// The handle has to be looked up before updateParams reads through it.
	_com_spoolup_time_handle = param_find("COM_SPOOLUP_TIME");
	updateParams();
}

void ActuatorEffectivenessTiltrotorVTOL::updateParams()
{
	ModuleParams::updateParams();
	param_get(_com_spoolup_time_handle, &_param_spoolup_time);
}

bool ActuatorEffectivenessTiltrotorVTOL::getEffectivenessMatrix(Configuration &configuration,
		EffectivenessUpdateReason external_update)
{
	if (external_update == EffectivenessUpdateReason::NO_EXTERNAL_UPDATE && !_collective_tilt_updated) {
		return false;
	}

	configuration.selected_matrix = 0;
	_mc_rotors.enableYawByDifferentialThrust(!_tilts.hasYawControl());
	_mc_rotors.enableThreeDimensionalThrust(false);

	const float tilt = external_update == EffectivenessUpdateReason::CONFIGURATION_UPDATE ? -1.f
			   : _last_collective_tilt_control;
	// The returned mask counts rotors from bit 0, so it is shifted past the motors already
	// configured. This must happen before addActuators raises that count: rotor 1 without a usable
	// tilt gives 0x2 with no earlier motors and 0x8 with two.
	_untiltable_motors = _mc_rotors.updateAxisFromTilts(_tilts, tilt)
			     << configuration.num_actuators[(int)ActuatorType::MOTORS];
	const bool rotors_added = _mc_rotors.addActuators(configuration);
	_motors = _mc_rotors.getMotors();

	const bool surfaces_added = addControlSurfaces(configuration);

	// Read once the rotors are in matrix 0, so it is both the end of the motors and the index of
	// the first tilt. addControlSurfaces left matrix 1 selected, hence the switch back, and the
	// torque signs must be set before addActuators hands them over.
	_first_tilt_idx = configuration.num_actuators_matrix[0];
	configuration.selected_matrix = 0;
	_tilts.updateTorqueSign(_mc_rotors.geometry(), true);
	const bool tilts_added = _tilts.addActuators(configuration);

	// The first periodic update after a configuration recomputes the axes with the real tilt.
	_collective_tilt_updated = external_update == EffectivenessUpdateReason::CONFIGURATION_UPDATE;
	return rotors_added && surfaces_added && tilts_added;
}

bool ActuatorEffectivenessTiltrotorVTOL::throttleSpoolupFinished()
{
	vehicle_status_s status;

	if (_vehicle_status_sub.update(&status)) {
		_armed = status.arming_state == vehicle_status_s::ARMING_STATE_ARMED;
		_armed_time = status.armed_time;
	}

	if (!_armed) {
		return false;
	}

	const hrt_abstime now = hrt_absolute_time();
	// The times are unsigned, so an arming time later than now would wrap to a huge value and end
	// the wait at once; it counts as 0 instead. A setting of 1 s needs more than 1000000 us.
	const hrt_abstime since_arming = now > _armed_time ? now - _armed_time : 0;
	return since_arming > (hrt_abstime)(_param_spoolup_time * 1e6f);
}

void ActuatorEffectivenessTiltrotorVTOL::updateSetpoint(const matrix::Vector<float, NUM_AXES> &, int matrix_index,
		ActuatorVector &actuator_sp, const ActuatorVector &actuator_min, const ActuatorVector &actuator_max)
{
	if (matrix_index != 0) {
		return;
	}

	tiltrotor_extra_controls_s extra{};
	const bool have_extra = _tiltrotor_extra_controls_sub.copy(&extra);

	if (!have_extra && !_do_override_collective_tilt) {
		if (_flight_phase == FlightPhase::FORWARD_FLIGHT) {
			stopMaskedMotorsWithZeroThrust(_motors & ~_untiltable_motors, actuator_sp);
		}

		return;
	}

	if (!have_extra) {
		extra.collective_thrust_normalized_setpoint = 0.f;
	}

	const float input = _do_override_collective_tilt ? _collective_tilt_normalized_setpoint
			    : extra.collective_tilt_normalized_setpoint;
	// Maps 0..1 to -1..1 and snaps values close to the ends: 0.5 gives 0, while 0.996 gives 0.992
	// and then 1.
	float control = 2.f * input - 1.f;

	if (control < -0.99f) {
		control = -1.f;

	} else if (control > 0.99f) {
		control = 1.f;
	}

	if (!std::isfinite(_last_collective_tilt_control)) {
		_last_collective_tilt_control = control;

	} else if (fabsf(control - _last_collective_tilt_control) > 0.01f) {
		// Smaller changes leave the stored value alone, so a slow drift still triggers an update
		// once it adds up to more than 0.01.
		_collective_tilt_updated = true;
		_last_collective_tilt_control = control;
	}

	if (_flight_phase == FlightPhase::TRANSITION_HF_TO_FF) {
		// Only the value used for the rotor axes is limited; the servos below still get the full
		// control. A control of 0.6 here builds the axes for 0.
		_last_collective_tilt_control = math::constrain(_last_collective_tilt_control, -1.f, 0.f);

	} else if (_flight_phase == FlightPhase::TRANSITION_FF_TO_HF) {
		_last_collective_tilt_control = -1.f;
	}

	if (_tilts.count() == 0) {
		_yaw_tilt_saturation_flags = {true, true};

	} else {
		const bool tilts_may_move = throttleSpoolupFinished() || _flight_phase != FlightPhase::HOVER_FLIGHT
					    || _do_override_collective_tilt;

		for (int i = 0; i < _tilts.count() && _first_tilt_idx + i < NUM_ACTUATORS; i++) {
			if (_tilts.config(i).tilt_direction == (int)ActuatorEffectivenessTilts::TiltDirection::TowardsFront) {
				// Tilts rest at their disarmed position until the motors have spooled up in hover.
				if (tilts_may_move) {
					actuator_sp(_first_tilt_idx + i) += control;

				} else {
					actuator_sp(_first_tilt_idx + i) = NAN;
				}
			}
		}

		_yaw_tilt_saturation_flags = _tilts.yawSaturation(_first_tilt_idx, actuator_sp, actuator_min, actuator_max);
	}

	if (_flight_phase == FlightPhase::FORWARD_FLIGHT) {
		// The motors fill the indices below the first tilt, and their allocated values are
		// replaced by one common throttle. With an override but no extra controls message that
		// throttle is 0.
		for (int i = 0; i < _first_tilt_idx; i++) {
			actuator_sp(i) = extra.collective_thrust_normalized_setpoint;
		}

		stopMaskedMotorsWithZeroThrust(_motors & ~_untiltable_motors, actuator_sp);
	}
}

void ActuatorEffectivenessTiltrotorVTOL::setFlightPhase(const FlightPhase &flight_phase)
{
	if (_flight_phase == flight_phase) {
		return;
	}

	ActuatorEffectiveness::setFlightPhase(flight_phase);

	if (flight_phase == FlightPhase::FORWARD_FLIGHT) {
		_stopped_motors_mask |= _untiltable_motors;

	} else {
		// Clears the whole mask, including tiltable motors that were stopped for zero thrust in
		// forward flight.
		_stopped_motors_mask = 0;
	}
}

void ActuatorEffectivenessTiltrotorVTOL::getUnallocatedControl(int matrix_index, control_allocator_status_s &status)
{
	if (matrix_index == 0) {
		ActuatorEffectivenessTilts::reportYawSaturation(_yaw_tilt_saturation_flags, status);
	}
}
