#pragma once
// Allocation by the normalized generalized inverse of the effectiveness matrix, without
// desaturation (the caller clips).

#include "ControlAllocation.hpp"

class ControlAllocationPseudoInverse : public ControlAllocation
{
public:
	ControlAllocationPseudoInverse() = default;
	~ControlAllocationPseudoInverse() override = default;

	void allocate() override;

	void setEffectivenessMatrix(const EffectivenessMatrix &effectiveness, const ActuatorVector &actuator_trim,
				    const ActuatorVector &linearization_point, int num_actuators,
				    bool update_normalization_scale) override;

	const matrix::Matrix<float, NUM_ACTUATORS, NUM_AXES> &mix() const { return _mix; }

protected:
	// Recomputes the inverse and its normalization after a matrix change.
	void updatePseudoInverse();

	matrix::Matrix<float, NUM_ACTUATORS, NUM_AXES> _mix;
	bool _mix_update_needed{false};
	bool _normalization_needs_update{false};

private:
	void updateControlAllocationMatrixScale();
	void normalizeControlAllocationMatrix();
};
