#pragma once
// One allocation instance: the effectiveness matrix of its actuators with trims, limits and slew
// times, and the 6-axis control setpoint (roll, pitch, yaw torque, thrust x, y, z) it turns into up
// to 16 actuator setpoints.

#include <matrix/math.hpp>

#include <stdint.h>

class ControlAllocation
{
public:
	static constexpr uint8_t NUM_ACTUATORS = 16;
	static constexpr uint8_t NUM_AXES = 6;

	using ActuatorVector = matrix::Vector<float, NUM_ACTUATORS>;
	using ControlVector = matrix::Vector<float, NUM_AXES>;
	using EffectivenessMatrix = matrix::Matrix<float, NUM_AXES, NUM_ACTUATORS>;

	enum ControlAxis {
		ROLL = 0,
		PITCH,
		YAW,
		THRUST_X,
		THRUST_Y,
		THRUST_Z
	};

	ControlAllocation();
	virtual ~ControlAllocation() = default;

	virtual void allocate() = 0;

	virtual void setEffectivenessMatrix(const EffectivenessMatrix &effectiveness, const ActuatorVector &actuator_trim,
					    const ActuatorVector &linearization_point, int num_actuators,
					    bool update_normalization_scale);

	virtual void updateParameters() {}

	void setControlSetpoint(const ControlVector &control) { _control_sp = control; }
	const ControlVector &getControlSetpoint() const { return _control_sp; }

	void setActuatorSetpoint(const ActuatorVector &actuator_sp);
	ActuatorVector &getActuatorSetpoint() { return _actuator_sp; }
	const ActuatorVector &getActuatorSetpoint() const { return _actuator_sp; }

	void setActuatorMin(const ActuatorVector &actuator_min) { _actuator_min = actuator_min; }
	const ActuatorVector &getActuatorMin() const { return _actuator_min; }
	void setActuatorMax(const ActuatorVector &actuator_max) { _actuator_max = actuator_max; }
	const ActuatorVector &getActuatorMax() const { return _actuator_max; }
	void setSlewRateLimit(const ActuatorVector &slew_rate_limit) { _actuator_slew_rate_limit = slew_rate_limit; }

	// Control produced by the current actuator setpoint, in the normalized units of the setpoint.
	ControlVector getAllocatedControl() const;

	const EffectivenessMatrix &getEffectivenessMatrix() const { return _effectiveness; }
	int numConfiguredActuators() const { return _num_actuators; }

	void setNormalizeRPY(bool normalize_rpy) { _normalize_rpy = normalize_rpy; }
	void setHadActuatorFailure(bool failure) { _had_actuator_failure = failure; }

	// Limits every configured entry; an entry whose maximum lies below its minimum sits at its trim.
	void clipActuatorSetpoint(ActuatorVector &actuator) const;

	void applySlewRateLimit(float dt);

protected:
	EffectivenessMatrix _effectiveness;
	ControlVector _control_allocation_scale;
	ActuatorVector _actuator_trim;
	ActuatorVector _actuator_min;
	ActuatorVector _actuator_max;
	ActuatorVector _actuator_slew_rate_limit;
	ActuatorVector _prev_actuator_sp;
	ActuatorVector _actuator_sp;
	ControlVector _control_sp;
	ControlVector _control_trim;
	int _num_actuators{0};
	bool _normalize_rpy{false};
	bool _had_actuator_failure{false};
};
