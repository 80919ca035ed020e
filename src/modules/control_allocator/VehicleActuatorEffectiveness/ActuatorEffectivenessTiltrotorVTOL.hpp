/*
 * Describes a model whose matrix can change between configuration updates, because the collective
 * tilt turns the rotor axes. updateSetpoint raises _collective_tilt_updated, mayUpdateMatrix
 * exposes it and getEffectivenessMatrix consumes it. The motor masks and the first tilt index go
 * the other way, from the matrix build to the setpoint path.
 */
#pragma once
// Tiltrotor VTOL: rotors and tilt servos in matrix 0, control surfaces in matrix 1. The collective
// tilt shapes the rotor axes; the tilts wait for the motors to spool up in hover.

#include "ActuatorEffectivenessTilts.hpp"
#include "ActuatorEffectivenessVTOL.hpp"

#include <drivers/drv_hrt.h>
#include <vidi/topics/tiltrotor_extra_controls.h>
#include <vidi/topics/vehicle_status.h>

class ActuatorEffectivenessTiltrotorVTOL : public ActuatorEffectivenessVTOL
{
public:
	explicit ActuatorEffectivenessTiltrotorVTOL(ModuleParams *parent);

	bool getEffectivenessMatrix(Configuration &configuration, EffectivenessUpdateReason external_update) override;
	// Mirrors the early return in getEffectivenessMatrix; change both together, or a tilt update
	// is missed or announced for nothing.
	bool mayUpdateMatrix(EffectivenessUpdateReason external_update) const override
	{
		return external_update != EffectivenessUpdateReason::NO_EXTERNAL_UPDATE || _collective_tilt_updated;
	}

	const char *name() const override { return "VTOL Tiltrotor"; }

	void updateSetpoint(const matrix::Vector<float, NUM_AXES> &control_sp, int matrix_index,
			    ActuatorVector &actuator_sp, const ActuatorVector &actuator_min,
			    const ActuatorVector &actuator_max) override;

	void setFlightPhase(const FlightPhase &flight_phase) override;

	void getUnallocatedControl(int matrix_index, control_allocator_status_s &status) override;

	// The tilt is expected in 0..1, because updateSetpoint maps it to -1..1. It is stored even
	// when enable is false but read only while the override is on.
	void overrideCollectiveTilt(bool enable, float collective_tilt) override
	{
		_do_override_collective_tilt = enable;
		_collective_tilt_normalized_setpoint = collective_tilt;
	}

	void updateParams() override;

private:
	bool throttleSpoolupFinished();

	bool _collective_tilt_updated{true};
	ActuatorEffectivenessRotors _mc_rotors;
	ActuatorEffectivenessTilts _tilts;
	uint32_t _motors{0};
	uint32_t _untiltable_motors{0};
	int _first_tilt_idx{0};
	// NaN means no tilt command has been seen yet; the first one is stored without raising the
	// update flag.
	float _last_collective_tilt_control{NAN};
	ActuatorEffectivenessTilts::YawTiltSaturationFlags _yaw_tilt_saturation_flags{};
	vIDI::Subscription _tiltrotor_extra_controls_sub{ORB_ID(tiltrotor_extra_controls)};
	bool _do_override_collective_tilt{false};
	float _collective_tilt_normalized_setpoint{0.5f};
	param_t _com_spoolup_time_handle;
	float _param_spoolup_time{1.f};
	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};
	// Kept between calls, since the status is refreshed only when update() returns true.
	bool _armed{false};
	hrt_abstime _armed_time{0};
};
