#pragma once
// What a vehicle's actuators do: the interface of every effectiveness model and the configuration
// record it fills (one effectiveness matrix per allocation instance, motors first, then servos).

#include "ControlAllocation.hpp"

#include <matrix/math.hpp>
#include <vidi/topics/control_allocator_status.h>

#include <stdint.h>

enum class AllocationMethod {
	NONE = -1,
	PSEUDO_INVERSE = 0,
	SEQUENTIAL_DESATURATION = 1,
	AUTO = 2,
};

enum class ActuatorType {
	MOTORS = 0,
	SERVOS,
	COUNT
};

enum class EffectivenessUpdateReason {
	NO_EXTERNAL_UPDATE = 0,
	CONFIGURATION_UPDATE = 1,
	MOTOR_ACTIVATION_UPDATE = 2,
};

class ActuatorEffectiveness
{
public:
	ActuatorEffectiveness() = default;
	virtual ~ActuatorEffectiveness() = default;

	static constexpr int NUM_ACTUATORS = ControlAllocation::NUM_ACTUATORS;
	static constexpr int NUM_AXES = ControlAllocation::NUM_AXES;
	static constexpr int MAX_NUM_MATRICES = 2;

	using ControlAxis = ControlAllocation::ControlAxis;

	enum class FlightPhase {
		HOVER_FLIGHT = 0,
		FORWARD_FLIGHT = 1,
		TRANSITION_HF_TO_FF = 2,
		TRANSITION_FF_TO_HF = 3
	};

	using EffectivenessMatrix = matrix::Matrix<float, NUM_AXES, NUM_ACTUATORS>;
	using ActuatorVector = matrix::Vector<float, NUM_ACTUATORS>;
	using ActuatorBitmask = uint32_t;

	struct Configuration {
		// Adds one actuator column to the selected matrix; its index there, or -1 when refused.
		int addActuator(ActuatorType type, const matrix::Vector3f &torque, const matrix::Vector3f &thrust);

		// Accounts for count columns that a building block wrote into the selected matrix itself.
		void actuatorsAdded(ActuatorType type, int count);

		int totalNumActuators() const;

		EffectivenessMatrix effectiveness_matrices[MAX_NUM_MATRICES];
		int num_actuators_matrix[MAX_NUM_MATRICES];
		ActuatorVector trim[MAX_NUM_MATRICES];
		ActuatorVector linearization_point[MAX_NUM_MATRICES];
		int selected_matrix;
		uint8_t matrix_selection_indexes[NUM_ACTUATORS * 2];
		int num_actuators[(int)ActuatorType::COUNT];
	};

	virtual void setFlightPhase(const FlightPhase &flight_phase) { _flight_phase = flight_phase; }

	virtual int numMatrices() const { return 1; }

	virtual void getDesiredAllocationMethod(AllocationMethod allocation_method_out[MAX_NUM_MATRICES]) const
	{
		for (int i = 0; i < MAX_NUM_MATRICES; i++) {
			allocation_method_out[i] = AllocationMethod::PSEUDO_INVERSE;
		}
	}

	virtual void getNormalizeRPY(bool normalize[MAX_NUM_MATRICES]) const
	{
		for (int i = 0; i < MAX_NUM_MATRICES; i++) {
			normalize[i] = false;
		}
	}

	// True when the configuration was filled with a new or changed matrix.
	virtual bool getEffectivenessMatrix(Configuration &configuration, EffectivenessUpdateReason external_update)
	{
		(void)configuration;
		(void)external_update;
		return false;
	}

	// False where getEffectivenessMatrix would return false without touching the configuration, so
	// that the caller need not fill one for nothing.
	virtual bool mayUpdateMatrix(EffectivenessUpdateReason external_update) const
	{
		return external_update != EffectivenessUpdateReason::NO_EXTERNAL_UPDATE;
	}

	virtual const char *name() const = 0;

	virtual void allocateAuxilaryControls(const float dt, int matrix_index, ActuatorVector &actuator_sp)
	{
		(void)dt;
		(void)matrix_index;
		(void)actuator_sp;
	}

	virtual void updateSetpoint(const matrix::Vector<float, NUM_AXES> &control_sp, int matrix_index,
				    ActuatorVector &actuator_sp, const ActuatorVector &actuator_min,
				    const ActuatorVector &actuator_max)
	{
		(void)control_sp;
		(void)matrix_index;
		(void)actuator_sp;
		(void)actuator_min;
		(void)actuator_max;
	}

	virtual ActuatorBitmask getStoppedMotors() const { return _stopped_motors_mask; }

	virtual void getUnallocatedControl(int matrix_index, control_allocator_status_s &status)
	{
		(void)matrix_index;
		(void)status;
	}

	// Marks the motors of the mask stopped whose setpoint is below 0.02 in magnitude (NaN releases).
	virtual void stopMaskedMotorsWithZeroThrust(ActuatorBitmask stoppable_motors_mask, ActuatorVector &actuator_sp);

	virtual void overrideCollectiveTilt(bool enable, float collective_tilt)
	{
		(void)enable;
		(void)collective_tilt;
	}

	FlightPhase getFlightPhase() const { return _flight_phase; }

protected:
	FlightPhase _flight_phase{FlightPhase::HOVER_FLIGHT};
	ActuatorBitmask _stopped_motors_mask{0};
};
